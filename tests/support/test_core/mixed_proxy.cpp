/*
 * Serves HTTP and SOCKS5 proxy clients on one loopback port, telling the two apart by the first
 * byte of each connection. Each accepted socket gets a Session, a state machine that buffers
 * client bytes until a protocol step is complete. Both protocols then meet in open(), which asks
 * the router for a route, adds a journal row and dials the target or refuses. From then on bytes
 * are relayed both ways and counted in the owner's sample and totals. A session ends through
 * finish(), which takes it off the owner's list and schedules its deletion.
 */
#include "mixed_proxy.h"

#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkProxy>

#include <algorithm>

namespace test_core {
namespace {

// Compared only while the blank line that ends the head is still missing.
constexpr qsizetype MAX_HTTP_HEAD = 64 * 1024;  // a proxy request head is small; more is garbage
// SOCKS5 protocol bytes (RFC 1928).
constexpr char SOCKS_VERSION = 0x05;
constexpr char SOCKS_CONNECT = 0x01;
constexpr char SOCKS_OK = 0x00;
// Sent both for a node scripted to refuse and for a target that could not be reached.
constexpr char SOCKS_REFUSED = 0x05;
// Covers an unknown address type as well as a command other than CONNECT.
constexpr char SOCKS_UNSUPPORTED = 0x07;

// The answers to a proxy request, as the client of each protocol expects them.
const QByteArray HTTP_ESTABLISHED = "HTTP/1.1 200 Connection established\r\n\r\n";
// Malformed proxy requests get this too, not only unreachable or refused targets.
const QByteArray HTTP_BAD_GATEWAY = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

QByteArray socksReply(char status) {
    // Bound address 0.0.0.0:0: clients of a CONNECT ignore it.
    QByteArray reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    // The second byte carries the status. The explicit length of 10 above keeps the zero bytes, at
    // which a plain C string would end.
    reply[1] = status;
    return reply;
}

QString behaviourName(NodeBehaviour::Kind kind) {
    switch (kind) {
    case NodeBehaviour::Kind::pass:
        return QStringLiteral("pass");
    case NodeBehaviour::Kind::stall:
        return QStringLiteral("stall");
    case NodeBehaviour::Kind::refuse:
        return QStringLiteral("refuse");
    }
    return {};
}

// Splits "host:port" or "[v6]:port".
bool splitHostPort(const QByteArray& text, QString& host, quint16& port) {
    // The last colon separates the port, so the colons inside "[::1]:443" stay in the host, which
    // becomes "::1". A missing colon or an empty host, as in ":80", fails.
    const auto colon = text.lastIndexOf(':');
    if (colon <= 0) {
        return false;
    }
    QByteArray name = text.left(colon);
    if (name.startsWith('[') && name.endsWith(']')) {
        name = name.mid(1, name.size() - 2);
    }
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    // Checked before the cast to 16 bits, where 65536 would wrap to 0.
    if (!ok || value == 0 || value > 65535) {
        return false;
    }
    host = QString::fromUtf8(name);
    port = static_cast<quint16>(value);
    return true;
}

}  // namespace

// One client connection from its first byte to its end. It is created with new and deletes itself
// through finish(); the owner's list holds plain pointers, so finish() must take the session off
// that list first.
class MixedProxy::Session : public QObject {
public:
    Session(MixedProxy& owner, QTcpSocket* client, int number)
        : _owner(owner), _client(client), _id(QStringLiteral("conn-%1").arg(number)),
          _start(QDateTime::currentDateTimeUtc()) {
        // Takes the socket over from the server, so it is deleted together with the session.
        _client->setParent(this);
        connect(_client, &QTcpSocket::readyRead, this, &Session::onClientData);
        connect(_client, &QTcpSocket::disconnected, this, &Session::onClientGone);
    }

    const QString& id() const { return _id; }
    bool isPiping() const { return _stage == Stage::piping; }

