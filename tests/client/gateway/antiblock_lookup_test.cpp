/*
 * Runs the resolver lookups and text downloads of AntiblockTransport against a local backend and
 * checks what each kind of answer turns into. A lookup answers a list of addresses and keeps the
 * reason for a failure beside it, so the tests read lastLookupFailure after an empty list. A
 * download answers its text or nothing. The helpers run a task to its end and put a marker in
 * place of a missing result, so that an unfinished task cannot pass for an empty answer. The
 * backend's answers, faults and rules have to be set before the call that meets them.
 */
#include "gateway/antiblock_transport.h"

#include <gtest/gtest.h>

#include "common/controller_view.h"
#include "support/recording_proxy_stub.h"
#include "system/http_overrides.h"
#include "transport_fixture.h"

namespace {

using namespace transport_test;
using test_backend::DohResponder;
using test_backend::FileServer;

class AntiblockLookupTest : public TransportTest {
protected:
    // Changes only the resolver address and keeps the rest of the usual endpoint.
    QStringList lookUp(const QString& doh) {
        Endpoint endpoint = gateway();
        endpoint.doh = doh;
        return lookUp(endpoint);
    }
    QStringList lookUp(const Endpoint& endpoint) {
        // The marker makes the list non-empty, so a task that gave no value fails the isEmpty
        // checks.
        return runTask(transport.resolveViaDoh(endpoint, text(GATEWAY_HOST), {})).value_or(QStringList{QStringLiteral("<timeout>")});
    }
    QString lastTag() const {
        return transport.lastLookupFailure() ? transport.lastLookupFailure()->tag() : QStringLiteral("none");
    }
    // There are two optionals here: the outer one is runTask's, the inner one fetchText's.
    // value_or removes only the outer, so nullopt means the download was turned down and the
    // marker means the task gave no value.
    std::optional<QString> fetch(const QString& url) { return runTask(transport.fetchText(url, {})).value_or(QStringLiteral("<timeout>")); }
    QString fileUrl(const char* path) const { return backend.url(path).toString(); }
};

TEST_F(AntiblockLookupTest, AsksForTheNameAndTypeOnlyAndTakesTheARecords) {
    // Type 5 is a CNAME record and type 1 an A record. The alias is passed over, leaving one
    // address from two records.
    backend.doh().setAnswers(text(GATEWAY_HOST), {{.type = 5, .data = QStringLiteral("edge.vemra.test")},
                                                  {.type = 1, .data = QStringLiteral("10.0.0.7")}});
    EXPECT_EQ(lookUp(resolver() + QStringLiteral("?ct=x")), QStringList{QStringLiteral("10.0.0.7")});
    const auto queries = backend.doh().queries();
    ASSERT_EQ(queries.size(), 1);
    // The resolver's own ?ct=x is gone: the query is replaced by the name and type, not extended.
    EXPECT_EQ(queries[0].query, "name=gw.vemra.test&type=A");
    EXPECT_EQ(queries[0].accept, "application/dns-json");
    EXPECT_EQ(lastTag(), QStringLiteral("none"));
}

TEST_F(AntiblockLookupTest, EmptyAnswerIsRememberedAndASuccessClearsIt) {
    // The record has the right type but no data. The resolver was reached and its answer could be
    // read, so this counts as doh_empty, not doh_unreachable.
    backend.doh().setAnswers(text(GATEWAY_HOST), {{.type = 1, .data = QString()}});
    EXPECT_TRUE(lookUp(resolver()).isEmpty());
    ASSERT_TRUE(transport.lastLookupFailure());
    EXPECT_EQ(transport.lastLookupFailure()->tag(), QStringLiteral("doh_empty"));
    EXPECT_EQ(transport.lastLookupFailure()->gwLayer(), GwLayer::dns);
    EXPECT_EQ(transport.lastLookupFailure()->elapsedMs(), 0);
    EXPECT_EQ(gwLines.value(0), QStringLiteral("DoH https://127.*** reachable but returned no A record for gw.***"));

    // A missing resolver and an empty one behave alike: an empty list, no request (the query count
    // stays at 1) and no change to the remembered failure.
    Endpoint withoutResolver = gateway();
    withoutResolver.doh.reset();
    EXPECT_TRUE(lookUp(withoutResolver).isEmpty());
    EXPECT_EQ(lookUp(QString()), QStringList{});
    EXPECT_EQ(lastTag(), QStringLiteral("doh_empty")) << "a lookup without a resolver leaves it";
    EXPECT_EQ(backend.doh().queries().size(), 1);

    backend.doh().setAnswers(text(GATEWAY_HOST), {{.type = 1, .data = QStringLiteral("10.0.0.8")}});
    EXPECT_EQ(lookUp(resolver()), QStringList{QStringLiteral("10.0.0.8")});
    EXPECT_EQ(lastTag(), QStringLiteral("none"));
}

TEST_F(AntiblockLookupTest, UnusableAnswersAreUnreachable) {
    // A good record is set up first, so only the injected fault can make the list empty.
    backend.doh().setAnswers(text(GATEWAY_HOST), {{.type = 1, .data = QStringLiteral("10.0.0.7")}});
    const struct {
        const char* name;
        DohResponder::Fault fault;
    } cases[] = {
        {"invalid UTF-8", DohResponder::Fault::invalidUtf8},
        {"no JSON", DohResponder::Fault::notJson},
        {"a JSON list", DohResponder::Fault::jsonList},
        {"an Answer that is no list", DohResponder::Fault::answerNotList},
    };
    for (const auto& c : cases) {
        backend.doh().setFault(c.fault);
        // Cleared for each case so that value(0) is the line this case wrote, not one from an
        // earlier case.
        gwLines.clear();
        EXPECT_TRUE(lookUp(resolver()).isEmpty()) << c.name;
        ASSERT_TRUE(transport.lastLookupFailure()) << c.name;
        const GwLayerException& failure = *transport.lastLookupFailure();
        EXPECT_EQ(failure.tag(), QStringLiteral("doh_unreachable")) << c.name;
        EXPECT_EQ(failure.gwLayer(), GwLayer::dns) << c.name;
        EXPECT_EQ(failure.elapsedMs(), 0) << c.name;
        // The expected line is built from the failure's own code and cause, so the log and the
        // remembered failure must agree without the test fixing the wording of each cause.
        EXPECT_EQ(gwLines.value(0), QStringLiteral("DoH https://127.*** unreachable for gw.*** (") + failure.gwErrCode() +
                                        QStringLiteral("): ") + gwFailureText(failure.cause()))
            << c.name;
    }
}

TEST_F(AntiblockLookupTest, OnlyAddressLiteralsAreTakenAndDataThatIsNoTextSpoilsTheAnswer) {
    // Only the first two are plain address literals. The others are a name, a trailing space, an
    // empty string, a short form, a scoped address and a bracketed one.
    const char* values[] = {"127.0.0.1", "::1", "gw.example.test", "127.0.0.1 ", "", "127.1", "fe80::1%lo", "[::1]"};
    QList<DohResponder::Answer> answers;
    for (const char* value : values) {
        answers.append({.type = 1, .data = text(value)});
    }
    backend.doh().setAnswers(text(GATEWAY_HOST), answers);
    EXPECT_EQ(lookUp(resolver()), (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("::1")}));
    EXPECT_EQ(lastTag(), QStringLiteral("none"));
    // Five lines for six dropped values: the empty one goes without a line. The order is that of
    // the records.
    EXPECT_EQ(gwLines, (QStringList{"DoH answer: dropped gw.***, not an IP address", "DoH answer: dropped 127.***, not an IP address",
                                    "DoH answer: dropped 127.***, not an IP address", "DoH answer: dropped f***, not an IP address",
                                    "DoH answer: dropped [***, not an IP address"}));

