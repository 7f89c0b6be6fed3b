/*
 * Sends single requests through AntiblockTransport to a local TLS backend and checks the bytes
 * written, the certificates accepted and the layer, tag and code a failure is reported under. A
 * test first gives the backend a rule, then runs a login and compares its outcome with the
 * backend's own record of the connection. Rules stay in force until removed, so tests with several
 * cases take each one away before the next. Where a time limit or a budget is tested during an
 * exchange, the task is launched first and the backend is asked whether the wanted stage has been
 * reached before time is dealt with.
 */
#include "gateway/antiblock_transport.h"

#include <gtest/gtest.h>

#include "support/test_ca.h"
#include "transport_fixture.h"

namespace {

using namespace transport_test;

class AntiblockTransportTest : public TransportTest {
protected:
    // Answers every request for the login path with `reply`.
    void answerLogin(Reply reply, std::optional<Delivery> delivery = std::nullopt) {
        // The rule matches by path alone, so it applies whichever address the client dials.
        backend.addRule({.match = {.path = QByteArray(LOGIN_PATH)}, .reply = std::move(reply), .delivery = delivery});
    }

    QCoro::Task<GwResponse> login(Endpoint endpoint, GwContext context = {},
                                  QString address = QStringLiteral("127.0.0.2")) {
        return transport.requestOnce("{\"a\":1}", std::move(endpoint), text(LOGIN_PATH), {}, std::move(address),
                                     std::move(context));
    }
};

TEST_F(AntiblockTransportTest, WritesOneRequestWithItsOwnHostAndLength) {
    answerLogin(Reply::status(200, "{}"));
    // Host and content-length are passed in to show that the transport discards them, whatever
    // their capitals, and writes its own. The other two go out as given and in this order.
    const GwHeaders headers{{QStringLiteral("content-type"), QStringLiteral("application/json")},
                            {QStringLiteral("Host"), QStringLiteral("evil")},
                            {QStringLiteral("content-length"), QStringLiteral("99")},
                            {QStringLiteral("x-a"), QStringLiteral("1")}};
    const auto reply = runTask(transport.requestOnce("{\"a\":1}", gateway(), text(LOGIN_PATH), headers,
                                                     QStringLiteral("127.0.0.2"), {}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "{}");

    const auto connection = closedConnection();
    ASSERT_TRUE(connection);
    // The whole request is compared byte for byte, so a change in header order or spelling fails
    // here. Content-Length is 7, the size of {"a":1}, not the 99 that was passed in.
    EXPECT_EQ(connection->received,
              "POST /api/v1/login HTTP/1.1\r\nHost: gw.vemra.test\r\ncontent-type: application/json\r\nx-a: 1\r\n"
              "Content-Length: 7\r\nConnection: close\r\nAccept: */*\r\n\r\n{\"a\":1}");
    EXPECT_EQ(connection->address, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(connection->port, backend.port());
    // The handshake offers no application protocol.
    EXPECT_TRUE(connection->alpnOffered.isEmpty());
}

TEST_F(AntiblockTransportTest, PresentsTheSniElseTheHost) {
    answerLogin(Reply::status(200));
    // An empty sni falls back to the host; a non-empty one replaces it as the name sent in the
    // handshake.
    const struct {
        const char* sni;
        const char* serverName;
    } cases[] = {{"", GATEWAY_HOST}, {"front.vemra.test", "front.vemra.test"}};
    int ordinal = 0;
    for (const auto& c : cases) {
        Endpoint endpoint = gateway();
        endpoint.sni = text(c.sni);
        EXPECT_TRUE(runTask(login(endpoint))) << c.sni;
        // Connections are counted from 1, so the increment comes first: case one reads connection
        // 1, case two connection 2.
        const auto connection = closedConnection(++ordinal);
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->serverName, text(c.serverName));
    }
}

TEST_F(AntiblockTransportTest, CertificatesByVerificationThenPins) {
    const TestCa& ca = TestCa::instance();
    // Pins are SHA-256 digests of a certificate in hex. This one has the right name but no CA
    // behind it, the next has a CA but the wrong name, and the third belongs to a certificate that
    // is never served here.
    const QString selfSigned = QString::fromLatin1(ca.selfSignedFor(text(GATEWAY_HOST)).sha256Hex());
    const QString otherName = QString::fromLatin1(ca.leafFor(QStringLiteral("other.vemra.test")).sha256Hex());
    const QString unrelated = QString::fromLatin1(ca.leafFor(QStringLiteral("unrelated.vemra.test")).sha256Hex());
    const CertificateChoice leaf{};
    const CertificateChoice self{.kind = CertificateChoice::Kind::selfSigned};
    const CertificateChoice forOther{.kind = CertificateChoice::Kind::leafForName, .name = QStringLiteral("other.vemra.test")};
    // The cases fix the order of the checks. A hash in the list or in the pin admits a certificate
    // that normal verification would refuse, in either letter case. A non-empty list is binding:
    // even a valid leaf outside it fails. The pin only adds: a valid leaf passes although the pin
    // names another certificate. The list outranks the pin, so a pinned self-signed certificate
    // outside the list is refused.
    const struct {
        const char* name;
        CertificateChoice served;
        QStringList list;
        std::optional<QString> pin;
        std::optional<const char*> failure;  // the cause's code or text
    } cases[] = {
        {"test-CA leaf, no pins", leaf, {}, {}, {}},
        {"self-signed, no pins", self, {}, {}, "cert_rejected"},
        {"self-signed in the list", self, {selfSigned}, {}, {}},
        {"self-signed as pin in capitals", self, {}, selfSigned.toUpper(), {}},
        {"leaf for another name as pin", forOther, {}, otherName, {}},
        {"leaf outside the list", leaf, {unrelated}, {}, "signed rescue certificate pin mismatch"},
        {"leaf with another pin", leaf, {}, unrelated, {}},
        {"self-signed pinned but outside the list", self, {unrelated}, selfSigned, "cert_rejected"},
    };
    for (const auto& c : cases) {
        const int rule = backend.addRule({.certificate = c.served, .reply = Reply::status(200, "ok")});
        Endpoint endpoint = gateway();
        endpoint.tlsCertSha256 = c.list;
        endpoint.pin = c.pin;
        const auto outcome = finish(login(endpoint));
        // Taken away before the next case adds its own; otherwise two rules with different
        // certificates would match the same connection.
        backend.removeRule(rule);
        ASSERT_TRUE(outcome.finished()) << c.name;
        if (!c.failure) {
            EXPECT_TRUE(outcome.result->has_value()) << c.name << ": " << gwFailureText(*outcome.error).toStdString();
            continue;
        }
        const auto failure = layerFailure(*outcome.error);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->gwLayer(), GwLayer::tls) << c.name;
        EXPECT_EQ(failure->tag(), QStringLiteral("tls_handshake")) << c.name;
        const QString cause = gwFailureText(failure->cause());
        // The table holds one string for two places: cert_rejected is an error code, while the pin
        // mismatch is known by the text of its cause. Either match is enough.
        EXPECT_TRUE(failure->gwErrCode() == text(*c.failure) || cause == text(*c.failure))
            << c.name << ": " << failure->gwErrCode().toStdString() << " / " << cause.toStdString();
    }
}

TEST_F(AntiblockTransportTest, ExpiresAtItsValidUntilSecondBeforeConnecting) {
    answerLogin(Reply::status(200));
    // validUntil counts whole seconds, so the clock is rounded down to the same unit.
    const qint64 now = std::chrono::floor<std::chrono::seconds>(app.clock().now()).time_since_epoch().count();
    Endpoint endpoint = gateway();
    // The limit is exclusive: an endpoint valid until now is already expired, and one valid until
    // now + 1 still works.
    endpoint.validUntil = now;
    const auto expired = finish(login(endpoint));
    ASSERT_TRUE(expired.finished());
    const auto failure = layerFailure(*expired.error);
    ASSERT_TRUE(failure);
    // No layer is named because nothing was attempted on the network; the empty journal confirms
    // it.
    EXPECT_EQ(failure->gwLayer(), GwLayer::none);
    EXPECT_EQ(failure->tag(), QStringLiteral("rescue_expired"));
    EXPECT_EQ(gwFailureText(failure->cause()), QStringLiteral("signed rescue manifest expired"));
    EXPECT_EQ(failure->elapsedMs(), 0);
    EXPECT_TRUE(backend.journal().empty());

    endpoint.validUntil = now + 1;
    EXPECT_TRUE(runTask(login(endpoint)));
}

TEST_F(AntiblockTransportTest, HeldHandshakeEndsAtTheConnectLimit) {
    // Without a match the rule takes every connection. Its handshake is held, so the client is
    // left waiting in the TLS phase.
    backend.addRule({.admission = Admission::holdHandshake});
    const auto running = launchTask(login(gateway()));
    // The limit is checked only after the TCP connection exists and the handshake hangs; otherwise
    // the failure might belong to another layer.
    ASSERT_TRUE(backend.waitForConnection(1, [](const ConnectionRecord& c) { return c.handshake == test_backend::Handshake::held; }));
    ASSERT_TRUE(endsAt(running, 10'000ms));
    const auto failure = layerFailure(*running.error);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->gwLayer(), GwLayer::tls);
    EXPECT_EQ(failure->tag(), QStringLiteral("tls_handshake"));
    EXPECT_EQ(gwFailureText(failure->cause()), QStringLiteral("connection phase timed out"));
    EXPECT_EQ(failure->elapsedMs(), 10'000);
    const auto connection = closedConnection();
    ASSERT_TRUE(connection);
    // The peer is the client as the backend sees it: the transport closes the connection itself
    // when the limit passes.
    EXPECT_EQ(connection->closedBy, ClosedBy::peer);
    backend.releaseHandshakes();
}

TEST_F(AntiblockTransportTest, ReplyEndsOnlyWhenThePeerCloses) {
    // The backend sends a complete reply and then leaves the connection open. The client asked for
    // Connection: close and takes the close as the end, so it waits on and fails at 25 seconds.
    answerLogin(Reply::status(200, "complete"), Delivery{.keepOpen = true});
    const auto running = launchTask(login(gateway()));
    // Once bytes have been sent the handshake is over, so the limit that follows is the one for
    // the exchange and not the 10 seconds for connecting.
    ASSERT_TRUE(backend.waitForConnection(1, [](const ConnectionRecord& c) { return c.bytesSent > 0; }));
    ASSERT_TRUE(endsAt(running, 25'000ms));
    const auto failure = layerFailure(*running.error);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->gwLayer(), GwLayer::http);
    EXPECT_EQ(failure->tag(), QStringLiteral("http_io"));
    EXPECT_EQ(failure->elapsedMs(), 25'000);
}

TEST_F(AntiblockTransportTest, ConnectionFailuresByLayer) {
    // The first case needs a body of 8 MiB: a small one could fit in the socket buffers and be
    // written before the close is noticed. In the second, socket_111 is the Linux number for a
    // refused connection, so the expected code is specific to that platform.
    const struct {
        const char* name;
        test_backend::Rule rule;
        QByteArray body;
        GwLayer layer;
        const char* tag;
        const char* code;  // empty: any
    } cases[] = {
        {"peer closes without reading a large body",
         {.match = {.path = QByteArray(LOGIN_PATH)}, .reply = Reply::status(200), .delivery = Delivery{.skipBody = true}},
         QByteArray(8 * 1024 * 1024, 'b'), GwLayer::http, "http_io", ""},
        {"refused address", {.match = {.address = QStringLiteral("127.0.0.2")}, .admission = Admission::refuse}, "{}",
         GwLayer::tcp, "tcp_connect", "socket_111"},
    };
    for (const auto& c : cases) {
        const int rule = backend.addRule(c.rule);
        const auto outcome = finish(transport.requestOnce(c.body, gateway(), text(LOGIN_PATH), {},
                                                          QStringLiteral("127.0.0.2"), {}),
                                    TRANSFER_DEADLINE);
        backend.removeRule(rule);
        ASSERT_TRUE(outcome.finished()) << c.name;
        // Checked before the layer is read, so a case that unexpectedly gets a reply is reported
        // as such.
        ASSERT_TRUE(*outcome.error) << c.name << " ended with a reply";
        const auto failure = layerFailure(*outcome.error);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->gwLayer(), c.layer) << c.name;
        EXPECT_EQ(failure->tag(), text(c.tag)) << c.name;
        // An empty code in the table skips this check, because that case leaves the code open.
        if (*c.code) {
            EXPECT_EQ(failure->gwErrCode(), text(c.code)) << c.name;
        }
    }
}

TEST_F(AntiblockTransportTest, BudgetEndingDuringTheExchangeIsTheBudgetsFailure) {
    answerLogin(Reply::status(200), Delivery{.hang = true});
    // Five seconds on the test clock is below both the 10 second connect limit and the 25 second
    // exchange limit, so only the budget can end the request.
    auto budget = std::make_shared<GatewayRequestBudget>(app.clock(), 5s);
    // Shared, because the inner task may finish after the outer one has already failed; noting
    // then still has a place to write to.
    auto innerFailure = std::make_shared<std::exception_ptr>();
    const auto running = launchTask(GatewayRequestBudget::run(
        budget, GwContext{}, [&](GwContext context) { return noting(login(gateway(), std::move(context)), innerFailure); }));
    // The clock moves only after the backend has received data, which puts the end of the budget
    // in the middle of the exchange.
    ASSERT_TRUE(backend.waitForConnection(1, [](const ConnectionRecord& c) { return !c.received.isEmpty(); }));
    app.clock().advance(5s);
    // Waits for both the outer task and the inner failure, since the two need not arrive at the
    // same moment.
    ASSERT_TRUE(waitUntil([&] { return running.finished() && *innerFailure; }));
    EXPECT_TRUE(isBudgetFailure(*running.error));
    // The transport passes on the budget's failure and does not turn it into an http_io failure of
    // its own.
    EXPECT_TRUE(isBudgetFailure(*innerFailure)) << gwFailureText(*innerFailure).toStdString();
    const auto connection = closedConnection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->closedBy, ClosedBy::peer);
}

TEST_F(AntiblockTransportTest, ReplySizeCap) {
    const qint64 cap = AntiblockTransport::MAX_REPLY_BYTES;
    // The cap covers the reply with its head, not the body alone. A reply generated at exactly the
    // cap still passes, and its body comes out slightly smaller, hence the margin of 1024 bytes
    // below.
    answerLogin(Reply::generated(cap));
    const auto whole = finish(login(gateway()), TRANSFER_DEADLINE);
    ASSERT_TRUE(whole.finished());
    ASSERT_TRUE(whole.result->has_value()) << gwFailureText(*whole.error).toStdString();
    EXPECT_GT(whole.value().body.size(), cap - 1024);

    // Kept open by the server, so it is the client that closes on the extra byte.
    backend.clearRules();
    answerLogin(Reply::generated(cap + 1), Delivery{.keepOpen = true});
    const auto over = finish(login(gateway()), TRANSFER_DEADLINE);
    ASSERT_TRUE(over.finished());
    const auto failure = layerFailure(*over.error);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->gwLayer(), GwLayer::http);
    EXPECT_EQ(failure->tag(), QStringLiteral("http_io"));
    // Clearing the rules does not restart the count: the reply at the cap used connection 1, so
    // this one is connection 2.
    const auto connection = closedConnection(2);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->closedBy, ClosedBy::peer);
}

TEST_F(AntiblockTransportTest, AnEndlessChunkedBodyStopsAtTheCap) {
    const qint64 cap = AntiblockTransport::MAX_REPLY_BYTES;
    // The body has no end and no announced length, so the client has to count while it reads; it
    // cannot refuse the reply from its headers.
    answerLogin(Reply::endlessChunked());
    const auto endless = finish(login(gateway()), TRANSFER_DEADLINE);
    ASSERT_TRUE(endless.finished());
    ASSERT_TRUE(*endless.error);
    // The text names the cap, which shows that the size ended the transfer and not a time limit,
    // although both are reported under the http layer.
    EXPECT_TRUE(gwFailureText(*endless.error).contains(QStringLiteral("reply larger than %1 bytes").arg(cap)))
        << gwFailureText(*endless.error).toStdString();
    const auto failure = layerFailure(*endless.error);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->gwLayer(), GwLayer::http);
    // The client closed it; the server got no further than the cap and what the sockets hold.
    const auto connection = closedConnection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->closedBy, ClosedBy::peer);
    // More than the cap must have been sent, or the client would have given up too early.
    EXPECT_GT(connection->bytesSent, cap);
    EXPECT_LT(connection->bytesSent, cap + 32 * 1024 * 1024);
}

}  // namespace
