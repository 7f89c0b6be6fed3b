/*
 * Drives a Request against a loopback HTTP server and checks the user agent it sends, the error
 * text of failed downloads, the size ceilings, the choice between proxy and direct route, and the
 * race between seven IP services. A TestBackend scripts the replies by path and records what
 * reached it, while a RequestRig holds the Request, its controller and clock, and the captured log
 * lines. Tests script the server first, then run a coroutine to its end with runTask. They use
 * launchTask instead when they must act while a check is still in flight.
 */
#include "account/request.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <gtest/gtest.h>

#include <atomic>

#include "gateway/gw_failure.h"
#include "support/harness.h"
#include "support/recording_proxy_stub.h"
#include "support/request_rig.h"
#include "support/test_backend/test_backend.h"

namespace request_test {

using namespace std::chrono_literals;

constexpr auto PACKAGE_UA = "VemraVPN/1.2.3";
constexpr auto CONTROLLER_UA = "clash.meta/custom";

// What a task failed with, as the user would see it; "(no error)" when it did not.
template <typename T>
QString failureText(QCoro::Task<T> task) {
    try {
        // The task's value is dropped, since only the exception matters here. Something thrown
        // that is not a std::exception escapes and fails the calling test.
        runTask(std::move(task), 20s);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(no error)");
}

class RequestTest : public testing::Test {
protected:
    TestBackend server{TestBackend::http({QStringLiteral("127.0.0.1")})};
    RequestRig rig{QString::fromLatin1(PACKAGE_UA)};
    // Bound to a member of `rig`, so it must stay declared after it.
    Request& request = rig.request;

    QString url(const char* path) const { return server.url(path).toString(); }
    // Reads the newest recorded request, so at least one request must have reached the server
    // before the call.
    QByteArray lastUserAgent() { return server.files().requests().last().header("user-agent"); }
};

TEST_F(RequestTest, TheGatewayAddressIsUnknownToBothClients) {
    // The gateway's subscription never passes through the HTTP clients.
    for (const bool direct : {true, false}) {
        auto asking = direct ? request.getFileResponseForUrlDirect(QStringLiteral("gateway://subscription"))
                             : request.getFileResponseForUrl(QStringLiteral("gateway://subscription"));
        EXPECT_EQ(failureText(std::move(asking)), QStringLiteral("Unknown network error")) << direct;
    }
    // An empty journal shows that neither client turned the address into a connection to this
    // server.
    EXPECT_TRUE(server.journal().empty());
}

TEST_F(RequestTest, DirectDownloadsTakeTheControllersAgentOnceAttachedAndMapFailures) {
    // The reply is registered under the bare path, and the query string does not stop it from
    // matching. The token in the query is there for the log check at the end of the test.
    server.files().setResponse("/sub", {200, {{"Subscription-Userinfo", "total=1"}}, "yaml", {}});
    const auto first = runTask(request.getFileResponseForUrlDirect(url("/sub?token=secret")));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "yaml");
    // The server sent the name in mixed case; the lookup in lower case must still find it.
    EXPECT_EQ(first->header("subscription-userinfo"), QStringLiteral("total=1"));
    EXPECT_EQ(lastUserAgent(), PACKAGE_UA);

    // The same Request object is used before and after this change, so the agent has to be chosen
    // for each request and not fixed at construction.
    rig.controllerUserAgent = QString::fromLatin1(CONTROLLER_UA);
    ASSERT_TRUE(runTask(request.getFileResponseForUrlDirect(url("/sub"))));
    EXPECT_EQ(lastUserAgent(), CONTROLLER_UA);
    ASSERT_TRUE(runTask(request.getFileResponseForUrl(url("/sub"))));
    EXPECT_EQ(lastUserAgent(), CONTROLLER_UA);

    EXPECT_EQ(failureText(request.getFileResponseForUrlDirect(url("/missing?token=secret"))),
              QStringLiteral("Network exception, please check your connection and try again"));
    EXPECT_EQ(rig.lines.filter(QStringLiteral("getFileResponseForUrlDirect error Network exception")).size(), 1)
        << rig.lines.join(u'\n').toStdString();

    // A refused connection is the HTTP client's own failure; the log line names no token.
    server.addRule({.match = {.address = QStringLiteral("127.0.0.1")}, .admission = test_backend::Admission::refuse});
    // failureText would lose the exception's type, and kind() is needed here. A different
    // exception type is not caught and fails the test by itself.
    try {
        runTask(request.getFileResponseForUrlDirect(url("/sub?token=secret")), 20s);
        ADD_FAILURE() << "a refused connection passed";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::connection);
    }
    // Searches all lines recorded in this test, so the earlier successful download and the missing
    // path, both asked for with the same token, are covered too.
    EXPECT_FALSE(rig.lines.join(u'\n').contains(QStringLiteral("secret")));
}

