/*
 * Accepts the core's loopback connections, attaches one at a time, and matches the replies read
 * from it to the requests waiting for them. Bytes go from onReadable through the framer and
 * handleLine to handleResult, which completes a pending reply or passes an event on; requests go
 * from invoke through sendWhenConnected to the write chain. The `_connection` promise ties both
 * directions together: senders wait on it, attach completes it and tearDown replaces it.
 * Coroutines here may outlive the service, so they test a QPointer to it after a wait before they
 * touch its members.
 */
#include "core/core_service.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/async/detached.h"
#include "common/async/retry.h"
#include "common/async/with_timeout.h"
#include "common/json_decode.h"
#include "common/decode_json_task.h"
#include "common/utils.h"

namespace {

constexpr int BIND_ATTEMPTS = 3;                               // a busy loopback rarely stays busy
constexpr Micros BIND_PAUSE = std::chrono::milliseconds{200};  // long enough for a port to free up
constexpr int EXIT_NO_LISTENER = 1;                            // the client cannot work without its core link
const QString CORE_SOCKET_DONE = QStringLiteral("socket done");     // the crash event of a connection's end

// Writes lines to one socket. Qt queues the bytes and sends them as the socket drains, in
// order; a failure of the later sending shows up as the socket's error.
class SocketLineSink final : public LineSink {
public:
    explicit SocketLineSink(QTcpSocket* socket) : _socket(socket) {}

    // An empty text means success: Qt has taken the whole line into its buffer, which does not
    // prove that the core has read it.
    QCoro::Task<QString> writeLine(QByteArray line) override {
        if (!_socket || _socket->state() != QAbstractSocket::ConnectedState) {
            co_return QStringLiteral("the connection is closed");
        }
        line.append('\n');
        // A failed write returns -1 and a partial one less than the size, so one comparison,
        // newline included, catches both.
        if (_socket->write(line) != line.size()) {
            co_return _socket->errorString();
        }
        _socket->flush();
        co_return QString();
    }

private:
    // Turns null when the socket is deleted, since the write chain shares this sink and may keep
    // it longer than the socket lives.
    QPointer<QTcpSocket> _socket;
};

}  // namespace

// Held by `_open` until its input ends and by `_connection` while attached, so after a teardown it
// stays in `_open` and its late replies are still read.
struct CoreService::Connection {
    QPointer<QTcpSocket> socket;
    core_protocol::LineFramer framer;
    bool ended = false;
    bool superseded = false;  // a newer connection was attached after this one
};

CoreService::CoreService(Clock& clock, Utils& utils, CorePeerGate& peers, CoreEventSink& events, HelperClient& helper,
                         CoreLaunch launch, LogSink& log, ExitProcess exitProcess, QObject* parent)
    : QObject(parent), _clock(clock), _utils(utils), _peers(peers), _events(events), _helper(helper),
      _launch(std::move(launch)), _log(log), _exitProcess(std::move(exitProcess)), _writes(_log) {
    // Connected before binding starts, so that no connection arrives unnoticed. Binding is not
    // awaited here; whoever needs the port waits in listenerPort.
    connect(&_server, &QTcpServer::newConnection, this, &CoreService::acceptConnections);
    detached(bindListener());
}

CoreService::~CoreService() {
    // A start still waiting for its process hears of the end before the process's signals go.
    _launched.fail(std::make_exception_ptr(CoreStartError("the core service is gone")));
    if (_process) {
        _process->disconnect(this);  // its end, awaited by its destructor, must not reach a half-gone service
    }
    for (const auto& connection : _open) {
        if (connection->socket) {
            // Disconnected first: abort() can emit `disconnected` at once, and onInputEnded would
            // then erase from `_open` in the middle of this loop.
            connection->socket->disconnect(this);
            connection->socket->abort();
            delete connection->socket.data();
        }
    }
    // Nothing answers or connects any more: release whoever still waits, as a closed link does.
    _writes.stop();
    completeWaitingReplies();
    // A null connection makes a waiting waitForConnection answer false instead of true.
    _connection.complete(nullptr);
    _connectionEnded.complete(true);
    _listener.fail(std::make_exception_ptr(CoreStartError("the core service is gone")));
}

