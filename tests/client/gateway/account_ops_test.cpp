/*
 * Runs the account, usage and engagement calls of the gateway client against a scripted gateway
 * and checks both sides: what went out, and what the caller got back. The usual step is to queue
 * an answer for a path, run the call to its end and read the recorded request; where nothing is
 * queued, the gateway's own default answer applies. Around the calls the tests watch state shared
 * through the fixture: preferences, log lines and the events told to listeners.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include "account/remembered_login.h"
#include "operations_fixture.h"

// GoogleTest looks for PrintTo in the namespace of the printed type, so this stands outside the
// test namespace. Without it a failed comparison may show only raw bytes.
inline void PrintTo(const AccountDeletionResult& r, std::ostream* os) {
    *os << "{status " << r.status.value_or(QStringLiteral("none")).toStdString() << ", failure "
        << (r.failure ? std::string(enumName(*r.failure)) : std::string("none")) << ", \"" << r.message.toStdString() << "\", purgeAt "
        << (r.purgeAt ? std::to_string(*r.purgeAt) : "none") << "}";
}

namespace account_ops_test {

using namespace gateway_operations_test;

class AccountOpsTest : public GatewayOperationsTest {};

TEST_F(AccountOpsTest, SignInAndRegistrationSendTheirFieldsAndAnswerSignInMaps) {
    machine().host = latin("desk-9");
    const Json common{{"platform", "windows"}, {"device_name", "desk-9"}, {"vip_transfer_confirm", 1}};
    struct Case {
        bool forceReplace;
        QString target;
        Json extra;
    };
    // The first row passes a target without forceReplace, and the target is not sent. The second
    // sets the flag with no target, so only force_replace is added.
    const Case cases[] = {
        {false, latin("other"), Json::object()},
        {true, QString(), Json{{"force_replace", true}}},
        {true, latin("dev-2"), Json{{"force_replace", true}, {"target", "dev-2"}}},
    };
    gateway.setUserSecret(ACCOUNT_UID, ACCOUNT_HMAC);
    for (const Case& c : cases) {
        gateway.queueAnswer("/login", envelope(0, signInReply()));
        const GwAuthResult result = valueOf(client->accountApi().login(latin("a@b.c"), latin("pw"), c.forceReplace, c.target));
        EXPECT_EQ(result, (GwAuthResult{.success = true, .message = latin("登录成功"), .uid = ACCOUNT_UID, .fresh = false}));
        Json expected{{"email", "a@b.c"}, {"passwd", "pw"}};
        expected.update(common);
        expected.update(c.extra);
        const auto calls = callsTo("/login");
        EXPECT_EQ(bodyOf(calls.last()), expected);
        // The second and third logins come after a successful one and still go out with uid 0: a
        // login does not use the uid of an earlier sign-in.
        EXPECT_EQ(calls.last().header("x-uid"), "0");
    }
    gateway.queueAnswer("/login", envelope(4001, Json{{"left", 2}}));
    EXPECT_EQ(valueOf(client->accountApi().login(latin("a@b.c"), latin("bad"))),
              (GwAuthResult{.code = 4001, .message = latin("登录失败"), .data = Json{{"left", 2}}}));

    gateway.queueAnswer("/register", envelope(0, signInReply()));
    const GwAuthResult registered = valueOf(client->accountApi().registerAccount(latin("n@b.c"), latin("123"), latin("inv"), latin("pw")));
    EXPECT_EQ(registered.message, latin("注册成功"));
    Json expected{{"email", "n@b.c"}, {"passwd", "pw"}, {"email_code", "123"}, {"invite_code", "inv"}};
    expected.update(common);
    // Comparing dumped texts pins the order of the fields too: email, passwd, email_code,
    // invite_code, then the common ones.
    EXPECT_EQ(onlyBody("/register").dump(), expected.dump());
    gateway.queueAnswer("/register", envelope(4100));
    EXPECT_EQ(valueOf(client->accountApi().registerAccount(latin("n@b.c"), latin("1"), QString(), latin("pw"))).message,
              latin("注册失败"));
}

TEST_F(AccountOpsTest, WithoutASessionNothingIsSent) {
    // Most calls here answer a missing session with a plain value of their own, such as a map,
    // false, an empty list or nullopt, instead of raising an error.
    EXPECT_EQ(valueOf(client->accountApi().guestBind(latin("a@b.c"), latin("1"), latin("pw"))),
              (Json{{"success", false}, {"message", "login required"}}));
    EXPECT_EQ(valueOf(client->accountApi().transferGuestVip(latin("t"))), GuestVipTransferReply{GuestVipTransferNeedsRelogin{}});
    EXPECT_EQ(valueOf(client->accountApi().deleteAccount()), AccountDeletionResult::failed(AccountDeletionFailure::notLoggedIn));
    EXPECT_EQ(valueOf(client->usageApi().listDevices()), QList<Json>());
    EXPECT_EQ(valueOf(client->usageApi().revokeDevice(latin("i1"))), false);
    EXPECT_EQ(valueOf(client->usageApi().usage()), std::nullopt);
    EXPECT_EQ(valueOf(client->usageApi().trafficResetStatus()), std::nullopt);
    EXPECT_EQ(valueOf(client->usageApi().trafficResetRequest()), std::nullopt);
    EXPECT_EQ(valueOf(client->usageApi().membershipWithRecovery()), std::nullopt);
    EXPECT_EQ(valueOf(client->engagementApi().dailyCheckinStatus()), std::nullopt);
    EXPECT_EQ(valueOf(client->engagementApi().dailyCheckin()), std::nullopt);
    EXPECT_TRUE(finish(client->engagementApi().checkinAdEvent(5, latin("click"))).result->has_value());
    // This one does not refuse quietly: it ends with a GatewayError, so a caller has to be ready
    // to catch it.
    auto entitlements = finish(client->usageApi().fetchEntitlements());
    const auto refused = failureOf<GatewayError>(entitlements);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), latin("missing signing key"));

    // With a session, the local checks of the arguments still hold.
    signInAccount();
    EXPECT_EQ(valueOf(client->usageApi().revokeDevice(QString())), false);
    // Each pair breaks one rule: view is not an accepted kind, and the ids 0 and -1 are not
    // positive.
    for (const auto& [id, kind] : {std::pair(5, "view"), std::pair(0, "impression"), std::pair(-1, "click")}) {
        EXPECT_TRUE(finish(client->engagementApi().checkinAdEvent(id, latin(kind))).result->has_value());
    }
    EXPECT_EQ(gateway.calls().size(), 1);  // the sign-in
}

TEST_F(AccountOpsTest, DeletionFailuresAreSortedAndNeverRaised) {
    signInAccount();
    struct Case {
        qint64 code;
        const char* message;
        AccountDeletionResult result;
    };
    // How the codes are sorted: 3, 429, 500, 503 and -2 count as temporary, 4010 as
    // guestNotAllowed, 4200 and 4003 as refused. The gateway's message reaches the result only in
    // the 4003 row, trimmed; texts such as busy or guest are dropped.
    const Case cases[] = {
        {3, "busy", AccountDeletionResult::failed(AccountDeletionFailure::temporary)},
        {429, "slow down", AccountDeletionResult::failed(AccountDeletionFailure::temporary)},
        {500, "", AccountDeletionResult::failed(AccountDeletionFailure::temporary)},
        {503, "later", AccountDeletionResult::failed(AccountDeletionFailure::temporary)},
        {4200, "", AccountDeletionResult::failed(AccountDeletionFailure::refused)},
        {-2, "", AccountDeletionResult::failed(AccountDeletionFailure::temporary)},
        {4010, "guest", AccountDeletionResult::failed(AccountDeletionFailure::guestNotAllowed)},
        {4003, " not allowed ", AccountDeletionResult::failed(AccountDeletionFailure::refused, latin("not allowed"))},
    };
    for (const Case& c : cases) {
        gateway.queueAnswer("/account/delete", envelope(c.code, Json(), c.message));
        EXPECT_EQ(valueOf(client->accountApi().deleteAccount()), c.result) << c.code << gwLines.join(u'\n').toStdString();
        EXPECT_EQ(linesContaining(QStringLiteral("account delete failed code=%1").arg(c.code)), 1);
    }
    EXPECT_EQ(bodyOf(callsTo("/account/delete").first()), (Json{{"confirm", "delete"}}));

    // A request that gets no answer is sorted as network, not temporary, and the log names the
    // type of the failure.
    failTransport("/account/delete");
    EXPECT_EQ(valueOf(client->accountApi().deleteAccount()), AccountDeletionResult::failed(AccountDeletionFailure::network));
    EXPECT_EQ(linesContaining(latin("account delete transport failed type=GatewayUnreachable")), 1)
        << gwLines.join(u'\n').toStdString();
}

TEST_F(AccountOpsTest, ADeletionIsJoinedAndForgetsTheRememberedLogin) {
    GatewayNeighbours neighbours = recordingNeighbours();
    // The hook notes the call and then does the real work, so the test can check both the argument
    // and the emptied preferences. The event is written first because the address is moved away in
    // the next step.
    neighbours.forgetRememberedLogin = [this](QString email) {
        events << latin("forget ") + email;
        return forgetRememberedLogin(preferences(), secureStore(), std::move(email));
    };
    // The neighbours are handed over at construction, so the client is built anew; addresses and
    // sign-in then have to be set up for the new one.
    client = std::make_unique<GatewayClient>(services(), std::move(neighbours));
    useAddresses({latin("127.0.0.1")});
    signInAccount();
    preferences().setBool(latin("login_remember"), true);
    preferences().setString(latin("login_email"), QStringLiteral(" USER@vemra.test "));
    preferences().setString(latin("login_password"), latin("pw"));

    // One answer is queued for two calls. The second starts before the first is waited for and
    // joins it, so one request leaves and both get the same result. The purge time arrives as text
    // and is turned into a number.
    gateway.queueAnswer("/account/delete", envelope(0, Json{{"status", ""}, {"purge_at", "1700000000"}}));
    auto first = launchTask(client->accountApi().deleteAccount());
    auto second = launchTask(client->accountApi().deleteAccount());
    ASSERT_TRUE(waitUntil([&] { return first.finished() && second.finished(); }, 20s));
    const AccountDeletionResult deleted{.status = latin("pending"), .purgeAt = 1'700'000'000};
    EXPECT_EQ(first.value(), deleted);
    EXPECT_EQ(second.value(), deleted);
    EXPECT_EQ(callsTo("/account/delete").size(), 1);
    EXPECT_TRUE(events.contains(latin("forget user@vemra.test")));
    EXPECT_FALSE(preferences().containsKey(latin("login_email")));
    EXPECT_FALSE(preferences().containsKey(latin("login_remember")));
    EXPECT_TRUE(client->hasSession());  // the screens sign out afterwards

    // The slot is free again; other shapes of a success.
    struct Case {
        Json data;
        AccountDeletionResult result;
    };
    // A purge_at is taken as a number or as numeric text; a word like soon leaves it unset without
    // spoiling the success. A null or absent status, or data that is no object, gives pending.
    const Case cases[] = {
        {Json{{"status", "scheduled"}}, {.status = latin("scheduled")}},
        {Json{{"status", nullptr}, {"purge_at", 1700000001}}, {.status = latin("pending"), .purgeAt = 1'700'000'001}},
        {Json{{"purge_at", "soon"}}, {.status = latin("pending")}},
        {Json::array(), {.status = latin("pending")}},
    };
    for (const Case& c : cases) {
        gateway.queueAnswer("/account/delete", envelope(0, c.data));
        EXPECT_EQ(valueOf(client->accountApi().deleteAccount()), c.result) << c.data.dump();
    }
}

TEST_F(AccountOpsTest, PasswordRecoveryAndEmailCodeCallsAnswerTheirMaps) {
    gateway.queueAnswer("/password/forgot", envelope(0, Json{{"ttl", 60}}, "sent"));
    EXPECT_EQ(valueOf(client->accountApi().requestPasswordCode(latin(" a@b.c "))),
              (Json{{"success", true}, {"code", 0}, {"message", "sent"}, {"data", {{"ttl", 60}}}}));
    EXPECT_EQ(onlyBody("/password/forgot"), (Json{{"email", "a@b.c"}}));
    gateway.queueAnswer("/password/reset", envelope(4200, Json(), "bad code"));
    // The address and the code are trimmed, but the password is sent as typed, since blanks may be
    // part of it.
    EXPECT_EQ(valueOf(client->accountApi().resetPassword(latin(" a@b.c"), latin(" 99 "), latin(" pw "))),
              (Json{{"success", false}, {"code", 4200}, {"message", "bad code"}, {"data", nullptr}}));
    EXPECT_EQ(onlyBody("/password/reset"), (Json{{"email", "a@b.c"}, {"email_code", "99"}, {"passwd", " pw "}}));

    // The first argument picks the path: send-code goes to /account/recovery-code and drops the
    // code 12, restore goes to /account/restore with the code trimmed. The map has no message key
    // when the envelope brought no message.
    EXPECT_EQ(valueOf(client->accountApi().recoverAccount(latin("send-code"), latin(" a@b.c "), latin("12"))),
              (Json{{"success", true}, {"code", 0}, {"data", nullptr}}));
    EXPECT_EQ(onlyBody("/account/recovery-code"), (Json{{"email", "a@b.c"}}));
    gateway.queueAnswer("/account/restore", envelope(7, Json{{"x", 1}}));
    EXPECT_EQ(valueOf(client->accountApi().recoverAccount(latin("restore"), latin("a@b.c"), latin(" 12 "))),
              (Json{{"success", false}, {"code", 7}, {"data", {{"x", 1}}}}));
    EXPECT_EQ(onlyBody("/account/restore"), (Json{{"email", "a@b.c"}, {"email_code", "12"}}));

    struct Case {
        SigningGateway::Answer reply;
        Json map;
    };
    // In a success only a real boolean false makes sent false; the text false or a missing field
    // counts as sent. A success map leaves the code out, a failure map includes it, and a missing
    // message is replaced by a fixed text.
    const Case cases[] = {
        {envelope(0, Json{{"sent", false}}), Json{{"success", true}, {"sent", false}, {"message", "验证码已发送"}}},
        {envelope(0, Json{{"sent", "false"}}, "ok"), Json{{"success", true}, {"sent", true}, {"message", "ok"}}},
        {envelope(0), Json{{"success", true}, {"sent", true}, {"message", "验证码已发送"}}},
        {envelope(7), Json{{"success", false}, {"sent", false}, {"code", 7}, {"message", "验证码发送失败"}}},
        {envelope(9, Json(), "too often"), Json{{"success", false}, {"sent", false}, {"code", 9}, {"message", "too often"}}},
    };
    for (const Case& c : cases) {
        gateway.queueAnswer("/send-email-code", c.reply);
        EXPECT_EQ(valueOf(client->accountApi().sendEmailVerify(latin("a@b.c"))), c.map) << c.reply.body.toStdString();
    }
    EXPECT_EQ(bodyOf(callsTo("/send-email-code").first()), (Json{{"email", "a@b.c"}}));
    for (const auto& call : gateway.calls()) {
        EXPECT_EQ(call.header("x-uid"), "0") << call.path.toStdString();
    }
}

TEST_F(AccountOpsTest, AGuestBindKeepsTheSessionAndTellsNoListener) {
    const GwAuthResult guest = signInAsGuest();
    // Drops what the guest sign-in reported, so that the empty list expected at the end speaks for
    // the bind alone.
    events.clear();
    gateway.queueAnswer("/guest/bind", envelope(4100));
    EXPECT_EQ(valueOf(client->accountApi().guestBind(latin("g@b.c"), latin("1"), latin("pw"))),
              (Json{{"success", false}, {"code", 4100}, {"message", "bind failed"}}));
    EXPECT_TRUE(client->isGuestSession());

    // Taken before the bind, to show afterwards that it stays the same: the guest keeps uid and
    // secret, while the email and the guest flag change.
    const GwKey secret = client->hmacSecret();
    EXPECT_EQ(valueOf(client->accountApi().guestBind(latin("g@b.c"), latin("1"), latin("pw"))),
              (Json{{"success", true}, {"message", "ok"}, {"uid", *guest.uid}}));
    EXPECT_EQ(bodyOf(callsTo("/guest/bind").last()), (Json{{"email", "g@b.c"}, {"passwd", "pw"}, {"email_code", "1"}}));
    EXPECT_EQ(callsTo("/guest/bind").last().header("x-uid"), QByteArray::number(*guest.uid));
    EXPECT_EQ(client->email(), latin("g@b.c"));
    EXPECT_EQ(preferences().getString(latin("gw_email")), latin("g@b.c"));
    EXPECT_EQ(preferences().getBool(latin("gw_is_guest")), false);
    EXPECT_EQ(client->hmacSecret(), secret);
    EXPECT_TRUE(events.isEmpty()) << events.join(u',').toStdString();
}

TEST_F(AccountOpsTest, AGuestBindWhoseEmailIsNotStoredStillEndsTheGuestFlag) {
    signInAsGuest();
    // A folder where the preferences file was: every write of it fails from now on.
    const QString file = preferences().filePath();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/blocker")));
    // Proves the setup: if this write went through, the checks below would say nothing about a
    // failed store.
    ASSERT_FALSE(preferences().setString(latin("probe"), latin("x")));

    // The gateway has accepted the bind, so a failed local write does not turn it into a failure;
    // the guest flag still ends and one log line remains.
    EXPECT_EQ(valueOf(client->accountApi().guestBind(latin("g@b.c"), latin("1"), latin("pw")))["success"], true);
    EXPECT_FALSE(client->isGuestSession());
    EXPECT_EQ(linesContaining(latin("guest bind: the bound account was not stored")), 1);
}

TEST_F(AccountOpsTest, AGuestVipTransferIsClassifiedAndASuccessTellsTheAccount) {
    signInAccount();
    struct Case {
        SigningGateway::Answer reply;
        GuestVipTransferReply result;
        bool told;
    };
    // The last column says whether listeners hear of a changed account. Code 0 without data is a
    // success that lacks its details, so they are told as well; 4305 is answered as disabled and
    // tells no one. In the first row a null until becomes nullopt beside plan 3.
    const Case cases[] = {
        {envelope(0, Json{{"plan_id", 3}, {"until", nullptr}}),
         GuestVipTransferReply{GuestVipTransferSucceeded{GuestVipTransferred{3, std::nullopt}}}, true},
        {envelope(0), GuestVipTransferReply{GuestVipTransferUnconfirmedSuccess{}}, true},
        {envelope(4305), GuestVipTransferReply{GuestVipTransferDisabled{}}, false},
    };
    for (const Case& c : cases) {
        events.clear();
        gateway.queueAnswer("/guest/vip/transfer", c.reply);
        EXPECT_EQ(valueOf(client->accountApi().transferGuestVip(latin("tok"))), c.result) << c.reply.body.toStdString();
        const QStringList told{"account changed"};
        EXPECT_EQ(events, c.told ? told : QStringList()) << c.reply.body.toStdString();
    }
    EXPECT_EQ(bodyOf(callsTo("/guest/vip/transfer").first()), (Json{{"transfer_token", "tok"}}));

    failTransport("/guest/vip/transfer");
    // With no answer the outcome is unknown, so the caller gets a result of its own for trying
    // again.
    EXPECT_EQ(valueOf(client->accountApi().transferGuestVip(latin("tok"))), GuestVipTransferReply{GuestVipTransferRetryable{}});
    EXPECT_EQ(linesContaining(latin("guest vip transfer failed type=GatewayUnreachable")), 1);
}

}  // namespace account_ops_test
