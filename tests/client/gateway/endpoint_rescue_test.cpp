/*
 * Puts encrypted rescue blobs into the client's endpoint pool, directly, through URL sources and
 * through pasted text, and checks the list that results. The fixture builds the blobs; the pool or
 * the healing object consumes them, and the assertions then read the pool's version and origin or
 * make a real call to the local back end. The pool keeps its list between the steps of a test, so
 * steps that need a known start put one back with useAddresses. Budgets run on the test clock and
 * end when a test advances it.
 */
#include <gtest/gtest.h>

#include "common/clock.h"
#include "gateway/request_budget.h"
#include "healing_fixture.h"
#include "support/pool_gate.h"
#include "support/test_ca.h"

namespace endpoint_rescue_test {

using namespace healing_test;
using namespace std::chrono_literals;
using test_backend::CertificateChoice;

class EndpointRescueTest : public HealingTest {};

// Imports `blob` inside the budget of `context` and tells what the import itself answered.
QCoro::Task<bool> importTelling(EndpointPool& pool, QString blob, GwContext context, std::optional<QString>* told) {
    // Another exception passes through and leaves `told` empty, so a waiting test times out
    // instead of reading a wrong answer. `told` is written after the await resumes, so what it
    // points to must outlive the task.
    try {
        const bool imported = co_await pool.importEncrypted(std::move(blob), std::move(context));
        *told = imported ? QStringLiteral("imported") : QStringLiteral("not imported");
    } catch (const GatewayRequestBudgetExceeded&) {
        *told = QStringLiteral("budget ended");
    }
    // A constant, because the answer travels through `told`: the budget run around this task may
    // end with its own failure and would hide a returned value.
    co_return false;
}

TEST_F(EndpointRescueTest, RescueTextsImportOnlyWhenTheyOpen) {
    const Json lists = controlList("rescued.vemra.test");
    const QByteArray blob = rescueBlob({{"endpoints", lists}, {"list_version", "r9"}});
    // The blob is Base64 around a JSON envelope whose members are Base64 again, so a damaged blob
    // has to be rebuilt through both layers.
    const Json envelope = Json::parse(QByteArray::fromBase64(blob).toStdString());
    const auto withEnvelope = [&](const char* key, const QByteArray& value) {
        Json changed = envelope;
        changed[key] = value.toBase64().toStdString();
        return QString::fromLatin1(QByteArray::fromStdString(changed.dump()).toBase64());
    };
    QByteArray ct = QByteArray::fromBase64(QByteArray::fromStdString(envelope["ct"].get<std::string>()));
    // Flipping one bit keeps the length, the JSON and the Base64 valid, so this case gets past the
    // format checks and fails when the text is opened.
    ct[2] = char(ct[2] ^ 1);
    struct Case {
        const char* name;
        QString text;
        bool imported;
        const char* version;
    };
    // An import can answer true and still leave the list alone: with no usable endpoint, the blob
    // opens but the pool stays at "v1". A blob without its own version is listed as "rescue". The
    // signed form starts with blanks and a brace, and is refused here although it is valid JSON.
    const Case cases[] = {
        {"blanks around the blob", QStringLiteral("  \t") + QString::fromLatin1(blob) + u'\n', true, "r9"},
        {"no list version", QString::fromLatin1(rescueBlob({{"endpoints", lists}})), true, "rescue"},
        {"no usable endpoint", QString::fromLatin1(rescueBlob({{"endpoints", {{"control", Json::array()}}}})), true, "v1"},
        {"a changed byte", withEnvelope("ct", ct), false, "v1"},
        {"bad Base64", QStringLiteral("@@not base64@@"), false, "v1"},
        {"no tag", QString::fromLatin1(QByteArray::fromStdString(Json{{"iv", "AA=="}, {"ct", "AA=="}}.dump()).toBase64()),
         false, "v1"},
        {"the signed form", QStringLiteral("  {\"schema\":1,\"endpoints\":{}}"), false, "v1"},
    };
    for (const Case& c : cases) {
        // Puts the pool back to "v1" from the gateway before the import. Without it, "r9" from the
        // first case would still stand when a later case expects an untouched list.
        useAddresses({latin("127.0.0.1")});
        EXPECT_EQ(valueOf(client->pool().importEncrypted(c.text)), c.imported) << c.name;
        EXPECT_EQ(client->pool().listVersion(), latin(c.version)) << c.name;
        // The origin follows the list, not the answer: "no usable endpoint" imports with true but
        // keeps "v1", so its origin stays gateway. The std::string makes this a comparison of text
        // instead of pointers.
        EXPECT_EQ(client->pool().origin(), c.imported && c.version != std::string("v1") ? EndpointOrigin::rescue
                                                                                         : EndpointOrigin::gateway)
            << c.name;
    }
}

TEST_F(EndpointRescueTest, SourcesAreTriedInOrderUntilOneImports) {
    const QString origin = QStringLiteral("https://127.0.0.1:") + QString::number(backend.port());
    serve("/missing.bin", {}, 404);
    serve("/blob.bin", rescueBlob({{"endpoints", controlList()}, {"list_version", "r2"}}));
    Deployment sources = deployment;
    // The entry between the two commas is blank and is passed over without a log line, which is
    // why two sources are reported below and not three.
    sources.gatewayRescueSources = origin + QStringLiteral("/missing.bin, ,") + origin + QStringLiteral("/blob.bin");
    auto rescuer = makeClient(&sources);
    gwLines.clear();
    EXPECT_TRUE(valueOf(rescuer->healing().autoRescue()));
    // The host is masked, so both attempts log the same text. Version r2 in the last line shows
    // that the second source, and not the 404, supplied the list.
    EXPECT_EQ(gwLines, QStringList({"auto-recover: trying URL source https://127.*** …",
                                    "auto-recover: trying URL source https://127.*** …",
                                    "✅ auto-recover ok (URL: https://127.***), list version r2"}));

    // With the 404 as the sole source the run ends in false and a closing log line, not in an
    // exception.
    sources.gatewayRescueSources = origin + QStringLiteral("/missing.bin");
    auto failing = makeClient(&sources);
    gwLines.clear();
    EXPECT_FALSE(valueOf(failing->healing().autoRescue()));
    EXPECT_EQ(gwLines.last(), latin("auto-recover failed (no source available / not configured)"));

    // Inside a budget that has ended, the import fails with the budget's own failure.
    auto ended = std::make_shared<GatewayRequestBudget>(app.clock(), Millis(1000));
    // The clock moves 2 s inside a 1 s budget before autoRescue starts, so the time is already
    // gone when the sources are tried. The caller must see the budget's exception here, not the
    // plain false of a run that found no source.
    auto run = finish(GatewayRequestBudget::run(ended, GwContext{}, [&](GwContext context) {
        app.clock().advance(2s);
        return failing->healing().autoRescue(std::move(context));
    }));
    EXPECT_TRUE(failureOf<GatewayRequestBudgetExceeded>(run).has_value());
}

TEST_F(EndpointRescueTest, ABudgetEndingWhileTheBlobOpensLeavesTheImportAsTheBudgetsFailure) {
    const QString blob = QString::fromLatin1(rescueBlob({{"endpoints", controlList("late.vemra.test")}, {"list_version", "r5"}}));
    std::optional<QString> told;
    auto budget = std::make_shared<GatewayRequestBudget>(app.clock(), Millis(1000));
    // The import's worker waits behind a full pool: the budget ends meanwhile.
    PoolGate gate;
    // With a free worker the blob could open before the clock moves, and the import would answer
    // "imported".
    ASSERT_TRUE(gate.allWaiting());
    auto run = launchTask(GatewayRequestBudget::run(budget, GwContext{}, [&](GwContext context) {
        return importTelling(client->pool(), blob, std::move(context), &told);
    }));
    // The order matters: the budget is 1 s past its end before the gate lets the worker open the
    // blob, so a valid result arrives too late.
    app.clock().advance(2s);
    gate.open();
    // Waits on `told` rather than on the run, since the budget can end the run before the import
    // inside it has answered.
    ASSERT_TRUE(waitUntil([&] { return told.has_value(); }, 30s));
    EXPECT_EQ(*told, QStringLiteral("budget ended"));
    // The blob carries "r5", so "v1" shows that opening it late did not change the pool.
    EXPECT_EQ(client->pool().listVersion(), latin("v1"));
}

TEST_F(EndpointRescueTest, APastedTextAnswersBeforeItsBackgroundRefreshEnds) {
    answerEndpoints(ok({{"endpoints", Json::object()}}));
    // Holds the refresh at its TLS handshake. If importRescue waited for the refresh, the next
    // line could not return, because the handshake is released further down.
    holdNextConnection();
    EXPECT_TRUE(valueOf(healing().importRescue(QString::fromLatin1(rescueBlob({{"endpoints", controlList()}})))));
    // The held connection proves that the refresh has begun, and the empty call list that its
    // request has not got through yet.
    EXPECT_TRUE(waitHeld(1));
    EXPECT_TRUE(callsTo("/endpoints").isEmpty());
    backend.releaseHandshakes();
    EXPECT_TRUE(waitUntil([&] { return refreshedAt() == app.clock().nowMs(); }));
    EXPECT_EQ(callsTo("/endpoints").size(), 1);
}

// Pins from a rescue text only narrow verification; pins from the back end's verified lists
// may stand in for it.
TEST_F(EndpointRescueTest, PinsOfARescueListNeverAdmitACertificateThatFailsVerification) {
    const TestCa& ca = TestCa::instance();
    const char* pinnedHost = "pinned.vemra.test";
    const QString selfSigned = QString::fromLatin1(ca.selfSignedFor(latin(pinnedHost)).sha256Hex());
    const QString leaf = QString::fromLatin1(ca.leafFor(latin(pinnedHost)).sha256Hex());
    const QString other = QString::fromLatin1(ca.leafFor(latin("other.vemra.test")).sha256Hex());
    // The rule applies by server name, so just the pinned host gets the self-signed certificate,
    // while "/endpoints" can still be read over the address used below.
    const int selfSignedRule = backend.addRule(
        {.match = {.serverName = latin(pinnedHost)}, .certificate = CertificateChoice{.kind = CertificateChoice::Kind::selfSigned}});
    // The two pin members differ in form: "pin" holds one digest as text, "tls_cert_sha256" a list
    // of digests.
    const auto pinnedList = [&](const char* key, const QString& digest) {
        return controlList(pinnedHost, "127.0.0.1",
                           {{key, key == std::string("pin") ? Json(digest.toStdString()) : Json::array({digest.toStdString()})}});
    };
    // A failed call must have failed in the TLS layer. Otherwise a refused connection or a bad
    // reply would pass for a rejected certificate.
    const auto reaches = [&](GatewayClient& target) {
        auto run = finish(target.call(latin("/config"), false, Json::object(), latin("control")));
        const auto failure = failureOf<GatewayUnreachable>(run);
        EXPECT_TRUE(!*run.error || (failure && failure->gwLayer() == GwLayer::tls))
            << (*run.error ? gwFailureText(*run.error).toStdString() : "");
        return !*run.error;
    };
    for (const char* key : {"tls_cert_sha256", "pin"}) {
        // From a rescue blob: imported, yet refused at the handshake, also after a restart.
        ASSERT_TRUE(valueOf(client->pool().importEncrypted(QString::fromLatin1(rescueBlob({{"endpoints", pinnedList(key, selfSigned)}})))));
        EXPECT_FALSE(reaches(*client)) << key;
        auto restarted = makeClient();
        ASSERT_TRUE(runTask(restarted->init()));
        // Shows that the restarted client did load the stored rescue list, so the refusal that
        // follows comes from the certificate and not from a missing endpoint.
        EXPECT_EQ(restarted->pool().forType(latin("control")).front().host, latin(pinnedHost));
        EXPECT_FALSE(reaches(*restarted)) << key;

        // The same list from "/endpoints" reaches the server by its pin.
        answerEndpoints(ok({{"endpoints", pinnedList(key, selfSigned)}, {"list_version", "g1"}}));
        // The rescue list leads to a host that fails its handshake, so the client needs a working
        // address before it can fetch "/endpoints".
        useAddresses({latin("127.0.0.1")});
        ASSERT_TRUE(valueOf(healing().refreshEndpoints()));
        EXPECT_TRUE(reaches(*client)) << key;
        // The admission by pin has to survive the restart too, so the stored list must keep the
        // fact that it came from the back end.
        auto again = makeClient();
        ASSERT_TRUE(runTask(again->init()));
        EXPECT_TRUE(reaches(*again)) << key;
    }
    // A sign-in reply's lists count as the back end's too.
    ASSERT_TRUE(valueOf(client->pool().importEncrypted(QString::fromLatin1(rescueBlob({{"endpoints", pinnedList("pin", selfSigned)}})))));
    const Json signIn{{"code", 0},
                      {"data",
                       {{"uid", 77},
                        {"aes_key", QByteArray(32, 'a').toBase64().toStdString()},
                        {"hmac_secret", QByteArray(32, 'h').toBase64().toStdString()},
                        {"sub_endpoints", {{"endpoints", pinnedList("pin", selfSigned)}, {"list_version", "s1"}}}}}};
    // Hands the reply straight to the client without a network sign-in. The list in
    // "sub_endpoints" has the same pin as the rescue list just imported, so the source is what
    // differs.
    const GwAuthResult signedIn = valueOf(client->persistAuthSuccess(
        GwResult{.code = 0, .data = signIn["data"]}, latin("failed"), latin("ok")));
    EXPECT_TRUE(signedIn.success);
    EXPECT_EQ(client->pool().origin(), EndpointOrigin::gateway);
    EXPECT_TRUE(reaches(*client));
    // From here the host presents its test-CA certificate again, which passes verification, so the
    // pin alone decides the last two cases.
    backend.removeRule(selfSignedRule);

    // A rescue endpoint with a test-CA certificate: its pin must match.
    for (const auto& [digest, expected] : {std::pair{leaf, true}, std::pair{other, false}}) {
        ASSERT_TRUE(valueOf(client->pool().importEncrypted(QString::fromLatin1(rescueBlob({{"endpoints", pinnedList("pin", digest)}})))));
        // The digest of the host's own leaf matches and the call succeeds. The digest of the other
        // host's leaf does not, and the call fails although the certificate itself verifies.
        EXPECT_EQ(reaches(*client), expected);
    }
}

}  // namespace endpoint_rescue_test
