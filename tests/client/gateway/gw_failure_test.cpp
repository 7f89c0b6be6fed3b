/*
 * Checks how failures are reduced to a short code and a network layer, and how they are worded for
 * logs and screens. Helpers wrap errors as exception pointers, some built directly and some
 * provoked on loopback sockets or by a parser, and the tests pass these to the classifiers. Later
 * tests cover groups of failures, where one layer and one code must stand for several, and the
 * mapping of core error codes and stages. The last test covers cancellation once the client object
 * is gone.
 */
#include "gateway/gw_failure.h"

#include <gtest/gtest.h>

#include <QtNetwork/QSslServer>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <yaml-cpp/yaml.h>

#include "common/json_value.h"
#include "gateway/gw_facility_failure.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/test_ca.h"

namespace {

// E is deduced from the argument, so the pointer holds the concrete class. Passing a derived error
// through a base reference would slice it, and checks that depend on the class would then see the
// base.
template <typename E>
std::exception_ptr failure(E e) {
    return std::make_exception_ptr(std::move(e));
}

// For errors that a library throws itself, such as a parse error, so that the test sees the
// library's real exception type. If `raise` returns normally, the failure is recorded and a null
// pointer comes back, which classifies as "none".
template <typename F>
std::exception_ptr caught(F raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "nothing was raised";
    return {};
}

// A connect to a loopback port nobody listens on.
std::exception_ptr refusedConnect() {
    // Port 0 lets the system choose a free port. The inner scope then destroys the probe and
    // closes its listener, so the port is known but no longer served when the socket connects.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, closedPort);
    // UnknownSocketError is what a socket reports before anything has gone wrong, so a change from
    // it marks the end of the attempt.
    EXPECT_TRUE(waitUntil([&] { return socket.error() != QAbstractSocket::UnknownSocketError; }));
    return failure(gwSocketFailure(socket, QStringLiteral("127.0.0.1")));
}

// A TLS handshake with a server whose certificate authority the client was not given.
std::exception_ptr untrustedHandshake() {
    QSslServer server;
    server.setSslConfiguration(TestCa::instance().serverConfiguration());
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QSslSocket socket;
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("localhost"));
    EXPECT_TRUE(waitUntil([&] { return socket.error() != QAbstractSocket::UnknownSocketError; }));
    return failure(gwSocketFailure(socket, QStringLiteral("localhost")));
}

// Built from a bare error value, so no lookup takes place and the result does not depend on the
// machine's DNS.
std::exception_ptr lookupFailure() {
    return failure(gwSocketFailure(QAbstractSocket::HostNotFoundError, QStringLiteral("Host not found"),
                                   QStringLiteral("api.example.com")));
}

std::exception_ptr timeout() { return failure(gwTimeoutFailure(QStringLiteral("connect"))); }

// Carries the error value and text without a live socket, and so gives "tls_handshake".
// untrustedHandshake() passes the socket itself and gives "cert_rejected".
std::exception_ptr handshake() {
    return failure(gwSocketFailure(QAbstractSocket::SslHandshakeFailedError, QStringLiteral("handshake failed"),
                                   QStringLiteral("localhost")));
}