// A 200 head announcing `length` bytes, followed by that many bytes of filler.
test_backend::Reply announcing(qint64 length) {
    // One number feeds both the header and the filler count, so the body is as long as the head
    // promises and its size is the only reason to reject it.
    return test_backend::Reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) +
                                        "\r\nConnection: close\r\n\r\n",
                               .generatedBytes = length};
}

// `json` padded with blanks to `size` bytes: still the same JSON.
QByteArray paddedJson(const QByteArray& json, qint64 size) { return json + QByteArray(size - json.size(), ' '); }

TEST_F(RequestTest, AProfileOneByteOverItsCeilingFailsAsTooLarge) {
    const qint64 over = Request::MAX_PROFILE_BYTES + 1;
    // Every list entry shares this one buffer through Qt's implicit sharing, so the list costs
    // about one mebibyte of memory. Whole chunks plus the single "p" add up to the ceiling plus
    // one only while the ceiling is a multiple of 1 MiB, because the division drops a remainder.
    const QByteArray mebibyte(1024 * 1024, 'p');
    QList<QByteArray> chunks(Request::MAX_PROFILE_BYTES / mebibyte.size(), mebibyte);
    chunks << "p";
    server.addRule({.match = {.path = "/announced"}, .reply = announcing(over)});
    // A chunked reply announces no total length, so the client can find the excess only by
    // counting the bytes as they arrive.
    server.addRule({.match = {.path = "/chunked"}, .reply = test_backend::Reply::chunked(200, chunks)});

    EXPECT_EQ(failureText(request.getFileResponseForUrlDirect(url("/announced"))), QStringLiteral("profile too large"));
    EXPECT_EQ(failureText(request.getFileResponseForUrlDirect(url("/chunked"))), QStringLiteral("profile too large"));
    EXPECT_EQ(failureText(request.getFileResponseForUrl(url("/announced"))), QStringLiteral("profile too large"));
    // Three downloads failed, but the third went through the other method and does not log under
    // this name, hence two.
    EXPECT_EQ(rig.lines.filter(QStringLiteral("getFileResponseForUrlDirect error profile too large")).size(), 2)
        << rig.lines.join(u'\n').toStdString();
}

TEST_F(RequestTest, OnlyTheProfileClientFollowsTheRunningProxy) {
    RecordingProxyStub proxy{"via proxy"};
    // The body tells the routes apart: the stub answers "via proxy" by itself, while this server
    // answers "direct".
    server.files().setResponse("/x", {200, {}, "direct", {}});
    rig.controller.setAttached(true);
    rig.controller.setMixedPort(proxy.port());
    rig.controller.setStarted(true);
    // The name and the numeric address reach the same listener, yet the profile client sends only
    // the named one through the proxy. A test of the proxy route therefore cannot use url(), which
    // yields 127.0.0.1.
    const QString viaName = QStringLiteral("http://localhost:%1/x").arg(server.port());

    const auto profile = runTask(request.getFileResponseForUrl(viaName));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->body, "via proxy");
    EXPECT_EQ(proxy.requestLines.size(), 1);

    const auto direct = runTask(request.getFileResponseForUrlDirect(viaName));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->body, "direct");
    const auto loopback = runTask(request.getFileResponseForUrl(url("/x")));
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->body, "direct");
    // Still one request line, so neither the direct client nor the loopback address touched the
    // proxy.
    EXPECT_EQ(proxy.requestLines.size(), 1);
}

