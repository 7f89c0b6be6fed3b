/*
 * Drives the scripted test backend over real loopback sockets and compares what a client received
 * with what the backend's journal recorded. A test adds rules that match on address, server name,
 * path or ordinal, then opens a Client, which works on the test thread's event loop while the test
 * waits. The rules must be in place before the connection they are meant for, and the journal is
 * read after a wait because the two ends finish at different moments. Ordinals count from 1, while
 * the journal is indexed from 0.
 */
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslSocket>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/test_backend/test_backend.h"
#include "support/test_ca.h"

namespace {

// Named one by one: a whole-namespace directive would make the client's Rule ambiguous in the
// files compiled after this one.
using test_backend::Admission;
using test_backend::CertificateChoice;
using test_backend::ClosedBy;
using test_backend::ConnectionRecord;
using test_backend::Delivery;
using test_backend::Handshake;
using test_backend::Reply;

// A client connection (TLS verified against the test CA unless `plain`) that sends `request`
// once connected and reads until the server closes.
struct Client {
    QSslSocket socket;
    QByteArray received;
    QList<QSslError> errors;
    // Set just before the request is written: after a verified handshake for TLS, after the TCP
    // connect for a plain client. It therefore stays false when verification fails.
    bool connected = false;
    // Set by a disconnect or by an error, because a refused connection reports an error without
    // ever having been connected.
    bool ended = false;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;

    // Starts connecting and returns at once; progress is made only while the event loop runs, as
    // in waitEnded(). The handlers are attached before the connect call so that no signal is
    // missed, and they hold `this`, which stays valid because the QSslSocket member makes Client
    // impossible to copy or move.
    Client(const QString& address, quint16 port, const QString& serverName, const QByteArray& request, bool plain = false,
           const QList<QByteArray>& alpn = {}) {
        // A proxy set for the application or the system must not come between the client and the
        // loopback listener.
        socket.setProxy(QNetworkProxy::NoProxy);
        QSslConfiguration configuration = TestCa::instance().clientConfiguration();
        configuration.setAllowedNextProtocols(alpn);
        socket.setSslConfiguration(configuration);
        // The connection goes to an IP address, so the name to verify is given separately. Qt also
        // sends it as the TLS server name, except when it is an IP address, which is why the
        // backend sees an empty name for LOOPBACK.
        socket.setPeerVerifyName(serverName);
        const auto send = [this, request] {
            connected = true;
            socket.write(request);
        };
        if (plain) {
            QObject::connect(&socket, &QSslSocket::connected, send);
        } else {
            QObject::connect(&socket, &QSslSocket::encrypted, send);
        }
        // The errors are only noted. Since nobody tells the socket to ignore them, it drops the
        // connection and `encrypted` is not emitted.
        QObject::connect(&socket, &QSslSocket::sslErrors, [this](const QList<QSslError>& e) { errors = e; });
        QObject::connect(&socket, &QSslSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QSslSocket::disconnected, [this] { ended = true; });
        // An ordinary close by the server arrives here too, as RemoteHostClosedError, so `error`
        // being set does not by itself mean that a test went wrong.
        QObject::connect(&socket, &QSslSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
            error = e;
            ended = true;
        });
        if (plain) {
            socket.connectToHost(address, port);
        } else {
            socket.connectToHostEncrypted(address, port);
        }
    }
    bool waitEnded() { return waitUntil([this] { return ended; }); }
};

const QString GW = QStringLiteral("gw.vemra.test");
const QString LOOPBACK = QStringLiteral("127.0.0.1");
const QByteArray GET_ROOT = "GET / HTTP/1.1\r\nHost: gw.vemra.test\r\nConnection: close\r\n\r\n";

// Predicate for the journal waits: the client can see the end of a connection before the backend
// has noted who closed it.
bool closed(const ConnectionRecord& r) { return r.closedBy != ClosedBy::open; }

