/*
 * Checks how GatewayRequestBudget::run ends a body coroutine: with its value, or with
 * GatewayRequestBudgetExceeded once the manual clock reaches the limit. Bodies register closers
 * through the context's own and note their progress in a shared BodyTrace, because an abandoned
 * body can outlive its run. Tests launch a run, move the clock, then look at the result, the trace
 * and the timers left. The fixture also collects exceptions of detached work, to show that a late
 * failure of the body reaches nobody.
 */
#include "gateway/request_budget.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <memory>
#include <stdexcept>

#include <qcoro/qcoroabstractsocket.h>

#include "common/async/detached.h"
#include "support/harness.h"
#include "support/qt_printers.h"

namespace {

// Accepts one peer, never writes, and notes when the peer goes away.
struct SilentServer {
    QTcpServer server;
    // Stays null until the connection arrives. The socket belongs to the server, so nothing here
    // deletes it.
    QTcpSocket* peer = nullptr;
    bool peerLeft = false;

    SilentServer() {
        // EXPECT rather than ASSERT, whose return statement is not allowed in a constructor. Port
        // 0 lets the system choose a free port.
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::disconnected, [this] { peerLeft = true; });
        });
    }
};

// Held by shared_ptr and copied into the bodies, so one that resumes after its run has failed can
// still write here.
struct BodyTrace {
    bool called = false;
    bool registered = false;
    bool ended = false;
};

// Connects, puts its socket under the budget and waits for a byte that never comes.
QCoro::Task<int> readSilentServer(quint16 port, std::shared_ptr<BodyTrace> trace, GwContext ctx) {
    trace->called = true;
    auto socket = std::make_unique<QTcpSocket>();
    co_await qCoro(socket.get()).connectToHost(QHostAddress::LocalHost, port);
    // The QPointer turns null once the socket is deleted, so a closer called late does nothing.
    // While the socket lives, abort drops the connection and wakes the wait below.
    const auto release = ctx.own([socket = QPointer<QTcpSocket>(socket.get())] {
        if (socket) {
            socket->abort();
        }
    });
    trace->registered = true;
    // With -1 the wait has no timeout of its own, so the budget's abort is what ends it.
    const bool readable = co_await qCoro(socket.get()).waitForReadyRead(-1);
    trace->ended = true;
    release();
    // An aborted socket gives no readable data, so the body ends by throwing after its run has
    // already failed.
    if (!readable || socket->bytesAvailable() == 0) {
        throw std::runtime_error("the silent server's connection ended");
    }
    co_return static_cast<int>(socket->bytesAvailable());
}

QCoro::Task<int> awaitGate(SharedResult<int> gate, std::shared_ptr<BodyTrace> trace, GwContext) {
    trace->called = true;
    co_return co_await gate;
}

// Registers a resource whose closing fails the body on the spot, as an aborted reply that
// reports its end at once would.
QCoro::Task<int> failWhenClosed(std::shared_ptr<BodyTrace> trace, GwContext ctx) {
    SharedResult<int> pending;
    // Copies of a SharedResult share one state, so failing this copy ends the await below. The
    // release function is ignored, which leaves the closer registered until the budget closes it.
    ctx.own([pending]() mutable { pending.fail(std::make_exception_ptr(std::runtime_error("aborted"))); });
    trace->registered = true;
    const int value = co_await pending;
    trace->ended = true;
    co_return value;
}

// Lets the context escape from its run, so a test can hold one whose budget has ended.
QCoro::Task<GwContext> keepContext(GwContext ctx) { co_return ctx; }

// Passes the outer run's context into the inner run, which ties the inner budget to the outer one.
QCoro::Task<int> runInner(std::shared_ptr<GatewayRequestBudget> inner, SharedResult<int> gate,
                          std::shared_ptr<BodyTrace> trace, GwContext ctx) {
    // GCC 12 destroys a capturing lambda twice when it is a temporary of a co_await expression.
    auto body = [gate, trace](GwContext c) { return awaitGate(gate, trace, c); };
    co_return co_await GatewayRequestBudget::run(std::move(inner), std::move(ctx), std::move(body));
}

