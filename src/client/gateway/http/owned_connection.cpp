/*
 * Drives one QSslSocket through its phases on the event loop. A phase resets _phase, hooks socket
 * signals to handlers, starts the socket and suspends in awaitPhase; nextBody alone relies on the
 * handlers openReply left in place. A handler ends the wait through settle or completePhase, which
 * post the result. For exchange _phase carries the raw reply; for the streamed calls it is a mere
 * wake-up, the data being in _head and _body. close() can end a wait at any moment, and awaitPhase
 * turns its reason into the failure the caller sees.
 */
#include "gateway/http/owned_connection.h"

#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslSocket>

#include <algorithm>
#include <utility>

namespace {

// Ends a phase that close() cut short without a reason of its own; never leaves this file.
class ClosedWhileWaiting : public std::exception {};

GwFacilityFailure socketFailure(const char* text) { return {GwFaultKind::socket, QString::fromLatin1(text)}; }

// What the socket reads ahead of us. Bounded, so a reply refused at its cap (or left unread
// between phases) stops the reading there instead of filling memory until the close.
constexpr qint64 SOCKET_READ_AHEAD = 1024 * 1024;

}  // namespace

GwPhaseTimeout::GwPhaseTimeout(Millis limit)
    : GwFacilityFailure(GwFaultKind::timeout, QStringLiteral("connection phase timed out")), _limit(limit) {}

OwnedConnection::OwnedConnection(Clock& clock, GwContext context, Settings settings)
    : _clock(clock), _context(std::move(context)), _settings(std::move(settings)) {
    _release = _context.own([this] { close(); });
}

OwnedConnection::~OwnedConnection() { close(); }

// An ended budget is reported here as "connection closed", just like a closed connection; once a
// phase is waiting, awaitPhase lets the budget's own failure through instead. Any other failure of
// ensureActive passes on unchanged.
void OwnedConnection::checkUsable() const {
    bool budgetEnded = false;
    try {
        _context.ensureActive();
    } catch (const GatewayRequestBudgetExceeded&) {
        budgetEnded = true;
    }
    if (_closed || budgetEnded) {
        throw socketFailure("connection closed");
    }
}

template <typename Signal, typename Handler>
void OwnedConnection::handle(Signal signal, Handler handler) {
    _handlers.append(QObject::connect(_socket.get(), signal, &_anchor, std::move(handler)));
}

void OwnedConnection::dropHandlers() {
    for (const auto& handler : std::exchange(_handlers, {})) {
        QObject::disconnect(handler);
    }
}

void OwnedConnection::settle(std::exception_ptr failure, QByteArray bytes) {
    dropHandlers();
    completePhase(std::move(failure), std::move(bytes));
}

