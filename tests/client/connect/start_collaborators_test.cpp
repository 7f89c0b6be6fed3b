#include "connect/start_collaborators.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

#include "client/controller/advancing_run.h"

using namespace std::chrono;

TEST(StartCollaborators, SubscriptionIsStale) {
    const WallTime now{seconds{1735689600}};
    struct Case {
        std::optional<WallTime> lastUpdate;
        int hours;
        bool stale;
    };
    const Case cases[] = {
        {std::nullopt, 12, true},       {std::nullopt, 0, false},      {now - hours{12}, 12, true},
        {now - hours{11}, 12, false},  {now - hours{200}, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subscriptionIsStale(c.lastUpdate, now, c.hours), c.stale);
    }
}

namespace {
QCoro::Task<bool> answer(bool value) { co_return value; }

// Runs the check while the manual clock moves 50 ms per turn; the answers come from lists.
struct VerifyRig {
    ManualClock clock;
    std::vector<bool> ports;     // successive port answers, the last repeating
    std::vector<bool> adapters;  // successive adapter answers; empty: no adapter check
    int cancelAfterChecks = -1;  // the cancel check fires once this many checks ran
    int portChecks = 0;
    int adapterChecks = 0;

    std::optional<TunnelStopVerdict> run(bool ack = true) {
        auto next = [](const std::vector<bool>& list, int n) { return list[std::min<std::size_t>(n, list.size() - 1)]; };
        std::function<QCoro::Task<bool>()> adapter;
        if (!adapters.empty()) {
            adapter = [this, next] { return answer(next(adapters, adapterChecks++)); };
        }
        return runAdvancing(clock,
                            verifyTunnelStopped(
                                clock, ack,
                                [this] { return cancelAfterChecks >= 0 && portChecks + adapterChecks >= cancelAfterChecks; },
                                [this, next] { return answer(next(ports, portChecks++)); }, adapter),
                            50ms);
    }
};
}  // namespace

TEST(StartCollaborators, VerifyTunnelStopped) {
    VerifyRig closed;
    closed.ports = {false};
    EXPECT_EQ(closed.run(), (TunnelStopVerdict{true, false, std::nullopt, false}));
    EXPECT_EQ(closed.portChecks, 1);

    VerifyRig open;
    open.ports = {true};
    EXPECT_EQ(open.run(), (TunnelStopVerdict{true, true, std::nullopt, false}));
    EXPECT_EQ(open.portChecks, 3);
    EXPECT_EQ(open.run()->text(), "TunnelStopVerdict(ack=true, port=true, tun=null)");

    VerifyRig adapter;
    adapter.ports = {false};
    adapter.adapters = {true, true, false};
    EXPECT_EQ(adapter.run(false), (TunnelStopVerdict{false, false, false, false}));
    EXPECT_EQ(adapter.adapterChecks, 3);

    VerifyRig lingering;
    lingering.ports = {false};
    lingering.adapters = {true};
    EXPECT_EQ(lingering.run(), (TunnelStopVerdict{true, false, true, false}));
    EXPECT_EQ(lingering.adapterChecks, 20);

    VerifyRig cancelled;
    cancelled.ports = {false};
    cancelled.adapters = {true};
    cancelled.cancelAfterChecks = 4;
    const auto verdict = cancelled.run();
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->cancelled);
    EXPECT_EQ(verdict->text(), "TunnelStopVerdict(ack=true, port=false, tun=true, cancelled)");
}
