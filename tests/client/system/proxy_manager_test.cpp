/*
 * Tests ProxyManager, which turns a source of proxy states into calls on the system proxy.
 * Starting the manager applies the current state, and each change signalled later is applied if it
 * differs. While the proxy should be on, a check every 15 seconds reads the system setting back
 * and applies it again if something else has overwritten it. The manager also launches a separate
 * crash guard program with this process's id and the port. The settings are faked throughout; the
 * process runner is real where an actual launch or a launch error matters.
 */
#include "system/proxy_manager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "platform/fake/fake_process_runner.h"
#include "platform/fake/fake_system_proxy_settings.h"
#include "platform/linux/linux_process_runner.h"
#include "system/proxy.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/recording_log_sink.h"
#include "support/support_programs.h"

namespace {

// set() stores the state before it emits, because a listener reads it back through current().
// Writing value directly changes the state without a signal, which the tests use before the
// manager starts.
class SettableProxyState final : public ProxyStateSource {
public:
    ManagedProxyState current() const override { return value; }
    void set(ManagedProxyState next) {
        value = std::move(next);
        emit changed();
    }
    ManagedProxyState value;
};

const ManagedProxyState STOPPED{false, true, {"localhost"}, 7890};
const ManagedProxyState RUNNING{true, true, {"localhost", "127.*"}, 7890};

class ProxyManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(exeDir.isValid());
        guardPath = crashGuardPath(exeDir.path(), QString{});
    }
    // A manager over the given process runner; the crash guard is looked for in exeDir.
    std::unique_ptr<ProxyManager> makeManager(ProcessRunner& processes) {
        // The exit flag is passed as a function that reads the member each time, so a test can set
        // it after the manager has been made. guardPath is filled in SetUp and is copied here, so
        // it must be set by then.
        ProxyManagerSettings options{[this] { return exiting; }, guardPath, QCoreApplication::applicationPid()};
        return std::make_unique<ProxyManager>(source, channel, settings, processes, clock, log, options);
    }
    // The guard program is absent unless a test calls this.
    void installGuardStub() { ASSERT_TRUE(QFile::copy(guardStubPath(), guardPath)); }
    QString guardArgsPath() const { return exeDir.filePath("guard-args.txt"); }
    QStringList startsOf(const char* prefix) const { return log.startingWith(QString::fromLatin1(prefix)); }

    ManualClock clock;
    SettableProxyState source;
    FakeSystemProxySettings settings;
    RecordingLogSink log;
    proxy::Proxy channel{settings, log};
    FakeProcessRunner fakeRunner;
    LinuxProcessRunner realRunner;
    QTemporaryDir exeDir;
    QString guardPath;
    bool exiting = false;
};

// Starting in the stopped state still writes once, which clears a proxy setting that an earlier
// run may have left behind.
TEST_F(ProxyManagerTest, StartingWhileStoppedClearsTheProxyOnce) {
    source.value = STOPPED;
    auto manager = makeManager(fakeRunner);
    manager->start();
    EXPECT_EQ(settings.methods(), QStringList{"StopProxy"});
    EXPECT_TRUE(fakeRunner.detachedStarts.empty());
}

TEST_F(ProxyManagerTest, RunningProxyIsAppliedAndTheCrashGuardGetsPidAndPort) {
    installGuardStub();
    source.value = RUNNING;
    auto manager = makeManager(realRunner);
    manager->start();
    ASSERT_EQ(settings.methods(), QStringList{"StartProxy"});
    EXPECT_EQ(settings.calls[0].arguments.value("port").toInt(), 7890);
    EXPECT_EQ(settings.calls[0].arguments.value("bypassDomain").toStringList(), RUNNING.bassDomain);

    // The guard runs detached and writes its arguments to a file in its own directory, so the test
    // has to wait for that file.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(guardArgsPath()); }));
    QFile args(guardArgsPath());
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QString pid = QString::number(QCoreApplication::applicationPid());
    EXPECT_EQ(QString::fromUtf8(args.readAll()), "--spawn\n" + pid + "\n7890\n");
    EXPECT_EQ(startsOf("[crash-guard]"), QStringList{"[crash-guard] spawned (pid=" + pid + ", port=7890)"});
}

// Two equal states in a row cause one write, while a changed bypass list alone is enough for
// another. A stop and a new start apply the proxy again but do not launch a second guard.
TEST_F(ProxyManagerTest, OnlyChangedStatesAreAppliedAndTheGuardStartsOnce) {
    installGuardStub();
    source.value = RUNNING;
    auto manager = makeManager(fakeRunner);
    manager->start();
    auto bypassChanged = RUNNING;
    bypassChanged.bassDomain = {"localhost", "*.lan"};
    source.set(bypassChanged);
    source.set(bypassChanged);  // equal: nothing to do
    ASSERT_EQ(settings.methods(), (QStringList{"StartProxy", "StartProxy"}));
    EXPECT_EQ(settings.calls[1].arguments.value("bypassDomain").toStringList(), bypassChanged.bassDomain);
    source.set(STOPPED);
    source.set(RUNNING);
    EXPECT_EQ(settings.methods(), (QStringList{"StartProxy", "StartProxy", "StopProxy", "StartProxy"}));
    ASSERT_EQ(fakeRunner.detachedStarts.size(), 1u);
    EXPECT_EQ(fakeRunner.detachedStarts[0].program, guardPath);
}

