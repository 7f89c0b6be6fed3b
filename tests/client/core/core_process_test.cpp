/*
 * Checks how the core process is started and ended, through the helper service or, when that
 * fails, as a child process. When the helper accepts, start returns without waiting for the core;
 * otherwise it runs the executable itself and waits for the connection. shutdown asks the helper
 * to stop, ends a child if there is one and waits a limited time for the core's side of the
 * connection to end. Time limits follow the manual clock, so a test first waits until the step in
 * question is reached and only then advances it.
 */
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core_controller_fixture.h"
#include "core_link_fixture.h"
#include "platform/platform_error.h"

namespace {

using namespace std::chrono_literals;

// A killed child keeps its /proc entry as a zombie until its parent collects it, so this can turn
// true a little after the kill and callers poll it.
bool processGone(qint64 pid) { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

bool hasLog(const std::vector<std::pair<LogLevel, QString>>& logs, LogLevel level, const QString& text) {
    return std::any_of(logs.begin(), logs.end(), [&](const auto& entry) { return entry.first == level && entry.second == text; });
}

// Accepts any level and a mere fragment, unlike hasLog, which makes it the stricter choice for
// showing that something was not logged.
bool anyLogContains(const std::vector<std::pair<LogLevel, QString>>& logs, const QString& text) {
    return std::any_of(logs.begin(), logs.end(), [&](const auto& entry) { return entry.second.contains(text); });
}

class CoreProcessTest : public CoreLinkTest {
protected:
    // Nothing else owns the raw descriptor, so it is closed here, before the base class destroys
    // the service.
    void TearDown() override {
        if (rawPeer >= 0) {
            ::close(rawPeer);
        }
        CoreLinkTest::TearDown();
    }

    // A connection from this test process itself, which reads nothing and never closes: an
    // attached core whose side of the connection does not end.
    bool attachSilentPeer() {
        // The test process is not the core executable, so its pid is registered as a child before
        // it connects.
        peers.registerChild(QCoreApplication::applicationPid());
        rawPeer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // The kernel completes the connect on its own; the service takes the connection only once
        // the event loop runs, which happens inside waitUntil.
        return ::connect(rawPeer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               waitUntil([this] { return service->isCompleted(); });
    }

    int rawPeer = -1;
};

TEST_F(CoreProcessTest, HelperThatRunsAndAcceptsStartsTheCoreAndStartReturnsAtOnce) {
    reportHelper(HELPER_ACTIVE);
    stub.setRoute("POST /start", {200, {}});
    ASSERT_TRUE(runTask(service->start()));
    EXPECT_EQ(stub.requests("POST /start"), 1);
    const QByteArray body = stub.lastBody("POST /start");
    const Json payload = Json::parse(body.toStdString());
    EXPECT_EQ(payload["path"], corePath.toStdString());
    // The port is sent as text, not as a JSON number.
    EXPECT_EQ(payload["arg"], std::to_string(port));
    // 0 means that the client has no child of its own: the process belongs to the helper.
    EXPECT_EQ(service->childPid(), 0);
    EXPECT_FALSE(service->isCompleted());

    // The core the helper starts is not our child; its connection is let in by its executable.
    ASSERT_TRUE(core.start(port));
    EXPECT_TRUE(waitUntil([this] { return service->isCompleted(); }));
}

TEST_F(CoreProcessTest, AChildStartsWhenTheHelperCannotStartTheCore) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int startRequests;  // how many POST /start the case sends
        bool silent;        // the start waits out the helper's 2 s
    };
    // The cases share one service and one stub, and what a case arranges stays in force. The last
    // row only makes /start silent and relies on the active helper and the matching digest set by
    // the row before it.
    const Case cases[] = {
        {"helper not running", [this] { reportHelper(HELPER_INACTIVE); }, 0, false},
        {"status query cannot run",
         [this] {
             helperStatus.runner.onRun = [](const QString&, const QStringList&) -> ProcessOutcome {
                 throw PlatformError("no systemctl");
             };
         },
         0, false},
        {"another digest",
         [this] {
             reportHelper(HELPER_ACTIVE);
             // Each 5 becomes a 6, which keeps the length of the digest but makes it differ from
             // the expected one.
             stub.setRoute("GET /ping", {200, QByteArray(HELPER_DIGEST).replace('5', '6')});
         },
         0, false},
        {"start refused",
         [this] {
             reportHelper(HELPER_ACTIVE);
             stub.setRoute("GET /ping", {200, HELPER_DIGEST});
             stub.setRoute("POST /start", {200, "Permission denied (os error 13)"});
         },
         1, false},
        {"start silent", [this] { stub.setRoute("POST /start", {200, {}, true}); }, 1, true},
    };
    // The stub counts over the whole test, so this is a running total: 0, 0, 0, 1 and then 2 after
    // the five cases.
    int startRequests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        startRequests += c.startRequests;
        auto started = launch(service->start());
        if (c.silent) {
            // The request must be out before the clock moves, otherwise the 2 s would pass before
            // its limit has begun.
            ASSERT_TRUE(waitUntil([&] { return stub.requests("POST /start") == startRequests; }));
            clock.advance(2s);
        }
        ASSERT_TRUE(waitUntil([&] { return started.finished(); }, 10s));
        EXPECT_FALSE(*started.error);
        EXPECT_EQ(stub.requests("POST /start"), startRequests);
        const qint64 child = service->childPid();
        EXPECT_GT(child, 0);
        EXPECT_TRUE(service->isCompleted());

        // The helper is asked to stop in each case, even when it was not running or did not start
        // the core, so the count grows by one per shutdown.
        const int stops = stub.requests("POST /stop");
        EXPECT_EQ(runTask(service->shutdown(true), 10s), true);
        EXPECT_EQ(stub.requests("POST /stop"), stops + 1);
        EXPECT_EQ(service->childPid(), 0);
        EXPECT_TRUE(waitUntil([&] { return processGone(child); }));
    }
    EXPECT_FALSE(anyLogContains(logs, QStringLiteral("Permission denied")));
    EXPECT_TRUE(helperStatus.log.lines.filter(QStringLiteral("Permission denied")).isEmpty());
}

