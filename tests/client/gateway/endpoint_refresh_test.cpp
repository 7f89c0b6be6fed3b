#include <gtest/gtest.h>

#include "common/async/detached.h"
#include "gateway/endpoint_refresh_policy.h"
#include "healing_fixture.h"

namespace endpoint_refresh_test {

using namespace healing_test;
using namespace std::chrono_literals;

constexpr qint64 HOUR_MS = 3'600'000;
constexpr qint64 MINUTE_MS = 60'000;

class EndpointRefreshTest : public HealingTest {};

TEST(EndpointRefreshPolicyTest, TheGapHoldsAutomaticAttemptsAndTheIntervalHoldsPeriodicOnes) {
    const qint64 now = 1'000 * HOUR_MS;
    struct Case {
        const char* name;
        qint64 lastSuccess;
        qint64 lastAttempt;
        bool gap;
        bool due;
    };
    const Case cases[] = {
        {"nothing yet", 0, 0, true, true},
        {"success 5 h ago", now - 5 * HOUR_MS, 0, true, false},
        {"success 6 h ago", now - 6 * HOUR_MS, 0, true, true},
        {"attempt 9 min ago", 0, now - 9 * MINUTE_MS, false, false},
        {"attempt 10 min ago", 0, now - 10 * MINUTE_MS, true, true},
        {"clock went back past both", now + 24 * HOUR_MS, now + 24 * HOUR_MS, true, true},
    };
    for (const Case& c : cases) {
        const EndpointRefreshPolicy policy{.lastSuccessMs = c.lastSuccess, .lastAttemptMs = c.lastAttempt};
        EXPECT_EQ(policy._gapPassed(now), c.gap) << c.name;
        EXPECT_EQ(policy.periodicDue(now), c.due) << c.name;
    }
}

TEST_F(EndpointRefreshTest, ARefreshAsksForTheFourTypesAndCodeZeroIsSuccess) {
    const qint64 before = 42;
    struct Case {
        const char* name;
        Json envelope;
        bool refreshed;
        const char* version;
        const char* host;  // of the first control endpoint afterwards
    };
    const Case cases[] = {
        {"code 0 without endpoints", ok({{"endpoints", Json::object()}}), true, "v1", GATEWAY_NAME},
        {"code 0 with lists", ok({{"endpoints", controlList("new.vemra.test")}, {"list_version", "v7"}}), true, "v7",
         "new.vemra.test"},
        {"code 5", refused(), false, "v1", GATEWAY_NAME},
        {"data that is no object", ok(Json::array()), false, "v1", GATEWAY_NAME},
    };
    for (const Case& c : cases) {
        useAddresses({latin("127.0.0.1")});
        preferences().setInt(latin(GatewayClient::ENDPOINTS_REFRESHED_AT_KEY), before);
        answerEndpoints(c.envelope);
        const int calls = int(callsTo("/endpoints").size());
        EXPECT_EQ(valueOf(healing().refreshEndpoints()), c.refreshed) << c.name;
        EXPECT_EQ(client->pool().listVersion(), latin(c.version)) << c.name;
        EXPECT_EQ(client->pool().forType(latin("control")).front().host, latin(c.host)) << c.name;
        EXPECT_EQ(refreshedAt(), c.refreshed ? app.clock().nowMs() : before) << c.name;
        ASSERT_EQ(callsTo("/endpoints").size(), calls + 1) << c.name;
        const auto call = callsTo("/endpoints").last();
        EXPECT_EQ(Json::parse(call.body.toStdString()), Json::parse(R"({"types":["sub","auth","control","pay"]})"));
        EXPECT_EQ(call.header("x-uid"), "0");
    }
}

TEST_F(EndpointRefreshTest, ATransportFailureRaisesAndThePeriodicRefreshLogsItsType) {
    useAddresses({latin(DEAD_ADDRESS)});
    auto run = finish(healing().refreshEndpoints());
    EXPECT_TRUE(failureOf<GatewayUnreachable>(run).has_value());

    finish(healing().maybeRefreshEndpointsPeriodically());
    EXPECT_EQ(linesContaining(latin("endpoint periodic refresh error type=GatewayUnreachable")), 1)
        << gwLines.join(u'\n').toStdString();
}

TEST_F(EndpointRefreshTest, PeriodicRefreshesFollowTheSixHoursAndTheTenMinuteGap) {
    answerEndpoints(ok({{"endpoints", Json::object()}}));
    const auto periodic = [&](GatewayClient& target) {
        const auto before = callsTo("/endpoints").size();
        finish(target.healing().maybeRefreshEndpointsPeriodically());
        return callsTo("/endpoints").size() - before;
    };
    const qint64 now = app.clock().nowMs();
    preferences().setInt(latin(GatewayClient::ENDPOINTS_REFRESHED_AT_KEY), now - 5 * HOUR_MS);
    ASSERT_TRUE(runTask(client->init()));
    EXPECT_EQ(periodic(*client), 0);

    preferences().setInt(latin(GatewayClient::ENDPOINTS_REFRESHED_AT_KEY), now - 7 * HOUR_MS);
    auto restarted = makeClient();
    useAddresses({latin("127.0.0.1")}, restarted.get());
    ASSERT_TRUE(runTask(restarted->init()));
    EXPECT_EQ(periodic(*restarted), 1);
    EXPECT_EQ(linesContaining(latin("endpoint periodic refresh ok, list version v1")), 1);
    app.clock().advance(1min);
    EXPECT_EQ(periodic(*restarted), 0);

    app.clock().setWall(WallTime{std::chrono::milliseconds(now - 24 * HOUR_MS)});
    EXPECT_EQ(periodic(*restarted), 1);
}

TEST_F(EndpointRefreshTest, ASecondSelfHealWithinTheGapDoesNothing) {
    answerEndpoints(ok({{"endpoints", controlList()}, {"list_version", "v7"}}));
    EXPECT_TRUE(valueOf(healing()._healEndpointsAfterSubscriptionFailure()));
    EXPECT_EQ(gwLines.last(), latin("subscribe self-heal: endpoints refreshed, list version v7"));
    const auto calls = gateway.calls().size();
    const auto connections = backend.journal().size();
    const auto lines = gwLines.size();
    app.clock().advance(9min);
    EXPECT_FALSE(valueOf(healing()._healEndpointsAfterSubscriptionFailure()));
    EXPECT_EQ(gateway.calls().size(), calls);
    EXPECT_EQ(backend.journal().size(), connections);
    EXPECT_EQ(gwLines.size(), lines);
}

TEST_F(EndpointRefreshTest, TheSelfHealTriesRefreshThenRescueThenManifest) {
    const Json seededManifest{{"version", 3},
                              {"gateways", {"seed.vemra.test"}},
                              {"gateway_ips", {{{"host", "seed.vemra.test"}, {"ips", {"127.0.0.2"}}}}}};
    struct Case {
        const char* name;
        bool listsReach;      // the current lists reach "/endpoints" (else nothing listens there)
        bool rescueServed;    // a blob at the rescue source, listing 127.0.0.1 (which refuses)
        bool manifestServed;  // a manifest whose seeded gateway (127.0.0.2) answers code 0
        const char* line;
        bool healed;
        int endpointCalls;
    };
    const Case cases[] = {
        {"refresh", true, true, true, "subscribe self-heal: endpoints refreshed, list version v7", true, 1},
        {"rescue", false, true, true, "subscribe self-heal: rescue source imported", true, 1},
        {"manifest", false, false, true, "subscribe self-heal: manifest gateways seeded", true, 1},
        {"nothing", false, false, false, "subscribe self-heal: no new endpoints", false, 0},
    };
    for (const Case& c : cases) {
        auto healer = makeClient(nullptr, ConfigRead::direct);
        useAddresses({latin(c.listsReach ? "127.0.0.1" : DEAD_ADDRESS)}, healer.get());
        answerEndpoints(c.listsReach ? ok({{"endpoints", controlList()}, {"list_version", "v7"}}) : refused(),
                        latin("127.0.0.1"));
        answerEndpoints(ok({{"endpoints", Json::object()}}), latin("127.0.0.2"));
        serve(RESCUE_PATH, rescueBlob({{"endpoints", controlList()}, {"list_version", "r1"}}), c.rescueServed ? 200 : 404);
        serve(MANIFEST_PATH, QByteArray::fromStdString(seededManifest.dump()), c.manifestServed ? 200 : 404);
        const auto calls = callsTo("/endpoints").size();
        gwLines.clear();
        EXPECT_EQ(valueOf(healer->healing()._healEndpointsAfterSubscriptionFailure()), c.healed) << c.name;
        EXPECT_TRUE(gwLines.contains(latin(c.line))) << c.name << "\n" << gwLines.join(u'\n').toStdString();
        EXPECT_EQ(int(callsTo("/endpoints").size() - calls), c.endpointCalls) << c.name;
    }
    EXPECT_EQ(Json::parse(preferences().getString(latin(FallbackStore::OSS_MANIFEST_KEY)).value_or("{}").toStdString()),
              (Json{{"version", 3}, {"at", app.clock().nowMs()}}));
}

TEST_F(EndpointRefreshTest, StartUpRefreshesAndRescuesInTheBackgroundAndNoFailureReachesAnyone) {
    QList<std::exception_ptr> escaped;
    setDetachedExceptionHandler([&](std::exception_ptr e) { escaped << e; });
    // Each case waits for the chain's last step to end on the client's side.
    struct Case {
        const char* name;
        Json refresh;  // "/endpoints" on 127.0.0.1
        int rescueStatus;
        int endpointCalls;
        const char* lastLine;  // none: the last refresh stamps its time
    };
    const Case cases[] = {
        {"refresh works", ok({{"endpoints", Json::object()}}), 200, 1, nullptr},
        {"rescue finds nothing", refused(), 404, 1, "auto-recover failed (no source available / not configured)"},
        {"rescue imports, refresh again", refused(), 200, 2, nullptr},
    };
    // The rescued list leads to 127.0.0.2, which answers.
    answerEndpoints(ok({{"endpoints", Json::object()}}), latin("127.0.0.2"));
    for (const Case& c : cases) {
        answerEndpoints(c.refresh, latin("127.0.0.1"));
        serve(RESCUE_PATH, rescueBlob({{"endpoints", controlList(GATEWAY_NAME, "127.0.0.2")}}), c.rescueStatus);
        preferences().setInt(latin(GatewayClient::ENDPOINTS_REFRESHED_AT_KEY), 0);
        auto starting = makeClient();
        useAddresses({latin("127.0.0.1")}, starting.get());
        const auto calls = callsTo("/endpoints").size();
        gwLines.clear();
        ASSERT_TRUE(runTask(initGatewayIfEnabled(*starting)));
        EXPECT_TRUE(waitUntil([&] {
            return c.lastLine ? gwLines.contains(latin(c.lastLine)) : refreshedAt() == app.clock().nowMs();
        })) << c.name << "\n" << gwLines.join(u'\n').toStdString();
        EXPECT_EQ(int(callsTo("/endpoints").size() - calls), c.endpointCalls) << c.name;
    }
    EXPECT_TRUE(escaped.isEmpty());
    setDetachedExceptionHandler({});
}

}  // namespace endpoint_refresh_test