// While exiting, even a running state leads to StopProxy: once at the start and once for the new
// port. The 30 seconds cover two periods of the check, and neither reads the setting.
TEST_F(ProxyManagerTest, WhileExitingEveryChangeOnlyStops) {
    source.value = RUNNING;
    exiting = true;
    auto manager = makeManager(fakeRunner);
    manager->start();
    auto otherPort = RUNNING;
    otherPort.port = 7891;
    source.set(otherPort);
    EXPECT_EQ(settings.methods(), (QStringList{"StopProxy", "StopProxy"}));
    EXPECT_TRUE(fakeRunner.detachedStarts.empty());
    clock.advance(std::chrono::seconds{30});
    EXPECT_EQ(settings.reads, 0);
}

TEST_F(ProxyManagerTest, GuardReclaimsAnOverwrittenProxyEveryFifteenSeconds) {
    source.value = RUNNING;
    auto manager = makeManager(fakeRunner);
    manager->start();
    // The server text differs from the expected one only by a trailing space. That counts as
    // overwritten, so the comparison is exact.
    settings.reading = {1, "127.0.0.1:7890 ", {}};
    clock.advance(std::chrono::milliseconds{14999});
    EXPECT_EQ(settings.reads, 0);
    // 14999 + 1 ms makes the full 15 seconds: the first check comes one period after the start,
    // not at once.
    clock.advance(std::chrono::milliseconds{1});
    const QString reclaimed =
        R"([proxy-guard] system proxy overwritten externally (enable=1, server="127.0.0.1:7890 ", expected 127.0.0.1:7890), reclaimed)";
    EXPECT_EQ(startsOf("[proxy-guard]"), QStringList{reclaimed});
    EXPECT_EQ(settings.methods(), (QStringList{"StartProxy", "StartProxy"}));
    clock.advance(std::chrono::seconds{15});
    EXPECT_EQ(startsOf("[proxy-guard]"), (QStringList{reclaimed, reclaimed}));
    EXPECT_EQ(settings.calls.back().arguments.value("bypassDomain").toStringList(), RUNNING.bassDomain);

    // A matching setting is read but not written: the third read leaves the calls at three, the
    // first application and two reclaims.
    settings.reading = {1, "127.0.0.1:7890", {}};
    clock.advance(std::chrono::seconds{15});
    EXPECT_EQ(settings.reads, 3);
    EXPECT_EQ(settings.calls.size(), 3u);

    // The disabled proxy would be a reason to reclaim, but the failed read comes first. It is
    // logged and nothing is written, since the real state is unknown.
    settings.reading = {0, "127.0.0.1:7890", {}};
    settings.readFailure = QStringLiteral("gsettings get failed");
    clock.advance(std::chrono::seconds{15});
    EXPECT_EQ(startsOf("[proxy-guard] registry"), QStringList{"[proxy-guard] registry check failed: gsettings get failed"});
    EXPECT_EQ(settings.calls.size(), 3u);
}

TEST_F(ProxyManagerTest, GuardIdlesUnlessTheSystemProxyShouldBeOn) {
    // The second state is running but does not want the system proxy, so it must idle just like
    // the stopped one. The 45 seconds would hold three checks.
    const ManagedProxyState idle[] = {STOPPED, {true, false, {}, 7890}};
    for (const auto& state : idle) {
        source.value = state;
        settings.reads = 0;
        auto manager = makeManager(fakeRunner);
        manager->start();
        clock.advance(std::chrono::seconds{45});
        EXPECT_EQ(settings.reads, 0);
    }
    source.value = RUNNING;
    auto manager = makeManager(fakeRunner);
    manager->start();
    // Set after the start, so each check has to ask again whether the process is exiting before it
    // reads anything.
    exiting = true;
    clock.advance(std::chrono::seconds{45});
    EXPECT_EQ(settings.reads, 0);
}

// Both times the running state is applied the guard file is missing, yet only the first is logged.
TEST_F(ProxyManagerTest, MissingGuardIsSkippedOncePerProcess) {
    source.value = RUNNING;
    auto manager = makeManager(realRunner);
    manager->start();
    source.set(STOPPED);
    source.set(RUNNING);
    EXPECT_EQ(startsOf("[crash-guard]"), QStringList{"[crash-guard] " + guardPath + " missing, skip"});
}

TEST_F(ProxyManagerTest, FailedGuardStartIsTriedAgainAtTheNextApplicationButNotByTheGuard) {
    installGuardStub();
    // The file exists but may not be executed, so the manager gets past its check for a missing
    // file and the launch itself fails.
    ASSERT_TRUE(QFile::setPermissions(guardPath, QFile::ReadOwner | QFile::WriteOwner));
    source.value = RUNNING;
    auto manager = makeManager(realRunner);
    manager->start();
    const auto failures = startsOf("[crash-guard] spawn failed: ");
    ASSERT_EQ(failures.size(), 1);
    // Longer than the prefix alone, so the line also carries a reason.
    EXPECT_GT(failures[0].size(), QStringLiteral("[crash-guard] spawn failed: ").size());

    // A disabled proxy makes the periodic check apply the setting again. That path does not retry
    // the crash guard, so its log still holds one line.
    settings.reading = {0, {}, {}};
    clock.advance(std::chrono::seconds{15});
    EXPECT_EQ(settings.methods(), (QStringList{"StartProxy", "StartProxy"}));
    EXPECT_EQ(startsOf("[crash-guard]").size(), 1);

    // A new port is a new application of the state, and because no guard is running yet it tries
    // the launch a second time.
    auto otherPort = RUNNING;
    otherPort.port = 7891;
    source.set(otherPort);
    EXPECT_EQ(startsOf("[crash-guard] spawn failed: ").size(), 2);
    EXPECT_FALSE(QFile::exists(guardArgsPath()));
}

}  // namespace