    Json describe() const {
        Json metadata = {{"network", "tcp"},
                         {"type", _protocol == QLatin1String("socks5") ? "Socks5" : "HTTP"},
                         {"sourceIP", _client->peerAddress().toString().toStdString()},
                         {"sourcePort", std::to_string(_client->peerPort())},
                         {"destinationIP", QHostAddress(_host).isNull() ? "" : _host.toStdString()},
                         {"destinationPort", std::to_string(_port)},
                         {"host", QHostAddress(_host).isNull() ? _host.toStdString() : ""},
                         {"process", ""},
                         {"processPath", ""}};
        return {{"id", _id.toStdString()},
                {"metadata", metadata},
                {"upload", _up},
                {"download", _down},
                {"start", _start.toString(Qt::ISODateWithMs).toStdString()},
                {"chains", Json::array({_route.node.toStdString()})},
                {"rule", "Match"},
                {"rulePayload", ""}};
    }

    // The reason reaches the journal only if the connection had no other result yet.
    void close(const QString& why) { finish(why); }

private:
    // A connection goes from greeting through the two SOCKS stages or through httpHead, then to
    // connecting and piping. It can jump to done from any of them.
    enum class Stage { greeting, socksMethods, socksRequest, httpHead, connecting, piping, done };

    void onClientData() {
        _in += _client->readAll();
        // One read may hold several steps, such as a SOCKS greeting with the request right behind
        // it, so steps run until one needs more input.
        while (advance()) {
        }
    }

    // One step of the state machine over the buffered input; true when it may go on.
    bool advance() {
        switch (_stage) {
        case Stage::greeting:
            if (_in.isEmpty()) {
                return false;
            }
            if (_in.at(0) == SOCKS_VERSION) {
                _protocol = QStringLiteral("socks5");
                _stage = Stage::socksMethods;
            } else {
                _protocol = QStringLiteral("http");
                _stage = Stage::httpHead;
            }
            return true;
        case Stage::socksMethods: {
            // The greeting is two bytes plus one per offered method: 05 01 00 is complete at
            // three. The count is read as unsigned because a plain char may turn 128 and above
            // negative.
            if (_in.size() < 2 || _in.size() < 2 + static_cast<unsigned char>(_in.at(1))) {
                return false;
            }
            // Removes the greeting alone; request bytes that came with it stay buffered for the
            // next stage.
            _in.remove(0, 2 + static_cast<unsigned char>(_in.at(1)));
            _client->write(QByteArray("\x05\x00", 2));  // no authentication
            _stage = Stage::socksRequest;
            return true;
        }
        case Stage::socksRequest:
            return readSocksRequest();
        case Stage::httpHead:
            return readHttpHead();
        case Stage::connecting:
            // Early client bytes wait in the buffer until onTargetConnected() sends them on.
            return false;
        case Stage::piping:
            if (!_in.isEmpty() && _target) {
                _up += _in.size();
                _owner._sampleUp += _in.size();
                _owner._totalUp += _in.size();
                _target->write(_in);
                _in.clear();
            }
            return false;
        case Stage::done:
            _in.clear();
            return false;
        }
        return false;
    }

