/*
 * Sends calls to a local back end that signs its replies, and checks the request sent, the reading
 * of the reply and the effects of certain reply codes. A call needs a signing key before it sends
 * anything; it then goes through the endpoint's addresses, and a reply that is faulty or badly
 * signed moves it on to the next one. Replies also change what the client holds, such as its clock
 * offset, the network epoch for region decisions and its access pass, so some tests read those
 * values before the call and compare them after it.
 */
#include <gtest/gtest.h>

#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <atomic>

#include "gateway_client_fixture.h"
#include "support/pool_gate.h"

namespace gateway_call_test {

using namespace gateway_client_test;
using Fault = SigningGateway::Fault;

class GatewayCallTest : public GatewayClientTest {};

TEST_F(GatewayCallTest, AnUnauthenticatedCallSendsTheHeadersInOrderSignedWithTheApplicationKey) {
    // Moves the clock off its starting value, so a time stamp kept from when the client was built
    // would not match "x-ts".
    app.clock().advance(std::chrono::milliseconds(7));
    const qint64 sentAt = app.clock().nowMs();
    const GwResult result = call("/config", false, Json::object(), std::nullopt);
    EXPECT_EQ(result, (GwResult{0, latin("ok"), Json()}));

    const auto calls = callsTo("/config");
    ASSERT_EQ(calls.size(), 1);
    const SigningGateway::Call& sent = calls.first();
    EXPECT_TRUE(sent.signatureValid);
    EXPECT_EQ(sent.body, "{}");
    QList<QByteArray> names;
    for (const auto& header : sent.headers) {
        names << header.first.toLower();
    }
    // The check starts right after "Host" and covers the eleven headers that follow, which leaves
    // out what the HTTP library may add before or after them. Names were put in lower case because
    // HTTP does not distinguish it.
    const qsizetype host = names.indexOf("host");
    ASSERT_GE(host, 0);
    EXPECT_EQ(names.mid(host + 1, 11),
              (QList<QByteArray>{"content-type", "x-app-id", "x-app-ver", "x-app-build", "x-plat", "x-proto", "x-ts",
                                 "x-nonce", "x-uid", "x-sign", "x-install-id"}));
    // Before a sign-in the uid is sent as "0" and the install id as an empty value. The list of
    // names above already proved that the empty header is really sent.
    const std::pair<const char*, QByteArray> values[] = {
        {"content-type", "application/json"}, {"x-app-id", "vemravpn-v2b"}, {"x-app-ver", "2001"},
        {"x-app-build", "2082"},              {"x-plat", "windows"},       {"x-proto", "1"},
        {"x-ts", QByteArray::number(sentAt)}, {"x-uid", "0"},              {"x-install-id", ""},
    };
    for (const auto& [name, value] : values) {
        EXPECT_EQ(sent.header(name), value) << name;
    }
    // The nonce differs from call to call, so its form is checked instead of its value: 32
    // hexadecimal digits in lower case.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")))
                    .match(QString::fromLatin1(sent.header("x-nonce")))
                    .hasMatch());
}

TEST_F(GatewayCallTest, AnAuthenticatedCallUsesTheUsersSecretAndUid) {
    const GwAuthResult guest = signInAsGuest();
    // The secret and the uid belong to this sign-in; without it an authenticated call stops at the
    // missing key, as the next test shows.
    ASSERT_TRUE(guest.uid);
    call("/heartbeat", true);
    const auto calls = callsTo("/heartbeat");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls.first().signatureValid);
    EXPECT_EQ(calls.first().header("x-uid"), QByteArray::number(*guest.uid));
    EXPECT_EQ(calls.first().header("x-install-id"), client->installId().toLatin1());
}

