/*
 * Exercises GatewayClient::fetchSubscription from the request body to the opened text, with its
 * cache, retries, receipts and funnel steps. Most tests sign in as a guest, which also stores the
 * key used for sealing, queue answers for /subscribe, start a fetch and compare its value or error
 * with the log lines and call counts. Time passes by moving the app's clock. Subscription traffic
 * has an address of its own, so a test can cut it off while sign-in and control keep working. One
 * test skips the client and opens sealed parts directly.
 */
#include <gtest/gtest.h>

#include "gateway/gateway_crypto.h"
#include "gateway/gw_facility_failure.h"
#include "healing_fixture.h"
#include "support/subscription_seal.h"
#include "telemetry/subscription_funnel.h"

namespace subscription_fetch_test {

using namespace healing_test;
using namespace std::chrono_literals;
using Outcome = SubscriptionFunnelSession::Outcome;
using Step = SubscriptionFunnelSession::Step;

// The name holds characters outside ASCII, so a match with the expected text also shows that UTF-8
// survives sealing and opening.
constexpr auto SUB_YAML = "proxies:\n  - name: \"東京 01\"\n    type: ss\n";
// The "sub" endpoint answers on the second address, so a call's address shows its type.
constexpr auto SUB_ADDRESS = "127.0.0.2";

class SubscriptionFetchTest : public HealingTest {
protected:
    SubscriptionFetchTest() { useTypes(latin(SUB_ADDRESS)); }

    // "auth" and "control" on 127.0.0.1, "sub" on `subAddress`.
    void useTypes(const QString& subAddress, GatewayClient* target = nullptr) {
        const Json main = endpoint(GATEWAY_NAME, "127.0.0.1");
        // Starts as a copy of the main endpoint and changes just the IP; the host name stays the
        // same for all three types.
        Json sub = endpoint(GATEWAY_NAME, "127.0.0.1");
        sub["ips"] = Json::array({subAddress.toStdString()});
        (target ? *target : *client).pool().updateFrom(Json{{"auth", {main}}, {"control", {main}}, {"sub", {sub}}}, latin("v1"));
    }
    void signIn() {
        signInAsGuest();
        // Each sign-in brings in another user, so the key must be taken again. An answer sealed
        // before a second sign-in would carry the earlier key.
        key = gateway.users().last().aesKey;
    }
    static SigningGateway::Answer envelope(qint64 code, const char* message, Json data = nullptr) {
        return SigningGateway::Answer{
            QByteArray::fromStdString(Json{{"code", code}, {"msg", message}, {"data", std::move(data)}}.dump())};
    }
    // Seals with the key at the time of the call, so sign in first. By default the data has
    // revision 1, the plain AAD and no compression.
    Json sealedData(qint64 revision = 1, const QByteArray& yaml = SUB_YAML) const {
        return subscription_seal::replyData(key, yaml, latin(subscription_seal::PLAIN_AAD), std::nullopt, revision);
    }
    // Answers are used in the order queued, one for each request, so a retry takes the next one.
    void queue(QList<SigningGateway::Answer> answers) {
        for (SigningGateway::Answer& answer : answers) {
            gateway.queueAnswer("/subscribe", std::move(answer));
        }
    }
    void queueSealed(qint64 revision = 1) { queue({envelope(0, "ok", sealedData(revision))}); }

    // Returns with the fetch possibly still running, for tests that step in while it waits; fetch
    // below runs it to the end.
    RunningTask<GatewaySubscription> start(bool force = false, qint64 minimumRevision = 0) {
        return launchTask(client->fetchSubscription(force, minimumRevision, funnel));
    }
    RunningTask<GatewaySubscription> fetch(bool force = false, qint64 minimumRevision = 0) {
        return finish(client->fetchSubscription(force, minimumRevision, funnel));
    }
    qsizetype subscribes() const { return callsTo("/subscribe").size(); }
    // Self-heal held back: the last automatic attempt was just now.
    void holdHeal() { healing().policy().lastAttemptMs = app.clock().nowMs(); }
    // The placeholder makes a comparison with an expected message fail readably when the run has
    // succeeded.
    static QString messageOf(const RunningTask<GatewaySubscription>& run) {
        return *run.error ? gwFailureText(*run.error) : QStringLiteral("(no error)");
    }
    // Empty for a failure of another type too, so comparing with a code also checks the type of
    // the exception.
    static std::optional<int> regionCodeOf(const RunningTask<GatewaySubscription>& run) {
        const auto failure = failureOf<GatewayRegionSubscriptionUnavailable>(run);
        return failure ? std::optional<int>(failure->code()) : std::nullopt;
    }
    std::vector<Json> subscribeBodies() const {
        std::vector<Json> bodies;
        for (const auto& call : callsTo("/subscribe")) {
            bodies.push_back(Json::parse(call.body.toStdString()));
        }
        return bodies;
    }