// The seven services on one plain-HTTP listener, each at its own path with its default layout.
class CheckIpTest : public testing::Test {
protected:
    // Entry i belongs to the service at path(i), and a reply served there must carry that layout's
    // keys. Entry 6 is "country", so the good answers for the last service use "ip" and "country".
    static constexpr const char* LAYOUTS[] = {"country_code", "cc", "country_code", "cc", "query", "country_code", "country"};

    TestBackend server{TestBackend::http({QStringLiteral("127.0.0.1")})};
    // services() asks `server` for its URLs during this initialisation, so `server` must be
    // declared first. The pointer lets a test destroy the Request while a check is running.
    std::unique_ptr<RequestRig> rig = std::make_unique<RequestRig>(QString::fromLatin1(PACKAGE_UA),
                                                                   std::vector<QSslCertificate>{}, services());

    std::vector<IpInfoService> services() const {
        std::vector<IpInfoService> list;
        for (int i = 0; i < 7; ++i) {
            list.push_back({server.url(path(i)).toString(), QString::fromLatin1(LAYOUTS[i])});
        }
        return list;
    }
    // Indices start at 0 and paths at 1: path(0) is "/s1" and path(6) is "/s7".
    static QByteArray path(int i) { return "/s" + QByteArray::number(i + 1); }
    void serve(int i, int status, QByteArray body) { server.files().setResponse(path(i), {status, {}, std::move(body), {}}); }
    void hang(int i) { server.addRule({.match = {.path = path(i)}, .delivery = test_backend::Delivery{.hang = true}}); }
    // The six failing services: error status, a hang, no JSON, a reply without its layout's keys,
    // an empty 200, a missing path.
    void failSix() {
        // The body would be valid for this layout, so the status alone has to disqualify it.
        serve(0, 500, R"({"ip":"1.1.1.1","country_code":"AA"})");
        hang(1);
        serve(2, 200, "<html>");
        serve(3, 200, R"({"ip":"1.1.1.1","country":"AA"})");
        serve(4, 200, "");
    }
    // Counts connections that have sent some data, over the whole test. Later checks therefore
    // wait for 14 and 21 requests, not for 7 again.
    bool waitForRequests(int count) {
        return server.waitFor([&](const auto& records) {
            return std::count_if(records.begin(), records.end(), [](const auto& r) { return !r.received.isEmpty(); }) >= count;
        });
    }
};

TEST_F(CheckIpTest, TheSeventhAnswerWinsAndTheOthersAreCutOff) {
    failSix();
    serve(6, 200, R"({"ip":"203.0.113.7","country":"NL"})");
    // The rig's clock is not advanced here, so the hanging service cannot reach its limit. The
    // check ends because one good answer is enough.
    const auto result = runTask(rig->request.checkIp(), 20s);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Result<IpInfo>::success(IpInfo{QStringLiteral("203.0.113.7"), QStringLiteral("NL")}));
    EXPECT_EQ(server.files().requests().first().header("user-agent"), QByteArray(Request::BROWSER_USER_AGENT));
    // The hanging service sees its connection closed by the client.
    EXPECT_TRUE(server.waitFor([](const auto& records) {
        // The blank after the path keeps the match exact, and `peer` rules out a close by the
        // server itself.
        return std::any_of(records.begin(), records.end(), [](const auto& r) {
            return r.received.startsWith("GET /s2 ") && r.closedBy == test_backend::ClosedBy::peer;
        });
    }));
}

