/*
 * Tests System, which joins the service manager, the helper client, elevation and process control
 * into the operations of the client. Authorizing the core first asks whether the helper service
 * runs; if not, it requests elevation and polls the service until it is up or the attempts are
 * used up. Most tests steer the answers of the faked service query by their number and record when
 * each was made on the manual clock. The others cover ending a leftover core, finding a rival VPN
 * adapter, reading the system's major version and hiding the window.
 */
#include "system/system.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "helper_service_fixture.h"
#include "platform/linux/linux_process_runner.h"
#include "platform/tun_device.h"
#include "support/harness.h"
#include "support/qt_printers.h"

namespace {

const QString CORE_EXECUTABLE = QStringLiteral("/opt/vemra/VemraClientCore");

// The base class installs a fixed service answer in its constructor, which runs first, and this
// constructor replaces it with one that counts. Queries before number runningFromQuery say
// inactive, later ones active: with 5, the first four are inactive. A value of 1000 is never
// reached here, so the service stays down.
class SystemTest : public HelperServiceFixture {
protected:
    SystemTest() {
        runner.onRun = [this](const QString&, const QStringList&) {
            // Stored relative to the clock's reading at construction, so the tests can list the
            // times from zero.
            queryTimes.push_back(clock.monotonic().sinceOrigin - start);
            return ProcessOutcome{0, ++queries >= runningFromQuery ? ACTIVE : INACTIVE, {}};
        };
    }
    System makeSystem(ProcessRunner& processes) {
        SystemSettings settings;
        settings.corePath = CORE_EXECUTABLE;
        settings.listInterfaces = [this] {
            if (interfacesFail) {
                throw std::runtime_error("getifaddrs failed");
            }
            return interfaces;
        };
        settings.hideWindow = [this] { ++hides; };
        return System(windows, helper, processes, log, settings);
    }

