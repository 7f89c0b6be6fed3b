#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <QtCore/QProcess>
#include <QtCore/QStringDecoder>

#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/json_decode.h"
#include "core/core_event_sink.h"
#include "core/core_handler.h"
#include "core/core_peer_gate.h"
#include "core/core_line_codec.h"
#include "core/core_write_chain.h"

class HelperClient;
class Utils;

// The core could not be started: its executable did not start, or it did not connect back in
// time. The text says which.
class CoreStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How the core is started: the executable, and whether the helper service may start it.
struct CoreLaunch {
    QString corePath;  // the core executable beside the client (AppPath::corePath)
    // Whether the helper service runs and answers with the core's digest (System::checkIsAdmin);
    // it may throw, which counts as not running.
    std::function<QCoro::Task<bool>()> helperRunning;
};

// The transport to the proxy core: the loopback listener the core connects back to, the one
// attached connection, the requests waiting for replies, the serial write chain and the
// hand-over of core events. Single instance for the life of the process; everything runs on
// the event loop.
//
// Listener: bound when the service is made, on 127.0.0.1 with a port the system picks; up to 3
// tries 200 ms apart, then the cause is logged and `exitProcess(1)` ends the client.
// Connections: only the started core's connections are attached (CorePeerGate); a newer one
// replaces the attached one, whose write side is closed while its replies still count. The end
// of the attached connection's input sends the crash event "socket done" and completes
// `connectionEnded`.
// The core process: started by the helper service when it runs and accepts, else as a child of
// the client; stopped by tearing the connection down, asking the helper to stop and killing the
// child. Callers order start and shutdown; neither serialises itself against the other.
class CoreService : public QObject, public CoreHandlerInterface {
    Q_OBJECT
public:
    using ExitProcess = std::function<void(int code)>;

    CoreService(Clock& clock, Utils& utils, CorePeerGate& peers, CoreEventSink& events, HelperClient& helper,
                CoreLaunch launch, LogSink& log, ExitProcess exitProcess, QObject* parent = nullptr);
    ~CoreService() override;

    // ---- the core process -----------------------------------------------------------------
    // Starts the core with the listener's port as its one argument. A recorded child is shut
    // down first (without waiting). When the helper runs and accepts the start, returns at
    // once; otherwise starts the core as a child (the client's environment, standard output
    // discarded, each non-empty chunk of its error output logged at warning) and returns once a
    // connection is attached. Throws CoreStartError when the child cannot be started or has not
    // connected within 15 s (the child stays recorded).
    QCoro::Task<void> start();
    // Waits for the listener, then start; the empty text. Throws as start does.
    QCoro::Task<QString> preload();
    // False at once, sending nothing, when no connection is attached and no child is recorded.
    // Otherwise tears the connection down, answers waiting requests with no result, asks the
    // helper to stop the core (at most 2 s, its answer unused), kills the child, and answers
    // true: with `wait` once the core's side of the connection has ended, at most 15 s (a
    // longer wait is logged and ends anyway).
    QCoro::Task<bool> shutdown(bool wait);
    // Waits for the listener, shuts down without waiting, closes the listener; true.
    QCoro::Task<bool> destroy();
    // The pid of the recorded child, 0 without one.
    qint64 childPid() const;

    // The listener's port, once bound.
    QCoro::Task<quint16> listenerPort();
    // Stops accepting connections (used when the core is destroyed at exit).
    void closeListener();

    // True while a connection is attached.
    bool isCompleted() const { return _connection.isCompleted(); }
    bool writable() const { return _writes.writable(); }
    // Writable and attached: a request sent now can reach the core.
    bool proofTransportReady() const { return writable() && isCompleted(); }
    // Changes whenever the attached connection is torn down or replaced.
    quint64 connectionGeneration() const { return _connectionGeneration; }

    // Registers, sends and waits for a reply (CoreHandlerInterface's send path).
    QCoro::Task<std::optional<CoreAnswer>> invoke(ActionMethod method, Json data, std::optional<Micros> timeout,
                                                  JsonKind kind) override;
    // Queues one request line once a connection is attached; dropped when it is not writable.
    void sendMessage(QByteArray line);
    // Routes one reply line to its waiting request, or an event line to the event sink.
    void handleResult(ActionResult result);

    // ---- for the core's start and stop --------------------------------------------------
    // Tears the attached connection down: writing stops, a fresh connection promise, the old
    // socket's write side closed (its replies still count until its input ends).
    void tearDown();
    // Answers every waiting request with no result.
    void completeWaitingReplies();
    // Completed with true when the attached connection's input ends; renewed at each shutdown.
    SharedResult<bool> connectionEnded() const { return _connectionEnded; }
    void renewConnectionEnded() { _connectionEnded = SharedResult<bool>{}; }
    // Waits until a connection is attached, at most `limit`.
    QCoro::Task<bool> waitForConnection(Micros limit) override;
    CorePeerGate& peers() { return _peers; }
    // Decodes lines of 51,200 characters or more off the loop; tests watch where it runs.
    using LineDecoder = std::function<QCoro::Task<Json>(QByteArray line)>;
    void setLargeLineDecoder(LineDecoder decoder) { _largeLineDecoder = std::move(decoder); }

protected:
    Clock& clock() override { return _clock; }
    void log(LogLevel level, const QString& text) override;

private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;
    struct Pending {
        SharedResult<std::optional<CoreAnswer>> reply;
        JsonKind kind;
    };

    // An attached connection whose input has already ended.
    bool attachedConnectionEnded() const;
    QCoro::Task<void> startChild(QString port);
    void killChild();
    void logChildOutput();

    static QCoro::Task<bool> tryBind(QPointer<CoreService> self);
    QCoro::Task<void> bindListener();
    void acceptConnections();
    void attach(QTcpSocket* socket);
    void onReadable(const ConnectionPtr& connection);
    void onInputEnded(const ConnectionPtr& connection);
    void handleLine(QByteArray raw);
    QCoro::Task<void> decodeLargeLine(QByteArray text);
    void handleValue(Json value);
    QCoro::Task<void> sendWhenConnected(QByteArray line);

    Clock& _clock;
    Utils& _utils;
    CorePeerGate& _peers;
    CoreEventSink& _events;
    HelperClient& _helper;
    CoreLaunch _launch;
    std::unique_ptr<QProcess> _process;          // the core this client started, while recorded
    SharedResult<QString> _launched;             // its start: empty once running, else why not
    QStringDecoder _childErrorDecoder{QStringDecoder::Utf8};  // keeps a sequence cut between chunks
    LogSink& _log;
    ExitProcess _exitProcess;
    LineDecoder _largeLineDecoder;

    QTcpServer _server;
    SharedResult<quint16> _listener;
    SharedResult<ConnectionPtr> _connection;
    SharedResult<bool> _connectionEnded;
    quint64 _connectionGeneration = 0;
    std::vector<ConnectionPtr> _open;  // every connection whose input has not ended
    std::unordered_map<QString, Pending> _pendingReplies;
    CoreWriteChain _writes;
};