    QByteArray key;
    // One session serves all fetches of a test, so its steps pile up. Tests look at the last ones
    // or count from an earlier size.
    std::shared_ptr<SubscriptionFunnelSession> funnel = std::make_shared<SubscriptionFunnelSession>();
    // fromFallback keeps its default here; tests that expect an old copy must set it themselves.
    const GatewaySubscription expected{latin("upload=1; download=2; total=3; expire=4"), QString::fromUtf8(SUB_YAML)};
};

// The fetch fails before any request leaves, so no answer is queued.
TEST_F(SubscriptionFetchTest, WithoutASessionNothingIsSent) {
    const auto run = fetch();
    EXPECT_EQ(messageOf(run), latin("GatewayError: not logged in"));
    EXPECT_EQ(subscribes(), 0);
}

TEST_F(SubscriptionFetchTest, TheRequestCarriesTheContextAndTheCacheServesTwentySeconds) {
    signIn();
    // The fields observed by the scheduler must appear at the top level of the request body, as
    // network_scope does below.
    scheduler.observationFields = Json{{"network_scope", {{"token", "tok-1"}}}};
    connectivity().report({Connectivity::wifi});
    queueSealed();
    auto first = fetch();
    ASSERT_TRUE(first.result->has_value()) << messageOf(first).toStdString();
    EXPECT_EQ(first.value(), expected);
    ASSERT_EQ(subscribes(), 1);
    const auto call = callsTo("/subscribe").first();
    EXPECT_EQ(call.address, latin(SUB_ADDRESS));
    EXPECT_EQ(call.header("x-uid"), QByteArray::number(client->uid()));
    // The whole body is compared, so a new, missing or renamed field fails here and not only a
    // changed value.
    EXPECT_EQ(subscribeBodies().front(),
              (Json{{"minimum_subscription_revision", 0},
                    {"capabilities",
                     {"subscription-refresh-v1", "identity-v2", "network-observation-v1", "region-node-pass-v1",
                      "node-tier-v1", "subscription-gzip-v1"}},
                    {"scheduler_context", scheduler.context().toStdString()},
                    {"network_type", "wifi"},
                    {"network_scope", {{"token", "tok-1"}}}}));
    // One fetch leaves two steps, sub_fetch and sub_decrypt. The cached one below adds two more,
    // with the second marked as skipped.
    EXPECT_EQ(funnel->steps().size(), 2);

    // 10 s later: from the cache, nothing sent.
    app.clock().advance(10s);
    auto cached = fetch();
    EXPECT_EQ(cached.value(), expected);
    EXPECT_EQ(subscribes(), 1);
    ASSERT_EQ(funnel->steps().size(), 4);
    EXPECT_EQ(funnel->steps()[2], (Step{.step = latin("sub_fetch"), .elapsedMs = 0, .detail = {{"src", "ttl_cache"}}}));
    EXPECT_EQ(funnel->steps()[3], (Step{.step = latin("sub_decrypt"), .outcome = Outcome::skip, .errCode = latin("cached")}));

    // Forced, with a minimum revision, or at 20 s: sent.
    struct Case {
        const char* name;
        Micros advance;
        bool force;
        qint64 minimumRevision;
    };
    // The first case is sent although the copy is only 10 s old. It stores revision 3, yet asking
    // for at least 3 is sent as well: a minimum bypasses the cache even when the copy would do.
    // The last case moves a full 20 s after that answer, which shows that the limit itself already
    // counts as expired.
    const Case cases[] = {{"forced", 0s, true, 0}, {"minimum revision 3", 0s, false, 3}, {"at 20 s", 20s, false, 0}};
    for (const Case& c : cases) {
        app.clock().advance(c.advance);
        queueSealed(3);
        const auto before = subscribes();
        // Each answer queued above must be used up here, or it would be taken by the fetch of the
        // next case.
        auto run = fetch(c.force, c.minimumRevision);
        EXPECT_TRUE(run.result->has_value()) << c.name << ": " << messageOf(run).toStdString();
        EXPECT_EQ(subscribes(), before + 1) << c.name;
        EXPECT_EQ(subscribeBodies().back()["minimum_subscription_revision"], c.minimumRevision) << c.name;
    }
}

TEST_F(SubscriptionFetchTest, AFetchAskedWhileAnotherIsUnderWayTakesItsAnswer) {
    signIn();
    struct Case {
        const char* name;
        bool secondForced;
        bool firstFails;
        qsizetype subscribes;  // sent for both
    };
    const Case cases[] = {
        {"joined", false, false, 1},
        {"forced: its own request", true, false, 2},
        {"the first failed: its own request", false, true, 2},
    };
    for (const Case& c : cases) {
        // Without this the copy stored by the previous case would serve an unforced fetch, and no
        // request would be counted.
        client->invalidateSubscriptionCache();
        if (c.firstFails) {
            queue({envelope(5000, "busy")});
        } else {
            queueSealed();
        }
        // A second answer is queued only where a second request is expected.
        if (c.subscribes == 2) {
            queueSealed();
        }
        const auto before = subscribes();
        // The second fetch starts before the test waits for the first, so the two overlap.
        // Unforced, it shares the first one's success; it does not share a failure and sends its
        // own request instead.
        auto first = start();
        auto second = start(c.secondForced);
        ASSERT_TRUE(waitUntil([&] { return first.finished() && second.finished(); })) << c.name;
        EXPECT_EQ(first.result->has_value(), !c.firstFails) << c.name;
        ASSERT_TRUE(second.result->has_value()) << c.name << ": " << messageOf(second).toStdString();
        EXPECT_EQ(second.value(), expected) << c.name;
        EXPECT_EQ(subscribes() - before, c.subscribes) << c.name;
    }
}

TEST_F(SubscriptionFetchTest, APendingAuthorizationIsWaitedOutFiveTimesAtMostOnTheClock) {
    signIn();
    QList<SigningGateway::Answer> pending;
    // Six answers cover the first request and five retries, so the last retry still meets a
    // pending answer and the fetch gives up.
    for (int i = 0; i < 6; ++i) {
        pending << envelope(45102, "region_authorization_pending", {{"retry_after_s", 4}});
    }
    queue(pending);
    auto run = start();
    int round = 0;
    // The wait is the hint times the round, capped at 15 s: 4, 8, 12, then 16 and 20 cut to 15.
    for (const int wait : {4, 8, 12, 15, 15}) {
        ++round;
        const QString waiting = latin("subscribe region authorization pending, retry %1/5 in %2s").arg(round).arg(wait);
        // The log line shows that the wait has begun. Moving the clock before that could leave the
        // timer to start late, and the check one millisecond before its end would prove nothing.
        ASSERT_TRUE(waitUntil([&] { return linesContaining(waiting) == 1; })) << wait;
        const auto before = subscribes();
        app.clock().advance(std::chrono::seconds(wait) - 1ms);
        EXPECT_EQ(subscribes(), before) << wait;
        app.clock().advance(1ms);
        EXPECT_TRUE(waitUntil([&] { return subscribes() == before + 1; })) << wait;
    }
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }));
    // One request and five retries.
    EXPECT_EQ(subscribes(), 6);
    EXPECT_EQ(messageOf(run), latin("GatewayError: region_authorization_pending"));
    EXPECT_EQ(regionCodeOf(run), 45102);
    // The rounds are not recorded one by one: the whole fetch leaves a single failed step and no
    // decrypt step.
    ASSERT_EQ(funnel->steps().size(), 1);
    EXPECT_EQ(funnel->steps()[0].bizCode, 45102);
    EXPECT_EQ(funnel->steps()[0].outcome, Outcome::fail);
    // Every body of the fetch is the same.
    const auto bodies = subscribeBodies();
    EXPECT_TRUE(std::all_of(bodies.begin(), bodies.end(), [&](const Json& b) { return b == bodies.front(); }));
    // A pending region answer is not a receipt, however often it comes.
    EXPECT_EQ(client->subscribeReceiptCount(), 0);
}

