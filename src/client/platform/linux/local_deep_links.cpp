/*
 * Collects links from two sources, this start's command line and a local socket, and sends both
 * out through linkReceived. Links wait in _pending until startListening is called, and from then
 * on they are emitted in the order they came. The start that holds the instance lock calls
 * becomePrimary to open the socket, while another start calls handOver to write its links to that
 * socket. On the receiving side a connection passes through accept, which checks the peer's user,
 * then readFrom, which splits lines, then deliver.
 */
#include "platform/linux/local_deep_links.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/xdg_folders.h"

namespace {

// The socket's file name in the runtime folder.
constexpr auto SOCKET_NAME = "vemra-vpn-links";
// A handing-over start waits this long at most for each step, then gives up.
constexpr int HAND_OVER_WAIT_MS = 2000;
// Longer lines are not links of ours; a peer sending more is cut off.
constexpr qsizetype MAX_LINK_BYTES = 64 * 1024;
// Links kept while nobody listens; the oldest go first.
constexpr std::size_t MAX_PENDING = 16;

}  // namespace

QStringList linksFromArguments(const QStringList& arguments, const QStringList& schemes) {
    QStringList links;
    for (const auto& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        // QUrl also accepts "clash:abc" as a valid address with the scheme clash, so the "://"
        // test is what keeps such arguments out.
        if (url.isValid() && schemes.contains(url.scheme(), Qt::CaseInsensitive) && argument.contains(QStringLiteral("://"))) {
            links << argument;
        }
    }
    return links;
}

// Ids are compared as signed 64-bit values, so an unknown peer given as -1 is refused even when
// ownUid is -1 too.
bool isAllowedLinkPeer(qint64 peerUid, qint64 ownUid) { return peerUid >= 0 && peerUid == ownUid; }

LocalDeepLinks::LocalDeepLinks(QString socketPath, QStringList commandLineLinks, QObject* parent)
    : DeepLinkSource(parent), _socketPath(std::move(socketPath)), _commandLineLinks(std::move(commandLineLinks)) {
    // The links are held twice: _pending feeds this process's own listeners, while
    // _commandLineLinks stays whole for handOver.
    for (const auto& link : _commandLineLinks) {
        _pending.push_back(link);
    }
}

LocalDeepLinks::~LocalDeepLinks() = default;

QString LocalDeepLinks::defaultSocketPath() {
    QString folder = XdgFolders::runtimeDir();
    QString name = QString::fromLatin1(SOCKET_NAME);
    // The temporary folder is shared between users, so the user id keeps their sockets apart, as
    // in "/tmp/vemra-vpn-links-1000".
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
        name += QLatin1Char('-') + QString::number(::getuid());
    }
    return folder + QLatin1Char('/') + name;
}

void LocalDeepLinks::startListening() {
    if (_listening) {
        return;
    }
    _listening = true;
    // The zero timer emits the waiting links from the event loop, after startListening has
    // returned to its caller.
    QTimer::singleShot(0, this, &LocalDeepLinks::flushPending);
}

bool LocalDeepLinks::becomePrimary() {
    if (_server) {
        return true;
    }
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // Only the lock holder gets here, so a socket file left at the path belongs to a client
    // that ended without cleaning up.
    QLocalServer::removeServer(_socketPath);
    // On failure the server is deleted and the pointer cleared, so a later call tries again
    // instead of taking the early return above.
    if (!_server->listen(_socketPath)) {
        delete _server;
        _server = nullptr;
        return false;
    }
    connect(_server, &QLocalServer::newConnection, this, &LocalDeepLinks::accept);
    return true;
}

// Blocks the caller, with up to three waits of 2 seconds for each link. Each link gets its own
// connection, and the first failed connection drops the remaining links, since they would go to
// the same socket.
void LocalDeepLinks::handOver() {
    for (const auto& link : _commandLineLinks) {
        QLocalSocket socket;
        socket.connectToServer(_socketPath);
        if (!socket.waitForConnected(HAND_OVER_WAIT_MS)) {
            return;
        }
        socket.write(link.toUtf8() + '\n');
        socket.flush();
        socket.waitForBytesWritten(HAND_OVER_WAIT_MS);
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState) {
            socket.waitForDisconnected(HAND_OVER_WAIT_MS);
        }
    }
}

void LocalDeepLinks::accept() {
    // One signal can stand for several waiting connections, so the loop takes them until none is
    // left.
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        ucred credentials{};
        socklen_t size = sizeof credentials;
        const bool known = ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
        if (!known || !isAllowedLinkPeer(credentials.uid, ::getuid())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Data may have arrived before readyRead was connected, and no signal would come for it,
        // so the socket is read once right away.
        readFrom(socket);
    }
}

void LocalDeepLinks::readFrom(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const QString link = QString::fromUtf8(socket->readLine()).trimmed();
        if (!link.isEmpty()) {
            deliver(link);
        }
    }
    // Complete lines are already taken out, so this measures only an unfinished line: more than
    // 65536 bytes without a newline ends the connection.
    if (socket->bytesAvailable() > MAX_LINK_BYTES) {
        socket->abort();
    }
}

void LocalDeepLinks::deliver(const QString& link) {
    // Emitting directly is allowed only with an empty queue; otherwise a new link would overtake
    // those still waiting for flushPending.
    if (_listening && _pending.empty()) {
        emit linkReceived(link);
        return;
    }
    _pending.push_back(link);
    while (_pending.size() > MAX_PENDING) {
        _pending.pop_front();
    }
    if (_listening) {
        QTimer::singleShot(0, this, &LocalDeepLinks::flushPending);
    }
}

void LocalDeepLinks::flushPending() {
    while (_listening && !_pending.empty()) {
        // The link is copied and removed before the signal, so a slot that causes another delivery
        // or flush finds the queue consistent and cannot get this link twice.
        const QString link = _pending.front();
        _pending.pop_front();
        emit linkReceived(link);
    }
}