// The core executable is a script that notes what it was given, writes to both outputs and
// then becomes the test core (same pid, so the child is still the one started).
class CoreScriptTest : public CoreProcessTest {
protected:
    // Left empty because the service is built from corePath: useCore writes the script, sets the
    // path and then runs the base setup. A test has no service until it has called useCore.
    void SetUp() override {}

    void useCore(const QByteArray& script) {
        corePath = folder.filePath(QStringLiteral("core"));
        QFile file(corePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script);
        // Closing writes out what QFile still buffers, and Linux refuses to execute a file that is
        // open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        CoreLinkTest::SetUp();
    }
    // Empty both when the record does not exist and when it has no content.
    QByteArray recorded() const {
        QFile file(folder.filePath(QStringLiteral("record")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
};

TEST_F(CoreScriptTest, ChildGetsOnePortArgumentAndTheClientsEnvironmentItsErrorOutputIsLogged) {
    const QByteArray record = folder.filePath(QStringLiteral("record")).toUtf8();
    // The record holds the argument count, each argument on its own line and the value of the
    // variable. It is complete before exec, so it can be read as soon as the test core has
    // connected.
    useCore("#!/bin/sh\n"
            "{ echo \"$#\"; printf '%s\\n' \"$@\"; echo \"$VEMRA_DPI_TRIAL\"; } > '" + record + "'\n"
            "echo 'to standard output'\n"
            "printf 'first warning\\n' >&2\n"
            "exec '" + TestCore::programPath().toUtf8() + "' \"$@\"\n");
    qputenv(DPI_TRIAL_VARIABLE, "1");
    const auto started = runTask(service->start(), 10s);
    // Done before the assertion, which would leave the test on failure and keep the variable set
    // for the tests after it.
    qunsetenv(DPI_TRIAL_VARIABLE);
    ASSERT_TRUE(started);
    EXPECT_TRUE(service->isCompleted());
    EXPECT_EQ(recorded(), "1\n" + QByteArray::number(port) + "\n1\n");
    // Error output comes through a pipe and may arrive after start has returned, hence the wait.
    // The line end stays part of the logged text.
    EXPECT_TRUE(waitUntil([&] { return hasLog(logs, LogLevel::warning, QStringLiteral("first warning\n")); }));
    EXPECT_FALSE(anyLogContains(logs, QStringLiteral("to standard output")));
    EXPECT_EQ(runTask(service->shutdown(true), 10s), true);
}

TEST_F(CoreScriptTest, StartFailsWhenTheCoreCannotBeStarted) {
    useCore("#!/bin/sh\nexit 0\n");
    // Without an execute bit the launch itself fails, whatever the script contains, so no child is
    // recorded and the shutdown below finds nothing to stop.
    QFile(corePath).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_THROW(runTask(service->start()), CoreStartError);
    EXPECT_EQ(service->childPid(), 0);
    EXPECT_EQ(runTask(service->shutdown(false)), false);
}

TEST_F(CoreScriptTest, StartGivesUpOnACoreThatHasNotConnectedAfterFifteenSeconds) {
    // With exec, sleep takes over the pid of the shell, so killing the child leaves no sleeping
    // process behind.
    useCore("#!/bin/sh\nexec sleep 600\n");
    auto started = launch(service->start());
    // The connection wait's timer is the only one: it is armed once the child runs.
    ASSERT_TRUE(waitUntil([&] { return clock.activeTimers() == 1; }));
    const qint64 child = service->childPid();
    ASSERT_GT(child, 0);
    // One millisecond short of 15 s must not end the wait; the next single millisecond must.
    clock.advance(14999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(started.finished());
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return started.finished(); }));
    EXPECT_THROW(std::rethrow_exception(*started.error), CoreStartError);
    // The child stays recorded; the next shutdown ends it.
    EXPECT_EQ(service->childPid(), child);
    // The answer is true because there was a child to end, although it never connected.
    EXPECT_EQ(runTask(service->shutdown(false)), true);
    EXPECT_TRUE(waitUntil([&] { return processGone(child); }));
}

TEST_F(CoreProcessTest, ShutdownWithNothingRunningAnswersFalseAndSendsNothing) {
    EXPECT_EQ(runTask(service->shutdown(true)), false);
    EXPECT_EQ(runTask(service->shutdown(false)), false);
    EXPECT_EQ(stub.requests("POST /stop"), 0);
}

TEST_F(CoreProcessTest, ShutdownTearsDownAnswersWaitersAsksTheHelperAndReturnsOnceTheCoreEnded) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    // The request stays open, and the manual clock stands still, so no time limit can end it and
    // the answer must come from the shutdown.
    core.setAnswer("getIsInit", {{"silent", true}});
    auto waiting = launch(service->invoke(ActionMethod::getIsInit, nullptr, std::nullopt, JsonKind::boolean));
    ASSERT_TRUE(core.waitForRequests("getIsInit"));

