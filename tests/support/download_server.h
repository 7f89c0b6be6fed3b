#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QUrl>

#include <chrono>
#include <memory>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for download tests, over plain TCP or TLS with the test
// CA's leaf certificate. Each path answers what the test set for it (status, headers, body,
// delay before answering); any other path answers 404. Every request is recorded. One request
// per connection; the server closes the connection after answering.
class DownloadServer : public QObject {
    Q_OBJECT

public:
    enum class Scheme { http, https };

    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        std::chrono::milliseconds delay{0};
    };

    struct Request {
        QByteArray method;
        QByteArray path;  // with the query, as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        // The first header of that name (case-insensitive), empty when absent.
        QByteArray header(const QByteArray& name) const;
    };

    // Listens at once on a port the OS picks.
    explicit DownloadServer(Scheme scheme = Scheme::http, QObject* parent = nullptr);
    ~DownloadServer() override;

    quint16 port() const;
    // "http://127.0.0.1:<port><path>" (or https).
    QUrl url(const QByteArray& path) const;

    void setResponse(const QByteArray& path, Response response);
    const QList<Request>& requests() const { return _requests; }

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Response& response);

    Scheme _scheme;
    std::unique_ptr<QTcpServer> _server;
    QMap<QByteArray, Response> _responses;
    QList<Request> _requests;
};
