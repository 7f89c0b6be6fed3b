/*
 * Drives the panel API against a scripted gateway and checks the JSON maps and failures its
 * callers receive. A test queues envelopes by path, runs a panel call to its end, then compares
 * the answer and counts the requests that were made. The fixture's quota fields feed the
 * subscription line that user information is joined from. Session recovery is also tested on its
 * own, with coroutines held open by hand so that two reads can expire at the same moment. Request
 * counts add up over a test, so later expectations include the earlier calls and the sign-in.
 */
#include <gtest/gtest.h>

#include "account/panel_api.h"
#include "client/gateway/operations_fixture.h"
#include "l10n/app_localizations.h"

namespace panel_api_test {

using namespace gateway_operations_test;

// The answer for an envelope code of 4003 on a store read. It carries no code, and the gateway's
// own message is not passed on.
const Json EXPIRED{{"success", false}, {"message", "登录信息已过期，请退出后重新登录再试"}};

// The co_return makes this a coroutine, so the exception is kept in the task and appears where the
// task is awaited, not where the function is called.
QCoro::Task<std::optional<QString>> scriptedQuota(std::optional<QString> line, bool fails) {
    if (fails) {
        throw GatewayError(QStringLiteral("subscription unavailable"));
    }
    co_return line;
}

class PanelApiTest : public GatewayOperationsTest {
protected:
    // Read each time the panel asks for the quota, so a test can change them between calls without
    // building a new panel.
    std::optional<QString> quotaLine;
    bool quotaFails = false;
    // Built as the fixture is constructed, before any SetUp runs, so the base class must already
    // have its client by then. It stays below the quota fields, which its callback reads.
    std::unique_ptr<SSPanelApi> panel = makePanel();

