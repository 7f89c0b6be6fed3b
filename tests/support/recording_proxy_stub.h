#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtNetwork/QTcpServer>

class QTcpSocket;

// A loopback HTTP server on an OS-picked port that stands where a proxy would: it records the
// request line of each request it receives ("GET http://host:port/path HTTP/1.1" from a proxy
// client, "CONNECT host:port HTTP/1.1" for a tunnel) and answers every one with `body`. It
// never tunnels: a CONNECT is answered 502, as by a proxy that cannot reach the target. Serves on
// the test's event loop.
class RecordingProxyStub : public QObject {
public:
    explicit RecordingProxyStub(QByteArray body);

    quint16 port() const { return _server.serverPort(); }
    QStringList requestLines;

private:
    void serve(QTcpSocket* socket);

    QTcpServer _server;
    QByteArray _body;
    QHash<QTcpSocket*, QByteArray> _buffers;
};