    // Nothing is removed from the buffer until the whole request is there, so a partial one is
    // simply parsed again from the start when more arrives.
    bool readSocksRequest() {
        // Five bytes reach the length byte of a domain name, at index 4.
        if (_in.size() < 5) {
            return false;
        }
        const char command = _in.at(1);
        const char type = _in.at(3);
        qsizetype addressEnd = 0;
        QString host;
        if (type == 0x01) {
            addressEnd = 4 + 4;
            if (_in.size() < addressEnd + 2) {
                return false;
            }
            const auto* b = reinterpret_cast<const uchar*>(_in.constData() + 4);
            host = QHostAddress(quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3]).toString();
        } else if (type == 0x03) {
            const int length = static_cast<unsigned char>(_in.at(4));
            // For "example.com" the length is 11, the address ends at 16 and the request is
            // complete at 18 bytes with the port.
            addressEnd = 5 + length;
            if (_in.size() < addressEnd + 2) {
                return false;
            }
            host = QString::fromUtf8(_in.mid(5, length));
        } else if (type == 0x04) {
            addressEnd = 4 + 16;
            if (_in.size() < addressEnd + 2) {
                return false;
            }
            Q_IPV6ADDR address;
            std::copy_n(reinterpret_cast<const quint8*>(_in.constData() + 4), 16, address.c);
            host = QHostAddress(address).toString();
        } else {
            _client->write(socksReply(SOCKS_UNSUPPORTED));
            finish(QStringLiteral("bad address type"));
            return false;
        }
        const auto* p = reinterpret_cast<const uchar*>(_in.constData() + addressEnd);
        // The port comes high byte first: 01 BB gives 443.
        const quint16 port = static_cast<quint16>(p[0] << 8 | p[1]);
        _in.remove(0, addressEnd + 2);
        if (command != SOCKS_CONNECT) {
            _client->write(socksReply(SOCKS_UNSUPPORTED));
            finish(QStringLiteral("unsupported command"));
            return false;
        }
        open(host, port, {});
        // Lets the loop run once more: it stops in connecting, or clears the buffer if open()
        // refused the connection.
        return true;
    }

