/*
 * Answers HTTP requests with canned replies looked up by route. Each connection's bytes gather in
 * a buffer of its own until the headers and the declared body are in; the request is then recorded
 * under its method and path and, unless the route is silent, answered before the socket closes.
 * Signals drive all of this, so the event loop must run for a request to be served.
 */
#include "support/helper_stub.h"

#include <QtNetwork/QTcpSocket>

namespace {
constexpr auto HEADER_END = "\r\n\r\n";

QByteArray reasonOf(int status) {
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}
}  // namespace

HelperStub::HelperStub() {
    _routes["GET /ping"] = Route{200, QByteArray{}};
    _routes["POST /stop"] = Route{200, QByteArray{}};
    connect(&_server, &QTcpServer::newConnection, this, &HelperStub::accept);
    _server.listen(QHostAddress::LocalHost, 0);
}

HelperStub::~HelperStub() = default;

void HelperStub::accept() {
    while (auto* socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Buffers are keyed by socket address, so the entry goes before the socket does; a
            // later socket at the same address would otherwise inherit old bytes.
            _pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void HelperStub::readFrom(QTcpSocket* socket) {
    auto& buffer = _pending[socket];
    buffer += socket->readAll();
    const auto headerEnd = buffer.indexOf(HEADER_END);
    if (headerEnd < 0) {
        return;
    }
    const auto head = buffer.left(headerEnd);
    qsizetype contentLength = 0;
    QByteArray contentType;
    for (const auto& line : head.split('\n')) {
        const auto colon = line.indexOf(':');
        const auto name = colon > 0 ? line.left(colon).trimmed().toLower() : QByteArray();
        if (name == "content-length") {
            contentLength = line.mid(colon + 1).trimmed().toLongLong();
        } else if (name == "content-type") {
            contentType = line.mid(colon + 1).trimmed();
        }
    }
    // The 4 is the length of HEADER_END: with headers ending at 60 and a body of 10, this waits
    // for 74 bytes. Without a Content-Length the body counts as empty.
    if (buffer.size() < headerEnd + 4 + contentLength) {
        return;
    }
    const auto requestLine = head.left(head.indexOf('\r')).split(' ');
    const QByteArray route = requestLine.value(0) + ' ' + requestLine.value(1);
    _lastBodies[route] = buffer.mid(headerEnd + 4, contentLength);
    _lastContentTypes[route] = contentType;
    buffer.clear();
    ++_counts[route];
    const auto it = _routes.constFind(route);
    const Route answer = it == _routes.constEnd() ? Route{404, "no route"} : *it;
    // The request is already counted and its body kept; the socket stays open, so the client
    // waits.
    if (answer.silent) {
        return;
    }
    socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonOf(answer.status) +
                  "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                  "\r\nConnection: close\r\n\r\n" + answer.body);
    socket->disconnectFromHost();
}