    // The first record is good, but a number in data makes the whole answer unusable. A wrong
    // string costs one record; a wrong JSON type costs them all.
    backend.addRule({.match = {.path = QByteArray("/dns-query")},
                     .reply = Reply::status(200, R"({"Answer":[{"type":1,"data":"127.0.0.1"},{"type":1,"data":42}]})")});
    EXPECT_TRUE(lookUp(resolver()).isEmpty());
    EXPECT_EQ(lastTag(), QStringLiteral("doh_unreachable"));
}

TEST_F(AntiblockLookupTest, HeldHandshakeIsUnreachableAtTheConnectLimit) {
    backend.addRule({.match = {.address = QStringLiteral("127.0.0.1")}, .admission = Admission::holdHandshake});
    const auto running = launchTask(transport.resolveViaDoh(gateway(), text(GATEWAY_HOST), {}));
    // Waiting until the backend holds the handshake makes sure the limit runs out during the
    // handshake and not before the connection exists.
    ASSERT_TRUE(backend.waitForConnection(1, [](const ConnectionRecord& c) { return c.handshake == test_backend::Handshake::held; }));
    ASSERT_TRUE(endsAt(running, 10'000ms));
    EXPECT_TRUE(running.value().isEmpty());
    EXPECT_EQ(lastTag(), QStringLiteral("doh_unreachable"));
    EXPECT_EQ(transport.lastLookupFailure()->gwErrCode(), QStringLiteral("timeout"));
    backend.releaseHandshakes();
}

TEST_F(AntiblockLookupTest, EndedBudgetRaises) {
    // The two calls treat a spent budget differently. The lookup throws the budget's failure
    // instead of answering an empty list, so finish is used here to get at the error.
    const GwContext ended = endedContext();
    const auto lookup = finish(transport.resolveViaDoh(gateway(), text(GATEWAY_HOST), ended));
    ASSERT_TRUE(lookup.finished());
    EXPECT_TRUE(isBudgetFailure(*lookup.error));
    const auto fetched = finish(transport.fetchText(fileUrl("/x"), ended));
    ASSERT_TRUE(fetched.finished());
    EXPECT_EQ(fetched.value(), std::nullopt) << "a fetch never fails";
}

TEST_F(AntiblockLookupTest, AnswerSizeCaps) {
    // The padding alone is as long as the cap, so the JSON around it takes the answer over. The
    // valid address inside is not used: an oversized answer is refused whole.
    backend.addRule({.match = {.path = QByteArray("/dns-query")},
                     .reply = Reply::status(200, "{\"Answer\":[{\"type\":1,\"data\":\"10.0.0.9\"}],\"pad\":\"" +
                                                     QByteArray(AntiblockTransport::MAX_DOH_ANSWER_BYTES, 'p') + "\"}")});
    EXPECT_TRUE(lookUp(resolver()).isEmpty());
    EXPECT_EQ(lastTag(), QStringLiteral("doh_unreachable"));

    // The cap is inclusive: cap bytes are returned in full, while one more gives nothing rather
    // than a shortened text. The body is ASCII, so its length in characters equals its length in
    // bytes.
    const qint64 cap = AntiblockTransport::MAX_TEXT_BYTES;
    backend.files().setResponse("/cap", {.body = QByteArray(cap, 'a')});
    backend.files().setResponse("/over", {.body = QByteArray(cap + 1, 'a')});
    EXPECT_EQ(fetch(fileUrl("/cap")).value_or(QString()).size(), cap);
    EXPECT_EQ(fetch(fileUrl("/over")), std::nullopt);
}

TEST_F(AntiblockLookupTest, FetchTextTakesOnlyA200WithUtf8) {
    backend.files().setResponse("/moved", {.status = 302, .headers = {{"Location", "/text"}}});
    backend.files().setResponse("/text", {.body = "rescue code"});
    backend.files().setResponse("/bad", {.body = "\xff\xfe"});
    backend.files().setResponse("/empty", {.body = ""});
    // /moved points to /text, which would succeed if the redirect were followed. An empty body
    // with status 200 is a valid text of length 0 and differs from no answer.
    const struct {
        const char* path;
        std::optional<QString> text;
    } cases[] = {
        {"/moved", std::nullopt},
        {"/missing", std::nullopt},
        {"/bad", std::nullopt},
        {"/empty", QString(QLatin1String(""))},
        {"/text", QStringLiteral("rescue code")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fetch(fileUrl(c.path)), c.text) << c.path;
    }
    const auto requests = backend.files().requests();
    // One request for each of the five cases; following the redirect would have made a sixth.
    ASSERT_EQ(requests.size(), 5) << "the redirect is not followed";
    EXPECT_EQ(requests[0].header("user-agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
}

TEST_F(AntiblockLookupTest, FetchTextContactsNoUnusableUrl) {
    const QString port = QString::number(backend.port());
    // In order: not HTTPS, a user name in the address, no host, and no URL at all. The first two
    // carry the backend's real port, so an attempt to connect would appear in the journal.
    for (const QString& url : {QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/x"),
                               QStringLiteral("https://user@127.0.0.1:") + port + QStringLiteral("/x"),
                               QStringLiteral("https:///x"), QStringLiteral("not a url")}) {
        EXPECT_EQ(fetch(url), std::nullopt) << url.toStdString();
    }
    EXPECT_TRUE(backend.journal().empty());
}

// The gateway's own connections never take the proxy; its lookups follow the process-wide choice.
TEST_F(AntiblockLookupTest, ProxyChoiceAppliesToLookupsOnly) {
    StandInControllerView controller;
    RecordingProxyStub proxy("via proxy");
    // The proxy applies while the controller is attached and started; its port is that of the
    // recording stub.
    controller.setAttached(true);
    controller.setStarted(true);
    controller.setMixedPort(proxy.port());
    TolvaneHttpOverrides overrides(controller, app.context().print());
    overrides.install();
    AntiblockTransport proxied(app.clock(), overrides, app.context().deployment().extraCaCertificates, gwLog);
    backend.addRule({.match = {.path = QByteArray(LOGIN_PATH)}, .reply = Reply::status(200, "direct")});
    backend.doh().setAnswers(text(GATEWAY_HOST), {{.type = 1, .data = QStringLiteral("10.0.0.7")}});

    const auto reply = runTask(proxied.requestOnce({}, gateway(), text(LOGIN_PATH), {}, QStringLiteral("localhost"), {}));
    ASSERT_TRUE(reply);
    // The request reached the backend although the proxy was active, and the stub saw nothing of
    // it.
    EXPECT_EQ(reply->body, "direct");
    EXPECT_TRUE(proxy.requestLines.isEmpty());

    Endpoint viaName = gateway();
    const QString port = QString::number(backend.port());
    viaName.doh = QStringLiteral("https://localhost:") + port + QStringLiteral("/dns-query");
    // The default is a non-empty list, so a task without a value fails the check. The lookup stops
    // at the proxy and does not fall back to a direct connection: the backend receives no query.
    EXPECT_TRUE(runTask(proxied.resolveViaDoh(viaName, text(GATEWAY_HOST), {})).value_or(QStringList{QStringLiteral("x")}).isEmpty());
    EXPECT_EQ(proxy.requestLines, QStringList{QStringLiteral("CONNECT localhost:") + port + QStringLiteral(" HTTP/1.1")});
    EXPECT_TRUE(backend.doh().queries().isEmpty());

    // The same transport now goes direct, so the choice is made for each lookup and not fixed when
    // the transport is built. The proxy's count stays at 1.
    controller.setStarted(false);
    EXPECT_EQ(runTask(proxied.resolveViaDoh(viaName, text(GATEWAY_HOST), {})), QStringList{QStringLiteral("10.0.0.7")});
    EXPECT_EQ(backend.doh().queries().size(), 1);
    EXPECT_EQ(proxy.requestLines.size(), 1);
}

}  // namespace