TEST_F(SubscriptionFetchTest, RegionRefusalsThatEndAtOnce) {
    signIn();
    struct Case {
        const char* name;
        SigningGateway::Answer answer;
        const char* message;
        int code;
    };
    // Hints of 0 and 11 are not waited out. The old client has a usable hint of 4, but its message
    // is not the pending one, so it ends as well. For 45101 the error reads region_unavailable,
    // not the "region" the server sent.
    const Case cases[] = {
        {"hint 0", envelope(45102, "region_authorization_pending", {{"retry_after_s", 0}}), "region_authorization_pending", 45102},
        {"hint 11", envelope(45102, "region_authorization_pending", {{"retry_after_s", 11}}), "region_authorization_pending", 45102},
        {"old client", envelope(45102, "region_client_update_required", {{"retry_after_s", 4}}), "region_client_update_required",
         45102},
        {"region unavailable", envelope(45101, "region", nullptr), "region_unavailable", 45101},
    };
    for (const Case& c : cases) {
        queue({c.answer});
        const auto before = subscribes();
        // fetch finishes without the clock being moved, so no timed wait can have taken place.
        auto run = fetch(true);
        EXPECT_EQ(subscribes(), before + 1) << c.name;
        EXPECT_EQ(messageOf(run), latin("GatewayError: ") + latin(c.message)) << c.name;
        EXPECT_EQ(regionCodeOf(run), c.code) << c.name;
        // The funnel keeps the server's code even where the error text was replaced.
        EXPECT_EQ(funnel->steps().last().bizCode, c.code) << c.name;
    }
    EXPECT_EQ(client->subscribeReceiptCount(), 0);
}