    bool readHttpHead() {
        const auto end = _in.indexOf("\r\n\r\n");
        if (end < 0) {
            if (_in.size() > MAX_HTTP_HEAD) {
                finish(QStringLiteral("head too long"));
            }
            return false;
        }
        const QByteArray head = _in.left(end + 4);
        // Bytes past the head are the start of the tunnel or of the request body and must reach
        // the target after it.
        const QByteArray rest = _in.mid(end + 4);
        _in.clear();
        // Splitting at the line feed leaves a carriage return on the lines, hence the trimming
        // below.
        QList<QByteArray> lines = head.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() != 3) {
            _client->write(HTTP_BAD_GATEWAY);
            finish(QStringLiteral("bad request line"));
            return false;
        }
        QString host;
        quint16 port = 0;
        if (first[0] == "CONNECT") {
            if (!splitHostPort(first[1], host, port)) {
                _client->write(HTTP_BAD_GATEWAY);
                finish(QStringLiteral("bad CONNECT target"));
                return false;
            }
            _connectMethod = true;
            // The CONNECT head itself is not forwarded, only what followed it.
            open(host, port, rest);
            return true;
        }
        // Absolute form: "GET http://host:port/path HTTP/1.1" goes on in origin form.
        const QByteArray target = first[1];
        if (!target.startsWith("http://")) {
            _client->write(HTTP_BAD_GATEWAY);
            finish(QStringLiteral("not a proxy request"));
            return false;
        }
        const QByteArray afterScheme = target.mid(7);
        const auto slash = afterScheme.indexOf('/');
        const QByteArray authority = slash < 0 ? afterScheme : afterScheme.left(slash);
        const QByteArray path = slash < 0 ? QByteArray("/") : afterScheme.mid(slash);
        if (!splitHostPort(authority.contains(':') ? authority : authority + ":80", host, port)) {
            _client->write(HTTP_BAD_GATEWAY);
            finish(QStringLiteral("bad target"));
            return false;
        }
        QByteArray forwarded = first[0] + ' ' + path + ' ' + first[2] + "\r\n";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // Headers meant for the proxy itself, such as Proxy-Connection, are dropped; the
            // others go on.
            if (!line.isEmpty() && !line.toLower().startsWith("proxy-")) {
                forwarded += line + "\r\n";
            }
        }
        forwarded += "\r\n";
        open(host, port, forwarded + rest);
        return true;
    }

    // The route is asked for once and kept as a copy, so a later change of selection does not move
    // a connection that is already open.
    void open(const QString& host, quint16 port, const QByteArray& pending) {
        _host = host;
        _port = port;
        _route = _owner._router();
        // Taken before the push, so it is the index of the new row. Rows must not be removed while
        // a session still holds its index.
        _journalIndex = _owner._journal.size();
        _owner._journal.push_back({{"id", _id.toStdString()},
                                   {"protocol", _protocol.toStdString()},
                                   {"host", host.toStdString()},
                                   {"port", port},
                                   {"node", _route.node.toStdString()},
                                   {"behaviour", behaviourName(_route.behaviour.kind).toStdString()},
                                   {"result", "open"}});
        if (_route.behaviour.kind == NodeBehaviour::Kind::refuse) {
            _client->write(_protocol == QLatin1String("socks5") ? socksReply(SOCKS_REFUSED) : HTTP_BAD_GATEWAY);
            // The row still says "open" here, so "refused" becomes its result. No target is
            // dialled.
            finish(QStringLiteral("refused"));
            return;
        }
        _stage = Stage::connecting;
        _in = pending + _in;
        _target = new QTcpSocket(this);
        // Without this the socket would follow an application-wide proxy setting, which could lead
        // back to this very port.
        _target->setProxy(QNetworkProxy::NoProxy);
        connect(_target, &QTcpSocket::connected, this, &Session::onTargetConnected);
        connect(_target, &QTcpSocket::readyRead, this, &Session::onTargetData);
        connect(_target, &QTcpSocket::disconnected, this, &Session::onTargetGone);
        connect(_target, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            // Later errors are left to the disconnected signal; by then the client already has its
            // success reply.
            if (_stage == Stage::connecting) {
                _client->write(_protocol == QLatin1String("socks5") ? socksReply(SOCKS_REFUSED) : HTTP_BAD_GATEWAY);
                finish(QStringLiteral("target unreachable: ") + _target->errorString());
            }
        });
        QString dialHost = host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1")
                                                              : _route.hosts.value(host.toLower(), host);
        quint16 dialPort = port;
        if (const auto mapped = _route.remap.constFind(QStringLiteral("%1:%2").arg(host).arg(port));
            mapped != _route.remap.constEnd()) {
            const qsizetype colon = mapped->lastIndexOf(QLatin1Char(':'));
            dialHost = mapped->left(colon);
            dialPort = quint16(mapped->mid(colon + 1).toUInt());
        }
        _target->connectToHost(dialHost, dialPort);
    }

    void onTargetConnected() {
        // The success reply is written before any target byte. A plain HTTP request gets none,
        // since the target's own response is the answer.
        if (_protocol == QLatin1String("socks5")) {
            _client->write(socksReply(SOCKS_OK));
        } else if (_connectMethod) {
            _client->write(HTTP_ESTABLISHED);
        }
        _stage = Stage::piping;
        setResult(QStringLiteral("connected"));
        // Sends what was buffered while dialling. Without it a forwarded GET would wait until the
        // client happened to send more.
        advance();
    }

    void onTargetData() {
        QByteArray data = _target->readAll();
        if (_route.behaviour.kind == NodeBehaviour::Kind::stall) {
            // With stallAfter 1000 and 800 bytes already passed, a block of 500 is cut to 200 and
            // the result becomes "stalled". Later data is still read but dropped.
            const qint64 allowed = std::max<qint64>(0, _route.behaviour.stallAfter - _down);
            if (data.size() > allowed) {
                data.truncate(allowed);
                setResult(QStringLiteral("stalled"));
            }
        }
        if (!data.isEmpty()) {
            _down += data.size();
            _owner._sampleDown += data.size();
            _owner._totalDown += data.size();
            _client->write(data);
        }
    }

    void onTargetGone() {
        if (_route.behaviour.kind == NodeBehaviour::Kind::stall && _down >= _route.behaviour.stallAfter) {
            return;  // a stalled node stays silent, it does not hang up
        }
        _client->disconnectFromHost();
        finish(QStringLiteral("target closed"));
    }

    void onClientGone() {
        if (_target) {
            _target->disconnectFromHost();
        }
        finish(QStringLiteral("client closed"));
    }

    void setResult(const QString& result) {
        // A connection that fails before open() has no row, so there is nothing to update.
        if (_journalIndex >= 0) {
            _owner._journal[static_cast<std::size_t>(_journalIndex)]["result"] = result.toStdString();
        }
    }

    void finish(const QString& why) {
        // Disconnecting a socket below can emit its disconnected signal at once and lead back here
        // through onClientGone() or onTargetGone(). For the same reason the stage is set to done
        // before the sockets are touched.
        if (_stage == Stage::done) {
            return;
        }
        // The reason is stored only if the target was never reached; "connected" and "stalled"
        // stay as they are.
        if (_journalIndex >= 0 && _owner._journal[static_cast<std::size_t>(_journalIndex)]["result"] == "open") {
            setResult(why);
        }
        _stage = Stage::done;
        if (_client->state() != QAbstractSocket::UnconnectedState) {
            _client->disconnectFromHost();
        }
        if (_target && _target->state() != QAbstractSocket::UnconnectedState) {
            _target->disconnectFromHost();
        }
        _owner.forget(this);
        // Deferred because this often runs inside a signal of a socket the session owns.
        deleteLater();
    }

    MixedProxy& _owner;
    QTcpSocket* _client;
    QPointer<QTcpSocket> _target;
    QString _id;
    QDateTime _start;
    Stage _stage = Stage::greeting;
    QString _protocol;
    bool _connectMethod = false;
    // Client bytes not yet consumed by the current stage.
    QByteArray _in;
    QString _host;
    quint16 _port = 0;
    Route _route;
    qint64 _up = 0;
    // Counts what was passed to the client, without the bytes a stall drops; the stall limit is
    // measured against it.
    qint64 _down = 0;
    qsizetype _journalIndex = -1;
};

