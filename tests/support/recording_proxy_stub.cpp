/*
 * Gathers each connection's bytes until the blank line that ends the headers, then records the
 * request line and sends a fixed answer. A CONNECT is refused and its connection closed.
 */
#include "support/recording_proxy_stub.h"

#include <QtNetwork/QTcpSocket>

RecordingProxyStub::RecordingProxyStub(QByteArray body) : _body(std::move(body)) {
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

void RecordingProxyStub::serve(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    if (!buffer.contains("\r\n\r\n")) {
        return;
    }
    const QByteArray line = buffer.left(buffer.indexOf("\r\n"));
    requestLines.append(QString::fromLatin1(line));
    buffer.clear();
    if (line.startsWith("CONNECT ")) {
        socket->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // The connection stays open here, so the client may send another request on it; that one
    // starts from the buffer emptied above.
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(_body.size()) + "\r\n\r\n" + _body);
}