void CoreService::log(LogLevel level, const QString& text) { _log.log(text, level); }

// ---- listener ---------------------------------------------------------------------------------

QCoro::Task<bool> CoreService::tryBind(QPointer<CoreService> self) {
    // A service gone meanwhile needs no listener: stop retrying.
    co_return !self || self->_server.listen(QHostAddress::LocalHost, 0);
}

QCoro::Task<void> CoreService::bindListener() {
    QPointer<CoreService> self = this;
    auto attempt = [self] { return tryBind(self); };
    auto binding = retry(_clock, [](bool bound) { return !bound; }, attempt, BIND_ATTEMPTS, BIND_PAUSE);
    try {
        co_await std::move(binding);
    } catch (const RetryError&) {
        if (self) {
            log(LogLevel::error, QStringLiteral("core listener: cannot bind 127.0.0.1: ") + _server.errorString());
            _exitProcess(EXIT_NO_LISTENER);
        }
        co_return;
    }
    // tryBind also answers true when the service is gone, so a successful retry alone does not
    // mean that there is a port to publish.
    if (self) {
        _listener.complete(_server.serverPort());
    }
}

QCoro::Task<quint16> CoreService::listenerPort() {
    // The copy lives in the coroutine's frame, so a waiter does not depend on the member: if the
    // destructor fails the result, the waiter resumes with CoreStartError.
    auto listener = _listener;
    co_return co_await listener;
}

void CoreService::closeListener() { _server.close(); }

// ---- connections ------------------------------------------------------------------------------

void CoreService::acceptConnections() {
    // One signal may stand for several queued connections, so the queue is drained until it
    // returns null.
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // The check comes before attach connects any handler, so nothing a refused peer sent is
        // read or handled.
        const auto decision =
            _peers.check(socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort());
        if (!isAccepted(decision.verdict)) {
            log(LogLevel::warning, QStringLiteral("core socket refused a connection: ") + decision.detail);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        attach(socket);
    }
}

