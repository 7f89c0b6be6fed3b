#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <deque>
#include <mutex>
#include <optional>

#include "support/test_backend/route.h"

namespace test_backend {

// A small WebDAV server under "/dav" (on whichever listener a test points its client at,
// usually a plain-HTTP one): folders and files kept in memory, PROPFIND (depth 0) answering 207
// for what exists, MKCOL (201, 405 for an existing entry, 409 without the parent folder), PUT
// (201 new, 204 replaced, 409 without the parent folder) and GET (200 or 404). With credentials
// set, a request without them in Basic form is answered 401 with a Basic challenge. Scripted
// statuses answer the next requests of a method first, whatever they ask. Silence (a request
// never answered) is a back-end rule on the "/dav" paths. Every request is journaled with its
// method, decoded path below "/dav", headers and body.
class WebDavStub : public Route {
public:
    static constexpr auto BASE_PATH = "/dav";

    struct Request {
        QByteArray method;
        QString path;  // percent-decoded, below BASE_PATH ("/" for the base itself)
        Headers headers;
        QByteArray body;
        bool authorized = false;  // carried the credentials (or none were asked for)
        int status = 0;           // what it was answered
        QByteArray header(const QByteArray& name) const;
    };

    // Requests must carry Basic credentials for `user` and `password`; none: no check.
    void setCredentials(std::optional<QPair<QByteArray, QByteArray>> credentials);
    // The next request of `method` ("" for any) is answered `status`, before anything else.
    void scriptNext(const QByteArray& method, int status);
    // Puts a file (its parent folders too) or a folder there, as a client would have.
    void putFile(const QString& path, const QByteArray& bytes);
    void addFolder(const QString& path);
    std::optional<QByteArray> file(const QString& path) const;
    bool hasFolder(const QString& path) const;
    QList<Request> requests() const;

    QString name() const override { return QStringLiteral("webdav"); }
    QList<QByteArray> paths() const override { return {QByteArray(BASE_PATH)}; }
    QList<QByteArray> pathPrefixes() const override { return {QByteArray(BASE_PATH) + '/'}; }
    Reply answer(const HttpRequest& request, const RequestContext& context) override;
    // {"user": "…", "password": "…", "files": {"/path": "text"}, "folders": ["/path"]}
    void configure(const Json& configuration) override;

private:
    // Under the lock.
    int handle(const QByteArray& method, const QString& path, const QByteArray& body, QByteArray* replyBody);
    bool exists(const QString& path) const;
    void addFolders(const QString& path);

    mutable std::mutex _mutex;
    std::optional<QPair<QByteArray, QByteArray>> _credentials;
    std::deque<QPair<QByteArray, int>> _scripted;
    QSet<QString> _folders{QStringLiteral("/")};
    QMap<QString, QByteArray> _files;
    QList<Request> _requests;
};

}  // namespace test_backend