TEST(TestBackend, TheServerNamePicksTheCertificateAndTheJournalKeepsTheConnection) {
    TestBackend backend;
    const quint16 port = backend.listen(TestBackend::https());
    backend.addRule({.reply = Reply::raw("HTTP/1.1 200 OK\r\n\r\nexact")});

    Client named(QStringLiteral("127.0.0.2"), port, GW, GET_ROOT);
    ASSERT_TRUE(named.waitEnded());
    EXPECT_TRUE(named.connected);
    EXPECT_TRUE(named.errors.isEmpty());
    EXPECT_EQ(named.received, "HTTP/1.1 200 OK\r\n\r\nexact");
    EXPECT_EQ(named.socket.peerCertificate(), TestCa::instance().leafFor(GW).certificate());

    const auto record = backend.waitForConnection(1, closed);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->address, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(record->port, port);
    EXPECT_EQ(record->serverName, GW);
    EXPECT_EQ(record->handshake, Handshake::done);
    EXPECT_EQ(record->received, GET_ROOT);
    // 15 bytes of status line, 4 for the two line ends and 5 for "exact" make 24; a raw reply gets
    // no headers added.
    EXPECT_EQ(record->bytesSent, 24);
    EXPECT_EQ(record->closedBy, ClosedBy::server);
    EXPECT_EQ(record->certificateDer, TestCa::instance().leafFor(GW).der);

    EXPECT_EQ(record->alpnOffered, QList<QByteArray>());

    // Without a name, the leaf is for the listener's address.
    Client bare(LOOPBACK, port, LOOPBACK, GET_ROOT, false, {"h2", "http/1.1"});
    ASSERT_TRUE(bare.waitEnded());
    EXPECT_TRUE(bare.connected);
    const auto second = backend.waitForConnection(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->serverName, QString());
    EXPECT_EQ(second->certificateDer, TestCa::instance().leafFor(LOOPBACK).der);
    EXPECT_EQ(second->alpnOffered, (QList<QByteArray>{"h2", "http/1.1"}));
}

// Each case serves a certificate with one defect to a client that trusts the CA and asks for GW.
// The client has to break off the handshake itself, so the backend records a failed handshake
// closed by the peer.
TEST(TestBackend, ScenarioCertificatesFailVerificationAsTheirKindSays) {
    const TestCa& ca = TestCa::instance();
    struct Case {
        CertificateChoice choice;
        const ServedCertificate& served;
        QSslError::SslError error;
    };
    const Case cases[] = {
        {{CertificateChoice::Kind::selfSigned}, ca.selfSignedFor(GW), QSslError::SelfSignedCertificate},
        {{CertificateChoice::Kind::expiredLeaf}, ca.expiredLeafFor(GW), QSslError::CertificateExpired},
        {{CertificateChoice::Kind::leafForName, QStringLiteral("other.vemra.test")}, ca.leafFor(QStringLiteral("other.vemra.test")),
         QSslError::HostNameMismatch},
    };
    TestBackend backend(TestBackend::https());
    // Clearing the rules does not clear the journal, so the connection number keeps rising over
    // the cases: the third case waits for connection 3.
    int ordinal = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.choice.kind));
        backend.clearRules();
        backend.addRule({.match = {.serverName = GW}, .certificate = c.choice});
        Client client(LOOPBACK, backend.port(), GW, GET_ROOT);
        ASSERT_TRUE(client.waitEnded());
        EXPECT_FALSE(client.connected);
        // One bad certificate can raise several errors at once, so the expected one only has to be
        // among them.
        EXPECT_TRUE(std::ranges::any_of(client.errors, [&](const QSslError& e) { return e.error() == c.error; }));
        const auto record = backend.waitForConnection(++ordinal, closed);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->certificateDer, c.served.der);
        EXPECT_EQ(record->handshake, Handshake::failed);
        EXPECT_EQ(record->closedBy, ClosedBy::peer);
    }
}

TEST(TestBackend, AHeldHandshakeGoesOnOnceReleased) {
    TestBackend backend(TestBackend::https());
    backend.addRule({.admission = Admission::holdHandshake});
    Client client(LOOPBACK, backend.port(), GW, GET_ROOT);
    // Waiting for the held state first gives the next check its meaning: the client is unconnected
    // because of the hold, not because it has not reached the backend yet.
    ASSERT_TRUE(backend.waitForConnection(1, [](const ConnectionRecord& r) { return r.handshake == Handshake::held; }));
    EXPECT_FALSE(client.connected);

    backend.releaseHandshakes();
    ASSERT_TRUE(client.waitEnded());
    EXPECT_TRUE(client.connected);
    // The rule sets only the admission, so the request goes on to the ordinary routes, where
    // nothing answers "/".
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_EQ(backend.journal().at(0).handshake, Handshake::done);
}