void CoreService::tearDown() {
    _writes.stop();
    if (!_connection.isCompleted()) {
        return;
    }
    const ConnectionPtr old = _connection.get();
    // A completed promise would let new requests through at once; with a fresh one they wait in
    // sendWhenConnected for the next core. The old connection stays in `_open` with its handlers
    // in place.
    _connection = SharedResult<ConnectionPtr>{};
    ++_connectionGeneration;
    // Close only our write side: the core sees the end of its input, and replies it still sends
    // reach their waiting requests until it closes its side too.
    if (old->socket && old->socket->state() == QAbstractSocket::ConnectedState &&
        ::shutdown(static_cast<int>(old->socket->socketDescriptor()), SHUT_WR) != 0) {
        log(LogLevel::info, QStringLiteral("core socket 关闭时报错(已忽略): ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
}

// The end of the input leaves `_connection` completed until the next teardown. shutdown asks this
// so as not to wait for an end that has already come.
bool CoreService::attachedConnectionEnded() const { return _connection.isCompleted() && _connection.get()->ended; }

void CoreService::attach(QTcpSocket* socket) {
    tearDown();
    // Without this mark, the late end of an older connection would stop the new one's writes and
    // end the requests now waiting on the new core.
    for (const auto& connection : _open) {
        connection->superseded = true;
    }
    socket->setParent(this);
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    _open.push_back(connection);
    // Writable before the promise completes: its waiters resume inside complete() and write.
    _writes.attach(std::make_shared<SocketLineSink>(socket));

    // The handlers hold the connection weakly, so they do not prolong its life: once neither
    // `_open` nor `_connection` holds it, a late signal does nothing.
    std::weak_ptr<Connection> weak = connection;
    connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
        if (auto c = weak.lock()) {
            onReadable(c);
        }
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, weak](QAbstractSocket::SocketError error) {
        auto c = weak.lock();
        // The peer closing its side is the ordinary end and is left to the `disconnected` handler.
        // Other errors stop writing at once, unless the writes already belong to a newer
        // connection.
        if (!c || c->superseded || error == QAbstractSocket::RemoteHostClosedError) {
            return;
        }
        _writes.stop();
        log(LogLevel::info, QStringLiteral("core socket 断开: ") + c->socket->errorString());
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
        if (auto c = weak.lock()) {
            onInputEnded(c);
        }
    });
    _connection.complete(connection);
}

void CoreService::onReadable(const ConnectionPtr& connection) {
    if (!connection->socket) {
        return;
    }
    const QByteArray bytes = connection->socket->readAll();
    const auto framed = connection->framer.feed(bytes);
    // Just the oversized line is lost and the others of this read are still handled. If it was a
    // reply, its request gets no answer from it and runs into its time limit.
    if (framed.oversized > 0) {
        log(LogLevel::info, QStringLiteral("core socket 读失败: line longer than %1 bytes dropped")
                                .arg(core_protocol::MAX_LINE_BYTES));
    }
    for (const auto& line : framed.lines) {
        handleLine(line);
    }
}

void CoreService::onInputEnded(const ConnectionPtr& connection) {
    if (connection->ended) {
        return;
    }
    connection->ended = true;
    // The remaining bytes and a last line without a newline are handled before the waiting
    // requests are ended below, so a reply sent just before closing can still reach its request.
    if (connection->socket && connection->socket->bytesAvailable() > 0) {
        onReadable(connection);
    }
    if (auto last = connection->framer.finish()) {
        handleLine(std::move(*last));
    }
    // The calling handler holds its own shared pointer, so the connection survives this erase.
    std::erase(_open, connection);
    if (connection->socket) {
        connection->socket->deleteLater();
    }
    if (connection->superseded) {
        return;  // a replaced connection ends quietly: the core it belonged to has reconnected
    }
    _writes.stop();
    // No reply can come any more: the waiting requests end now, as at a shutdown.
    completeWaitingReplies();
    _events.sendEvent(CoreEvent{CoreEventType::crash, JsonValue(Json(CORE_SOCKET_DONE.toStdString()))});
    // A shutdown that waits is released here: tearDown alone does not mark the old connection
    // superseded, so its end still gets this far and sends the crash event too.
    _connectionEnded.complete(true);
}

// ---- reading ----------------------------------------------------------------------------------

void CoreService::handleLine(QByteArray raw) {
    auto line = core_protocol::checkLine(std::move(raw));
    if (!line.error.isEmpty()) {
        log(LogLevel::info, QStringLiteral("core socket 读失败: ") + line.error);
        return;
    }
    if (line.text.isEmpty()) {
        return;
    }
    // A line of 51,199 is decoded right here, one of 51,200 goes to decodeLargeLine. A large line
    // can therefore be handled after shorter ones that arrived later; replies are matched by id,
    // not by order.
    if (line.length < StringExtension::LARGE_JSON_TEXT) {
        Json value;
        try {
            value = decodeJSONUtf8(std::string_view(line.text.constData(), static_cast<std::size_t>(line.text.size())));
        } catch (const Json::exception& error) {
            log(LogLevel::info, QStringLiteral("core socket 收到非 JSON, 已忽略: ") + QString::fromUtf8(error.what()));
            return;
        }
        handleValue(std::move(value));
        return;
    }
    detached(decodeLargeLine(std::move(line.text)));
}

QCoro::Task<void> CoreService::decodeLargeLine(QByteArray text) {
    QPointer<CoreService> self = this;
    Json value;
    try {
        auto decoding = _largeLineDecoder ? _largeLineDecoder(std::move(text)) : decodeJSONUtf8Task(std::move(text));
        value = co_await std::move(decoding);
    } catch (const Json::exception& error) {
        if (self) {
            log(LogLevel::info, QStringLiteral("core socket 收到非 JSON, 已忽略: ") + QString::fromUtf8(error.what()));
        }
        co_return;
    }
    if (self) {
        handleValue(std::move(value));
    }
}

void CoreService::handleValue(Json value) {
    ActionResult result;
    try {
        result = record::fromJson<ActionResult>(std::move(value));
    } catch (const std::exception&) {
        return;  // not a reply line of the protocol (unknown method, bad code)
    }
    handleResult(std::move(result));
}

void CoreService::handleResult(ActionResult result) {
    if (ActionResultExt::isEvent(result)) {
        std::optional<CoreEvent> event;
        try {
            event = ActionResultExt::event(result);
        } catch (const std::exception&) {
            return;  // an event line whose data is no event
        }
        _events.sendEvent(*event);
        return;
    }
    if (!result.id) {
        return;
    }
    const auto waiting = _pendingReplies.find(*result.id);
    // Covers a late reply, whose entry is gone after the time limit, and a second reply that comes
    // before invoke has erased the entry.
    if (waiting == _pendingReplies.end() || waiting->second.reply.isCompleted()) {
        return;
    }
    if (!hasJsonKind(result.data.value, waiting->second.kind)) {
        return;  // of another kind than the request expects: it runs into its limit
    }
    // Copied because complete() may resume invoke at once; that erases the map entry and would
    // leave `waiting` dangling.
    auto reply = waiting->second.reply;
    reply.complete(CoreAnswer{std::make_shared<const Json>(std::move(result.data.value)), result.code});
}

// ---- requests ---------------------------------------------------------------------------------

QCoro::Task<bool> CoreService::waitForConnection(Micros limit) {
    auto connection = _connection;
    if (connection.isCompleted()) {
        co_return true;
    }
    // The result is passed as a parameter, not captured: parameters are kept in the coroutine's
    // frame, while captures would go with the temporary lambda before the wait ends.
    auto attached = [](SharedResult<ConnectionPtr> c) -> QCoro::Task<bool> {
        const ConnectionPtr attachedConnection = co_await c;
        co_return attachedConnection != nullptr;  // none: the service went first
    }(connection);
    auto bounded = withTimeout(_clock, std::move(attached), limit, [] { return false; });
    co_return co_await std::move(bounded);
}

QCoro::Task<std::optional<CoreAnswer>> CoreService::invoke(ActionMethod method, Json data, std::optional<Micros> timeout,
                                                           JsonKind kind) {
    QPointer<CoreService> self = this;
    const QString id = core_protocol::requestId(method, _utils.id());
    Pending pending{SharedResult<std::optional<CoreAnswer>>{}, kind};
    auto reply = pending.reply;
    // Registered before sending, so that a reply finds its entry however soon it comes.
    _pendingReplies.insert_or_assign(id, std::move(pending));
    sendMessage(core_protocol::encodeRequest(method, data, id));

    auto waiting = [](SharedResult<std::optional<CoreAnswer>> r) -> QCoro::Task<std::optional<CoreAnswer>> {
        co_return co_await r;
    }(reply);
    // The limit also covers the wait for a connection: with 2 s allowed and a core attached after
    // 1.5 s, 0.5 s is left for the reply.
    auto bounded = withTimeout(_clock, std::move(waiting), timeout.value_or(REPLY_WAIT),
                               [] { return std::optional<CoreAnswer>(); });
    std::optional<CoreAnswer> answer = co_await std::move(bounded);
    // After a timeout this releases whatever still waits on the result and makes handleResult
    // ignore a late reply. An answer that came in time is already held in `answer`.
    reply.complete(std::nullopt);
    if (self) {
        _pendingReplies.erase(id);
    }
    co_return answer;
}

void CoreService::completeWaitingReplies() {
    // The map is emptied first, because a resumed invoke erases its id from `_pendingReplies` and
    // its caller may send a new request, which would disturb a loop over the member.
    const auto pending = std::exchange(_pendingReplies, {});
    for (const auto& [id, entry] : pending) {
        auto reply = entry.reply;
        reply.complete(std::nullopt);
    }
}

// Returns without waiting and reports no failure: a dropped line shows in invoke as a missing
// answer.
void CoreService::sendMessage(QByteArray line) { detached(sendWhenConnected(std::move(line))); }

QCoro::Task<void> CoreService::sendWhenConnected(QByteArray line) {
    QPointer<CoreService> self = this;
    auto connection = _connection;
    co_await connection.ready();
    // The promise also completes when the service is destroyed, so `self` is tested first. Writing
    // may have stopped by now as well, and the line is then dropped rather than kept for the next
    // core.
    if (!self || !_writes.writable()) {
        co_return;
    }
    auto sending = _writes.send(std::move(line));
    co_await std::move(sending);
}