    auto stopping = launch(service->shutdown(true));
    ASSERT_TRUE(waitUntil([&] { return waiting.finished(); }));
    // A waiter cut off by the shutdown gets an empty value, not an exception.
    EXPECT_FALSE(waiting.value().has_value());
    EXPECT_FALSE(service->writable());
    ASSERT_TRUE(waitUntil([&] { return stopping.finished(); }));
    EXPECT_TRUE(stopping.value());
    EXPECT_EQ(stub.requests("POST /stop"), 1);
    EXPECT_FALSE(service->isCompleted());
    // The end of the connection is reported as a crash event even when the client asked for the
    // stop.
    EXPECT_TRUE(std::any_of(seenEvents.begin(), seenEvents.end(), [](const CoreEvent& e) {
        return e.type == CoreEventType::crash && e.data.value == "socket done";
    }));
}

TEST_F(CoreProcessTest, ShutdownAfterTheCoreEndedByItselfDoesNotWait) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    ASSERT_TRUE(core.exit(0));
    ASSERT_TRUE(waitUntil([&] { return service->connectionEnded().isCompleted(); }));
    // The clock is not moved, so this returns only if shutdown sees that the connection has
    // already ended.
    EXPECT_EQ(runTask(service->shutdown(true)), true);
}

TEST_F(CoreProcessTest, ShutdownWaitsAtMostFifteenSecondsForTheCoresSideToEnd) {
    ASSERT_TRUE(attachSilentPeer());
    // A silent helper lets the test tell its 2 s from the wait that follows.
    stub.setRoute("POST /stop", {200, {}, true});
    auto stopping = launch(service->shutdown(true));
    ASSERT_TRUE(waitUntil([&] { return stub.requests("POST /stop") == 1; }));
    clock.advance(2s);
    // Once the helper's 2 s are over, the one active timer is that of the connection wait.
    // Advancing before it is armed would not count towards its 15 s.
    ASSERT_TRUE(waitUntil([&] { return clock.activeTimers() == 1; }));
    clock.advance(14999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(stopping.finished());
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return stopping.finished(); }));
    // Running out of time leaves a warning but does not change the answer, which is true because a
    // core was attached.
    EXPECT_TRUE(stopping.value());
    EXPECT_TRUE(hasLog(logs, LogLevel::warning, QStringLiteral("core shutdown: the connection did not end within 15 s")));
}