TEST_F(SubscriptionFetchTest, AfterAWaitAFailureIsStillThePendingAuthorization) {
    signIn();
    struct Case {
        const char* name;
        bool transport;
    };
    for (const Case c : {Case{"transport failure", true}, Case{"code 4001", false}}) {
        queue({envelope(45102, "region_authorization_pending", {{"retry_after_s", 1}})});
        if (!c.transport) {
            queue({envelope(4001, "device limit")});
        }
        // The log grows over both cases, so the wait below looks for one line more than before.
        const int waiting = linesContaining(latin("subscribe region authorization pending"));
        auto run = start(true);
        ASSERT_TRUE(waitUntil([&] { return linesContaining(latin("subscribe region authorization pending")) == waiting + 1; }))
            << c.name;
        if (c.transport) {
            // Added only after the first answer has arrived, so the closed connection hits the
            // retry and not the first request.
            backend.addRule({.match = {.address = latin(SUB_ADDRESS)}, .admission = Admission::close});
        }
        app.clock().advance(1s);
        ASSERT_TRUE(waitUntil([&] { return run.finished(); })) << c.name;
        // The caller sees the reason for the wait, not the closed connection or "device limit"
        // that ended the retry.
        EXPECT_EQ(messageOf(run), latin("GatewayError: region_authorization_pending")) << c.name;
        // Removes the closing rule, so that the next case can reach the gateway again.
        backend.clearRules();
    }
    // Even the 4001 of the retry leaves no receipt, while a 4001 as the first answer does leave
    // one in a later test.
    EXPECT_EQ(client->subscribeReceiptCount(), 0);
}

TEST_F(SubscriptionFetchTest, ALogoutDuringAWaitCancelsTheFetch) {
    signIn();
    queue({envelope(45102, "region_authorization_pending", {{"retry_after_s", 2}})});
    auto run = start();
    ASSERT_TRUE(waitUntil([&] { return linesContaining(latin("subscribe region authorization pending")) == 1; }));
    // Logs out while the fetch waits between two requests.
    ASSERT_TRUE(finish(client->logout()).finished());
    app.clock().advance(2s);
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }));
    EXPECT_EQ(messageOf(run), latin("GatewayError: region_request_cancelled"));
    EXPECT_EQ(regionCodeOf(run), 45102);
    // The retry is not sent once the session is gone, although its wait of 2 s has run out.
    EXPECT_EQ(subscribes(), 1);
}

TEST_F(SubscriptionFetchTest, EveryDropOfTheCacheMakesTheNextFetchAsk) {
    signIn();
    holdHeal();
    struct Case {
        const char* name;
        std::function<void()> drop;
    };
    // The copy is dropped by a direct call, by a 45102 whose message is not the pending one, and
    // by a region refusal that reached another call entirely.
    const Case cases[] = {
        {"invalidated", [&] { client->invalidateSubscriptionCache(); }},
        {"a 45102", [&] {
             queue({envelope(45102, "other")});
             fetch(true);
         }},
        {"a region refusal of another call", [&] {
             answer("/config", body(R"({"code":45101,"msg":"region"})"));
             call();
         }},
    };
    for (const Case& c : cases) {
        // The cache is filled again for each case, and checked, so that an empty cache afterwards
        // is the work of this case.
        queueSealed();
        ASSERT_TRUE(fetch(true).result->has_value()) << c.name;
        ASSERT_TRUE(client->hasSubscriptionCache()) << c.name;
        c.drop();
        EXPECT_FALSE(client->hasSubscriptionCache()) << c.name;
    }
    queueSealed();
    ASSERT_TRUE(fetch(true).result->has_value());
    // Logging out takes the last receipt along with the copy, because both belong to the account.
    ASSERT_TRUE(finish(client->logout()).finished());
    EXPECT_FALSE(client->hasSubscriptionCache());
    EXPECT_FALSE(client->lastSubscribeReceipt());
}

TEST_F(SubscriptionFetchTest, AnotherAccountIsNeverServedTheSubscriptionOfTheOneBefore) {
    // Differs from the shared text, so the value shows whose subscription was served.
    const QByteArray ownYaml = "proxies:\n  - name: \"only B\"\n    type: ss\n";
    struct Case {
        const char* name;
        bool reachable;  // the gateway answers B's fetch
        std::chrono::seconds after;
    };
    // After 5 s A's copy would still be fresh enough to serve without asking; after 1 h it could
    // serve only as a fallback. Both ways must be closed to B.
    const Case cases[] = {
        {"B's own from the back end", true, 5s},
        {"no fresh copy of A's", false, 5s},
        {"no stale copy of A's", false, 1h},
    };
    for (const Case& c : cases) {
        // Undoes the dead address left by an earlier case, which would stop A's own fetch.
        useTypes(latin(SUB_ADDRESS));
        signIn();
        const qint64 a = client->uid();
        queueSealed();
        ASSERT_TRUE(fetch().result->has_value()) << c.name;
        ASSERT_TRUE(client->lastSubscribeReceipt()) << c.name;

        // Signs in a second guest without logging out, so the change of account alone must drop
        // A's receipt and copy.
        signIn();
        ASSERT_NE(client->uid(), a) << c.name;
        EXPECT_FALSE(client->lastSubscribeReceipt()) << c.name;
        app.clock().advance(c.after);
        const qsizetype asked = subscribes();
        if (c.reachable) {
            queue({envelope(0, "ok", sealedData(1, ownYaml))});
        } else {
            // With self-heal held back, the dead address stays in use and the fetch must either
            // fail or serve an old copy.
            holdHeal();
            useTypes(latin(DEAD_ADDRESS));
        }
        auto second = fetch();
        if (c.reachable) {
            ASSERT_TRUE(second.result->has_value()) << c.name << ": " << messageOf(second).toStdString();
            EXPECT_EQ(second.value().yaml, QString::fromUtf8(ownYaml)) << c.name;
            EXPECT_EQ(subscribes(), asked + 1) << c.name;
        } else {
            // GatewayUnreachable shows that the fetch asked, failed and did not fall back to A's
            // copy.
            EXPECT_TRUE(failureOf<GatewayUnreachable>(second).has_value()) << c.name << ": " << messageOf(second).toStdString();
        }
    }
}