    // Called again by a test to imitate a restart: the new panel shares the client and the
    // preferences with the old one.
    std::unique_ptr<SSPanelApi> makePanel() {
        return std::make_unique<SSPanelApi>(SSPanelApi::Services{
            .gateway = *client,
            .preferences = preferences(),
            .texts = app.context().localizations(),
            .subscriptionUserinfo = [this] { return scriptedQuota(quotaLine, quotaFails); },
        });
    }
};

TEST_F(PanelApiTest, StoreCallsAnswerShopMaps) {
    signInAccount();
    // Code 0 wraps the payload in "data"; other codes give a map with "success" false, the code
    // and a message, apart from 4003, which has its own fixed answer.
    gateway.queueAnswer("/plans", envelope(0, Json{{"id", 1}}, "ok"));
    EXPECT_EQ(valueOf(panel->getPlans()), (Json{{"data", {{"id", 1}}}}));
    gateway.queueAnswer("/plans", envelope(500));
    EXPECT_EQ(valueOf(panel->getPlans()), (Json{{"success", false}, {"code", 500}, {"message", "操作失败"}}));
    gateway.queueAnswer("/orders", envelope(4003, Json(), "expired"));
    EXPECT_EQ(valueOf(panel->getOrders()), EXPIRED);
    EXPECT_EQ(callsTo("/orders").size(), 1);
    EXPECT_EQ(callsTo("/guest").size(), 0);  // not a guest: no renewal

    gateway.queueAnswer("/order/create", envelope(0, Json{{"trade_no", "T9"}}));
    EXPECT_EQ(valueOf(panel->createOrder(Json{{"plan_id", 2}})), (Json{{"data", {{"trade_no", "T9"}}}}));
    EXPECT_EQ(onlyBody("/order/create"), (Json{{"plan_id", 2}}));
    gateway.queueAnswer("/coupon/check", envelope(4801, Json(), "unknown coupon"));
    EXPECT_EQ(valueOf(panel->checkCoupon(latin("C1"), 3)),
              (Json{{"success", false}, {"code", 4801}, {"message", "unknown coupon"}}));

    // With payments switched off, plans, payment methods and checkout all give the same 46030
    // answer. The count of zero for "/payments" shows that it is made locally, without asking the
    // gateway.
    client->paymentRegion().updateFromConfig(Json{{"mobile_monetization", {{"payments_enabled", false}}}});
    const Json blocked{{"success", false}, {"code", 46030}, {"message", "Purchases are currently unavailable in your region."}};
    EXPECT_EQ(valueOf(panel->getPlans()), blocked);
    EXPECT_EQ(valueOf(panel->getPaymentMethods()), blocked);
    EXPECT_EQ(valueOf(panel->checkout(latin("T9"), 1)), blocked);
    EXPECT_EQ(callsTo("/payments").size(), 0);

    // The wallet is not held back by the payment block. A transport failure is thrown to the
    // caller rather than turned into a map, unlike an envelope with an error code.
    failTransport("/wallet");
    auto wallet = finish(panel->getWallet());
    EXPECT_TRUE(failureOf<GatewayUnreachable>(wallet));
}

TEST_F(PanelApiTest, AnExpiredGuestIsRenewedOnceAndTheReadRunsAgain) {
    signInAsGuest();
    gateway.queueAnswer("/wallet", envelope(4003));
    gateway.queueAnswer("/wallet", envelope(0, Json{{"balance_cents", 5}}));
    EXPECT_EQ(valueOf(panel->getWallet()), (Json{{"data", {{"balance_cents", 5}}}}));
    // One call from the sign-in and one from the renewal.
    EXPECT_EQ(callsTo("/guest").size(), 2);
    EXPECT_EQ(callsTo("/wallet").size(), 2);
    // The second call is signed as the renewed guest.
    EXPECT_EQ(callsTo("/wallet").last().header("x-uid"), QByteArray::number(client->uid()));
    // The renewal changes the uid, so the repeated read has to be signed again with the new
    // session; sending the first request once more would carry the old uid.
    EXPECT_NE(callsTo("/wallet").first().header("x-uid"), callsTo("/wallet").last().header("x-uid"));

    // A retried read that expires again is not renewed twice.
    gateway.queueAnswer("/orders", envelope(4003, Json(), "first"));
    gateway.queueAnswer("/orders", envelope(4003, Json(), "second"));
    EXPECT_EQ(valueOf(panel->getOrders()), EXPIRED);
    // Only one more than before, although both reads expired: the second expiry is answered as it
    // stands, which keeps a gateway that always says 4003 from causing an endless loop.
    EXPECT_EQ(callsTo("/guest").size(), 3);
    EXPECT_EQ(callsTo("/orders").size(), 2);

    // A refused renewal answers the first envelope.
    gateway.queueAnswer("/plans", envelope(4003));
    gateway.queueAnswer("/guest", envelope(4290, Json(), "slow down"));
    EXPECT_EQ(valueOf(panel->getPlans()), EXPIRED);
    // Without a new session there is nothing to repeat the read with, so it ran once.
    EXPECT_EQ(callsTo("/plans").size(), 1);

    // A renewal that fails at the transport reaches the caller.
    gateway.queueAnswer("/payments", envelope(4003));
    failTransport("/guest");
    auto payments = finish(panel->getPaymentMethods());
    EXPECT_TRUE(failureOf<GatewayUnreachable>(payments));
}

// Counts the call, then waits until the test completes the shared result. The counter is held by
// reference and must outlive the task.
QCoro::Task<GwResult> scriptedRead(int& calls, SharedResult<void> answered, qint64 code) {
    ++calls;
    co_await answered.ready();
    co_return GwResult{code, QString(), Json()};
}

// Stays pending until the test supplies the outcome, which leaves time for a second read to expire
// while the renewal is still running.
QCoro::Task<bool> scriptedRenewal(int& renewals, SharedResult<bool> outcome) {
    ++renewals;
    co_return co_await outcome;
}

TEST(StoreSessionRecovery, ReadsThatExpireTogetherShareOneRenewal) {
    struct Case {
        bool renewed;
        qint64 secondCode;
        qint64 answer;
    };
    // In turn: renewed and the second read succeeds; renewed but the second read expires too;
    // renewal refused, where the second code is never used and the first 4003 is the answer.
    const Case cases[] = {{true, 0, 0}, {true, 4003, 4003}, {false, 0, 4003}};
    for (const Case& c : cases) {
        int renewals = 0;
        SharedResult<bool> renewal;
        StoreSessionRecovery recovery([] { return true; }, [&] { return scriptedRenewal(renewals, renewal); });
        int callsA = 0;
        int callsB = 0;
        SharedResult<void> firstAnswers;
        SharedResult<void> secondAnswers;
        // Makes a read that behaves differently on its second run: the first waits for
        // firstAnswers and expires, the next waits for secondAnswers and gives the code of the
        // case. The counter is captured by pointer, so each read tracks its own runs.
        const auto readOf = [&](int& calls) {
            return [&, calls = &calls] {
                return *calls == 0 ? scriptedRead(*calls, firstAnswers, 4003) : scriptedRead(*calls, secondAnswers, c.secondCode);
            };
        };
        auto a = launchTask(recovery.read(readOf(callsA)));
        auto b = launchTask(recovery.read(readOf(callsB)));
        // Lets both reads expire before the renewal has an outcome, so the second must join the
        // renewal in progress instead of starting another.
        firstAnswers.complete();
        EXPECT_EQ(renewals, 1);
        renewal.complete(c.renewed);
        secondAnswers.complete();
        ASSERT_TRUE(a.finished() && b.finished());
        EXPECT_EQ(a.value().code, c.answer);
        EXPECT_EQ(b.value().code, c.answer);
        // Two runs after a successful renewal, one after a refused one; the waiting read follows
        // the same rule as the read that started the renewal.
        EXPECT_EQ(callsA, c.renewed ? 2 : 1);
        EXPECT_EQ(callsB, callsA);
        EXPECT_EQ(renewals, 1);
    }
    // Outside a guest session an expiry is answered at once.
    int renewals = 0;
    int calls = 0;
    SharedResult<bool> renewal;
    SharedResult<void> answered;
    // Completed in advance so that the read has nothing to wait for. The renewal result is never
    // completed, so a read that tried to renew would still be unfinished at the assertion below.
    answered.complete();
    StoreSessionRecovery signedIn([] { return false; }, [&] { return scriptedRenewal(renewals, renewal); });
    auto read = launchTask(signedIn.read([&] { return scriptedRead(calls, answered, 4003); }));
    ASSERT_TRUE(read.finished());
    EXPECT_EQ(read.value().code, 4003);
    EXPECT_EQ(renewals, 0);
}

TEST_F(PanelApiTest, SignInRemembersTheEmailAndSignOutForgetsEverything) {
    gateway.setUserSecret(ACCOUNT_UID, ACCOUNT_HMAC);
    // A refused sign-in must leave no e-mail behind.
    gateway.queueAnswer("/login", envelope(4001, Json(), "wrong"));
    EXPECT_FALSE(valueOf(panel->login(latin("a@b.c"), latin("pw"))).success);
    EXPECT_FALSE(preferences().containsKey(latin("sspanel_email")));

    gateway.queueAnswer("/login", envelope(0, signInReply()));
    EXPECT_TRUE(valueOf(panel->login(latin("a@b.c"), latin("pw"), true, latin("dev"))).success);
    EXPECT_EQ(preferences().getString(latin("sspanel_email")), latin("a@b.c"));
    EXPECT_EQ(panel->rememberedEmail(), latin("a@b.c"));
    EXPECT_EQ(bodyOf(callsTo("/login").last()).value("target", ""), "dev");
    EXPECT_TRUE(client->hasSession());
    EXPECT_EQ(panel->token(), latin("gw-session"));
    EXPECT_TRUE(panel->isLoggedIn());

    gateway.queueAnswer("/register", envelope(0, signInReply()));
    EXPECT_TRUE(valueOf(panel->registerAccount(latin("r@b.c"), latin("1"), std::nullopt, latin("pw"))).success);
    // The fallback "x" tells a missing key from an empty one: without an invite code the field is
    // still sent, as an empty text.
    EXPECT_EQ(onlyBody("/register").value("invite_code", "x"), "");
    EXPECT_EQ(preferences().getString(latin("sspanel_email")), latin("r@b.c"));

    // Planted by hand, to show that signing out also removes these two keys along with the e-mail
    // and the session.
    for (const char* key : {"sspanel_cookie", "sspanel_sub_token"}) {
        preferences().setString(latin(key), latin("legacy"));
    }
    ASSERT_TRUE(finish(panel->clearToken()).result->has_value());
    for (const char* key : {"sspanel_cookie", "sspanel_email", "sspanel_sub_token"}) {
        EXPECT_FALSE(preferences().containsKey(latin(key))) << key;
    }
    EXPECT_FALSE(client->hasSession());
    EXPECT_EQ(panel->rememberedEmail(), std::nullopt);
    EXPECT_EQ(panel->token(), std::nullopt);

    // A new start reads the remembered e-mail and starts the gateway, whose background
    // endpoint refresh is let to end (and its Cloudflare choice is fresh, so none is measured).
    preferences().setString(latin("sspanel_email"), latin("back@b.c"));
    const Json freshChoice{{"ips", {"127.0.0.1"}}, {"at", app.clock().nowMs()}};
    preferences().setString(latin(EndpointPool::CF_PREF_KEY), QString::fromStdString(freshChoice.dump()));
    gateway.setAnswer("/endpoints", envelope(0, Json{{"endpoints", Json::object()}}));
    auto restarted = makePanel();
    ASSERT_TRUE(finish(restarted->loadToken()).result->has_value());
    EXPECT_EQ(restarted->rememberedEmail(), latin("back@b.c"));
    EXPECT_FALSE(client->installId().isEmpty());
    // loadToken can finish before the refresh does, so the test polls for the time stamp that
    // marks its end.
    EXPECT_TRUE(waitUntil([&] {
        return preferences().getInt(latin(GatewayClient::ENDPOINTS_REFRESHED_AT_KEY)) == app.clock().nowMs();
    }));
}

TEST_F(PanelApiTest, EmailCodesAnswerStatusMaps) {
    // These answers use "status" with "success" or "fail" instead of the store maps. Success has a
    // fixed text, while a failure passes on the gateway's message.
    gateway.queueAnswer("/send-email-code", envelope(0));
    EXPECT_EQ(valueOf(panel->sendEmailVerify(latin("a@b.c"))), (Json{{"status", "success"}, {"message", "验证码已发送"}}));
    gateway.queueAnswer("/send-email-code", envelope(12, Json(), "slow"));
    EXPECT_EQ(valueOf(panel->sendEmailVerify(latin("a@b.c"))), (Json{{"status", "fail"}, {"message", "slow"}}));
}

TEST_F(PanelApiTest, UserInformationJoinsSessionQuotaAndWallet) {
    // Without a session the answer is null data, and no request is made.
    EXPECT_EQ(valueOf(panel->getUserInfo()), (Json{{"data", nullptr}}));
    EXPECT_TRUE(gateway.calls().isEmpty());

    signInAccount();
    // For a repeated key the last readable number wins: upload ends as 5, while "download= x" is
    // no number and leaves -2 in place. Pieces without a known key, such as "junk" and "total2=9",
    // are ignored.
    quotaLine = latin("upload=1; download=-2; total=3; expire=4; upload=5; junk; a=b=c; total2=9; download= x");
    gateway.queueAnswer("/wallet", envelope(0, Json{{"balance_cents", 1205}, {"currency", "USD"}}));
    EXPECT_EQ(valueOf(panel->getUserInfo()).dump(),
              (Json{{"data",
                     {{"email", ACCOUNT_EMAIL},
                      {"plan_id", 1},
                      {"balance", 1205},
                      {"u", 5},
                      {"d", -2},
                      {"transfer_enable", 3},
                      {"expired_at", 4},
                      {"wallet_currency", "USD"}}}})
                  .dump());

    struct Case {
        std::optional<QString> line;
        bool quotaFails;
        SigningGateway::Answer wallet;
        Json data;
    };
    // What is left when neither quota nor wallet gives anything: the balance stays as null, while
    // the quota fields and the currency are left out altogether.
    const Json bare{{"email", ACCOUNT_EMAIL}, {"plan_id", 1}, {"balance", nullptr}};
    // In "expire=7;expire=-1" the later value also removes the earlier end. A balance sent as a
    // text, or wallet data that is not an object, counts as no balance.
    const Case cases[] = {
        {latin("upload=1;download=2;expire=9"), false, envelope(500),
         Json{{"email", ACCOUNT_EMAIL}, {"plan_id", 1}, {"balance", nullptr}, {"u", 1}, {"d", 2}, {"expired_at", 9}}},
        // No end: "expire=0" (or below) leaves the end absent, as no "expire" does.
        {latin("upload=1;expire=0"), false, envelope(500), Json{{"email", ACCOUNT_EMAIL}, {"plan_id", 1}, {"balance", nullptr}, {"u", 1}}},
        {latin("expire=7;expire=-1"), false, envelope(500), bare},
        {latin("total=3"), true, envelope(0, Json{{"balance_cents", "12"}}), bare},
        {std::nullopt, false, envelope(0, Json::array()), bare},
    };
    for (const Case& c : cases) {
        quotaLine = c.line;
        quotaFails = c.quotaFails;
        gateway.queueAnswer("/wallet", c.wallet);
        Json expected{{"data", c.data}};
        // Only a quota fetch that throws sets the flag, which sits beside "data" and not inside
        // it; a missing line is not a failure.
        if (c.quotaFails) {
            expected["quota_failed"] = true;
        }
        EXPECT_EQ(valueOf(panel->getUserInfo()), expected) << c.wallet.body.toStdString();
    }
    // The quota fields still hold the last case, no line and no failure. Here an unreachable
    // wallet only costs the balance, whereas getWallet lets the same failure through.
    failTransport("/wallet");
    EXPECT_EQ(valueOf(panel->getUserInfo()), (Json{{"data", bare}}));
}

TEST_F(PanelApiTest, AGuestWithoutAnEmailIsRenewedOncePerProcess) {
    quotaFails = true;
    signInAsGuest();
    gateway.setUserSecret(501, ACCOUNT_HMAC);
    gateway.queueAnswer("/guest", envelope(0, signInReply(501, "guest-501@vemra.test")));
    EXPECT_EQ(valueOf(panel->getUserInfo())["data"]["email"], "guest-501@vemra.test");
    EXPECT_EQ(callsTo("/guest").size(), 2);

    signInAsGuest();  // a new guest without an e-mail
    // The same panel has already spent its one renewal for a missing e-mail, so this guest's
    // e-mail stays null. The third "/guest" call is the sign-in just above.
    EXPECT_EQ(valueOf(panel->getUserInfo())["data"]["email"], Json());
    EXPECT_EQ(callsTo("/guest").size(), 3);
}

}  // namespace panel_api_test