// Keeps two connections stuck at different stages, one before its handshake and one after its
// request, and then expects a third to be served normally.
TEST(TestBackend, AHungConnectionDelaysNoOtherNorTheTestsLoop) {
    TestBackend backend(TestBackend::https());
    backend.addRule({.match = {.ordinal = 1}, .admission = Admission::hang});
    backend.addRule({.match = {.path = "/slow"}, .delivery = Delivery{.hang = true}});
    Client hung(LOOPBACK, backend.port(), GW, GET_ROOT);
    ASSERT_TRUE(backend.waitForConnection(1));
    Client slow(LOOPBACK, backend.port(), GW, "GET /slow HTTP/1.1\r\n\r\n");
    // The blank line ending the request has arrived, so this connection is past its handshake and
    // waits only for the reply that its rule withholds.
    ASSERT_TRUE(backend.waitForConnection(2, [](const ConnectionRecord& r) { return r.received.endsWith("\r\n\r\n"); }));

    int ticks = 0;
    // The timer fires on the test's own event loop. Were the backend to block that loop while
    // serving, the ticks could not be counted.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(1);
    Client served(LOOPBACK, backend.port(), GW, GET_ROOT);
    ASSERT_TRUE(served.waitEnded());
    EXPECT_TRUE(served.received.startsWith("HTTP/1.1 404"));
    EXPECT_GT(ticks, 0);
    EXPECT_FALSE(hung.connected);
    EXPECT_FALSE(hung.ended);
    EXPECT_TRUE(slow.connected);
    EXPECT_FALSE(slow.ended);

    // Neither connection would end by itself, so the client drops both; that is also what makes
    // the journal name the peer as the closing side.
    hung.socket.abort();
    slow.socket.abort();
    EXPECT_TRUE(backend.waitFor([](const auto& journal) { return closed(journal[0]) && closed(journal[1]); }));
    EXPECT_EQ(backend.journal()[0].closedBy, ClosedBy::peer);
    EXPECT_EQ(backend.journal()[0].handshake, Handshake::none);
}

// Connection 1 uses up the once rule, connection 2 is closed on admission before any handshake,
// and connection 3 matches neither rule and gets the 404.
TEST(TestBackend, OrdinalAndOnceRulesPickTheirConnections) {
    TestBackend backend(TestBackend::https());
    backend.addRule({.match = {.address = LOOPBACK, .ordinal = 2}, .admission = Admission::close});
    backend.addRule({.match = {.path = "/"}, .once = true, .reply = Reply::raw("once")});
    QList<QByteArray> received;
    for (int i = 0; i < 3; ++i) {
        Client client(LOOPBACK, backend.port(), GW, GET_ROOT);
        ASSERT_TRUE(client.waitEnded());
        // Twelve bytes are just enough for "HTTP/1.1 404", and the shorter "once" comes through
        // whole.
        received.append(client.connected ? client.received.left(12) : QByteArray("(closed)"));
    }
    EXPECT_EQ(received, (QList<QByteArray>{"once", "(closed)", "HTTP/1.1 404"}));
    ASSERT_EQ(backend.journal().size(), 3u);
    EXPECT_EQ(backend.journal()[1].handshake, Handshake::none);
    EXPECT_EQ(backend.journal()[1].closedBy, ClosedBy::server);
}

TEST(TestBackend, RepliesAndDeliveriesGoOutAsWritten) {
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        test_backend::Rule rule;
        QByteArray expected;  // empty: see size
        qint64 size = 0;
    };
    // The raw bytes are given with their length of 7 because the leading NUL would otherwise end
    // the literal. Chunk sizes are in hexadecimal, so the ten-byte chunk is announced as "a". A
    // cut counts from the start of the head: 10 bytes leave "HTTP/1.1 2".
    const Case cases[] = {
        {"raw", {.reply = Reply::raw(QByteArray("\x00\xff junk", 7))}, QByteArray("\x00\xff junk", 7)},
        {"status", {.reply = Reply::status(200, "hello")}, head + "hello"},
        {"headers", {.reply = Reply::status(302, {}, {{"Location", "/x"}})},
         "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"chunked", {.reply = Reply::chunked(200, {"abcd", "0123456789"})},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n4\r\nabcd\r\na\r\n0123456789\r\n0\r\n\r\n"},
        {"cut", {.reply = Reply::status(200, "hello"), .delivery = Delivery{.cutAfter = 10}}, head.left(10)},
        {"generated", {.reply = Reply::generated(8 * 1024 * 1024 + 1)}, {}, 8 * 1024 * 1024 + 1},
        {"file route wrapped", {.delivery = Delivery{.cutAfter = 12}}, "HTTP/1.1 404"},
    };
    TestBackend backend(TestBackend::http());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearRules();
        backend.addRule(c.rule);
        Client client(LOOPBACK, backend.port(), {}, GET_ROOT, true);
        // The generated reply is over 8 MiB, so this wait gets a limit of its own.
        ASSERT_TRUE(waitUntil([&] { return client.ended; }, 20s));
        // The size covers the whole response, head included: the client must receive 8388609 bytes
        // in all, not that many after the headers. The content is not compared, only its
        // beginning.
        if (c.size > 0) {
            EXPECT_EQ(client.received.size(), c.size);
            EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200 OK\r\nContent-Length: "));
        } else {
            EXPECT_EQ(client.received, c.expected);
        }
        // The client never closes first, so this error shows that the server ended every reply,
        // the cut ones included.
        EXPECT_EQ(client.error, QAbstractSocket::RemoteHostClosedError);
    }
}