TEST_F(CoreProcessTest, ASilentHelperHoldsTheStopForTwoSecondsThenTheChildIsKilled) {
    ASSERT_TRUE(runTask(service->start(), 10s));
    const qint64 child = service->childPid();
    ASSERT_GT(child, 0);
    // Set after the start, so only the stop request is left hanging.
    stub.setRoute("POST /stop", {200, {}, true});
    auto stopping = launch(service->shutdown(false));
    ASSERT_TRUE(waitUntil([&] { return stub.requests("POST /stop") == 1; }));
    clock.advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(stopping.finished());
    // The child must outlive the request to the helper; it is killed only after the helper has
    // answered or its 2 s are over.
    EXPECT_FALSE(processGone(child));
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return stopping.finished(); }));
    EXPECT_TRUE(stopping.value());
    EXPECT_TRUE(waitUntil([&] { return processGone(child); }));
}

TEST_F(CoreProcessTest, DestroyStopsTheCoreAndClosesTheListener) {
    ASSERT_TRUE(runTask(service->start(), 10s));
    const qint64 child = service->childPid();
    EXPECT_EQ(runTask(service->destroy()), true);
    EXPECT_TRUE(waitUntil([&] { return processGone(child); }));
    EXPECT_EQ(stub.requests("POST /stop"), 1);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // The service object still exists here, so a failed connection shows that destroy itself
    // closed the listener.
    EXPECT_FALSE(probe.waitForConnected(2000));
}

using CoreControllerProcessTest = CoreControllerTest;

TEST_F(CoreControllerProcessTest, PreloadStartsTheCoreAndShutdownReplacesTheEpoch) {
    int invalidated = 0;
    controller->setCoreHooks({.invalidated = [&] { ++invalidated; }});
    // An empty text is the answer of a preload that worked.
    EXPECT_EQ(runTask(controller->preload(), 10s), QString());
    EXPECT_TRUE(controller->isCompleted());

    // The guard is true while the epoch it captured is current. Once a shutdown has replaced that
    // epoch it stays false, so the second shutdown needs a guard of its own.
    const auto guard = controller->selectionEpoch.capture();
    ASSERT_TRUE(guard());
    ASSERT_TRUE(runTask(controller->shutdown(true), 10s));
    EXPECT_FALSE(guard());
    EXPECT_EQ(invalidated, 1);
    EXPECT_FALSE(controller->isCompleted());
    EXPECT_EQ(controller->service().childPid(), 0);

    // With nothing running the shutdown still replaces the epoch.
    const auto later = controller->selectionEpoch.capture();
    ASSERT_TRUE(runTask(controller->shutdown(false)));
    EXPECT_FALSE(later());
    // The hook runs once per shutdown, also for the one that found no core, which makes two.
    EXPECT_EQ(invalidated, 2);
    ASSERT_TRUE(runTask(controller->destroy()));
}

}  // namespace