TEST_F(CheckIpTest, AnAnswerOneByteOverTheCeilingCountsAsAFailure) {
    const qint64 over = Request::MAX_IP_REPLY_BYTES + 1;
    const QByteArray tooLarge = paddedJson(R"({"ip":"1.1.1.1","country_code":"AA"})", over);
    server.addRule({.match = {.path = path(0)}, .reply = test_backend::Reply::status(200, tooLarge)});
    // Each half is below the ceiling and only their sum is above it, so a limit applied per chunk
    // would let this reply through.
    server.addRule({.match = {.path = path(1)},
                    .reply = test_backend::Reply::chunked(200, {tooLarge.left(over / 2), tooLarge.mid(over / 2)})});
    for (int i = 2; i < 6; ++i) {
        serve(i, 503, "");
    }
    // The last service answers exactly the ceiling, once the other two are done.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    test_backend::Reply last = test_backend::Reply::status(
        200, paddedJson(R"({"ip":"203.0.113.7","country":"NL"})", Request::MAX_IP_REPLY_BYTES));
    // Without the gate the good answer could win at once and cut off the two oversized replies
    // before their size was ever judged.
    last.gate = gate;
    server.addRule({.match = {.path = path(6)}, .reply = last});

    auto run = launchTask(rig->request.checkIp());
    // Builds a predicate that holds once a connection with this request line is closed by either
    // side. The inner lambda copies `request` because it outlives the call that made it.
    const auto done = [](const QByteArray& request) {
        return [request](const std::vector<test_backend::ConnectionRecord>& records) {
            return std::any_of(records.begin(), records.end(), [&](const auto& r) {
                return r.received.startsWith(request) && r.closedBy != test_backend::ClosedBy::open;
            });
        };
    };
    ASSERT_TRUE(server.waitFor(done("GET /s1 "), 30s));
    ASSERT_TRUE(server.waitFor(done("GET /s2 "), 30s));
    gate->store(true);
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 30s));
    // Had an oversized reply been accepted, the address would be 1.1.1.1.
    EXPECT_EQ(run.value(), Result<IpInfo>::success(IpInfo{QStringLiteral("203.0.113.7"), QStringLiteral("NL")}));
}

TEST_F(CheckIpTest, AllFailingIsSuccessWithoutInformationOnceTheHangIsOverAndACancelIsAnError) {
    failSix();
    serve(6, 503, "");
    int answered = 0;
    // The server's records show only that requests arrived. This signal shows that the client has
    // finished with a reply, which must be so before the clock is moved.
    QObject::connect(&rig->request.browserClient(), &QNetworkAccessManager::finished, [&answered] { ++answered; });
    auto run = launchTask(rig->request.checkIp());
    ASSERT_TRUE(waitForRequests(7));
    // Six answers are in and taken; the hang holds the check until its limit, and not a moment less.
    ASSERT_TRUE(waitUntil([&] { return answered == 6; }, 30s));
    rig->clock.advance(Request::IP_SERVICE_LIMIT - 1ms);
    EXPECT_FALSE(run.finished());
    rig->clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }));
    ASSERT_FALSE(*run.error);
    // Success with no information means that no service gave a usable answer; a cancelled check is
    // reported as an error instead.
    EXPECT_EQ(run.value(), Result<IpInfo>::success(std::nullopt));

    CheckIpCancel token;
    auto cancelled = launchTask(rig->request.checkIp(token));
    ASSERT_TRUE(waitForRequests(14));
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return cancelled.finished(); }));
    EXPECT_EQ(cancelled.value(), Result<IpInfo>::error(QStringLiteral("cancelled")));

    // A check still running when the Request goes ends as cancelled.
    auto orphan = launchTask(rig->request.checkIp());
    ASSERT_TRUE(waitForRequests(21));
    // The manual clock stands still, so destroying the rig is what ends the check, not its time
    // limit.
    rig.reset();
    ASSERT_TRUE(waitUntil([&] { return orphan.finished(); }));
    EXPECT_EQ(orphan.value(), Result<IpInfo>::error(QStringLiteral("cancelled")));
}

}  // namespace request_test
