/*
 * Drives redeemRegionAccess of a real client against the test back end: the code is checked
 * locally, sent to /access/redeem, and the pass in the reply goes into the vault, from where later
 * requests take it. Refusals show in two ways: a result with a code, for a bad length, a
 * redemption under way or the back end's own refusal, and a GatewayError for an unusable reply or
 * a changed identity. Two tests hold the connection so that another call falls between the start
 * and the reply.
 */
#include <gtest/gtest.h>

#include "gateway_client_fixture.h"

namespace region_redeem_test {

using namespace gateway_client_test;

// Four CJK characters: 12 UTF-8 bytes, the shortest code that is sent.
const QString CJK_CODE = QStringLiteral("通行码字");

class RegionRedeemTest : public GatewayClientTest {
protected:
    // Returns the ended task, not its value, so a test can look at either the result or the error.
    RunningTask<GwResult> redeem(const QString& code) { return finish(client->redeemRegionAccess(code)); }
    std::optional<QString> storedPass() {
        return runTask(secureStore().read(latin(RegionPass::STORE_KEY)))->value;
    }
};

TEST_F(RegionRedeemTest, ACodeOutsideTwelveTo128BytesIsRefusedUnsent) {
    // The third code has 17 characters but only 11 once the three spaces on either side are cut,
    // so trimming comes before counting.
    for (const QString& code : {QString(11, u'a'), QString(129, u'a'), QStringLiteral("   abcdefghijk   ")}) {
        EXPECT_EQ(*redeem(code).result, (GwResult{422, latin("invalid_access_code"), Json()})) << code.size();
    }
    EXPECT_TRUE(gateway.calls().isEmpty());
    // A refused code leaves the client without an installation id too, so the check runs before
    // one is made.
    EXPECT_TRUE(client->installId().isEmpty());
}

TEST_F(RegionRedeemTest, ARedeemedPassIsStoredAndPutInForce) {
    // Noted before redeeming, to show below that a new pass changes the epoch.
    const QString epoch = client->regionSignals().networkEpoch();
    events.clear();
    // Four characters pass a minimum of twelve because bytes are counted, 4 * 3 = 12. The spaces
    // and the line feed around them do not reach the back end.
    const auto run = redeem(QStringLiteral("  ") + CJK_CODE + QStringLiteral("\n"));
    ASSERT_TRUE(run.result->has_value()) << (*run.error ? gwFailureText(*run.error).toStdString() : "");
    const auto calls = callsTo("/access/redeem");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(Json::parse(calls.first().body.toStdString()), (Json{{"access_code", CJK_CODE.toStdString()}}));
    EXPECT_EQ(calls.first().header("x-uid"), "0");

    ASSERT_TRUE(client->passVault().current());
    const RegionPass pass = *client->passVault().current();
    // The caller learns when the pass ends but does not get the pass itself, which is read from
    // the vault here.
    EXPECT_EQ(**run.result, (GwResult{0, latin("ok"), Json{{"expires_at", pass.expiresAt}}}));
    EXPECT_EQ(pass.installId, client->installId());
    EXPECT_EQ(pass.uid, 0);
    const auto stored = storedPass();
    ASSERT_TRUE(stored);
    const Json storedJson = Json::parse(stored->toStdString());
    EXPECT_EQ(storedJson, (Json{{"access_pass", pass.accessPass.toStdString()},
                                {"expires_at", pass.expiresAt},
                                {"install_id", pass.installId.toStdString()},
                                {"uid", 0},
                                {"scope", "gateway"}}));
    EXPECT_EQ(preferences().getBool(latin(RegionPass::ENABLED_KEY)), true);
    EXPECT_NE(client->regionSignals().networkEpoch(), epoch);

    // Issued without sign-in, it goes with the account signed in later, never into the caller's map.
    signInAsGuest();
    Json body = Json::object();
    call("/heartbeat", true, body);
    EXPECT_EQ(body, Json::object());
    EXPECT_EQ(Json::parse(callsTo("/heartbeat").first().body.toStdString()),
              (Json{{"access_pass", pass.accessPass.toStdString()}}));
}

TEST_F(RegionRedeemTest, ASecondRedemptionMeanwhileIsTurnedAway) {
    // Has to come before the launch, or the first redemption could end before the second one
    // starts.
    holdNextConnection();
    auto first = launchTask(client->redeemRegionAccess(latin("ACCESS-CODE-1")));
    ASSERT_TRUE(waitHeld(1));
    // Answered while the first is still held, so it does not wait in a queue; the count of one
    // request below shows it was not sent.
    EXPECT_EQ(*redeem(latin("ACCESS-CODE-2")).result, (GwResult{429, latin("redemption_in_progress"), Json()}));
    backend.releaseHandshakes();
    ASSERT_TRUE(waitUntil([&] { return first.finished(); }, std::chrono::seconds(20)));
    EXPECT_EQ((*first.result)->code, 0);
    EXPECT_EQ(callsTo("/access/redeem").size(), 1);
    // The mark is gone once it ended.
    EXPECT_EQ((*redeem(latin("ACCESS-CODE-3")).result)->code, 0);
}

TEST_F(RegionRedeemTest, AReplyWithoutAValidPassIsRefused) {
    const qint64 later = app.clock().nowMs() / 1000 + 3600;
    const std::string hex(64, 'a');
    // The last row has scope "all", which is accepted for a well-formed pass, so the line feed
    // alone makes it fail. The second row's end is one second past.
    const Json cases[] = {
        {{"access_pass", hex}, {"expires_at", later}, {"scope", "device"}},
        {{"access_pass", hex}, {"expires_at", app.clock().nowMs() / 1000 - 1}, {"scope", "gateway"}},
        {{"access_pass", std::string(64, 'A')}, {"expires_at", later}, {"scope", "gateway"}},
        {{"access_pass", hex + "\n"}, {"expires_at", later}, {"scope", "all"}},
    };
    for (const Json& data : cases) {
        answer("/access/redeem", SigningGateway::Answer{QByteArray::fromStdString(
                                     Json{{"code", 0}, {"msg", "ok"}, {"data", data}}.dump())});
        const auto run = redeem(latin("ACCESS-CODE-1"));
        // A reply of code 0 without a usable pass fails the task instead of giving a result, so a
        // caller cannot take the 0 for success.
        const auto failure = failureOf<GatewayError>(run);
        ASSERT_TRUE(failure) << data.dump();
        EXPECT_EQ(failure->message(), "invalid region access response");
        EXPECT_FALSE(client->passVault().current());
    }
    // A code other than 0 comes back as an ordinary result with the back end's message; the
    // missing pass is no error then.
    answer("/access/redeem", body(R"({"code":4031,"msg":"expired code","data":null})"));
    EXPECT_EQ(*redeem(latin("ACCESS-CODE-1")).result, (GwResult{4031, latin("expired code"), Json()}));
    EXPECT_FALSE(storedPass());
}

TEST_F(RegionRedeemTest, ASignOutWhileWaitingLeavesNoPass) {
    ASSERT_TRUE(runTask(client->init()));
    signInAsGuest();
    // Init and sign-in may have filled the journal already, so the held connection is counted from
    // here rather than as number 1.
    const int before = int(backend.journal().size());
    holdNextConnection();
    auto run = launchTask(client->redeemRegionAccess(latin("ACCESS-CODE-1")));
    ASSERT_TRUE(waitHeld(before + 1));
    // The request has not reached the gateway yet, so the sign-out falls between the start of the
    // redemption and its reply.
    EXPECT_EQ(callsTo("/access/redeem").size(), 0);
    // Must end before the handshake is released; otherwise the redemption could finish under the
    // old identity and store its pass.
    finish(client->logout());
    backend.releaseHandshakes();
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, std::chrono::seconds(20)));
    const auto failure = failureOf<GatewayError>(run);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), "region access identity changed");
    EXPECT_FALSE(client->passVault().current());
    EXPECT_FALSE(storedPass());
}

}  // namespace region_redeem_test
