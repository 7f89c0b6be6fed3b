/*
 * Answers HTTP requests on loopback with canned responses, driven wholly by Qt's event loop, so
 * the thread that owns the server has to run one. A connection is accepted, its bytes are gathered
 * until the head is complete, the request is recorded, and the response set for its path is
 * written at once or after a delay. Progress is kept on each socket as dynamic properties, while
 * responses and recorded requests are shared by all connections.
 */
#include "support/download_server.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <stdexcept>

#include "support/test_ca.h"

namespace {

// A request head larger than this is not one of ours; the connection is dropped.
constexpr qsizetype MAX_HEAD_BYTES = 64 * 1024;

// A status not listed gets the placeholder "Status"; clients go by the number.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

}  // namespace

QByteArray DownloadServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

DownloadServer::DownloadServer(Scheme scheme, QObject* parent) : QObject(parent), _scheme(scheme) {
    if (scheme == Scheme::https) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(TestCa::instance().serverConfiguration());
        _server = std::move(server);
    } else {
        _server = std::make_unique<QTcpServer>();
    }
    // This signal comes once a connection is in the pending queue. For TLS that is after the
    // handshake, whereas newConnection would fire too early for nextPendingConnection() to return
    // the socket.
    connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, &DownloadServer::accept);
    if (!_server->listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("download server: cannot listen: " + _server->errorString().toStdString());
    }
}

DownloadServer::~DownloadServer() = default;

quint16 DownloadServer::port() const { return _server->serverPort(); }

QUrl DownloadServer::url(const QByteArray& path) const {
    const auto scheme = _scheme == Scheme::https ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port()).arg(QString::fromUtf8(path)));
}

void DownloadServer::setResponse(const QByteArray& path, Response response) { _responses.insert(path, std::move(response)); }

void DownloadServer::accept() {
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Bytes may have arrived before readyRead was connected, and no signal would come for
        // them, so the first read is made by hand. If there are none, an empty head is stored.
        readFrom(socket);
    }
}

void DownloadServer::readFrom(QTcpSocket* socket) {
    // Whatever follows the head in later reads, such as a request body, is drained and dropped.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // A head may come in several pieces, so the part kept from earlier reads is put in front. The
    // search covers the joined bytes and thus finds a blank line split between two reads.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    const auto end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > MAX_HEAD_BYTES) {
            socket->abort();
            return;
        }
        socket->setProperty("head", head);
        return;
    }
    // Set before answering: during a delay the socket stays open and may deliver more bytes, which
    // must not be recorded as a second request.
    socket->setProperty("answered", true);
    const auto lines = head.left(end).split('\n');
    Request request;
    const auto requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto line = lines[i].trimmed();
        const auto colon = line.indexOf(':');
        if (colon > 0) {
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }
    _requests.append(request);
    // Responses are looked up without the query: "/a?x=1" finds the one set for "/a", while the
    // recorded request keeps the full path.
    const QByteArray path = request.path.left(request.path.indexOf('?') < 0 ? request.path.size() : request.path.indexOf('?'));
    const auto found = _responses.constFind(path);
    // A copy, so a delayed answer uses what was set when the request came in, even if the test
    // calls setResponse() meanwhile.
    const Response response = found != _responses.constEnd() ? *found : Response{404, {}, "not found", {}};
    // With the socket as its context, the timer's callback is dropped if the client hangs up and
    // the socket is deleted first.
    if (response.delay.count() > 0) {
        // A peer that is slow to answer: real time on purpose, as a remote server would be.
        QTimer::singleShot(response.delay, socket, [this, socket = QPointer<QTcpSocket>(socket), response] {
            if (socket) {
                answer(socket, response);
            }
        });
    } else {
        answer(socket, response);
    }
}

void DownloadServer::answer(QTcpSocket* socket, const Response& response) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "\r\n" + response.body;
    socket->write(out);
    // Closing waits until the written bytes are sent. The disconnected signal then deletes the
    // socket.
    socket->disconnectFromHost();
}
