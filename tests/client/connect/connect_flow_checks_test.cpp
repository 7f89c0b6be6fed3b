/*
 * Runs the system proxy and adapter checks of ConnectFlowChecks on fakes and reads their results
 * from the steps of a shared ConnectFlow. A test sets up the fakes, opens a round with flow.begin
 * and hands the token to a check. drive then serves the event loop and moves the ManualClock on
 * whenever a timer is waiting, so polling that would last seconds takes hardly any real time. Its
 * eachStep callback runs before each move of the clock, which lets a test change the fakes or end
 * the round in the middle of a wait.
 */
#include "connect/connect_flow_checks.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/fake/fake_network_interfaces.h"
#include "platform/fake/fake_system_proxy_settings.h"
#include "platform/platform_error.h"
#include "platform/tun_device.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"
#include "system/proxy.h"

namespace {

using namespace std::chrono_literals;
using enum ConnectStepStatus;

constexpr int MIXED_PORT = 7890;

// The checks over platform fakes and a manual clock, on a flow whose round is open.
class ConnectFlowChecksTest : public ::testing::Test {
protected:
    ConnectFlowChecksTest() {
        // The lambdas read the fixture's members when they are called, so a test can still change
        // helper, rival or mayApply after the checks have been built, even while one is running.
        checks = std::make_unique<ConnectFlowChecks>(ConnectFlowChecks::Services{
            .flow = flow,
            .clock = clock,
            .interfaces = interfaces,
            .log = log,
            .checkService = [this]() -> QCoro::Task<WindowsHelperServiceStatus> {
                return serviceStatus();
            },
            .detectRivalVpnAdapter = [this] { return rival; },
            .systemProxy = &proxySettings,
            .proxyChannel = &channel,
            .mayApplySystemProxy = [this] { return mayApply; },
        });
    }

    QCoro::Task<WindowsHelperServiceStatus> serviceStatus() {
        if (serviceThrows) {
            // The co_return below makes this function a coroutine, so the exception does not leave
            // the call itself but reaches the check when it awaits the task.
            throw PlatformError(QStringLiteral("sc failed"));
        }
        co_return helper;
    }

    // Runs `task`, moving the clock on by `step` whenever it waits on a timer.
    template <typename T>
    std::optional<T> drive(QCoro::Task<T> task, Micros step, const std::function<void()>& eachStep = {}) {
        // Shared with the coroutine, so the slot still exists if the task finishes after drive has
        // given up and returned.
        auto outcome = std::make_shared<std::optional<T>>();
        // The task and the slot are parameters and not captures: parameters are kept in the
        // coroutine's frame, while captures would vanish with the temporary lambda at its first
        // suspension.
        auto runner = [](QCoro::Task<T> inner, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
            *out = co_await std::move(inner);
        }(std::move(task), outcome);
        // The bound ends a task that never finishes. At 500 ms a step, 200 steps are 100 s on the
        // manual clock, far more than the 7 s and 12 s that the longest checks here take.
        for (int i = 0; i < 200 && !outcome->has_value(); ++i) {
            // Moving the clock before the task has started its timer would waste the step, so this
            // waits for a timer or for the result.
            waitUntil([&] { return outcome->has_value() || clock.activeTimers() > 0; });
            if (!outcome->has_value()) {
                if (eachStep) {
                    eachStep();
                }
                clock.advance(step);
            }
        }
        waitUntil([&] { return outcome->has_value(); });
        return *outcome;
    }

    // drive recognizes the end by a value appearing, which a void task does not give, so the task
    // is wrapped in one that returns true.
    void driveVoid(QCoro::Task<void> task, Micros step, const std::function<void()>& eachStep = {}) {
        drive([](QCoro::Task<void> inner) -> QCoro::Task<bool> {
            co_await std::move(inner);
            co_return true;
        }(std::move(task)), step, eachStep);
    }

    const ConnectStepState& stepOf(ConnectStepId id) const { return *flow.state().step(id); }

