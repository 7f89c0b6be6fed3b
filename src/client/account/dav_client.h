#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "models/view_settings.h"

class AppPath;
class Clock;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

// A WebDAV request that failed: refused by the server (its status), cut off, or not answered.
class DAVError : public std::runtime_error {
public:
    DAVError(const QString& text, int status) : std::runtime_error(text.toStdString()), _status(status) {}
    // The server's HTTP status; 0 when none came.
    int status() const { return _status; }

private:
    int _status;
};

// Keeps the client's backup file on the user's WebDAV server, in the folder "/Vemra VPN" under
// the server address's path, and fetches it back. Made by the backup page from the user's
// settings whenever it builds; the construction starts the connection check (a PROPFIND of
// depth 0), whose outcome pingResult() answers. Credentials are given when the server asks for
// them, once per request, and only to the configured server's origin (scheme, host and port):
// a redirect within it is followed, one to another origin is not (the request fails with
// REDIRECT_REFUSED). Every request carries "accept-charset: utf-8" and "Content-Type: text/xml"
// and runs under its own limits on the clock: 8 s to connect, 60 s for each pause while sending
// or receiving. An answer announced or sent past the ceiling (512 MiB) is cut off and fails with
// ANSWER_TOO_LARGE. Requests follow the process-wide proxy choice. On the event loop.
class DAVClient : public QObject {
    Q_OBJECT
    // The address is plain http:// and a password is set: it would travel in the clear.
    Q_PROPERTY(bool passwordInClear READ passwordInClear CONSTANT)

public:
    static constexpr auto REMOTE_FOLDER = "/Vemra VPN";
    // The largest answer taken, the backup file's download among them.
    static constexpr qint64 MAX_ANSWER_BYTES = qint64(512) * 1024 * 1024;
    static constexpr auto ANSWER_TOO_LARGE = "the answer is too large";
    static constexpr auto REDIRECT_REFUSED = "the server redirected to another server; not followed with the credentials";

    DAVClient(const DAVProps& props, Clock& clock, AppPath& paths, QObject* parent = nullptr,
              qint64 maxAnswerBytes = MAX_ANSWER_BYTES);
    ~DAVClient() override;

    bool passwordInClear() const;
    // The same for an address and a password not yet bound (the form as it is typed).
    static bool passwordInClear(const QUrl& address, const QString& password);

    // True when the server answered the connection check; false for any failure. Never fails.
    QCoro::Task<bool> pingResult();
    // Creates the remote folder (an existing one is fine) and uploads the file at `localPath`
    // to backupFile(). True; a failure is raised as DAVError.
    QCoro::Task<bool> backup(QString localPath);
    // Creates the remote folder, then downloads backupFile() over the local backup file. A
    // failed download leaves the local file as it was. True; a failure is raised as DAVError.
    QCoro::Task<bool> restore();
    // "/Vemra VPN/" and the backup file name.
    QString backupFile() const;

private:
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    // One request; the answer of any HTTP status, or DAVError when none came.
    QCoro::Task<Answer> send(QByteArray method, QString remotePath, QByteArray body, QByteArray depth = {});
    QCoro::Task<void> makeFolder();
    QCoro::Task<void> ping();
    QUrl urlOf(const QString& remotePath) const;
    // Scheme, host and port as the configured address's.
    bool sameOrigin(const QUrl& url) const;
    void answerCredentials(QNetworkReply* reply, QAuthenticator* authenticator);

    QUrl _base;
    QString _user;
    QString _password;
    QString _fileName;
    qint64 _maxAnswerBytes;
    Clock& _clock;
    AppPath& _paths;
    std::unique_ptr<QNetworkAccessManager> _network;
    SharedResult<bool> _connected;
    // Requests in flight end without touching the client once it has gone.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