MixedProxy::MixedProxy(Router router, QObject* parent) : QObject(parent), _router(std::move(router)) {
    connect(&_server, &QTcpServer::newConnection, this, &MixedProxy::accept);
}

MixedProxy::~MixedProxy() { close(); }

bool MixedProxy::listen(quint16 port) {
    if (_server.isListening()) {
        // An open listener is not moved: asking for another port fails until close() is called.
        return _server.serverPort() == port;
    }
    return _server.listen(QHostAddress::LocalHost, port);
}

void MixedProxy::close() {
    _server.close();
    closeAll();
}

void MixedProxy::closeAll() {
    // Closing a session erases it from _sessions, so the loop walks a copy.
    const auto sessions = _sessions;
    for (auto* session : sessions) {
        session->close(QStringLiteral("closed by core"));
    }
}

bool MixedProxy::closeOne(const QString& id) {
    for (auto* session : _sessions) {
        if (session->id() == id) {
            session->close(QStringLiteral("closed by core"));
            // Returns straight after the erase, so the loop never goes on with an invalid iterator
            // and needs no copy.
            return true;
        }
    }
    return false;
}

Json MixedProxy::connections() const {
    Json list = Json::array();
    for (const auto* session : _sessions) {
        // Sessions still negotiating or dialling are left out here, though closeAll() ends them
        // too.
        if (session->isPiping()) {
            list.push_back(session->describe());
        }
    }
    return list;
}

// Gives the bytes up and down since the previous call and starts both counts again at zero; the
// totals are not touched.
std::pair<qint64, qint64> MixedProxy::takeSample() {
    return {std::exchange(_sampleUp, 0), std::exchange(_sampleDown, 0)};
}

void MixedProxy::resetTotals() {
    _totalUp = 0;
    _totalDown = 0;
}

void MixedProxy::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (auto* socket = _server.nextPendingConnection()) {
        _sessions.push_back(new Session(*this, socket, _nextId++));
    }
}

// Only drops the pointer; the session deletes itself.
void MixedProxy::forget(Session* session) { std::erase(_sessions, session); }

}  // namespace test_core