    ManualClock clock;
    ConnectFlow flow{clock};
    FakeNetworkInterfaces interfaces;
    FakeSystemProxySettings proxySettings;
    RecordingLogSink log;
    proxy::Proxy channel{proxySettings, log};
    WindowsHelperServiceStatus helper = WindowsHelperServiceStatus::running;
    bool serviceThrows = false;
    std::optional<QString> rival;
    bool mayApply = true;
    // Declared last and so destroyed first, while the flow, the clock and the fakes it was given
    // still exist.
    std::unique_ptr<ConnectFlowChecks> checks;
};

TEST_F(ConnectFlowChecksTest, SystemProxyPointingAtTheMixedPort) {
    const auto token = flow.begin(false);
    proxySettings.reading = {1, QStringLiteral("127.0.0.1:7890"), {}};
    driveVoid(checks->checkSystemProxy(token, MIXED_PORT, {QStringLiteral("localhost")}), 500ms);
    EXPECT_EQ(stepOf(ConnectStepId::proxyApply).status, ok);
    EXPECT_EQ(stepOf(ConnectStepId::proxyApply).detail, QStringLiteral("127.0.0.1:7890"));
    // The setting is already right, so the check must not write it again.
    EXPECT_TRUE(proxySettings.calls.empty());
}

TEST_F(ConnectFlowChecksTest, SystemProxyNotAppliedIsReclaimedOnce) {
    struct Case {
        const char* name;
        SystemProxyReading reading;
    };
    // Both readings name the right address and still count as not applied: the first lists it per
    // scheme instead of as one plain server, and the second has the proxy switched off.
    const Case cases[] = {
        {"per-scheme list", {1, QStringLiteral("http=127.0.0.1:7890;https=127.0.0.1:7890"), {}}},
        {"disabled", {0, QStringLiteral("127.0.0.1:7890"), {}}},
    };
    for (const Case& c : cases) {
        // The cases share one fixture, so the recorded calls, reads and log lines of the case
        // before must be cleared for the counts below to hold.
        proxySettings.calls.clear();
        proxySettings.reads = 0;
        log.takeLines();
        // The reading stays the same after the reclaim, so the second wait fails as well and the
        // step ends in failure after a single call.
        proxySettings.reading = c.reading;
        const auto token = flow.begin(false);
        driveVoid(checks->checkSystemProxy(token, MIXED_PORT, {QStringLiteral("localhost")}), 500ms);
        const ConnectStepState& step = stepOf(ConnectStepId::proxyApply);
        EXPECT_EQ(step.status, fail) << c.name;
        EXPECT_EQ(step.reason, ConnectFailReason::proxyNotApplied) << c.name;
        EXPECT_EQ(step.repair, ConnectRepair::reapplyProxy) << c.name;
        ASSERT_EQ(proxySettings.calls.size(), 1u) << c.name;
        EXPECT_EQ(proxySettings.calls[0].arguments["port"].toInt(), MIXED_PORT);
        EXPECT_EQ(proxySettings.calls[0].arguments["bypassDomain"].toStringList(), QStringList{QStringLiteral("localhost")});
        // Each wait reads once at its start and once after each 500 ms: 4 s give 8 + 1 = 9 reads,
        // and 3 s give 6 + 1 = 7.
        EXPECT_EQ(proxySettings.reads, 9 + 7) << c.name << ": every 500 ms for 4 s, then for 3 s";
        EXPECT_TRUE(log.lines.contains(QStringLiteral("[connect-flow] system proxy not applied, reclaiming"))) << c.name;
    }
}

TEST_F(ConnectFlowChecksTest, AnUnreadableSettingCountsAsApplied) {
    proxySettings.readFailure = QStringLiteral("no desktop settings");
    const auto token = flow.begin(false);
    driveVoid(checks->checkSystemProxy(token, MIXED_PORT, {}), 500ms);
    EXPECT_EQ(stepOf(ConnectStepId::proxyApply).status, ok);
}

TEST_F(ConnectFlowChecksTest, AStopOrAnExitDuringTheFirstWaitAppliesNothing) {
    proxySettings.reading = {0, QString(), {}};
    for (const bool exiting : {false, true}) {
        proxySettings.calls.clear();
        mayApply = true;
        const auto token = flow.begin(false);
        int steps = 0;
        driveVoid(checks->checkSystemProxy(token, MIXED_PORT, {}), 500ms, [&] {
            // The fourth callback comes after three moves of the clock, at 1.5 s, well inside the
            // first wait of 4 s and thus before any reclaim.
            if (++steps == 4) {
                if (exiting) {
                    mayApply = false;
                } else {
                    flow.markIdle();
                }
            }
        });
        EXPECT_TRUE(proxySettings.calls.empty()) << (exiting ? "exit" : "stop");
    }
}

TEST_F(ConnectFlowChecksTest, AdapterChecks) {
    struct Case {
        const char* name;
        WindowsHelperServiceStatus helper;
        bool serviceThrows;
        std::optional<QString> rival;
        int adapterOnTry;  // 0: never
        ConnectStepState auth;
        ConnectStepState up;
        bool found;
    };
    // The repair depends on the helper. When it is not running, both steps ask for a new
    // authorization; when it runs and only the adapter is missing, a reconnect is offered and the
    // other VPN's name becomes the detail. A service check that throws leaves the authorization
    // step ok.
    const Case cases[] = {
        {"helper down, no adapter", WindowsHelperServiceStatus::presence, false, std::nullopt, 0,
         {ConnectStepId::adapterAuth, fail, std::nullopt, ConnectFailReason::helperNotRunning, ConnectRepair::reauthorize},
         {ConnectStepId::adapterUp, fail, std::nullopt, ConnectFailReason::adapterMissing, ConnectRepair::reauthorize}, false},
        {"helper up, no adapter, another VPN", WindowsHelperServiceStatus::running, false, QStringLiteral("wg0"), 0,
         {ConnectStepId::adapterAuth, ok},
         {ConnectStepId::adapterUp, fail, QStringLiteral("wg0"), ConnectFailReason::adapterMissing, ConnectRepair::reconnect},
         false},
        {"service check throws, adapter on try 3", WindowsHelperServiceStatus::running, true, std::nullopt, 3,
         {ConnectStepId::adapterAuth, ok}, {ConnectStepId::adapterUp, ok, QStringLiteral("198.18.0.1")}, true},
    };
    for (const Case& c : cases) {
        helper = c.helper;
        serviceThrows = c.serviceThrows;
        rival = c.rival;
        // Drops an adapter added by an earlier case and leaves one unrelated interface.
        interfaces.interfaces = {{QStringLiteral("eth0"), {QHostAddress(QStringLiteral("192.168.1.5"))}}};
        const auto token = flow.begin(true);
        int tries = 0;
        const auto found = drive(checks->checkAdapter(token), 600ms, [&] {
            // The callback runs after a look has failed, so the adapter is added for the next one.
            // With adapterOnTry 3, the second callback gives 2 + 1 = 3 and the third look finds
            // it. With 0 the condition is never met.
            if (++tries + 1 == c.adapterOnTry) {
                // The name is put in upper case, so the search succeeds only if it ignores case.
                interfaces.interfaces.append({QString::fromLatin1(TUN_DEVICE_NAME).toUpper(), {QHostAddress(QStringLiteral("198.18.0.1"))}});
            }
        });
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(stepOf(ConnectStepId::adapterAuth), c.auth) << c.name;
        EXPECT_EQ(stepOf(ConnectStepId::adapterUp), c.up) << c.name;
        if (!c.found) {
            EXPECT_EQ(tries, ConnectFlowChecks::ADAPTER_TRIES) << c.name << ": 20 tries, each followed by 600 ms";
        }
    }
}

TEST_F(ConnectFlowChecksTest, AStopDuringTheAdapterSearchFailsNothing) {
    const auto token = flow.begin(true);
    int tries = 0;
    const auto found = drive(checks->checkAdapter(token), 600ms, [&] {
        if (++tries == 5) {
            flow.markIdle();
        }
    });
    // An unfinished task would give an empty optional, which is not equal to false, so this also
    // proves that the check returned.
    EXPECT_EQ(found, false);
    EXPECT_TRUE(flow.isIdle());
    // No callback follows the fifth, so the search ended at its next look instead of using up its
    // tries.
    EXPECT_EQ(tries, 5);
}

}  // namespace