// Leaves three closers registered, the middle one throwing, and releases a fourth. The check on
// closed is an EXPECT because ASSERT's plain return does not compile in a coroutine.
QCoro::Task<int> registerThenReturn(std::shared_ptr<QStringList> closed, GwContext ctx) {
    ctx.own([closed] { closed->append(QStringLiteral("first")); });
    ctx.own([] { throw std::runtime_error("cannot close"); });
    ctx.own([closed] { closed->append(QStringLiteral("third")); });
    const auto release = ctx.own([closed] { closed->append(QStringLiteral("released")); });
    release();
    EXPECT_TRUE(closed->isEmpty()) << "nothing is closed while the body runs";
    co_return 7;
}

template <typename T>
QString failureText(const RunningTask<T>& running) {
    // error points to an exception_ptr; an empty one means that the task has not failed.
    if (!*running.error) {
        return QStringLiteral("<no failure>");
    }
    try {
        std::rethrow_exception(*running.error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

class RequestBudgetTest : public testing::Test {
protected:
    ManualClock clock;
    std::vector<std::exception_ptr> detachedFailures;

    RequestBudgetTest() {
        setDetachedExceptionHandler([this](std::exception_ptr e) { detachedFailures.push_back(std::move(e)); });
    }
    // The handler captures this, so it has to be removed before the fixture goes away.
    ~RequestBudgetTest() override { setDetachedExceptionHandler({}); }

    std::shared_ptr<GatewayRequestBudget> budget(Millis limit) {
        return std::make_shared<GatewayRequestBudget>(clock, limit);
    }
};

TEST_F(RequestBudgetTest, RefusesALimitThatIsNotAboveZero) {
    for (const Millis limit : {Millis{0}, Millis{-1}}) {
        try {
            GatewayRequestBudget refused(clock, limit);
            ADD_FAILURE() << "a limit of " << limit.count() << " ms was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("limit"))) << e.what();
        }
    }
}

TEST_F(RequestBudgetTest, ExpiryFailsTheRunAtOnceAndClosesWhatTheBodyOpened) {
    SilentServer silent;
    const auto trace = std::make_shared<BodyTrace>();
    const auto limited = budget(30s);
    const quint16 port = silent.server.serverPort();
    auto running = launchTask(GatewayRequestBudget::run(
        limited, GwContext{}, [port, trace](GwContext ctx) { return readSilentServer(port, trace, ctx); }));
    // Both ends must be ready: the body's closer registered and the connection accepted. Moving
    // the clock earlier would leave nothing to abort or no peer to observe it.
    ASSERT_TRUE(waitUntil([&] { return trace->registered && silent.peer; }));

    clock.advance(29'999ms);
    EXPECT_FALSE(running.finished());
    EXPECT_FALSE(silent.peerLeft);

    clock.advance(1ms);
    // Checked before any further waiting, so the failure must come from the clock's advance
    // itself: 29,999 ms leave the run open, and 1 ms more makes 30,000.
    ASSERT_TRUE(running.finished()) << "the run fails without waiting for the body";
    ASSERT_TRUE(*running.error);
    try {
        std::rethrow_exception(*running.error);
    } catch (const GatewayRequestBudgetExceeded& e) {
        EXPECT_EQ(e.elapsedMs(), 30'000);
        EXPECT_EQ(e.text(), QStringLiteral("Gateway request budget exhausted"));
        EXPECT_EQ(e.gwErrCode(), QStringLiteral("request_deadline"));
        EXPECT_EQ(e.gwLayer(), GwLayer::none);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "failed with " << e.what();
    }
    // The abort and the end of the body travel through real sockets, so they need the event loop
    // and are waited for.
    EXPECT_TRUE(waitUntil([&] { return silent.peerLeft; })) << "the server sees the abort";
    EXPECT_TRUE(waitUntil([&] { return trace->ended; })) << "the aborted read ends the body";
    EXPECT_TRUE(detachedFailures.empty()) << "the body's own failure reaches nobody";
    EXPECT_EQ(clock.activeTimers(), 0);

    // Once expired, the budget refuses new work and new resources alike.
    EXPECT_THROW(limited->ensureActive(), GatewayRequestBudgetExceeded);
    EXPECT_THROW(limited->own([] {}), GatewayRequestBudgetExceeded);
}

TEST_F(RequestBudgetTest, ABodyThatFailsAsItsResourcesCloseStillEndsWithTheBudget) {
    const auto trace = std::make_shared<BodyTrace>();
    auto running = launchTask(GatewayRequestBudget::run(budget(1s), GwContext{},
                                                        [trace](GwContext ctx) { return failWhenClosed(trace, ctx); }));
    ASSERT_TRUE(trace->registered);
    // The expiry calls the closer, which fails the body with "aborted" while the budget is still
    // closing. The run must report the budget's error, not that one.
    clock.advance(1s);
    ASSERT_TRUE(running.finished());
    EXPECT_EQ(failureText(running), QStringLiteral("Gateway request budget exhausted"));
    EXPECT_TRUE(detachedFailures.empty());
}

TEST_F(RequestBudgetTest, AValueAfterTheLimitFailsBeforeTheTimerRuns) {
    SharedResult<int> gate;
    const auto trace = std::make_shared<BodyTrace>();
    auto running = launchTask(GatewayRequestBudget::run(
        budget(30s), GwContext{}, [gate, trace](GwContext ctx) { return awaitGate(gate, trace, ctx); }));
    // The stopwatch passes the limit while the expiry timer has not run yet.
    clock.setStepOnRead(31s);
    // Completing the gate resumes the body with 1. The next clock read is then 31 s on, past the
    // limit of 30 s, so the value is refused although no timer fired.
    gate.complete(1);
    clock.setStepOnRead(0s);

    ASSERT_TRUE(running.finished());
    EXPECT_FALSE(running.result->has_value());
    EXPECT_EQ(failureText(running), QStringLiteral("Gateway request budget exhausted"));
}

TEST_F(RequestBudgetTest, AnInnerBudgetEndsWithTheOuterOne) {
    SharedResult<int> gate;
    const auto trace = std::make_shared<BodyTrace>();
    // Kept outside the run so that its state can be checked afterwards. Its own 15 s are not
    // reached: the outer budget ends both at 5 s.
    const auto inner = budget(15s);
    auto running = launchTask(GatewayRequestBudget::run(
        budget(5s), GwContext{}, [inner, gate, trace](GwContext ctx) { return runInner(inner, gate, trace, ctx); }));
    ASSERT_TRUE(trace->called);

    clock.advance(4'999ms);
    EXPECT_FALSE(running.finished());
    clock.advance(1ms);
    ASSERT_TRUE(running.finished());
    EXPECT_EQ(failureText(running), QStringLiteral("Gateway request budget exhausted"));
    EXPECT_TRUE(inner->isClosed());
    EXPECT_EQ(clock.activeTimers(), 0) << "the inner timer went with the inner run";
    gate.complete(0);  // the abandoned body runs to its end
}

TEST_F(RequestBudgetTest, ARunInsideAnEndedBudgetFailsBeforeItsBody) {
    const auto ended = runTask(GatewayRequestBudget::run(budget(5s), GwContext{}, keepContext));
    ASSERT_TRUE(ended);
    // A normal return closes a budget too, although none of its 5 s have passed.
    ASSERT_TRUE(ended->budget()->isClosed());

    SharedResult<int> gate;
    const auto trace = std::make_shared<BodyTrace>();
    auto running = launchTask(GatewayRequestBudget::run(
        budget(15s), *ended, [gate, trace](GwContext ctx) { return awaitGate(gate, trace, ctx); }));
    // The new budget has 15 s of its own, yet the ended one in the context decides, and the body
    // is not even called.
    ASSERT_TRUE(running.finished());
    EXPECT_EQ(failureText(running), QStringLiteral("Gateway request budget exhausted"));
    EXPECT_FALSE(trace->called);
}

TEST_F(RequestBudgetTest, ResourcesStillRegisteredCloseInOrderWhenTheRunReturns) {
    const auto closed = std::make_shared<QStringList>();
    const auto value = runTask(GatewayRequestBudget::run(
        budget(5s), GwContext{}, [closed](GwContext ctx) { return registerThenReturn(closed, ctx); }));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);
    // The second closer throws between these two and the third still runs.
    EXPECT_EQ(*closed, (QStringList{QStringLiteral("first"), QStringLiteral("third")}))
        << "a failing close stops no other, a released resource is left alone";
}

}  // namespace