TEST(SubscriptionUnsealTest, TheRefusalsOfEachForm) {
    const QByteArray key(32, 'k');
    const QByteArray text = QByteArray(SUB_YAML);
    const QByteArray member = subscription_seal::gzip(text);
    const auto gzipAad = latin(subscription_seal::GZIP_AAD);
    const auto plainAad = latin(subscription_seal::PLAIN_AAD);
    // Random bytes do not deflate: 1 MiB of them declared, far more than 8 MiB inflated.
    QByteArray bomb(9 * 1024 * 1024, 'a');
    // The trailer declares 1 MiB for 9 MiB of one repeated letter. The declared size passes the
    // check, so the limit has to be enforced while inflating.
    const QByteArray bombMember = subscription_seal::withTrailer(subscription_seal::gzip(bomb), std::nullopt, 1024 * 1024);
    struct Case {
        const char* name;
        QByteArray plain;
        QString aad;
        std::optional<QString> compression;
        const char* failure;  // nullptr: opens to SUB_YAML
    };
    // The marker in the AAD and the compression field must agree in both directions, and a
    // mismatch either way is refused. The shortest gzip member has 10 bytes of header and 8 of
    // trailer, so 17 bytes cannot be one. The two trailer cases change the checksum or add 1 to
    // the length and leave the packed data intact.
    const Case cases[] = {
        {"identity", text, plainAad, latin("identity"), nullptr},
        {"no compression", text, plainAad, std::nullopt, nullptr},
        {"gzip", member, gzipAad, latin("gzip"), nullptr},
        {"declares 9 MiB", subscription_seal::withTrailer(member, std::nullopt, 9 * 1024 * 1024), gzipAad, latin("gzip"),
         "Subscription exceeds decompression limit"},
        {"inflates past 8 MiB", bombMember, gzipAad, latin("gzip"), "Subscription exceeds decompression limit"},
        {"crc off", subscription_seal::withTrailer(member, 0x12345678u, std::nullopt), gzipAad, latin("gzip"),
         "Invalid subscription gzip trailer"},
        {"length off", subscription_seal::withTrailer(member, std::nullopt, quint32(text.size() + 1)), gzipAad, latin("gzip"),
         "Invalid subscription gzip trailer"},
        {"17 bytes", member.left(17), gzipAad, latin("gzip"), "Invalid subscription gzip header"},
        {"bad magic", QByteArray(1, '\x1f') + QByteArray(1, '\x8c') + member.mid(2), gzipAad, latin("gzip"),
         "Invalid subscription gzip header"},
        {"gzip without the marker", member, plainAad, latin("gzip"), "Unsupported subscription compression"},
        {"the marker without compression", text, gzipAad, std::nullopt, "Missing subscription compression metadata"},
        {"the marker with identity", text, gzipAad, latin("identity"), "Missing subscription compression metadata"},
        {"br", text, gzipAad, latin("br"), "Unsupported subscription compression"},
        {"bad UTF-8", QByteArray("\xff\xfe"), plainAad, std::nullopt, "Invalid subscription text"},
    };
    for (const Case& c : cases) {
        // Sealed with the case's own AAD, so authentication succeeds and a refusal comes from the
        // format checks after it.
        const auto parts = subscription_seal::sealParts(key, c.plain, c.aad);
        try {
            const QString opened = GatewayCrypto::openSubscriptionNow(c.aad, key, parts.ct, parts.iv, parts.tag, c.compression);
            // Reaching this line means that nothing was thrown, which is right only for the cases
            // without a failure text.
            EXPECT_EQ(c.failure, nullptr) << c.name;
            EXPECT_EQ(opened, QString::fromUtf8(SUB_YAML)) << c.name;
        } catch (const GwFacilityFailure& e) {
            // If a case that should open throws instead, the comparison with an empty string fails
            // and shows the message.
            EXPECT_EQ(QString::fromUtf8(e.what()), c.failure ? latin(c.failure) : QString()) << c.name;
            EXPECT_EQ(e.kind(), GwFaultKind::format) << c.name;
        }
    }
    // Authentication and encoding: the tag flipped, the key another, Base64 broken.
    const auto parts = subscription_seal::sealParts(key, text, plainAad);
    QByteArray tag = QByteArray::fromBase64(parts.tag.toLatin1());
    // One flipped bit in the tag is enough to break authentication.
    tag[0] = char(tag[0] ^ 1);
    EXPECT_THROW(GatewayCrypto::openSubscriptionNow(plainAad, key, parts.ct, parts.iv, QString::fromLatin1(tag.toBase64())),
                 GatewayAuthenticationFailure);
    EXPECT_THROW(GatewayCrypto::openSubscriptionNow(plainAad, QByteArray(32, 'x'), parts.ct, parts.iv, parts.tag),
                 GatewayAuthenticationFailure);
    // An asterisk is not in the Base64 alphabet, so the text must be refused and not decoded with
    // the character left out.
    EXPECT_THROW(GatewayCrypto::openSubscriptionNow(plainAad, key, parts.ct + latin("*"), parts.iv, parts.tag), GwFacilityFailure);
}