TEST_F(GatewayCallTest, WithoutAKeyNothingIsSent) {
    Deployment placeholder = deployment;
    placeholder.appSigningKey.clear();
    auto keyless = makeClient(&placeholder);
    // Gives this client a working address, so that the failure can only come from the missing key
    // and not from having nowhere to send.
    useAddresses({latin("127.0.0.1")}, keyless.get());
    struct Case {
        GatewayClient* client;
        bool authenticated;
    };
    // Two different keys are missing: the first client has no application key for its
    // unauthenticated call, and the second has that key but no signed-in user whose secret an
    // authenticated call needs.
    for (const Case& c : {Case{keyless.get(), false}, Case{client.get(), true}}) {
        auto run = finish(c.client->call(latin("/config"), c.authenticated, Json::object(), latin("control")));
        const auto failure = failureOf<GatewayError>(run);
        ASSERT_TRUE(failure) << c.authenticated;
        EXPECT_EQ(failure->message(), "missing signing key");
        EXPECT_EQ(failure->gwLayer(), GwLayer::none);
        EXPECT_EQ(failure->gwErrCode(), "gateway_error");
    }
    // The key is looked up before anything is sent, so the back end must not have seen a request
    // at all.
    EXPECT_TRUE(gateway.calls().isEmpty());
}

