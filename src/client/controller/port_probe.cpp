/*
 * Answers questions about loopback ports by really using them: two functions bind a listener and
 * close it again, the third opens a client connection. Nothing is kept between calls, so an answer
 * holds for the moment of the check only; another process may take the port right afterwards.
 */
#include "controller/port_probe.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "controller/controller_rules.h"

namespace {
constexpr auto PORT_CONNECT_LIMIT = std::chrono::milliseconds{400};  // a loopback connect answers at once or never
}  // namespace

namespace port_probe {

bool isPortFree(int port) {
    // Port 0 must not reach listen, which would pick some free port and report success. The upper
    // bound also protects the cast: 65536 would become 0 as a quint16.
    if (port < 1 || port > controller_rules::MAX_PORT) {
        return false;
    }
    QTcpServer server;
    server.setProxy(QNetworkProxy::NoProxy);
    const bool bound = server.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
    server.close();
    return bound;
}

int systemAssignedPort() {
    QTcpServer server;
    server.setProxy(QNetworkProxy::NoProxy);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error(server.errorString().toStdString());
    }
    // Read while the server still listens; after close it would be 0.
    const int port = server.serverPort();
    server.close();
    return port;
}

QCoro::Task<bool> probePortListening(Clock& clock, int port) {
    if (port < 1 || port > controller_rules::MAX_PORT) {
        co_return false;
    }
    auto socket = std::make_unique<QTcpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy);
    SharedResult<bool> result;
    // Three events can settle the result: a connection gives true, an error or the time limit
    // gives false. The handlers are attached before connectToHost so that an early signal is not
    // missed.
    QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [result]() mutable { result.complete(true); });
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(),
                     [result](QAbstractSocket::SocketError) mutable { result.complete(false); });
    auto limit = clock.singleShot(PORT_CONNECT_LIMIT, [result]() mutable { result.complete(false); });
    socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    const bool connected = co_await result;
    limit.reset();
    socket->abort();
    // We may be inside one of the socket's own signals: let the loop release it.
    socket.release()->deleteLater();
    co_return connected;
}

}  // namespace port_probe