void OwnedConnection::completePhase(std::exception_ptr failure, QByteArray bytes) {
    // The lambda holds a copy of _phase, which shares its result, so an end posted now still
    // reaches this phase if the next one has replaced _phase by then.
    QMetaObject::invokeMethod(
        &_anchor,
        [phase = _phase, failure, bytes = std::move(bytes)]() mutable {
            if (failure) {
                phase.fail(failure);
            } else {
                phase.complete(std::move(bytes));
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<QByteArray> OwnedConnection::awaitPhase(Millis limit) {
    const SharedResult<QByteArray> phase = _phase;
    auto timer = _clock.createTimer();
    timer->setCallback([this, limit] {
        _closeReason = std::make_exception_ptr(GwPhaseTimeout(limit));
        close();
    });
    timer->start(limit);
    // A clock that goes fires no timer: the wait ends with it.
    const auto clockEnd = _clock.watchEnd([this] {
        _closeReason = std::make_exception_ptr(WaitEnded{});
        close();
    });
    co_await phase.ready();
    timer.reset();
    // A reason set in _closeReason comes out of get() as it is. ClosedWhileWaiting means close()
    // was called without one: ensureActive throws if the budget has ended, otherwise the wait
    // fails as cancelled.
    try {
        co_return phase.get();
    } catch (const ClosedWhileWaiting&) {
        _context.ensureActive();  // the budget's end speaks for itself
    }
    throw socketFailure("connection cancelled");
}

QCoro::Task<void> OwnedConnection::connect(QString host, quint16 port) {
    checkUsable();
    _host = host;
    _phase = {};
    _socket = std::make_unique<QSslSocket>();
    _socket->setProxy(QNetworkProxy::NoProxy);  // the gateway must never go through the local proxy
    _socket->setReadBufferSize(SOCKET_READ_AHEAD);
    // Only TCP stands at this signal, as connectToHost starts no TLS. settle drops both handlers,
    // so a peer that leaves before the next phase is noticed by the state check in secure.
    handle(&QAbstractSocket::connected, [this] { settle(nullptr); });
    handle(&QAbstractSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
        settle(std::make_exception_ptr(gwSocketFailure(*_socket, _host)));
    });
    _socket->connectToHost(host, port);
    auto waiting = awaitPhase(_settings.connectLimit);
    co_await std::move(waiting);
}

QCoro::Task<void> OwnedConnection::secure(QString serverName, CertificateDecision acceptFailed) {
    checkUsable();
    if (!_socket || _socket->state() != QAbstractSocket::ConnectedState) {
        throw socketFailure("connection closed");
    }
    _phase = {};
    QSslConfiguration tls = _settings.tls;
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setAllowedNextProtocols({});  // HTTP/1.1 only, and nothing that tells this client apart
    _socket->setSslConfiguration(tls);
    _socket->setPeerVerifyName(serverName);
    handle(&QSslSocket::encrypted, [this] { settle(nullptr); });
    // Unless ignoreSslErrors is called, Qt ends the handshake with an error, which reaches
    // errorOccurred below and fails the phase. An empty acceptFailed therefore refuses a
    // certificate that failed verification.
    handle(&QSslSocket::sslErrors, [this, acceptFailed](const QList<QSslError>&) {
        // Qt takes the decision only inside this signal.
        if (acceptFailed && acceptFailed(_socket->peerCertificate())) {
            _socket->ignoreSslErrors();
        }
    });
    handle(&QAbstractSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
        settle(std::make_exception_ptr(gwSocketFailure(*_socket, _host)));
    });
    handle(&QAbstractSocket::disconnected, [this] { settle(std::make_exception_ptr(socketFailure("connection closed"))); });
    _socket->startClientEncryption();
    auto waiting = awaitPhase(_settings.connectLimit);
    co_await std::move(waiting);
}

void OwnedConnection::beginExchange(qint64 requestBytes) {
    checkUsable();
    if (!_socket || !_socket->isEncrypted()) {
        throw socketFailure("connection closed");
    }
    _phase = {};
    _requestBytes = requestBytes;
    _written = 0;
    _reply.clear();
    handle(&QIODevice::bytesWritten, [this](qint64 bytes) { _written += bytes; });
}

QCoro::Task<QByteArray> OwnedConnection::exchange(QByteArray request) {
    beginExchange(request.size());
    handle(&QIODevice::readyRead, [this] { takeAvailable(); });
    handle(&QAbstractSocket::disconnected, [this] { finishExchange(); });
    // The reply ends where the peer closes, so RemoteHostClosedError is a normal end here. It and
    // disconnected can both report one close; the first to settle drops the other.
    handle(&QAbstractSocket::errorOccurred, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            finishExchange();
        } else {
            settle(std::make_exception_ptr(gwSocketFailure(*_socket, _host)));
        }
    });
    if (_socket->state() == QAbstractSocket::ConnectedState) {
        _socket->write(request);
    } else {
        finishExchange();  // the peer left between the phases
    }
    auto waiting = awaitPhase(_settings.exchangeLimit);
    co_return co_await std::move(waiting);
}

// With a cap of 100, 90 bytes in _reply and 30 waiting, 10 are taken, 20 stay in the socket and
// the phase fails; with 10 waiting, the reply fills the cap exactly and passes. False means the
// failure has already been settled.
bool OwnedConnection::takeAvailable() {
    // Only what fits under the cap is taken: an endless reply never grows the buffer past it.
    const qint64 take = std::min(_socket->bytesAvailable(), _settings.maxReplyBytes - _reply.size());
    if (take > 0) {
        _reply += _socket->read(take);
    }
    if (_socket->bytesAvailable() == 0) {
        return true;
    }
    settle(std::make_exception_ptr(GwFacilityFailure(
        GwFaultKind::http, QStringLiteral("reply larger than %1 bytes").arg(_settings.maxReplyBytes))));
    return false;
}

// Drains the socket first, since the last bytes can arrive together with the close. A reply that
// came before the whole request was out still fails: with 500 bytes to send and 300 written, the
// received bytes are not returned.
void OwnedConnection::finishExchange() {
    if (!takeAvailable()) {
        return;
    }
    // Bytes still held by TLS or the socket never reached the peer.
    if (_written < _requestBytes || _socket->bytesToWrite() > 0 || _socket->encryptedBytesToWrite() > 0) {
        settle(std::make_exception_ptr(socketFailure("connection closed before exchange completed")));
    } else {
        settle(nullptr, std::exchange(_reply, {}));
    }
}

QCoro::Task<GwResponseHead> OwnedConnection::openReply(QByteArray request) {
    beginExchange(request.size());
    handle(&QIODevice::readyRead, [this] { streamArrived(); });
    handle(&QAbstractSocket::disconnected, [this] { streamEnded(nullptr); });
    handle(&QAbstractSocket::errorOccurred, [this](QAbstractSocket::SocketError error) {
        streamEnded(error == QAbstractSocket::RemoteHostClosedError
                        ? nullptr
                        : std::make_exception_ptr(gwSocketFailure(*_socket, _host)));
    });
    if (_socket->state() == QAbstractSocket::ConnectedState) {
        _socket->write(request);
    } else {
        streamEnded(nullptr);
    }
    auto waiting = awaitPhase(_settings.exchangeLimit);
    co_await std::move(waiting);
    co_return *_head;
}

