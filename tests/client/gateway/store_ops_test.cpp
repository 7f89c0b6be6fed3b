/*
 * Calls the store, usage and engagement APIs of GatewayClient against a scripted gateway and
 * checks what arrives there and how the answers become results. A test usually queues an answer
 * for a path, runs the call with valueOf or finish, then reads the recorded requests through
 * callsTo. One table of shop calls serves two tests: the choice of the address list and the block
 * on purchases. The rest covers answers of the wrong shape, refusals and failures of the
 * transport.
 */
#include <gtest/gtest.h>

#include "operations_fixture.h"

namespace store_ops_test {

using namespace gateway_operations_test;

class StoreOpsTest : public GatewayOperationsTest {
protected:
    // Control and auth endpoints answer on 127.0.0.1; with `withPay`, pay endpoints on 127.0.0.2.
    void useLists(bool withPay) {
        // Both lists carry the same host name and differ only in the IP, so the address of a
        // recorded call tells which list was used.
        const auto entry = [this](const char* ip) {
            return app.backendEndpoint({.ips = {latin(ip)}, .host = latin(GATEWAY_NAME)});
        };
        Json lists{{"auth", {entry("127.0.0.1")}}, {"control", {entry("127.0.0.1")}}};
        if (withPay) {
            lists["pay"] = Json::array({entry("127.0.0.2")});
        }
        client->pool().updateFrom(lists, latin(withPay ? "v2" : "v1"));
    }