TEST_F(GatewayCallTest, AFaultyReplyFailsItsPairOnly) {
    useAddresses({latin("127.0.0.1"), latin("127.0.0.2")});
    struct Case {
        SigningGateway::Answer reply;
        QString failure;
    };
    const auto faulty = [](Fault fault) { return SigningGateway::Answer{.fault = fault}; };
    const QString badSignature = QStringLiteral("[verify/bad_signature]: GatewayError: bad response signature from 127.0.*.*");
    // A reply without a signature, without the server time or with its signature in upper case is
    // treated just like one signed with the wrong key. Numbers such as 1e400 do not fit a double
    // and make the reply unreadable instead of turning into infinity.
    const Case cases[] = {
        {faulty(Fault::html), QStringLiteral("[verify/decoy_response]: GatewayError: decoy response (rejected) from 127.0.*.*")},
        {faulty(Fault::noSign), badSignature},
        {faulty(Fault::noServerTs), badSignature},
        {faulty(Fault::upperCaseSign), badSignature},
        {faulty(Fault::wrongKey), badSignature},
        {body("[1,2]"), QStringLiteral("[http/bad_envelope]: GatewayError: bad envelope")},
        {body("no json"), QStringLiteral("[http/bad_format]")},
        // Copying a value this deep would overflow the stack.
        {SigningGateway::Answer{R"({"code":0,"data":)" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}"},
         QStringLiteral("[http/bad_format]")},
        {body(R"({"code":0,"data":{"used":1e400}})"), QStringLiteral("[http/bad_format]")},
        {body(R"({"code":-1e400})"), QStringLiteral("[http/bad_format]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure.toStdString());
        gwLines.clear();
        // The fault is tied to the first address, so the second can still give a good reply and
        // the call as a whole succeeds.
        answer("/config", c.reply, latin("127.0.0.1"));
        EXPECT_EQ(call().code, 0);  // from the second address
        EXPECT_EQ(linesContaining(QStringLiteral("control failed → vps#1 127.0.*.*:%1 ").arg(backend.port())), 1);
        // Finding this case's failure each time also shows that the first address is tried again
        // on every call: an earlier fault does not take it out of use.
        EXPECT_EQ(linesContaining(c.failure), 1) << gwLines.join(u'\n').toStdString();
    }
}

TEST_F(GatewayCallTest, TheEnvelopeIsReadByItsRules) {
    struct Case {
        const char* body;
        GwResult result;
    };
    // A missing code becomes -1 and a missing text stays empty. Fractions are cut towards zero,
    // 7.9 to 7 and -3.9 to -3, and a number given as "msg" is turned into text.
    const Case cases[] = {
        {R"({"msg":"x","data":[1]})", {-1, latin("x"), Json::array({1})}},
        {R"({"code":7.9,"msg":"m"})", {7, latin("m"), Json()}},
        {R"({"code":-3.9,"msg":5})", {-3, latin("5"), Json()}},
        {R"({"code":0})", {0, QString(), Json()}},
    };
    for (const Case& c : cases) {
        answer("/config", body(c.body));
        EXPECT_EQ(call(), c.result) << c.body;
    }
    // A code given as text is not converted, even when it reads "0". No other address is left to
    // try, so the fault ends the call as GatewayUnreachable and keeps its own error code.
    answer("/config", body(R"({"code":"0","msg":"m"})"));
    auto run = finish(client->call(latin("/config"), false, Json::object(), latin("control")));
    const auto failure = failureOf<GatewayUnreachable>(run);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->gwErrCode(), "bad_format");
}

TEST_F(GatewayCallTest, OnlyAddressLiteralsAreDialled) {
    // Both would reach this back end through the system resolver or a lenient address parser.
    const char* names[] = {"localhost", "127.0.0.1 "};
    QStringList ips;
    QList<test_backend::DohResponder::Answer> answers;
    // Offers both texts twice, in the endpoint's list of addresses and as DNS answers, since
    // either source could bring in something that is no address.
    for (const char* name : names) {
        ips.push_back(latin(name));
        answers.append({.type = 1, .data = latin(name)});
    }
    backend.doh().setAnswers(latin(GATEWAY_NAME), answers);
    const Json endpoint =
        app.backendEndpoint({.ips = ips, .host = latin(GATEWAY_NAME), .doh = backend.url("/resolve").toString()});
    client->pool().updateFrom(Json{{"control", {endpoint}}}, latin("v2"));

    auto run = finish(client->call(latin("/config"), false, Json::object(), latin("control")));
    EXPECT_TRUE(failureOf<GatewayUnreachable>(run));
    EXPECT_TRUE(callsTo("/config").isEmpty());
    // The lookup did take place, so its answers were received and then dropped, not skipped
    // unread.
    EXPECT_EQ(backend.doh().queries().size(), 1);
    // Two sources with two texts each must give four lines. The texts are masked in the log, and
    // the trailing blank of the second does not show.
    for (const char* origin : {"endpoint ips", "DoH answer"}) {
        EXPECT_EQ(linesContaining(latin(origin) + QStringLiteral(": dropped l***, not an IP address")), 1) << origin;
        EXPECT_EQ(linesContaining(latin(origin) + QStringLiteral(": dropped 127.***, not an IP address")), 1) << origin;
    }
}

TEST_F(GatewayCallTest, ALargeReplyIsReadWhileTheEventLoopKeepsAnsweringA16msTimer) {
    // Every worker of the pool waits at the gate, so the reply's reading waits with them: the
    // loop must still answer its timer meanwhile, and the call ends once the gate opens.
    PoolGate gate;
    ASSERT_TRUE(gate.allWaiting());
    // Past the size read on a worker, and small enough to cross loopback quickly on a loaded machine.
    const QByteArray blob(4 * AntiblockTransport::LARGE_REPLY_BYTES, 'a');
    answer("/config", SigningGateway::Answer{QByteArray(R"({"code":0,"msg":"ok","data":{"blob":")") + blob + R"("}})"});
    auto run = launchTask(client->call(latin("/config"), false, Json::object(), latin("control"), 1));
    // Once the connection is closed the reply has left the back end, so what remains to be done is
    // the reading that waits at the gate.
    ASSERT_TRUE(backend.waitFor(
        [](const auto& records) {
            return !records.empty() && records.back().closedBy != test_backend::ClosedBy::open;
        },
        std::chrono::seconds(60)));
    QTimer frame;
    int ticks = 0;
    QObject::connect(&frame, &QTimer::timeout, [&] { ++ticks; });
    frame.start(16);
    const bool answered = waitUntil([&] { return ticks >= 5 || run.finished(); }, std::chrono::seconds(30));
    // Both halves matter: the timer must have fired five times, and the call must still be
    // pending. A call that ended with the gate shut did its reading somewhere other than on a pool
    // worker.
    EXPECT_TRUE(answered && !run.finished()) << "the reply was read on the event loop";
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(run.result->has_value()) << (*run.error ? gwFailureText(*run.error).toStdString() : "");
    EXPECT_EQ((*run.result)->data["blob"].get_ref<const std::string&>().size(), std::size_t(blob.size()));
}

TEST_F(GatewayCallTest, AVerifiedReplyMovesTheClockOffsetUnlessItsTimeIsNoInteger) {
    const qint64 now = app.clock().nowMs();
    // The test clock stands still during the call, so the offset is exactly the server's time
    // minus the local one: 1234 ms.
    answer("/config", SigningGateway::Answer{.serverTs = QByteArray::number(now + 1234)});
    call();
    EXPECT_EQ(client->clockOffsetMs(), 1234);
    // The signature is valid and the reply is accepted, but "soon" is no number, so the offset of
    // the earlier reply stays as it was.
    answer("/config", SigningGateway::Answer{.serverTs = QByteArray("soon")});
    EXPECT_EQ(call().code, 0);
    EXPECT_EQ(client->clockOffsetMs(), 1234);
}

TEST_F(GatewayCallTest, ClockSkewIsSyncedAndRetriedOnceOnTheSamePair) {
    useAddresses({latin("127.0.0.1"), latin("127.0.0.2")});
    const qint64 ahead = 600'000;
    // The server's clock runs 600000 ms ahead, more than the back end accepts, so the first
    // exchange is refused and the client learns the difference from that refusal.
    gateway.setServerTime(app.clock().nowMs() + ahead, 300'000);
    EXPECT_EQ(call().code, 0);
    EXPECT_EQ(linesContaining(latin("clock skew rejected by gateway; local offset synced to 600000ms, retrying once")), 1);
    auto calls = callsTo("/config");
    ASSERT_EQ(calls.size(), 2);
    // The retry goes to the same address although a second one is known: a wrong clock is no fault
    // of the address.
    EXPECT_EQ(calls[0].address, calls[1].address);
    // The local clock has not moved between the two exchanges, so the whole difference in "x-ts"
    // is the offset just learnt.
    EXPECT_EQ(calls[1].header("x-ts").toLongLong() - calls[0].header("x-ts").toLongLong(), ahead);

    // A second 4006 reaches the caller; no third exchange.
    client = makeClient();
    useAddresses({latin("127.0.0.1"), latin("127.0.0.2")});
    answer("/config", body(R"({"code":4006,"msg":"skew"})"));
    EXPECT_EQ(call().code, 4006);
    // The total counts both clients: two exchanges from the first and two from the new one. This
    // reply says 4006 whatever time is sent, so the count would go on rising if the retry were not
    // limited to one.
    EXPECT_EQ(callsTo("/config").size(), 4);
}

TEST_F(GatewayCallTest, DeviceRevokedCallsTheCallbackOnAuthenticatedCallsOnly) {
    signInAsGuest();
    int revoked = 0;
    QObject::connect(&client->events(), &GatewayEvents::deviceRevoked, [&] {
        ++revoked;
        // The slot throws on purpose. The call must still return its 4002, so an exception from
        // the shell may not reach the caller.
        throw std::runtime_error("the shell's trouble");
    });
    answer("/heartbeat", body(R"({"code":4002,"msg":"revoked"})"));
    EXPECT_EQ(call("/heartbeat", true).code, 4002);
    EXPECT_EQ(revoked, 1);
    // The same reply to an unauthenticated call still returns 4002 but does not raise the event,
    // so the count stays at 1.
    EXPECT_EQ(call("/heartbeat", false).code, 4002);
    EXPECT_EQ(revoked, 1);
}

TEST_F(GatewayCallTest, ARegionRefusalIsStoredForTheNewEpochAndHandedToTheShell) {
    QList<RegionAccessDecision> told;
    QObject::connect(&client->events(), &GatewayEvents::regionUnavailable, [&](const RegionAccessDecision& d) {
        told << d;
        throw std::runtime_error("the shell's trouble");
    });
    answer("/config", body(R"({"code":45101,"msg":"region"})"));
    // Epoch and generation are taken before the call because the refusal changes both. The events
    // are cleared so that the final comparison sees just what this call sets off.
    const QString epoch = client->regionSignals().networkEpoch();
    const qint64 generation = client->regionGeneration();
    events.clear();
    // The caller gets the refusal itself, although the slot above throws while it is being told.
    EXPECT_EQ(call(), (GwResult{45101, latin("region"), Json()}));

    RegionAccessDecision expected;
    expected.verdict = latin("deny");
    expected.source = latin("signed_business_response");
    expected.riskLevel = latin("low");
    expected.evidence = {latin("signed_region_unavailable")};
    expected.checkedAtMs = app.clock().nowMs();
    expected.recheckAfterS = 300;
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first(), expected);
    EXPECT_NE(client->regionSignals().networkEpoch(), epoch);
    EXPECT_EQ(client->regionGeneration(), generation + 1);
    // The decision is found under the epoch that is current after the change. Stored before the
    // rotation, it would sit under an epoch that no one looks up any more.
    EXPECT_EQ(runTask(client->regionAccess().load(client->regionSignals().networkEpoch())), expected);
    // The scheduler has to learn of the new network before its runtime is refreshed, so the order
    // of the two events is part of the check.
    EXPECT_EQ(events, (QStringList{"rotate scheduler network", "refresh scheduler runtime"}));
}

TEST_F(GatewayCallTest, ARefusedPassIsClearedFromTheVault) {
    auto redeemed = finish(client->redeemRegionAccess(latin("ACCESS-CODE-1")));
    ASSERT_TRUE(redeemed.result->has_value());
    ASSERT_TRUE(client->passVault().current());
    const QString pass = client->passVault().current()->accessPass;

    answer("/config", body(R"({"code":45101,"msg":"region"})"));
    // From here on this variable hides the helper function of the same name, so the reply has to
    // be set up before it.
    Json body{{"probe", 1}};
    EXPECT_EQ(call("/config", false, body).code, 45101);
    // The pass is added to what is sent, not to the caller's own object, which could otherwise
    // carry an old pass into a later call.
    EXPECT_EQ(body, (Json{{"probe", 1}}));
    EXPECT_EQ(Json::parse(callsTo("/config").first().body.toStdString()),
              (Json{{"probe", 1}, {"access_pass", pass.toStdString()}}));
    // The back end refused the region although the pass was sent along, so the pass is dropped and
    // the next call does not repeat it.
    EXPECT_FALSE(client->passVault().current());
}

TEST_F(GatewayCallTest, ARegionRefusalAfterTheSessionOrNetworkChangedIsStale) {
    bool told = false;
    QObject::connect(&client->events(), &GatewayEvents::regionUnavailable, [&](const RegionAccessDecision&) { told = true; });
    answer("/config", body(R"({"code":45101,"msg":"region"})"));
    const GwResult signIn{0, QString(), Json{{"uid", 77}, {"aes_key", "AAAA"}, {"hmac_secret", "AAAA"}}};
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"logout", [&] { finish(client->logout()); }},
        {"sign-in", [&] { finish(client->persistAuthSuccess(signIn, latin("f"), latin("s"))); }},
        {"new network", [&] { client->rotateRegionNetworkEpoch(); }},
    };
    int connections = 0;
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Holding the handshake leaves the call under way while the session or network changes.
        // The refusal therefore arrives afterwards and belongs to a state that is gone.
        holdNextConnection();
        auto run = launchTask(client->call(latin("/config"), false, Json::object(), latin("control")));
        // The number of held connections grows over the three cases, so each one waits for the
        // next count.
        ASSERT_TRUE(waitHeld(++connections));
        change();
        backend.releaseHandshakes();
        ASSERT_TRUE(waitUntil([&] { return run.finished(); }, std::chrono::seconds(20)));
        // The 45101 is replaced by a neutral failure, so the caller does not take the refusal of
        // an earlier session or network for a present one.
        EXPECT_EQ(*run.result, (GwResult{-1, latin("stale region response"), Json()}));
    }
    EXPECT_FALSE(told);
    // A stale refusal leaves no trace: the shell was not told, and no decision was stored that
    // could block the new session or network.
    EXPECT_FALSE(preferences().containsKey(latin(RegionAccessStore::KEY)));
}

}  // namespace gateway_call_test
