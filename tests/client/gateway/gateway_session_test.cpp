/*
 * Drives a gateway client through sign-in, restart and logout, and checks what it returns, holds
 * in memory, stores and announces. Sign-in replies are either passed straight to
 * persistAuthSuccess or served by the fixture's endpoints. The tests then compare the client with
 * the preferences, the secure store, the event list and the log. Clients made by makeClient stand
 * for a restart, since they must rebuild their state from those stores through init. Tests that
 * compare the event list clear it just before the step under test, because order and count matter
 * there.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>

#include "gateway_client_fixture.h"

namespace gateway_session_test {

using namespace gateway_client_test;

const QByteArray SESSION_AES = QByteArray(32, '\x11');
const QByteArray SESSION_HMAC = QByteArray(32, '\x22');

// Entries in extra replace the defaults of the same name, so a test can spoil one field and keep
// the rest valid: signInData(9, {{"hmac_secret", 12}}) still has uid 9 and a good AES key, but a
// number where the secret belongs.
Json signInData(qint64 uid, Json extra = Json::object()) {
    Json data{{"uid", uid},
              {"aes_key", SESSION_AES.toBase64().toStdString()},
              {"hmac_secret", SESSION_HMAC.toBase64().toStdString()},
              {"email", "a@b.c"}};
    for (const auto& [key, value] : extra.items()) {
        data[key] = value;
    }
    return data;
}

class GatewaySessionTest : public GatewayClientTest {
protected:
    GwAuthResult persist(GwResult envelope, bool isGuest = false) {
        auto run = finish(client->persistAuthSuccess(std::move(envelope), latin("登录失败"), latin("登录成功"), isGuest));
        // A thrown failure is recorded here and a default result returned, so the caller goes on
        // to its own checks. Tests that expect an exception call persistAuthSuccess directly
        // instead.
        EXPECT_TRUE(run.result->has_value());
        return run.result->value_or(GwAuthResult{});
    }
    // The optional is empty when the store has no such entry, which is how the logout test sees
    // that a key is gone.
    std::optional<QString> secret(const char* key) { return runTask(secureStore().read(latin(key)))->value; }
    std::optional<QString> preference(const char* key) { return preferences().getString(latin(key)); }
};

TEST_F(GatewaySessionTest, ASignInReplyBecomesTheSessionOrLeavesItAlone) {
    // "fresh" is the string "true", not a boolean, and the expected result below therefore has
    // fresh = false.
    const GwAuthResult first = persist(GwResult{0, latin("ok"), signInData(5, {{"fresh", "true"}})});
    EXPECT_EQ(first, (GwAuthResult{.success = true, .message = latin("登录成功"), .uid = 5, .fresh = false}));
    ASSERT_TRUE(client->hasSession());
    const GwKey secretObject = client->hmacSecret();

    const GwAuthResult malformed{.message = latin("登录失败: 响应异常")};
    struct Case {
        GwResult reply;
        GwAuthResult result;
    };
    // A non-zero code is passed on with its data, and the fallback text fills in only when the
    // reply has no message of its own. Code 0 with unusable data gives the malformed result: an
    // array instead of an object, uid 0, undecodable base64 or a secret that is not a string.
    const Case cases[] = {
        {{4001, QString(), Json{{"x", 1}}},
         GwAuthResult{.code = 4001, .message = latin("登录失败"), .data = Json{{"x", 1}}}},
        {{4001, latin("wrong password"), Json()}, GwAuthResult{.code = 4001, .message = latin("wrong password")}},
        {{0, QString(), Json::array({1})}, malformed},
        {{0, QString(), signInData(0)}, malformed},
        {{0, QString(), signInData(9, {{"aes_key", "not*base64"}})}, malformed},
        {{0, QString(), signInData(9, {{"hmac_secret", 12}})}, malformed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(persist(c.reply), c.result) << c.reply.data.dump();
    }
    // A uid of another kind, null among them, is a type error and not a missing uid.
    for (const Json& uid : {Json("5"), Json(nullptr)}) {
        auto typeError = finish(client->persistAuthSuccess(GwResult{0, QString(), signInData(9, {{"uid", uid}})},
                                                            latin("登录失败"), latin("登录成功")));
        EXPECT_TRUE(failureOf<RecordError>(typeError)) << uid.dump();
    }
    // The rejected replies carried other uids, such as 9, so uid 5 with the secret captured
    // earlier shows that none of them replaced the session, even in part.
    EXPECT_EQ(client->uid(), 5);
    EXPECT_EQ(client->hmacSecret(), secretObject);
}

TEST_F(GatewaySessionTest, TheSessionIsStoredKeysOnlyInTheSecureStore) {
    events.clear();
    persist(GwResult{0, QString(), signInData(5)}, true);
    EXPECT_EQ(preferences().getInt(latin("gw_uid")), 5);
    EXPECT_EQ(preference("gw_email"), latin("a@b.c"));
    EXPECT_EQ(preferences().getBool(latin("gw_is_guest")), true);
    EXPECT_TRUE(client->isGuestSession());
    EXPECT_EQ(secret("gw_aes_key"), QString::fromLatin1(SESSION_AES.toBase64()));
    EXPECT_EQ(secret("gw_hmac_secret"), QString::fromLatin1(SESSION_HMAC.toBase64()));
    EXPECT_FALSE(preferences().containsKey(latin("gw_aes_key")));
    EXPECT_FALSE(preferences().containsKey(latin("gw_hmac_secret")));
    // Sessions of the previous account end before listeners hear of the new one.
    EXPECT_EQ(events, (QStringList{"end AWG sessions", "account changed"}));

    // A restart reads it back.
    auto restarted = makeClient();
    ASSERT_TRUE(runTask(restarted->init()));
    EXPECT_EQ(restarted->uid(), 5);
    EXPECT_EQ(*restarted->aesKey(), SESSION_AES);
    EXPECT_EQ(*restarted->hmacSecret(), SESSION_HMAC);
    EXPECT_EQ(restarted->email(), latin("a@b.c"));
}

// Starts from a half-moved state: the AES key is still in the preferences while the HMAC secret is
// already in the secure store. init must combine both into one session, write the AES key to the
// secure store and remove the old copy.
TEST_F(GatewaySessionTest, InitMovesKeysAnEarlierVersionLeftInThePreferences) {
    preferences().setInt(latin("gw_uid"), 8);
    preferences().setString(latin("gw_aes_key"), QString::fromLatin1(SESSION_AES.toBase64()));
    runTask(secureStore().write(latin("gw_hmac_secret"), QString::fromLatin1(SESSION_HMAC.toBase64())));
    ASSERT_TRUE(runTask(client->init()));
    EXPECT_TRUE(client->hasSession());
    EXPECT_EQ(*client->aesKey(), SESSION_AES);
    EXPECT_FALSE(preferences().containsKey(latin("gw_aes_key")));
    EXPECT_EQ(secret("gw_aes_key"), QString::fromLatin1(SESSION_AES.toBase64()));
}

TEST_F(GatewaySessionTest, AnUnstoredSessionIsClearedAndReported) {
    // With protection failing, the keys can't be stored. The sign-in must then report -1001 and
    // leave no session in memory, instead of one that would vanish at the next restart.
    protection().failProtect = true;
    events.clear();
    const qint64 generation = client->regionGeneration();
    const GwAuthResult result = persist(GwResult{0, QString(), signInData(5)});
    EXPECT_EQ(result, (GwAuthResult{.code = -1001, .message = latin("登录失败: 本地存储不可用")}));
    EXPECT_FALSE(client->hasSession());
    EXPECT_EQ(client->uid(), 0);
    EXPECT_EQ(events.count(latin("account changed")), 1);
    // The session is empty before and after, so only the counter shows that state changed in
    // between: it moves by exactly two, while the account change is announced once.
    EXPECT_EQ(client->regionGeneration(), generation + 2);
    EXPECT_EQ(linesContaining(latin("auth persist failed (local store unusable): ")), 1);
}

TEST_F(GatewaySessionTest, SignInEndpointsReachThePoolAndOnlyAnAccountSignInReadsGuestVip) {
    const Json endpoint = app.backendEndpoint({.id = 9, .ips = {latin("127.0.0.2")}, .host = latin(GATEWAY_NAME)});
    const Json transferred{{"plan_id", 3}, {"until", nullptr}};
    const GwAuthResult result = persist(GwResult{
        0, QString(),
        signInData(5, {{"sub_endpoints", {{"endpoints", {{"control", {endpoint}}}}, {"list_version", "v9"}}},
                       {"guest_vip_transferred", transferred}})});
    EXPECT_EQ(client->pool().listVersion(), latin("v9"));
    ASSERT_EQ(client->pool().forType(latin("control")).size(), 1);
    EXPECT_EQ(client->pool().forType(latin("control")).first().id, 9);
    ASSERT_TRUE(result.guestVip);
    EXPECT_EQ(result.guestVip->transferred, GuestVipTransferred::tryParse(transferred));

    machine().host = latin("desk-7");
    // The guest reply carries the same guest_vip_transferred object as the account reply above.
    // The expected result leaves guestVip unset, so the comparison fails if a guest sign-in starts
    // to read it.
    answer("/guest", body(R"({"code":0,"msg":"ok","data":{"uid":12,"aes_key":"AAAA","hmac_secret":"AAAA",)"
                          R"("guest_vip_transferred":{"plan_id":3,"until":null}}})"));
    useAddresses({latin("127.0.0.1"), latin("127.0.0.2")});
    const GwAuthResult guest = signInAsGuest();
    EXPECT_EQ(guest, (GwAuthResult{.success = true, .message = latin("访客已进入"), .uid = 12, .fresh = false}));
    const auto calls = callsTo("/guest");
    // Two addresses are available, yet the request must go out once, not once per address.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().body, R"({"platform":"windows","device_name":"desk-7"})");
}

TEST_F(GatewaySessionTest, TheAccountCheckEndsWithTheSessionObject) {
    persist(GwResult{0, QString(), signInData(5)});
    // The returned check is bound to the session current at the time of capture. Work started
    // under one session can ask it later whether that session still holds.
    const auto sameAccount = client->captureSubscriptionRefreshSession();
    EXPECT_TRUE(sameAccount());
    persist(GwResult{0, QString(), signInData(5)});  // same uid, equal bytes, another object
    EXPECT_FALSE(sameAccount());
    const auto again = client->captureSubscriptionRefreshSession();
    EXPECT_TRUE(again());
    finish(client->logout());
    EXPECT_FALSE(again());
    // With no session to capture, the check is false from the start.
    EXPECT_FALSE(client->captureSubscriptionRefreshSession()());
}

TEST_F(GatewaySessionTest, LogoutEndsTheSessionInOrderAndKeepsTheInstallation) {
    ASSERT_TRUE(runTask(client->init()));
    const QString installId = client->installId();
    signInAsGuest();
    GatewayEvents& told = client->events();
    QObject::connect(&told, &GatewayEvents::accountChanged, [this] { events << latin("first listener"); });
    QObject::connect(&told, &GatewayEvents::accountChanged, [this] { events << latin("last listener"); });
    // A slot's trouble is not the logout's.
    QObject::connect(&told, &GatewayEvents::accountChanged, [] { throw std::runtime_error("a slot's trouble"); });
    // These values are taken after sign-in, which may move them too, so the differences below
    // belong to logout alone.
    const qint64 session = client->sessionGeneration();
    const qint64 vault = client->passVault().generation();
    const QString epoch = client->regionSignals().networkEpoch();
    events.clear();

    ASSERT_TRUE(finish(client->logout()).result->has_value());
    // The whole list is compared, so order counts: AWG sessions end first, the scheduler is
    // rebound to 0 between two runtime refreshes, and listeners are told last. The throwing slot
    // was connected after both recording ones and must not turn the logout into a failure.
    EXPECT_EQ(events, (QStringList{"end AWG sessions", "rotate scheduler network", "refresh scheduler runtime",
                                   "bind scheduler 0",
                                   "refresh scheduler runtime", "account changed",
                                   "first listener", "last listener"}));
    EXPECT_EQ(client->sessionGeneration(), session + 1);
    EXPECT_EQ(client->passVault().generation(), vault + 1);
    EXPECT_NE(client->regionSignals().networkEpoch(), epoch);
    EXPECT_FALSE(client->hasSession());
    EXPECT_EQ(client->email(), QString());
    for (const char* key : {"gw_uid", "gw_is_guest", "gw_email"}) {
        EXPECT_FALSE(preferences().containsKey(latin(key))) << key;
    }
    EXPECT_EQ(secret("gw_aes_key"), std::nullopt);
    EXPECT_EQ(secret("gw_hmac_secret"), std::nullopt);
    EXPECT_EQ(preference("gw_install_id"), installId);

    // A new sign-in after logout must still send the installation id from before it, so the id
    // belongs to the installation and not to the account.
    signInAsGuest();
    call("/heartbeat", true);
    EXPECT_EQ(callsTo("/heartbeat").first().header("x-install-id"), installId.toLatin1());
}

TEST_F(GatewaySessionTest, TheInstallationIdComesFromTheMachineOrChanceAndIsKept) {
    // An empty id marks the case with no machine guid: the value can't be predicted, so only its
    // form is checked, 32 lower-case hex digits.
    struct Case {
        std::optional<QString> guid;
        std::optional<QString> id;
    };
    const Case cases[] = {
        {latin("0123456789abcdef0123456789abcdef"), latin("cbc2f493411cf995e43171232a2e5879")},
        {latin("6F9619FF-8B86-D011-B42D-00C04FC964FF"), latin("369fd725e9f4f17e03d61f76dfae5f09")},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Without this, the id stored by the previous case would be reused and the new guid never
        // tried.
        preferences().remove(latin("gw_install_id"));
        machine().guid = c.guid;
        auto fresh = makeClient();
        EXPECT_EQ(fresh->installId(), QString());
        ASSERT_TRUE(runTask(fresh->init()));
        if (c.id) {
            EXPECT_EQ(fresh->installId(), *c.id);
        } else {
            EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")))
                            .match(fresh->installId())
                            .hasMatch());
        }
        EXPECT_EQ(preference("gw_install_id"), fresh->installId());
        // The count is taken after the first init, so an unchanged value after the restart proves
        // that the id came from the preferences without asking the machine again.
        const int queries = machine().guidQueries;
        auto restarted = makeClient();
        ASSERT_TRUE(runTask(restarted->init()));
        EXPECT_EQ(restarted->installId(), fresh->installId());
        EXPECT_EQ(machine().guidQueries, queries);
    }
}

TEST_F(GatewaySessionTest, TheDeviceNameIsTheHostUnlessItSaysNothing) {
    // The upper-case LOCALHOST shows that case is ignored. An empty name and a missing one are
    // separate inputs that both fall back to the platform name.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {latin("desk-7"), latin("desk-7")},
        {latin("LOCALHOST"), latin("windows")},
        {QString(), latin("windows")},
        {std::nullopt, latin("windows")},
    };
    for (const auto& [host, name] : cases) {
        machine().host = host;
        EXPECT_EQ(client->deviceName(), name);
    }
}

TEST_F(GatewaySessionTest, TheCloudflareChoiceIsMeasuredOnlyWhileStale) {
    // The record is stamped with the test clock's current time, so it counts as fresh and no
    // measurement may start.
    const Json fresh{{"ips", {"127.0.0.1"}}, {"at", app.clock().nowMs()}};
    preferences().setString(latin(EndpointPool::CF_PREF_KEY), QString::fromStdString(fresh.dump()));
    ASSERT_TRUE(runTask(initGatewayIfEnabled(*client)));
    EXPECT_FALSE(client->pool().cfPrefStale());
    EXPECT_EQ(linesContaining(latin("CF pick:")), 0);

    preferences().remove(latin(EndpointPool::CF_PREF_KEY));
    auto stale = makeClient();
    ASSERT_TRUE(runTask(initGatewayIfEnabled(*stale)));
    EXPECT_EQ(linesContaining(latin("CF pick:")), 1);
    // The measurement ends (every sampled address refuses) with a choice on record.
    EXPECT_TRUE(waitUntil(
        [&] {
            // Each poll moves the application's clock on by a second, so waits measured on that
            // clock run out without the test sitting through them.
            app.clock().advance(std::chrono::seconds(1));
            return !stale->pool().cfPrefStale();
        },
        std::chrono::seconds(30)));
    // Its background refresh may still be waiting: that ends before the client goes.
    endBackgroundWork();
}

// Runs a session from init to logout, including a config call and a code redemption, before
// searching, so that each of these steps has had its chance to leave the key behind.
TEST_F(GatewaySessionTest, TheApplicationKeyIsNeverWrittenDown) {
    ASSERT_TRUE(runTask(client->init()));
    signInAsGuest();
    call("/config");
    runTask(client->redeemRegionAccess(latin("ACCESS-CODE-1")));
    finish(client->logout());
    const QByteArray hex = app.appKey().toHex();
    const QByteArray base64 = app.appKey().toBase64();
    QFile prefs(preferences().filePath());
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    const QByteArray stored = prefs.readAll();
    // The secure store is searched as its loaded map, since a search of the file's protected bytes
    // could miss a key that is stored inside.
    const auto secrets = SecureStore::load(secureStore().filePath(), protection(), app.context().print());
    ASSERT_TRUE(secrets.map);
    const QByteArray logged = (gwLines + app.logLines()).join(u'\n').toUtf8();
    for (const QByteArray& text : {stored, QByteArray::fromStdString(secrets.map->dump()), logged}) {
        EXPECT_FALSE(text.contains(hex));
        EXPECT_FALSE(text.contains(base64));
    }
}

}  // namespace gateway_session_test