TEST_F(SubscriptionFetchTest, AFailedUnsealingStoresNothingAndLeavesNoReceipt) {
    signIn();
    Json data = sealedData();
    // Changes just the metadata: the sealed bytes are valid, and the refusal comes from the
    // unknown compression.
    data["compression"] = "br";
    queue({envelope(0, "ok", data)});
    auto run = fetch();
    EXPECT_EQ(messageOf(run), latin("Unsupported subscription compression"));
    EXPECT_EQ(linesContaining(latin("subscribe decrypt failed: Unsupported subscription compression")), 1);
    ASSERT_EQ(funnel->steps().size(), 2);
    // The transfer itself worked, so its step stays ok and the fault is recorded in the second
    // step, under the verify layer.
    EXPECT_EQ(funnel->steps()[0].outcome, Outcome::ok);
    EXPECT_EQ(funnel->steps()[1].outcome, Outcome::fail);
    EXPECT_EQ(funnel->steps()[1].errCode, latin("decrypt_failed"));
    EXPECT_EQ(funnel->steps()[1].layer, GwLayer::verify);
    EXPECT_FALSE(client->hasSubscriptionCache());
    EXPECT_EQ(client->subscribeReceiptCount(), 0);
}

TEST_F(SubscriptionFetchTest, ANoPlanAnswerLeavesAReceiptAndNeverServesTheCache) {
    signIn();
    queueSealed();
    // Puts a good copy in the cache, so that each failure below shows the copy was passed over and
    // not merely absent.
    ASSERT_TRUE(fetch().result->has_value());
    QList<GatewaySubscribeReceipt> told;
    QObject::connect(&client->events(), &GatewayEvents::subscribeReceipt, [&](const GatewaySubscribeReceipt& r) { told << r; });
    struct Case {
        const char* name;
        const char* message;
        Json reason;
        std::optional<QString> kept;
        const char* failure;
    };
    // A reason is kept only in an accepted form: "quota_exhausted" passes, "Bad Reason" does not,
    // 32 letters pass and 33 do not. A refused reason is left empty in the receipt, and the fetch
    // fails the same way. An empty message is replaced by "subscription unavailable".
    const Case cases[] = {
        {"quota", "quota used up", "quota_exhausted", latin("quota_exhausted"), "GatewaySubscriptionUnavailable: quota used up"},
        {"capitals", "", "Bad Reason", std::nullopt, "GatewaySubscriptionUnavailable: subscription unavailable"},
        {"33 letters", "", std::string(33, 'a'), std::nullopt, "GatewaySubscriptionUnavailable: subscription unavailable"},
        {"32 letters", "", std::string(32, 'a'), QString(32, u'a'), "GatewaySubscriptionUnavailable: subscription unavailable"},
    };
    for (const Case& c : cases) {
        queue({envelope(4004, c.message, {{"reason", c.reason}})});
        auto run = fetch(true);
        EXPECT_TRUE(failureOf<GatewaySubscriptionUnavailable>(run).has_value()) << c.name;
        EXPECT_EQ(messageOf(run), latin(c.failure)) << c.name;
        // Stops here if no receipt was reported, since last() on an empty list is undefined.
        ASSERT_FALSE(told.isEmpty()) << c.name;
        EXPECT_EQ(told.last().code, 4004) << c.name;
        EXPECT_EQ(told.last().reason, c.kept) << c.name;
        EXPECT_EQ(funnel->steps().last().bizCode, 4004) << c.name;
    }
}