void OwnedConnection::streamArrived() {
    if (!takeAvailable()) {
        return;
    }
    if (_head) {
        _body += std::exchange(_reply, {});
        // A body not read on never grows past the cap: the reply counts as ended there.
        if (_body.size() >= _settings.maxReplyBytes) {
            dropHandlers();
            _ended = true;
        }
        if (_bodyWaiting) {
            _bodyWaiting = false;
            completePhase(nullptr);
        }
        return;
    }
    // The head may arrive in pieces, so all of _reply is searched at each arrival. With a status
    // line of 15 bytes and the one header "A: b", the blank line is found at 21: the head is bytes
    // 0 to 20 and the body starts at 25.
    const qsizetype headEnd = _reply.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return;
    }
    _head = _parseHead(QByteArrayView(_reply).first(headEnd));
    _chunked = _head->header(QStringLiteral("transfer-encoding")).value_or(QString()).toLower().contains(
        QLatin1String("chunked"));
    _body = _reply.sliced(headEnd + 4);
    _reply.clear();
    // completePhase and not settle, because the handlers must stay to receive the body.
    completePhase(nullptr);
}

// The last bytes may still hold the head, so they are processed before _head is judged. Without a
// head openReply fails; with one, `failure` is dropped and the body simply ends.
void OwnedConnection::streamEnded(std::exception_ptr failure) {
    if (_socket->bytesAvailable() > 0) {
        streamArrived();
    }
    if (!_head) {
        settle(failure ? failure : std::make_exception_ptr(socketFailure("connection closed before the reply's head")));
        return;
    }
    dropHandlers();
    _ended = true;
    if (_bodyWaiting) {
        _bodyWaiting = false;
        completePhase(nullptr);
    }
}

QByteArray OwnedConnection::takeBody() {
    if (!_chunked) {
        return std::exchange(_body, {});
    }
    // _body keeps the raw chunks and is decoded from its start at each call, with _handed marking
    // the decoded bytes already given out. A chunk of 5, "hello", sets _handed to 5; once a chunk
    // of 3, "abc", has followed, the whole decodes to 8 bytes and only "abc" is returned. An
    // incomplete chunk is left out by _dechunk until its rest arrives.
    const QByteArray decoded = _dechunk(_body);
    const QByteArray fresh = decoded.sliced(std::min(_handed, decoded.size()));
    _handed = std::max(_handed, decoded.size());
    return fresh;
}

QCoro::Task<QByteArray> OwnedConnection::nextBody(Millis limit) {
    if (!_head) {
        throw socketFailure("connection closed");
    }
    // Bytes already received are handed out before checkUsable, so they can still be read after
    // the connection closed or the budget ended.
    QByteArray fresh = takeBody();
    if (!fresh.isEmpty() || _ended) {
        co_return fresh;
    }
    checkUsable();
    _phase = {};
    _bodyWaiting = true;
    auto waiting = awaitPhase(limit);
    co_await std::move(waiting);
    co_return takeBody();
}

namespace {
// IPv6 addresses contain colons, so the brackets keep the port apart. A socket without a
// connection has a null address and gives an empty text.
QString endpointText(const QHostAddress& address, quint16 port) {
    if (address.isNull()) {
        return {};
    }
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']'
                                                                             : address.toString();
    return host + u':' + QString::number(port);
}
}  // namespace

QString OwnedConnection::localEndpoint() const {
    return _socket ? endpointText(_socket->localAddress(), _socket->localPort()) : QString();
}

QString OwnedConnection::remoteEndpoint() const {
    return _socket ? endpointText(_socket->peerAddress(), _socket->peerPort()) : QString();
}

std::optional<QSslCertificate> OwnedConnection::peerCertificate() const {
    if (!_socket || _socket->peerCertificate().isNull()) {
        return std::nullopt;
    }
    return _socket->peerCertificate();
}

void OwnedConnection::close() {
    if (_closed) {
        return;
    }
    // Set first, so a close() reached again from the steps below returns at once.
    _closed = true;
    SharedResult<QByteArray> phase = _phase;
    const std::exception_ptr reason = _closeReason ? _closeReason : std::make_exception_ptr(ClosedWhileWaiting{});
    if (const auto release = std::exchange(_release, {})) {
        release();
    }
    // Must precede abort(), whose signals would otherwise reach the handlers and settle the phase
    // with another reason.
    dropHandlers();
    if (_socket) {
        _socket->abort();
    }
    // Last: the waiting phase resumes here and may end this object's owner.
    phase.fail(reason);
}