TEST(TestBackend, ARefuseRuleStopsTheAddressListeningUntilRemoved) {
    TestBackend backend(TestBackend::https());
    // The rule takes away the listener on one address only; the other keeps the same port. The
    // returned id is what removeRule needs to bring the address back.
    const int refuse = backend.addRule({.match = {.address = QStringLiteral("127.0.0.2")}, .admission = Admission::refuse});
    Client refused(QStringLiteral("127.0.0.2"), backend.port(), GW, GET_ROOT);
    Client served(LOOPBACK, backend.port(), GW, GET_ROOT);
    ASSERT_TRUE(refused.waitEnded());
    ASSERT_TRUE(served.waitEnded());
    // The refusal comes from the operating system, as nothing listens there; a connection accepted
    // and then closed would give another error.
    EXPECT_EQ(refused.error, QAbstractSocket::ConnectionRefusedError);
    EXPECT_TRUE(served.connected);

    backend.removeRule(refuse);
    Client again(QStringLiteral("127.0.0.2"), backend.port(), GW, GET_ROOT);
    ASSERT_TRUE(again.waitEnded());
    EXPECT_TRUE(again.connected);
}

// Three connections go through one configuration: the first gets the file route, the second the
// scenario reply for ordinal 2, and the third is shown the self-signed certificate and gives up.
TEST(TestBackend, OneRunConfigurationSetsListenersRoutesAndScenario) {
    TestBackend backend;
    const auto ports = backend.configure(Json::parse(R"({
        "listeners": [{"addresses": ["127.0.0.1", "127.0.0.2"], "tls": true}],
        "certificates": [{"serverName": "self.vemra.test", "kind": "selfSigned"}],
        "routes": {"files": {"/manifest": {"status": 200, "headers": {"Content-Type": "text/plain"}, "body": "ok"}}},
        "scenario": [{"match": {"path": "/manifest", "ordinal": 2}, "reply": {"raw": "second"}}]
    })"));
    // One port comes back for the one listener, although it has two addresses; both are reached
    // through it below.
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0], backend.port());
    const QByteArray get = "GET /manifest HTTP/1.1\r\n\r\n";

    Client first(QStringLiteral("127.0.0.2"), ports[0], GW, get);
    ASSERT_TRUE(first.waitEnded());
    EXPECT_EQ(first.received, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    Client second(LOOPBACK, ports[0], GW, get);
    ASSERT_TRUE(second.waitEnded());
    EXPECT_EQ(second.received, "second");
    Client self(LOOPBACK, ports[0], QStringLiteral("self.vemra.test"), get);
    ASSERT_TRUE(self.waitEnded());
    EXPECT_FALSE(self.connected);
    EXPECT_EQ(backend.journal().at(2).certificateDer, TestCa::instance().selfSignedFor(QStringLiteral("self.vemra.test")).der);
    // Only the first request reached the file routes: the scenario answered the second itself, and
    // the third client never got far enough to send one.
    ASSERT_EQ(backend.files().requests().size(), 1);
    EXPECT_EQ(backend.files().requests()[0].target, "/manifest");
}

TEST(TestBackend, TheDohResponderAnswersFromItsMapAndRecordsTheQuery) {
    TestBackend backend(TestBackend::https());
    // The numbers are DNS record types, 5 for CNAME and 1 for A. Both entries are returned in the
    // order set although the query asks for A, and the responder adds the name and a TTL of 300.
    backend.doh().setAnswers(GW, {{5, QStringLiteral("edge.vemra.test.")}, {1, QStringLiteral("127.0.0.2")}});
    Client client(LOOPBACK, backend.port(), LOOPBACK,
                  "GET /dns-query?name=gw.vemra.test&type=A HTTP/1.1\r\naccept: application/dns-json\r\n\r\n");
    ASSERT_TRUE(client.waitEnded());
    // Skips the four bytes of the blank line that separates the head from the body.
    const auto body = client.received.mid(client.received.indexOf("\r\n\r\n") + 4);
    EXPECT_EQ(Json::parse(body.toStdString()), Json::parse(R"({"Status":0,"Answer":[
        {"name":"gw.vemra.test","type":5,"TTL":300,"data":"edge.vemra.test."},
        {"name":"gw.vemra.test","type":1,"TTL":300,"data":"127.0.0.2"}]})"));
    EXPECT_TRUE(client.received.contains("Content-Type: application/dns-json\r\n"));
    ASSERT_EQ(backend.doh().queries().size(), 1);
    EXPECT_EQ(backend.doh().queries()[0].query, "name=gw.vemra.test&type=A");
    EXPECT_EQ(backend.doh().queries()[0].accept, "application/dns-json");
}

}  // namespace