TEST_F(SubscriptionFetchTest, ATransportFailureFallsBackToTheCacheOfAnyAge) {
    signIn();
    queueSealed();
    ASSERT_TRUE(fetch().result->has_value());
    // Far beyond the 20 s in which the copy is served without asking, so the fetch has to try the
    // network first.
    app.clock().advance(1h);
    // Otherwise the failed fetch could try to repair the endpoints before it turns to the copy.
    holdHeal();
    useTypes(latin(DEAD_ADDRESS));
    // Earlier steps stay in the session, so the two new ones are found from this index.
    const auto steps = funnel->steps().size();

    auto stale = fetch();
    ASSERT_TRUE(stale.result->has_value()) << messageOf(stale).toStdString();
    GatewaySubscription fallback = expected;
    // The value equals the first one except for this flag, which tells the caller that the copy is
    // old.
    fallback.fromFallback = true;
    EXPECT_EQ(stale.value(), fallback);
    EXPECT_EQ(linesContaining(latin("subscribe fetch transport failed (fallback to cache): ")), 1);
    ASSERT_EQ(funnel->steps().size(), steps + 2);
    // A served fallback is still recorded as a failed fetch, with the copy named in the detail;
    // the decrypt step is skipped because the copy is already open.
    const Step failed = funnel->steps()[steps];
    EXPECT_EQ(failed.outcome, Outcome::fail);
    EXPECT_EQ(failed.detail, (Json{{"fallback", "stale_cache"}}));
    EXPECT_EQ(failed.layer, GwLayer::tcp);
    EXPECT_EQ(funnel->steps()[steps + 1], (Step{.step = latin("sub_decrypt"), .outcome = Outcome::skip,
                                                .errCode = latin("stale_cache")}));

    // With a minimum revision, or without a cache: the failure itself.
    auto strict = fetch(false, 3);
    EXPECT_TRUE(failureOf<GatewayUnreachable>(strict).has_value()) << messageOf(strict).toStdString();
    client->invalidateSubscriptionCache();
    auto bare = fetch();
    EXPECT_TRUE(failureOf<GatewayUnreachable>(bare).has_value()) << messageOf(bare).toStdString();
    // The wording follows whether a copy exists, not whether it was served: the strict fetch logs
    // this text too, which makes two. The one without a cache logs the plain line.
    EXPECT_EQ(linesContaining(latin("subscribe fetch transport failed (fallback to cache): ")), 2);
    EXPECT_EQ(linesContaining(latin("subscribe fetch transport failed: ")), 1);
}

TEST_F(SubscriptionFetchTest, AHealedRoadIsTriedExactlyOnceMore) {
    signIn();
    useTypes(latin(DEAD_ADDRESS));
    Json sub = endpoint(GATEWAY_NAME, SUB_ADDRESS);
    Json lists = controlList();
    lists["sub"] = Json::array({sub});
    // The new list carries a working address for sub. The first attempt fails on the dead one, the
    // self-heal loads this list, and the fetch is tried again.
    answerEndpoints(ok({{"endpoints", lists}, {"list_version", "v9"}}));
    queueSealed();
    auto run = fetch();
    ASSERT_TRUE(run.result->has_value()) << messageOf(run).toStdString() << gwLines.join(u'\n').toStdString();
    EXPECT_EQ(run.value(), expected);
    // The attempt on the dead address did not reach the gateway, so only the retry is counted.
    EXPECT_EQ(subscribes(), 1);
    EXPECT_EQ(linesContaining(latin("subscribe recovered after endpoint self-heal")), 1);

    // Within the gap the self-heal answers false: no retry, the failure stands.
    useTypes(latin(DEAD_ADDRESS));
    // Leaves no copy to fall back to, so the failure of the transport becomes visible.
    client->invalidateSubscriptionCache();
    app.clock().advance(1min);
    const auto endpointsCalls = callsTo("/endpoints").size();
    auto again = fetch(true);
    EXPECT_TRUE(failureOf<GatewayUnreachable>(again).has_value()) << messageOf(again).toStdString();
    // No new list was asked for: one minute after the last self-heal is still too soon for
    // another.
    EXPECT_EQ(callsTo("/endpoints").size(), endpointsCalls);
    EXPECT_EQ(subscribes(), 1);
}

TEST_F(SubscriptionFetchTest, OtherAnswersServeTheCacheWhenAllowed) {
    signIn();
    struct Case {
        const char* name;
        SigningGateway::Answer answer;
        const char* line;
        int receipts;  // left by the answer
        const char* failure;
    };
    // A 4001 leaves a receipt, while code 0 with an array for data leaves none and, having no
    // message, is reported as "subscribe failed". The quotes inside the first message reach the
    // log line unescaped.
    const Case cases[] = {
        {"4001", envelope(4001, "device \"limit\""), "subscribe fetch failed code=4001 msg=\"device \"limit\"\"", 1,
         "GatewayError: device \"limit\""},
        {"code 0 without an object", envelope(0, "", Json::array()), "subscribe fetch failed code=0 msg=\"\"", 0,
         "GatewayError: subscribe failed"},
    };
    for (const Case& c : cases) {
        // The first fetch of a case must find no copy, or it would serve the previous case's one.
        client->invalidateSubscriptionCache();
        queue({c.answer});
        const qint64 receipts = client->subscribeReceiptCount();
        auto bare = fetch(true);
        EXPECT_EQ(messageOf(bare), latin(c.failure)) << c.name;
        // Counted before the fallback fetch, whose line begins with the same text and would match
        // as well.
        EXPECT_EQ(linesContaining(latin(c.line)), 1) << c.name << "\n" << gwLines.join(u'\n').toStdString();
        EXPECT_EQ(client->subscribeReceiptCount(), receipts + c.receipts) << c.name;
        if (c.receipts) {
            EXPECT_EQ(client->lastSubscribeReceipt()->code, 4001) << c.name;
        }

        queueSealed();
        ASSERT_TRUE(fetch(true).result->has_value()) << c.name;
        queue({c.answer});
        auto served = fetch(true);
        ASSERT_TRUE(served.result->has_value()) << c.name;
        // The same answer that failed above is now covered by the copy, which carries the flag.
        EXPECT_TRUE(served.value().fromFallback) << c.name;
        EXPECT_EQ(served.value().yaml, expected.yaml) << c.name;
        EXPECT_EQ(linesContaining(latin(c.line) + latin(" (fallback to cache)")), 1) << c.name;
        EXPECT_EQ(funnel->steps().last().errCode, latin("stale_cache")) << c.name;
        queue({c.answer});
        // With a minimum revision the copy may not stand in, so the answer's own failure comes
        // back although the cache is filled.
        EXPECT_EQ(messageOf(fetch(true, 3)), latin(c.failure)) << c.name;
    }
}

