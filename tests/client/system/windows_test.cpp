/*
 * Checks how the helper service's status is worked out from a service manager query followed by a
 * digest ping, and how registration starts an elevated shell command and then polls that status
 * until it is running. A test first scripts the fixture's runner, ping stub and elevation, then
 * starts a task and moves the manual clock to release its waits. Tasks run up to their first wait
 * as soon as they are called, so a test can inspect the elevated start before it collects the
 * result.
 */
#include "system/windows.h"

#include <gtest/gtest.h>

#include "common/async/retry.h"
#include "helper_service_fixture.h"
#include "support/harness.h"
#include "support/qt_printers.h"

namespace {

using WindowsTest = HelperServiceFixture;

TEST_F(WindowsTest, StatusFromTheServiceManagerAndThePing) {
    struct Case {
        const char* what;
        int exitCode;
        QByteArray output;
        HelperStub::Route ping;
        WindowsHelperServiceStatus expected;
        int pings;
    };
    // The ping count is checked along with the status: a failed query, a missing unit or a stopped
    // one settles the answer without a ping. Only an active unit is pinged, and a digest other
    // than the expected one lowers it to presence.
    const Case cases[] = {
        {"query failed", 1, "Failed to connect to bus", {200, DIGEST}, WindowsHelperServiceStatus::none, 0},
        {"unit not found", 0, "LoadState=not-found\nActiveState=inactive\n", {200, DIGEST}, WindowsHelperServiceStatus::none, 0},
        {"running with the digest", 0, ACTIVE, {200, DIGEST}, WindowsHelperServiceStatus::running, 1},
        {"running with another digest", 0, ACTIVE, {200, "00"}, WindowsHelperServiceStatus::presence, 1},
        {"installed, stopped", 0, INACTIVE, {200, DIGEST}, WindowsHelperServiceStatus::presence, 0},
    };
    for (const auto& c : cases) {
        answerQuery(c.exitCode, c.output);
        stub.setRoute("GET /ping", c.ping);
        // The stub's count runs on across the cases, so each one is measured against the count
        // taken just before its own check.
        const int before = stub.requests("GET /ping");
        EXPECT_EQ(runTask(windows.checkService()), c.expected) << c.what;
        EXPECT_EQ(stub.requests("GET /ping") - before, c.pings) << c.what;
    }
    EXPECT_EQ(enumText(WindowsHelperServiceStatus::presence), QStringLiteral("WindowsHelperServiceStatus.presence"));
}

TEST_F(WindowsTest, SilentPingIsPresenceAtTwoSeconds) {
    stub.setRoute("GET /ping", {200, DIGEST, true});
    auto status = windows.checkService();
    // The ping has to be under way before the clock moves, since it is the two seconds spent
    // waiting for its answer that end in presence.
    ASSERT_TRUE(waitUntil([&] { return stub.requests("GET /ping") == 1; }));
    clock.advance(std::chrono::seconds{2});
    EXPECT_EQ(runTask(std::move(status)), WindowsHelperServiceStatus::presence);
}

TEST_F(WindowsTest, QueryProgramThatCannotStartFailsTheCheck) {
    // A program that cannot start is an exception that reaches the caller, unlike a non-zero exit
    // code, which yields none.
    runner.onRun = [](const QString&, const QStringList&) -> ProcessOutcome { throw PlatformError("systemctl: not found"); };
    EXPECT_THROW(runTask(windows.checkService()), PlatformError);
    EXPECT_EQ(stub.requests("GET /ping"), 0);
}

TEST_F(WindowsTest, RegisterIsTrueAtOnceWhenTheServiceRuns) {
    // Nothing is scripted here because the fixture's default answers already describe a running
    // service.
    EXPECT_EQ(runTask(windows.registerService()), true);
    EXPECT_TRUE(elevation.starts.empty());
}

TEST_F(WindowsTest, RegisterReplacesAnInstalledServiceAndPollsUntilItRuns) {
    int queries = 0;
    std::vector<Micros> queryTimes;
    runner.onRun = [&](const QString&, const QStringList&) {
        // Queries 1 to 3 see a stopped unit and the fourth an active one, so registration succeeds
        // on its third poll.
        queryTimes.push_back(clock.monotonic().sinceOrigin);
        // the first answer is registerService's own check, then the polls
        return ProcessOutcome{0, ++queries >= 4 ? ACTIVE : INACTIVE, {}};
    };
    elevation.answer = {true, 4321};
    const auto start = clock.monotonic().sinceOrigin;
    auto registered = windows.registerService();
    ASSERT_EQ(elevation.starts.size(), 1u);
    EXPECT_EQ(elevation.starts[0].program, QStringLiteral("/bin/sh"));
    EXPECT_EQ(elevation.starts[0].arguments.last(), QStringLiteral("replace"));
    EXPECT_EQ(log.warnings.size(), 1);
    EXPECT_TRUE(log.warnings.value(0).startsWith(QStringLiteral("windows runas: /bin/sh -c ")));
    EXPECT_TRUE(log.warnings.value(0).endsWith(QStringLiteral(" resultCode:4321")));

    clock.advance(std::chrono::milliseconds{300});
    clock.advance(std::chrono::seconds{1});
    clock.advance(std::chrono::seconds{1});
    EXPECT_EQ(runTask(std::move(registered)), true);
    // The check comes at 0, the first poll 300 ms after it, and later polls one second apart: 300,
    // 1300, 2300.
    const std::vector<Micros> expected{Micros{0}, std::chrono::milliseconds{300}, std::chrono::milliseconds{1300},
                                       std::chrono::milliseconds{2300}};
    ASSERT_EQ(queryTimes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(queryTimes[i] - start, expected[i]) << "query " << i;
    }
}

TEST_F(WindowsTest, RegisterWithoutAnInstalledServiceCreatesItAndFailsWhenItNeverRuns) {
    answerQuery(0, "LoadState=not-found\n");
    auto registered = windows.registerService();
    ASSERT_EQ(elevation.starts.size(), 1u);
    EXPECT_EQ(elevation.starts[0].arguments.last(), QStringLiteral("new"));
    EXPECT_TRUE(log.warnings.value(0).endsWith(QStringLiteral(" resultCode:5")));
    clock.advance(std::chrono::milliseconds{300});
    for (int i = 0; i < 4; ++i) {
        clock.advance(std::chrono::seconds{1});
    }
    EXPECT_FALSE(registered.isReady());
    clock.advance(std::chrono::seconds{1});
    EXPECT_THROW(runTask(std::move(registered)), RetryError);
    // One check plus polls at 300, 1300, 2300, 3300 and 4300 ms make six. The last second is only
    // waited out before RetryError, without a seventh query.
    EXPECT_EQ(runner.runs.size(), 6u);
}

}  // namespace