TEST(GwFailureTest, EveryFailureHasItsCodeAndLayer) {
    // Code and layer are judged separately and may come from different places. The layer exception
    // wraps a lookup failure: its code, "host_lookup_failed", comes from the cause, while its
    // layer, tcp, is its own and not the cause's dns. The OS error has a layer but no code of its
    // own, and a null pointer counts as no failure.
    const struct {
        const char* name;
        std::exception_ptr failure;
        const char* code;
        GwLayer layer;
    } cases[] = {
        {"none", nullptr, "none", GwLayer::none},
        {"refused connect", refusedConnect(), "socket_111", GwLayer::tcp},
        {"host lookup", lookupFailure(), "host_lookup_failed", GwLayer::dns},
        {"layer exception", failure(GwLayerException(QStringLiteral("tcp_connect"), lookupFailure(), 12, GwLayer::tcp)),
         "host_lookup_failed", GwLayer::tcp},
        {"phase time-out", timeout(), "timeout", GwLayer::none},
        {"untrusted certificate", untrustedHandshake(), "cert_rejected", GwLayer::tls},
        {"handshake", handshake(), "tls_handshake", GwLayer::tls},
        {"other TLS", failure(gwSocketFailure(QAbstractSocket::SslInternalError, QStringLiteral("internal"), {})),
         "tls_error", GwLayer::tls},
        {"JSON", caught([] { [[maybe_unused]] const Json value = Json::parse("{\"a\":"); }), "bad_format",
         GwLayer::http},
        {"YAML", caught([] { (void)YAML::Load("key: [1, 2"); }), "bad_format", GwLayer::http},
        {"HTTP protocol",
         failure(gwReplyFailure(QNetworkReply::ProtocolFailure, QStringLiteral("bad reply"), QStringLiteral("h"))),
         "http_error", GwLayer::http},
        {"unreachable without attempts", failure(GatewayUnreachable(QStringLiteral("down"), {})), "no_endpoint",
         GwLayer::none},
        {"empty race", failure(GwRaceFailure({})), "race_empty", GwLayer::none},
        {"budget", failure(GatewayRequestBudgetExceeded(30'000)), "request_deadline", GwLayer::none},
        {"cancelled", failure(GatewayRequestCancelled()), "unknown", GwLayer::none},
        {"OS error", failure(std::system_error(ECONNRESET, std::generic_category())), "unknown", GwLayer::tcp},
        {"other", failure(std::runtime_error("odd")), "unknown", GwLayer::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gwErrCodeOf(c.failure), QString::fromLatin1(c.code));
        EXPECT_EQ(classifyGwLayer(c.failure), c.layer);
    }
}

std::exception_ptr tcpFailure() {
    return failure(gwSocketFailure(QAbstractSocket::ConnectionRefusedError, QStringLiteral("refused"), {}));
}

// Fixes the fields that do not affect the choice of a layer or code, so attempts in a list differ
// just in the two arguments.
GwAttempt attempt(GwLayer layer, const char* err) {
    return {1, QStringLiteral("aws"), QStringLiteral("10.0.*.*"), 443, layer, QString::fromLatin1(err), 5};
}

TEST(GwFailureTest, TheMostCommonLayerWinsAndTiesGoToTheLowerLayer) {
    // One failure each is a tie, which tcp wins as the lower layer although tls is listed second.
    // Below, two tls failures outvote one tcp failure.
    EXPECT_EQ(dominantGwLayer({tcpFailure(), handshake()}), GwLayer::tcp);
    EXPECT_EQ(dominantGwLayer({handshake(), tcpFailure(), handshake()}), GwLayer::tls);
    // Neither failure has a layer, so there is nothing to choose from.
    EXPECT_EQ(dominantGwLayer({timeout(), failure(std::runtime_error("odd"))}), GwLayer::none);

    // The layer is chosen by count, tcp with two attempts against one for tls. The code is not: it
    // is "socket_110", that of the last attempt.
    const GatewayUnreachable unreachable(QStringLiteral("all failed"),
                                         {attempt(GwLayer::tls, "tls_handshake"), attempt(GwLayer::tcp, "socket_111"),
                                          attempt(GwLayer::tcp, "socket_110")});
    EXPECT_EQ(unreachable.gwLayer(), GwLayer::tcp);
    EXPECT_EQ(unreachable.gwErrCode(), QStringLiteral("socket_110"));

    // Unlike the unreachable error above, the race reports the code of its first failure here. The
    // time-out has no layer, so it does not keep tcp from being chosen.
    const GwRaceFailure race({timeout(), tcpFailure()});
    EXPECT_EQ(race.gwErrCode(), QStringLiteral("timeout"));
    EXPECT_EQ(race.gwLayer(), GwLayer::tcp);
}

TEST(GwFailureTest, CoreErrorsMapToLayersAndShortCodes) {
    const std::optional<QString> none;
    // A telling code outranks the stage: "DNS_FAILED" gives dns even at the dial stage. Case and
    // the trailing blank in "Dial " do not matter. With an unknown code and an empty stage the
    // byte count decides: 512 bytes give proxy, while 0 and -1 give none.
    const struct {
        std::optional<QString> code;
        std::optional<QString> stage;
        qint64 bytes;
        GwLayer layer;
    } cases[] = {
        {QStringLiteral("DNS_FAILED"), QStringLiteral("Dial "), -1, GwLayer::dns},
        {QStringLiteral("conn_refused"), QStringLiteral("dial"), -1, GwLayer::tcp},
        {none, QStringLiteral("Core"), -1, GwLayer::core},
        {QStringLiteral("x"), QStringLiteral("read"), -1, GwLayer::proxy},
        {QStringLiteral("bad_response"), none, -1, GwLayer::http},
        {QStringLiteral("unexpected_eof"), none, -1, GwLayer::proxy},
        {QStringLiteral("bad_probe_url"), none, -1, GwLayer::core},
        {QStringLiteral("odd_code"), QString(), 0, GwLayer::none},
        {QStringLiteral("odd_code"), QString(), -1, GwLayer::none},
        {QStringLiteral("odd_code"), QString(), 512, GwLayer::proxy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code.value_or(QStringLiteral("<none>")).toStdString() << " at "
                                        << c.stage.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(gwLayerFromCore(c.code, c.stage, c.bytes), c.layer);
    }
    EXPECT_EQ(gwLayerFromCore(QStringLiteral("odd_code"), QString()), GwLayer::none) << "bytes default to -1";

    // Codes are cut to their first 40 characters, so 60 become 40. A code made of blanks counts as
    // missing and gives the fallback.
    const QString longCode = QString(60, u'e');
    EXPECT_EQ(gwErrCodeFromCore(longCode, QStringLiteral("fallback")), longCode.left(40));
    EXPECT_EQ(gwErrCodeFromCore(QStringLiteral("  "), QStringLiteral("fallback")), QStringLiteral("fallback"));
    EXPECT_EQ(gwErrCodeFromCore(none, QStringLiteral("fallback")), QStringLiteral("fallback"));
}

TEST(GwFailureTest, TextForms) {
    const GwAttempt tried{3,
                          QStringLiteral("cloudflare"),
                          QStringLiteral("104.16.*.*"),
                          443,
                          GwLayer::tls,
                          QStringLiteral("tls_handshake"),
                          812};
    EXPECT_EQ(tried.node(), QStringLiteral("cloudflare#3"));
    // Comparing the dumped text pins the order of the keys too. "port" before "layer" is not
    // alphabetical, so the object has to keep the order in which its members were added.
    EXPECT_EQ(tried.toDetail().dump(),
              R"({"ep":"cloudflare#3","ip":"104.16.*.*","port":443,"layer":"tls","err":"tls_handshake","ms":812})");
    EXPECT_EQ(tried.text(), QStringLiteral("cloudflare#3 104.16.*.*:443 tls/tls_handshake 812ms"));

    // The count covers all four errors, but the text stops after three, so "d" does not appear.
    // The plain runtime error shows its message without a class name.
    const GwRaceFailure race({failure(GatewayError(QStringLiteral("a"))), failure(GatewayError(QStringLiteral("b"))),
                              failure(std::runtime_error("c")), failure(GatewayError(QStringLiteral("d")))});
    EXPECT_EQ(race.text(), QStringLiteral("GwRaceFailure(4 errors): GatewayError: a | GatewayError: b | c"));

    const GwLayerException layered(QStringLiteral("tcp_connect"), failure(GatewayError(QStringLiteral("cause"))), 12,
                                   GwLayer::tcp);
    EXPECT_EQ(layered.text(), QStringLiteral("GwLayerException(tcp_connect/tcp, 12ms): GatewayError: cause"));
    // what() must give the same text as text(), since code that catches std::exception sees
    // nothing else.
    EXPECT_STREQ(layered.what(), "GwLayerException(tcp_connect/tcp, 12ms): GatewayError: cause");

    const GatewayError error(QStringLiteral("bad signature"), GwLayer::verify, QStringLiteral("bad_sig"));
    EXPECT_EQ(error.text(), QStringLiteral("GatewayError: bad signature"));
    EXPECT_EQ(error.gwLayer(), GwLayer::verify);
    EXPECT_EQ(error.gwErrCode(), QStringLiteral("bad_sig"));

    const GatewaySubscriptionUnavailable missing(QStringLiteral("no plan"));
    EXPECT_EQ(missing.text(), QStringLiteral("GatewaySubscriptionUnavailable: no plan"));
    EXPECT_EQ(missing.gwLayer(), GwLayer::none);
    // The code for a gateway error that was given none.
    EXPECT_EQ(missing.gwErrCode(), QStringLiteral("gateway_error"));

    // Both region codes share one error code, so code() is what tells them apart. The text carries
    // the name GatewayError, not that of the subclass.
    for (const int code : {45101, 45102}) {
        const GatewayRegionSubscriptionUnavailable region(QStringLiteral("region"), code);
        EXPECT_EQ(region.code(), code);
        EXPECT_EQ(region.gwErrCode(), QStringLiteral("region_subscription_unavailable"));
        EXPECT_EQ(region.text(), QStringLiteral("GatewayError: region"));
    }

    // Screens and log lines show a gateway error's message without its class name.
    EXPECT_EQ(shownFailureText(error), QStringLiteral("bad signature"));
    EXPECT_EQ(shownFailureText(missing), QStringLiteral("no plan"));
    // The layer exception keeps its full text, including the class name of its cause.
    EXPECT_EQ(shownFailureText(layered), QStringLiteral("GwLayerException(tcp_connect/tcp, 12ms): GatewayError: cause"));
    // The accented letter shows that the bytes of what() are read as UTF-8.
    EXPECT_EQ(shownFailureText(std::runtime_error("disk full \u00e9")), QStringLiteral("disk full \u00e9"));
}

TEST(GwFailureTest, ACallEndsOnceItsClientIsGone) {
    // The weak pointer does not keep the integer alive, so resetting the one owner expires it. The
    // same `watched` passes before the reset and throws after it.
    auto alive = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = alive;
    EXPECT_NO_THROW(throwIfCancelled(watched));
    alive.reset();
    EXPECT_THROW(throwIfCancelled(watched), GatewayRequestCancelled);
}

}  // namespace