TEST_F(SubscriptionFetchTest, ASuccessToldToReceiptsAndTiers) {
    QStringList tiers;
    // The neighbour is handed over when the client is built, so the fixture's client has to be
    // replaced.
    client = std::make_unique<GatewayClient>(
        services(), GatewayNeighbours{.acceptNodeTiers = [&](QString scope, const Json& data) {
                        tiers << scope + u' ' + QString::fromStdString(data.value("vip_nodes", Json()).dump());
                        // The throw comes after the call is noted: the tiers must be offered, but
                        // trouble in the store must not fail the fetch.
                        throw std::runtime_error("the store's trouble");
                    }});
    // The fixture's constructor set the addresses on the client just replaced, so the new one
    // needs them again.
    useTypes(latin(SUB_ADDRESS));
    signIn();
    QList<GatewaySubscribeReceipt> told;
    QObject::connect(&client->events(), &GatewayEvents::subscribeReceipt, [&](const GatewaySubscribeReceipt& r) { told << r; });
    // A slot's trouble is not the fetch's.
    QObject::connect(&client->events(), &GatewayEvents::subscribeReceipt,
                     [](const GatewaySubscribeReceipt&) { throw std::runtime_error("a slot's trouble"); });
    Json data = sealedData(2);
    data["vip_nodes"] = {"a"};
    queue({envelope(0, "ok", data)});
    auto run = fetch();
    ASSERT_TRUE(run.result->has_value()) << messageOf(run).toStdString();
    // The scope ends in the account's uid, which keeps the tiers of different accounts apart.
    EXPECT_EQ(tiers, QStringList{QStringLiteral("vemra:%1 [\"a\"]").arg(client->uid())});
    ASSERT_EQ(told.size(), 1);
    // The receipt's time is the local clock corrected by the client's offset, not the bare local
    // time.
    EXPECT_EQ(told.first(), (GatewaySubscribeReceipt{client->uid(), 0, expected.userinfo,
                                                     app.clock().nowMs() + client->clockOffsetMs(), std::nullopt}));
    EXPECT_EQ(client->subscribeReceiptCount(), 1);
    ASSERT_EQ(funnel->steps().size(), 2);
    EXPECT_EQ(funnel->steps()[0].step, latin("sub_fetch"));
    // The elapsed time is copied from the step itself because it cannot be predicted; the other
    // fields are compared.
    EXPECT_EQ(funnel->steps()[1], (Step{.step = latin("sub_decrypt"), .elapsedMs = funnel->steps()[1].elapsedMs}));

    // Below the minimum revision: nothing stored, no receipt.
    client->invalidateSubscriptionCache();
    // Revision 2 is below the 3 asked for, so the answer is refused although its code is 0.
    queueSealed(2);
    EXPECT_EQ(messageOf(fetch(true, 3)), latin("GatewayError: subscription revision not available"));
    EXPECT_EQ(linesContaining(latin("subscribe revision below minimum 3")), 1);
    EXPECT_FALSE(client->hasSubscriptionCache());
    // Still the one receipt from the successful fetch above.
    EXPECT_EQ(client->subscribeReceiptCount(), 1);
}

TEST_F(SubscriptionFetchTest, AChangeWhileTheReplyIsOnItsWayCancelsTheFetch) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"another account", [&] { signInAsGuest(); }},
        {"a region invalidation", [&] { client->rotateRegionNetworkEpoch(); }},
    };
    int ordinal = 0;
    for (const Case& c : cases) {
        signIn();
        // Counts the connections so far, so that the wait below can name the next one as the held
        // connection.
        ordinal = int(backend.journal().size());
        holdNextConnection(SUB_ADDRESS);
        queueSealed();
        auto run = start(true);
        // The change must come while the request is under way; before this point the fetch may not
        // have opened its connection yet.
        ASSERT_TRUE(waitHeld(ordinal + 1)) << c.name;
        c.change();
        // Lets the held connection go on, so that the fetch ends after the change was made.
        backend.releaseHandshakes();
        ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s)) << c.name;
        // Rotating the epoch keeps the account, yet cancels the fetch just as a new sign-in does.
        // The queued good answer is neither stored nor noted in a receipt.
        EXPECT_EQ(messageOf(run), latin("GatewayError: region_request_cancelled")) << c.name;
        EXPECT_FALSE(client->hasSubscriptionCache()) << c.name;
        EXPECT_EQ(client->subscribeReceiptCount(), 0) << c.name;
    }
}

}  // namespace subscription_fetch_test