    // One shop call with the body it must send. purchase marks the calls that a refusal of
    // payments has to block; the others must still go out.
    struct ShopCall {
        const char* path;
        std::function<QCoro::Task<GwResult>(GatewayClient&)> run;
        Json body;
        bool purchase;
    };
    // The expected bodies show how arguments map to fields: shopCheckout("T1", 4) sends trade_no
    // "T1" and method 4. shopPayments takes no argument, yet sends wallet_v1 by itself.
    static QList<ShopCall> shopCalls() {
        return {
            {"/plans", [](GatewayClient& c) { return c.storeApi().shopPlans(); }, Json::object(), true},
            {"/payments", [](GatewayClient& c) { return c.storeApi().shopPayments(); }, Json{{"wallet_v1", true}}, true},
            {"/order/create", [](GatewayClient& c) { return c.storeApi().shopCreateOrder(Json{{"plan_id", 2}, {"period", "month"}}); },
             Json{{"plan_id", 2}, {"period", "month"}}, true},
            {"/order/checkout", [](GatewayClient& c) { return c.storeApi().shopCheckout(latin("T1"), 4); },
             Json{{"trade_no", "T1"}, {"method", 4}}, true},
            {"/wallet", [](GatewayClient& c) { return c.storeApi().shopWallet(); }, Json::object(), false},
            {"/orders", [](GatewayClient& c) { return c.storeApi().shopOrders(); }, Json::object(), false},
            {"/order/check", [](GatewayClient& c) { return c.storeApi().shopCheckOrder(latin("T1")); }, Json{{"trade_no", "T1"}}, false},
            {"/order/cancel", [](GatewayClient& c) { return c.storeApi().shopCancelOrder(latin("T1")); }, Json{{"trade_no", "T1"}}, false},
            {"/coupon/check", [](GatewayClient& c) { return c.storeApi().shopCheckCoupon(latin("C"), 9); },
             Json{{"code", "C"}, {"plan_id", 9}}, false},
        };
    }
};

TEST_F(StoreOpsTest, ShopCallsSendTheirBodiesToThePayListWhenThereIsOne) {
    signInAccount();
    for (const bool withPay : {false, true}) {
        useLists(withPay);
        for (const ShopCall& c : shopCalls()) {
            gateway.queueAnswer(c.path, envelope(0, Json{{"n", 1}}, "ok"));
            EXPECT_EQ(valueOf(c.run(*client)), (GwResult{0, latin("ok"), Json{{"n", 1}}})) << c.path;
            // Calls pile up over both rounds, so the checks below look at the last one.
            const auto calls = callsTo(c.path);
            ASSERT_FALSE(calls.isEmpty()) << c.path;
            EXPECT_EQ(bodyOf(calls.last()), c.body) << c.path;
            EXPECT_EQ(calls.last().header("x-uid"), QByteArray::number(ACCOUNT_UID));
            EXPECT_EQ(calls.last().address, latin(withPay ? "127.0.0.2" : "127.0.0.1")) << c.path;
        }
    }
    // The back end's refusal comes back as it is.
    gateway.queueAnswer("/plans", envelope(4500, Json{{"why", 1}}, "nope"));
    EXPECT_EQ(valueOf(client->storeApi().shopPlans()), (GwResult{4500, latin("nope"), Json{{"why", 1}}}));
}

TEST_F(StoreOpsTest, OnlyAnAnswerRefusingPaymentsBlocksThePurchaseCalls) {
    signInAccount();
    useLists(false);
    struct Case {
        Json config;
        bool blocked;
    };
    const Case cases[] = {
        {Json::object(), false},  // nothing decided
        {Json{{"mobile_monetization", {{"payments_enabled", true}}}}, false},
        {Json{{"mobile_monetization", {{"payments_enabled", false}}}}, true},
    };
    for (const Case& c : cases) {
        // Clears the decision of the previous case; an empty config decides nothing and could
        // otherwise leave an old one standing.
        client->paymentRegion().reset();
        client->paymentRegion().updateFromConfig(c.config);
        for (const ShopCall& s : shopCalls()) {
            // Counting before the call shows whether a request left at all, whatever earlier cases
            // recorded.
            const qsizetype before = callsTo(s.path).size();
            const GwResult result = valueOf(s.run(*client));
            if (c.blocked && s.purchase) {
                // The client makes this result itself: the count below stays the same, so the
                // gateway was not asked.
                EXPECT_EQ(result, (GwResult{46030, latin("Purchases are currently unavailable in your region."), Json()}));
                EXPECT_EQ(callsTo(s.path).size(), before) << s.path;
            } else {
                EXPECT_EQ(result.code, 0) << s.path << " " << c.config.dump();
                EXPECT_EQ(callsTo(s.path).size(), before + 1) << s.path;
            }
        }
    }
}

TEST_F(StoreOpsTest, AccountReadsTakeTheirObjectsOrNothing) {
    signInAccount();
    // The array mixes two objects with 5 and "x". Entries that are not objects are dropped and the
    // order is kept, leaving "a" and "b".
    gateway.queueAnswer("/devices", envelope(0, Json{{"devices", {{{"id", "a"}}, 5, "x", {{"id", "b"}}}}}));
    EXPECT_EQ(valueOf(client->usageApi().listDevices()), (QList<Json>{Json{{"id", "a"}}, Json{{"id", "b"}}}));
    // A list of the wrong type and data that is no object both give an empty list, not a failure.
    for (const Json& data : {Json{{"devices", "none"}}, Json::array()}) {
        gateway.queueAnswer("/devices", envelope(0, data));
        EXPECT_EQ(valueOf(client->usageApi().listDevices()), QList<Json>()) << data.dump();
    }
    // The code counts before the data: a well-formed list under code 5 is ignored.
    gateway.queueAnswer("/devices", envelope(5, Json{{"devices", {{{"id", "a"}}}}}));
    EXPECT_EQ(valueOf(client->usageApi().listDevices()), QList<Json>());

    gateway.queueAnswer("/devices/revoke", envelope(0));
    EXPECT_TRUE(valueOf(client->usageApi().revokeDevice(latin("inst-2"))));
    EXPECT_EQ(onlyBody("/devices/revoke"), (Json{{"install_id", "inst-2"}}));
    // A refusal such as 4004 becomes false; the caller does not see the code.
    gateway.queueAnswer("/devices/revoke", envelope(4004));
    EXPECT_FALSE(valueOf(client->usageApi().revokeDevice(latin("inst-2"))));

    gateway.queueAnswer("/usage", envelope(0, Json{{"used", 5}}));
    EXPECT_EQ(valueOf(client->usageApi().usage()), (Json{{"used", 5}}));
    // Usage data must be an object, so an array gives nothing even under code 0.
    gateway.queueAnswer("/usage", envelope(0, Json::array()));
    EXPECT_EQ(valueOf(client->usageApi().usage()), std::nullopt);

    gateway.queueAnswer("/entitlements", envelope(0, Json{{"membership", {{"status", "member"}}}, {"free_recovery", 3}}));
    EXPECT_EQ(valueOf(client->usageApi().membershipWithRecovery()),
              (MembershipWithRecovery{Json{{"status", "member"}}, Json(3)}));
    // Membership is taken only as an object and only under code 0; these two replies each break
    // one of the conditions.
    for (const auto& reply : {envelope(0, Json{{"membership", "member"}}), envelope(9, Json{{"membership", Json::object()}})}) {
        gateway.queueAnswer("/entitlements", reply);
        EXPECT_EQ(valueOf(client->usageApi().membershipWithRecovery()), std::nullopt) << reply.body.toStdString();
    }
    // fetchEntitlements hands over the data as received, whereas membershipWithRecovery above
    // picks out its two fields.
    gateway.queueAnswer("/entitlements", envelope(0, Json{{"membership", Json::object()}}));
    EXPECT_EQ(valueOf(client->usageApi().fetchEntitlements()).data, (Json{{"membership", Json::object()}}));

    // The reset request passes a refusal on with its message, since the caller gets the whole
    // result; the status call below gives just the data.
    gateway.queueAnswer("/traffic/reset-request", envelope(4400, Json(), "used"));
    EXPECT_EQ(valueOf(client->usageApi().trafficResetRequest()), (GwResult{4400, latin("used"), Json()}));
    gateway.queueAnswer("/traffic/reset-status", envelope(0, Json{{"left", 1}}));
    EXPECT_EQ(valueOf(client->usageApi().trafficResetStatus()), (Json{{"left", 1}}));
}

TEST_F(StoreOpsTest, TheTolerantCallsLogTransportFailuresAndAnswerNothing) {
    signInAccount();
    struct Case {
        const char* path;
        // The calls return optionals of different types. Reducing them to a bool lets one table
        // hold them all.
        std::function<QCoro::Task<bool>(GatewayClient&)> isNone;
        const char* line;
    };
    // This lambda is a coroutine, which works without danger to captures because it has none; the
    // task moves into a parameter that lives in the coroutine's frame.
    const auto none = [](auto task) -> QCoro::Task<bool> {
        const auto value = co_await std::move(task);
        co_return !value.has_value();
    };
    const Case cases[] = {
        {"/traffic/reset-status", [&](GatewayClient& c) { return none(c.usageApi().trafficResetStatus()); },
         "traffic reset status transport failed: "},
        {"/traffic/reset-request", [&](GatewayClient& c) { return none(c.usageApi().trafficResetRequest()); },
         "traffic reset request transport failed: "},
        {"/entitlements", [&](GatewayClient& c) { return none(c.usageApi().membershipWithRecovery()); },
         "entitlements transport failed: "},
        {"/checkin/status", [&](GatewayClient& c) { return none(c.engagementApi().dailyCheckinStatus()); },
         "daily checkin status transport failed: "},
        {"/checkin/do", [&](GatewayClient& c) { return none(c.engagementApi().dailyCheckin()); }, "daily checkin transport failed: "},
    };
    for (const Case& c : cases) {
        failTransport(c.path);
        EXPECT_TRUE(valueOf(c.isNone(*client))) << c.path;
        // Each prefix must appear once. "daily checkin transport failed: " does not match the
        // status line, which has "status" in the middle, so the two cases stay apart.
        EXPECT_EQ(linesContaining(latin(c.line)), 1) << c.path << "\n" << gwLines.join(u'\n').toStdString();
    }
    // The others let it through.
    failTransport("/usage");
    // finish keeps the failed task for inspection: usage raises GatewayUnreachable where the calls
    // above answer nothing.
    auto usage = finish(client->usageApi().usage());
    EXPECT_TRUE(failureOf<GatewayUnreachable>(usage));
}

TEST_F(StoreOpsTest, CheckInAndAdsSendTheirFields) {
    gateway.queueAnswer("/ads", envelope(0, Json{{"ads", Json::array()}}));
    EXPECT_EQ(valueOf(client->engagementApi().fetchAds(latin("en"))).data, (Json{{"ads", Json::array()}}));
    EXPECT_EQ(bodyOf(callsTo("/ads").last()), (Json{{"lang", "en"}, {"app_build", 2082}}));
    // Ads can be fetched before signing in; the request then carries uid 0.
    EXPECT_EQ(callsTo("/ads").last().header("x-uid"), "0");

    signInAccount();
    valueOf(client->engagementApi().fetchAds(latin("ja")));
    EXPECT_EQ(callsTo("/ads").last().header("x-uid"), QByteArray::number(ACCOUNT_UID));
    EXPECT_TRUE(callsTo("/ads").last().signatureValid);

    gateway.queueAnswer("/checkin/status", envelope(0, Json{{"claimed", false}}));
    // The flag adds ad_placement and the language adds lang. With neither given, as further down,
    // the body is an empty object.
    EXPECT_EQ(valueOf(client->engagementApi().dailyCheckinStatus(true, latin("en"))), (Json{{"claimed", false}}));
    EXPECT_EQ(bodyOf(callsTo("/checkin/status").last()), (Json{{"ad_placement", "house_image_v1"}, {"lang", "en"}}));
    // A string is not a status object, so the call answers nothing although the code is 0.
    gateway.queueAnswer("/checkin/status", envelope(0, Json("x")));
    EXPECT_EQ(valueOf(client->engagementApi().dailyCheckinStatus()), std::nullopt);
    EXPECT_EQ(bodyOf(callsTo("/checkin/status").last()), Json::object());

    // An unsuccessful check-in still yields the code and text, so 4601 is told apart from a lost
    // connection.
    gateway.queueAnswer("/checkin/do", envelope(4601, Json(), "done today"));
    EXPECT_EQ(valueOf(client->engagementApi().dailyCheckin()), (GwResult{4601, latin("done today"), Json()}));

    for (const char* kind : {"impression", "click"}) {
        EXPECT_TRUE(finish(client->engagementApi().checkinAdEvent(12, latin(kind))).result->has_value());
        EXPECT_EQ(bodyOf(callsTo("/ads/event").last()), (Json{{"creative_id", 12}, {"slot", "reward"}, {"kind", kind}}));
    }
    // An ad event that cannot be delivered still completes without an exception.
    failTransport("/ads/event");
    EXPECT_TRUE(finish(client->engagementApi().checkinAdEvent(12, latin("click"))).result->has_value());
}

}  // namespace store_ops_test