    const Micros start = clock.monotonic().sinceOrigin;
    int queries = 0;
    int runningFromQuery = 1;
    std::vector<Micros> queryTimes;
    QStringList interfaces;
    bool interfacesFail = false;
    int hides = 0;
};

// Milliseconds convert to the finer Micros without loss, so the tests can state the expected query
// times in milliseconds and compare whole lists.
std::vector<Micros> millis(std::initializer_list<int> values) {
    std::vector<Micros> out;
    for (const int v : values) {
        out.push_back(std::chrono::milliseconds{v});
    }
    return out;
}

// Here none means that nothing had to be done: the first query already finds the service active,
// so elevation is not requested.
TEST_F(SystemTest, AuthorizeAnswersNoneWithoutElevationWhenTheServiceRuns) {
    auto system = makeSystem(runner);
    EXPECT_EQ(runTask(system.checkIsAdmin()), true);
    EXPECT_EQ(runTask(system.authorizeCore()), AuthorizeCode::none);
    EXPECT_TRUE(elevation.starts.empty());
}

TEST_F(SystemTest, RefusedElevationPollsFiveTimesThenDegradesToError) {
    runningFromQuery = 1000;
    auto system = makeSystem(runner);
    auto code = system.authorizeCore();
    // The elevation is requested before the clock moves, so both checks that precede it fall at
    // time 0.
    ASSERT_EQ(elevation.starts.size(), 1u);
    clock.advance(std::chrono::milliseconds{300});
    for (int wait = 0; wait < 4; ++wait) {
        clock.advance(std::chrono::seconds{1});
    }
    // By now 300 + 4 × 1000 = 4300 ms have passed and the fifth poll has found the service down.
    // The result is still open because a one-second wait follows the last poll too, which makes
    // 5300 ms in all.
    EXPECT_FALSE(code.isReady());
    clock.advance(std::chrono::seconds{1});
    EXPECT_EQ(runTask(std::move(code)), AuthorizeCode::error);
    // checkIsAdmin, registerService's own check, then 5 polls
    EXPECT_EQ(queryTimes, millis({0, 0, 300, 1300, 2300, 3300, 4300}));
    EXPECT_EQ(log.startingWith("authorizeCore:"),
              QStringList{"authorizeCore: registerService failed, degrade to error: retry error"});
}

TEST_F(SystemTest, ServiceUpAtTheThirdPollIsSuccessAfterTwoWaits) {
    // Two checks come before the elevation, so the fifth query is the third poll. It falls at 300
    // + 2 × 1000 = 2300 ms.
    runningFromQuery = 5;
    elevation.answer = {true, 42};
    auto system = makeSystem(runner);
    auto code = system.authorizeCore();
    clock.advance(std::chrono::milliseconds{300});
    clock.advance(std::chrono::seconds{1});
    clock.advance(std::chrono::seconds{1});
    EXPECT_EQ(runTask(std::move(code)), AuthorizeCode::success);
    EXPECT_EQ(queryTimes, millis({0, 0, 300, 1300, 2300}));
    // Success ends the polling at once, without a further wait left on the clock.
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(SystemTest, AcceptedElevationOfAServiceThatStaysDownIsError) {
    runningFromQuery = 1000;
    elevation.answer = {true, 42};
    auto system = makeSystem(runner);
    auto code = system.authorizeCore();
    // The first delay and five waits: 300 + 5 × 1000 ms. That the elevation was accepted does not
    // count, only whether the service came up.
    clock.advance(std::chrono::milliseconds{5300});
    EXPECT_EQ(runTask(std::move(code)), AuthorizeCode::error);
}

// A query that cannot run says nothing about the service, so the exception reaches the caller
// instead of turning into a code. It is thrown by the first check, before elevation is requested.
TEST_F(SystemTest, QueryProgramThatCannotStartFailsCheckIsAdminAndAuthorize) {
    runner.onRun = [](const QString&, const QStringList&) -> ProcessOutcome { throw PlatformError("systemctl: not found"); };
    auto system = makeSystem(runner);
    EXPECT_THROW(runTask(system.checkIsAdmin()), PlatformError);
    EXPECT_THROW(runTask(system.authorizeCore()), PlatformError);
    EXPECT_TRUE(elevation.starts.empty());
}

// The kill is attempted whatever the helper answers. The line about asking the helper appears only
// if it accepted, and "busy" under status 200 is a refusal because start and stop count only an
// empty body as success. A failing kill is logged and goes no further.
TEST_F(SystemTest, KillOrphanCoreAsksTheHelperThenKillsAndNeverFails) {
    struct Case {
        const char* what;
        HelperStub::Route stop;
        bool killFails;
        QStringList lines;
    };
    const Case cases[] = {
        {"helper stops it",
         {200, {}},
         false,
         {"startup self-heal: asked Helper to stop leftover core",
          "startup self-heal: killed leftover core process VemraClientCore (if any)"}},
        {"helper refuses", {500, {}}, false, {"startup self-heal: killed leftover core process VemraClientCore (if any)"}},
        {"kill fails",
         {200, "busy"},
         true,
         {"startup self-heal: kill leftover core failed (ignored) /proc cannot be read"}},
    };
    for (const auto& c : cases) {
        stub.setRoute("POST /stop", c.stop);
        runner.onKill = [&c](const QString&) -> int {
            if (c.killFails) {
                throw PlatformError("/proc cannot be read");
            }
            return 0;
        };
        // The log and the runner outlive the cases, so their records are cleared to let each
        // comparison see one case only.
        log.lines.clear();
        runner.kills.clear();
        auto system = makeSystem(runner);
        EXPECT_TRUE(runTask(system.killOrphanCore()).has_value()) << c.what;
        EXPECT_EQ(log.lines, c.lines) << c.what;
        EXPECT_EQ(runner.kills, QStringList{CORE_EXECUTABLE}) << c.what;
    }
}

// The leftover core is found by its executable file, never by its name.
TEST_F(SystemTest, KillOrphanCoreEndsOnlyTheShippedCoreFile) {
    // Two copies of a harmless long-running program stand in for the cores. They have the same
    // file name in different directories, so only the path can tell them apart.
    const QString sleeper = QStandardPaths::findExecutable("sleep");
    ASSERT_FALSE(sleeper.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("client") && QDir(dir.path()).mkpath("elsewhere"));
    const QString core = dir.filePath("client/VemraClientCore");
    const QString sameName = dir.filePath("elsewhere/VemraClientCore");
    ASSERT_TRUE(QFile::copy(sleeper, core) && QFile::copy(sleeper, sameName));
    QProcess leftover;
    QProcess bystander;
    // Sixty seconds is far longer than the test takes, so a process that ends early was ended by
    // the kill.
    leftover.start(core, {"60"});
    bystander.start(sameName, {"60"});
    ASSERT_TRUE(leftover.waitForStarted() && bystander.waitForStarted());

    LinuxProcessRunner processes;
    SystemSettings settings;
    settings.corePath = core;
    System system(windows, helper, processes, log, settings);
    EXPECT_TRUE(runTask(system.killOrphanCore()).has_value());
    EXPECT_TRUE(leftover.waitForFinished(5000));
    // Qt reports a process ended by a signal as CrashExit, so this rules out that it finished by
    // itself.
    EXPECT_EQ(leftover.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(bystander.state(), QProcess::Running);
    // The bystander must still run at the check above, so the test ends it here itself.
    bystander.kill();
    bystander.waitForFinished(5000);
}

// A keyword counts anywhere in a name, as "xmetax" shows, and the first match in list order wins.
// Our own adapter is passed over regardless of case: its name in upper case with " clash" added
// still gives no rival.
TEST_F(SystemTest, RivalAdapterIsTheFirstInterfaceWithAKeywordButNeverOurOwn) {
    struct Case {
        QStringList names;
        std::optional<QString> rival;
    };
    // Our adapter's name with a keyword in it.
    const QString own = QString::fromLatin1(TUN_DEVICE_NAME) + QStringLiteral(" wintun");
    const Case cases[] = {
        {{"lo", own, "MetaTunnel"}, QStringLiteral("MetaTunnel")},
        {{"lo", own}, std::nullopt},
        {{"eth0", "xmetax"}, QStringLiteral("xmetax")},
        {{QString::fromLatin1(TUN_DEVICE_NAME).toUpper() + QStringLiteral(" clash"), "wg0"}, std::nullopt},
        {{"tailscale0", "OpenVPN TAP"}, QStringLiteral("tailscale0")},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findRivalVpnAdapter(c.names), c.rival) << c.names.join(',').toStdString();
    }

    auto system = makeSystem(runner);
    interfaces = {"lo", own, "MetaTunnel"};
    EXPECT_EQ(system.detectRivalVpnAdapter(), QStringLiteral("MetaTunnel"));
    EXPECT_EQ(log.lines, QStringList{R"([adapter-conflict] other VPN adapter active: "MetaTunnel")"});
    interfaces = {"lo", own};
    EXPECT_EQ(system.detectRivalVpnAdapter(), std::nullopt);
    interfacesFail = true;
    EXPECT_EQ(system.detectRivalVpnAdapter(), std::nullopt);
    // The failure is the second line in the log, so the search before it, which found no rival,
    // logged nothing. value(1) gives a null string if the line is missing, where an index would go
    // out of range.
    EXPECT_EQ(log.lines.value(1), QStringLiteral("[adapter-conflict] detection failed (ignored): getifaddrs failed"));
}

// The number is read with double, single or no quotes and up to the first dot, so 22.04 gives 22.
// A missing or non-numeric VERSION_ID gives 0.
TEST_F(SystemTest, VersionIsTheMajorNumberOfTheReleaseAndBackHidesTheWindow) {
    const std::pair<QByteArray, int> texts[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", 12},
        {"VERSION_ID=22.04\n", 22},
        {"VERSION_ID='39'", 39},
        {"NAME=Arch\n", 0},
        {"VERSION_ID=\"rolling\"\n", 0},
    };
    for (const auto& [text, major] : texts) {
        EXPECT_EQ(osReleaseMajorVersion(text), major) << text.toStdString();
    }
    QTemporaryDir dir;
    QFile release(dir.filePath("os-release"));
    ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    release.write("ID=debian\nVERSION_ID=\"12\"\n");
    // Closing writes out the buffered text, so that System finds the whole file when it opens it
    // by path.
    release.close();
    SystemSettings settings;
    settings.osReleasePath = release.fileName();
    settings.hideWindow = [this] { ++hides; };
    System system(windows, helper, runner, log, settings);
    EXPECT_EQ(system.version(), 12);
    system.back();
    EXPECT_EQ(hides, 1);
    settings.osReleasePath = dir.filePath("missing");
    // A file that cannot be read gives the same 0 as one without a version.
    EXPECT_EQ(System(windows, helper, runner, log, settings).version(), 0);
}

}  // namespace
