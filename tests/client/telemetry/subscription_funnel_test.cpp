// The subscription funnel: its proxy count and error codes by table, and its sessions filing
// into the test application's real outbox over its preferences file.

#include "telemetry/subscription_funnel.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/app_context.h"
#include "common/clock.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/stored_reports.h"
#include "support/test_app.h"
#include "telemetry/client_report_outbox.h"

namespace subscription_funnel_test {
namespace {

using std::chrono::seconds;

// The table fixes two different "nothing" answers: 0 means a top-level proxies list is there but
// has no entries, while no value means such a list was not found, as with "proxies: x" or an
// indented key. An entry's own nested list does not add to the count, so the block holding "- x"
// under plugin-opts gives 2, not 3. A first-column dash still counts as an entry, but a
// first-column comment closes the block, which is why "- b" after "# done" is left out and the
// count is 1. A lone carriage return separates lines just as a newline does.
TEST(CountClashProxies, CountsTheEntriesOfTheProxiesListLineByLine) {
    const struct {
        const char* name;
        const char* text;
        std::optional<int> count;
    } cases[] = {
        {"an empty flow list", "proxies: []\n", 0},
        {"a flow list", "port: 7890\nproxies: [{a: 1}, {b: 2}]\nrules: []", 2},
        {"a block ended by a top-level key",
         "mixed-port: 7890\nproxies:\n  - name: a\n    type: ss\n    plugin-opts:\n      - x\n\n  - name: b\n    type: vmess\n"
         "proxy-groups:\n  - name: g\n",
         2},
        {"carriage returns", "proxies:\r\n  - name: a\r  - name: b\r\n", 2},
        {"a comment after the colon", "proxies: # the nodes\n- {name: a}\n- {name: b}\n- {name: c}\n", 3},
        {"an empty block", "proxies:\nrules:\n  - MATCH,DIRECT\n", 0},
        {"a comment in the first column ends it", "proxies:\n  - a\n# done\n  - b\n", 1},
        {"another value", "proxies: x\n", std::nullopt},
        {"no proxies line", "rules:\n  - MATCH,DIRECT\n", std::nullopt},
        {"an indented proxies line", "  proxies:\n  - a\n", std::nullopt},
        {"blank", " \n\t\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countClashProxies(QString::fromUtf8(c.text)), c.count) << c.name;
    }
}

// A missing code and code 0 both mean that there is no business error, so neither yields text. The
// five codes with a name keep their number in front of it, as in "4004_no_plan"; other numbers,
// negative ones included, fall back to "biz_" and the number, so -1 becomes "biz_-1".
TEST(SubFetchBizErrCode, NamesTheKnownCodes) {
    const struct {
        std::optional<qint64> code;
        std::optional<QString> errCode;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {3, QStringLiteral("3_upstream")},
        {4001, QStringLiteral("4001_device_limit")},
        {4002, QStringLiteral("4002_revoked")},
        {4003, QStringLiteral("4003_reauth")},
        {4004, QStringLiteral("4004_no_plan")},
        {-1, QStringLiteral("biz_-1")},
        {5000, QStringLiteral("biz_5000")},
    };
    for (const auto& c : cases) {
        // The -99 is printed in a failure message for the row without a code; it is not one of the
        // tested codes.
        EXPECT_EQ(subFetchBizErrCode(c.code), c.errCode) << (c.code ? *c.code : -99);
    }
}

class SubscriptionFunnelTest : public testing::Test {
protected:
    TestApp app;
    SubscriptionFunnel& funnel() { return app.context().subscriptionFunnel(); }
    // Reads the stored reports afresh on each call, so a list taken earlier does not grow when a
    // session files another row.
    QList<Json> rows() { return storedReports(app.context().preferences()); }

    // The sessions' rows are read back from these preferences, so they have to be open before a
    // test begins a session. A true result from open() fails the set-up.
    void SetUp() override { ASSERT_FALSE(app.context().preferences().open()); }
    // Being a coroutine, it does not throw at the call: the exception is kept in the task and
    // comes out where the task is awaited, which is inside guardSave.
    static QCoro::Task<int> saving(bool fails) {
        if (fails) {
            throw std::runtime_error("disk full");
        }
        co_return 7;
    }
};

// Five rows' worth of behaviour rests on one session: it keeps track of which steps it has filed,
// so the four calls below leave three rows, one each for fetch, decrypt and parse.
TEST_F(SubscriptionFunnelTest, EachStepIsFiledOnceWithItsTriggerFirst) {
    const auto session = funnel().begin(SubFunnelTrigger::bootRetry);
    EXPECT_EQ(session->flow(), QStringLiteral("subscribe"));
    session->fetchOk(12);
    // The fetch step was already filed as ok, so this second outcome leaves no row and its 30 ms
    // appear nowhere.
    session->fetchFail(std::make_exception_ptr(GatewayError(QStringLiteral("late"))), std::nullopt, 30);
    session->decryptSkipped(QStringLiteral("stale_cache"));
    // The text parses to zero proxies, which the session files as a failure with "empty_nodes" and
    // not as a success with a count of 0.
    session->parsed(QStringLiteral("proxies: []"));
    const QList<Json> stored = rows();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(funnelRowText(stored[0]), QStringLiteral("boot_retry sub_fetch ok"));
    // Comparing the dumped text checks the order of the keys as well as their values, so the
    // trigger has to be written first. The source is "net" here because fetchOk was given no other
    // one.
    EXPECT_EQ(stored[0]["detail"].dump(), R"({"trigger":"boot_retry","src":"net"})");
    EXPECT_EQ(stored[0]["elapsed_ms"], 12);
    EXPECT_EQ(reportText(stored[0], "flow_id"), session->flowId());
    EXPECT_EQ(funnelRowText(stored[1]), QStringLiteral("boot_retry sub_decrypt skip"));
    EXPECT_EQ(reportText(stored[1], "err_code"), QStringLiteral("stale_cache"));
    EXPECT_EQ(funnelRowText(stored[2]), QStringLiteral("boot_retry sub_parse fail"));
    EXPECT_EQ(reportText(stored[2], "err_code"), QStringLiteral("empty_nodes"));
    // The 11 bytes are the length of "proxies: []".
    EXPECT_EQ(stored[2]["detail"].dump(), R"({"trigger":"boot_retry","n":0,"bytes":11})");
}

// Where the business code names an error, that code is the err_code and the row has no layer. With
// code 0 the err_code and the layer come from the exception instead, here "tcp_connect" and "tcp"
// from the attempt it carries. The fallback entry is in the detail when the caller says that a
// cached copy was served.
TEST_F(SubscriptionFunnelTest, AFailedFetchIsFiledByItsBusinessCodeOrItsFailure) {
    const struct {
        const char* name;
        std::exception_ptr failure;
        std::optional<qint64> bizCode;
        bool fromCache;
        const char* errCode;
        std::optional<const char*> layer;
        Json detail;
    } cases[] = {
        {"no plan", nullptr, 4004, false, "4004_no_plan", std::nullopt, Json{{"trigger", "manual"}}},
        {"no address", nullptr, -1, false, "biz_-1", std::nullopt, Json{{"trigger", "manual"}}},
        {"unreachable, served from cache",
         std::make_exception_ptr(GatewayUnreachable(QStringLiteral("down"),
                                                    {GwAttempt{1, QStringLiteral("cf"), QStringLiteral("1.1.*.*"), 443,
                                                               GwLayer::tcp, QStringLiteral("tcp_connect"), 5}})),
         0, true, "tcp_connect", "tcp", Json{{"trigger", "manual"}, {"fallback", "stale_cache"}}},
    };
    for (const auto& c : cases) {
        // The cases share one outbox, so rows pile up. The count taken beforehand shows that the
        // case added exactly one, which makes last() the row to look at.
        const qsizetype before = rows().size();
        funnel().begin(SubFunnelTrigger::manual)->fetchFail(c.failure, c.bizCode, 40, c.fromCache);
        ASSERT_EQ(rows().size(), before + 1) << c.name;
        const Json row = rows().last();
        EXPECT_EQ(reportText(row, "err_code"), QString::fromLatin1(c.errCode)) << c.name;
        // An absent layer is compared as no value, so a row that carried an empty layer would not
        // pass for one without the key.
        EXPECT_EQ(row.contains("layer") ? std::optional(reportText(row, "layer")) : std::nullopt,
                  c.layer ? std::optional(QString::fromLatin1(*c.layer)) : std::nullopt)
            << c.name;
        EXPECT_EQ(row["detail"].dump(), c.detail.dump()) << c.name;
    }
}

TEST_F(SubscriptionFunnelTest, AConnectTriggerJoinsTheOpenConnectFlow) {
    const QString open(32, u'c');
    // The source lambda below holds this variable by reference, so assigning it per case changes
    // what the funnel is told.
    std::optional<QString> answer = open;
    const struct {
        const char* name;
        bool source;
        std::optional<QString> open;
        SubFunnelTrigger trigger;
        const char* flow;
    } cases[] = {
        {"an open flow", true, open, SubFunnelTrigger::connect, "connect"},
        {"no open flow", true, std::nullopt, SubFunnelTrigger::connect, "subscribe"},
        {"no connect-flow manager", false, open, SubFunnelTrigger::connect, "subscribe"},
        {"another trigger", true, open, SubFunnelTrigger::manual, "subscribe"},
    };
    for (const auto& c : cases) {
        answer = c.open;
        // The case without a manager hands over an empty function, which the funnel must accept
        // and treat like having no open flow.
        funnel().setConnectFlowIdSource(c.source ? SubscriptionFunnel::ConnectFlowIdSource([&] { return answer; })
                                                 : SubscriptionFunnel::ConnectFlowIdSource());
        const auto session = funnel().begin(c.trigger);
        EXPECT_EQ(session->flow(), QString::fromLatin1(c.flow)) << c.name;
        // Checks both directions: a joined session must reuse the open id, and a session in its
        // own "subscribe" flow must not, even when a connect flow is open at the time.
        EXPECT_EQ(session->flowId() == open, QLatin1String(c.flow) == QLatin1String("connect")) << c.name;
        // Files a row, so that the flow and id can be checked in storage and not just on the
        // session object.
        session->parseFailed();
        EXPECT_EQ(reportText(rows().last(), "flow"), QString::fromLatin1(c.flow)) << c.name;
        EXPECT_EQ(reportText(rows().last(), "flow_id"), session->flowId()) << c.name;
    }
    // The funnel belongs to the fixture's app and outlives this test body, while the lambda refers
    // to a local variable; the source has to be dropped before that variable goes.
    funnel().setConnectFlowIdSource({});
}

// guardSave awaits the save it is given, files the outcome, then hands on what came out of it: the
// value 7 in the first session, the same exception in the second.
TEST_F(SubscriptionFunnelTest, AGuardedSaveIsFiledAndItsFailurePassedOn) {
    const auto ok = funnel().begin(SubFunnelTrigger::boot);
    EXPECT_EQ(runTask(ok->guardSave(saving(false)), seconds(5)), 7);
    const auto failing = funnel().begin(SubFunnelTrigger::boot);
    // Launched and not simply run, so that the expected exception can be picked up from the task's
    // error.
    auto guarded = launchTask(failing->guardSave(saving(true)));
    ASSERT_TRUE(waitUntil([&] { return guarded.finished(); }));
    ASSERT_TRUE(*guarded.error);
    try {
        // Rethrowing shows that the type and the message both survive the guard; an exception of
        // another type would escape this try block and fail the test.
        std::rethrow_exception(*guarded.error);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    const QList<Json> stored = rows();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(funnelRowText(stored[0]), QStringLiteral("boot profile_save ok"));
    EXPECT_EQ(funnelRowText(stored[1]), QStringLiteral("boot profile_save fail"));
    EXPECT_EQ(reportText(stored[1], "err_code"), QStringLiteral("save_failed"));
    // Nothing in this test moves the clock forward, so the elapsed time is exactly 0.
    EXPECT_EQ(stored[1]["elapsed_ms"], 0);
}

// One download through the gateway client against the test back end's "/subscribe".
TEST(SubscriptionFunnelDownload, TheGatewaysFetchFilesItsStepsInTheSession) {
    TestApp app(TestApp::Backend::started);
    ASSERT_FALSE(app.context().preferences().open());
    GatewayClient& gateway = app.context().gateway();
    // The gateway is initialised and a guest is signed in before the first download is asked for.
    ASSERT_TRUE(runTask(gateway.init(), seconds(10)));
    const auto entered = runTask(gateway.guest(), seconds(10));
    ASSERT_TRUE(entered && entered->success);
    const QByteArray yaml = "proxies:\n  - name: a\n    type: ss\n  - name: b\n    type: ss\nrules:\n  - MATCH,DIRECT\n";
    app.backend()->gateway().setSubscription(test_backend::SigningGateway::Subscription{.yaml = yaml});

    const auto fetched = app.context().subscriptionFunnel().begin(SubFunnelTrigger::manual);
    // The session travels with the call, and the gateway client files the fetch and decrypt steps
    // in it. The true asks for a download even if a copy is held; the false used further down lets
    // the cached copy answer.
    const auto subscription = runTask(gateway.fetchSubscription(true, 0, fetched), seconds(20));
    ASSERT_TRUE(subscription);
    // Parsing happens outside the gateway client, so the caller files this step. The two later
    // sessions make no such call and have no parse row.
    fetched->parsed(subscription->yaml);
    // A copy still fresh: from the cache, nothing to decrypt.
    const auto cached = app.context().subscriptionFunnel().begin(SubFunnelTrigger::connect);
    ASSERT_TRUE(runTask(gateway.fetchSubscription(false, 0, cached), seconds(20)));
    // No plan.
    app.backend()->gateway().queueAnswer("/subscribe", {R"({"code":4004,"msg":"no plan","data":null})"});
    const auto refused = app.context().subscriptionFunnel().begin(SubFunnelTrigger::remoteRefresh);
    // This fetch is expected to end in an exception, so it is launched and its error is read
    // afterwards.
    auto refusing = launchTask(gateway.fetchSubscription(true, 0, refused));
    ASSERT_TRUE(waitUntil([&] { return refusing.finished(); }, seconds(20)));
    EXPECT_TRUE(*refusing.error);

    QStringList rows;
    for (const Json& row : storedReports(app.context().preferences())) {
        // A row without an error code adds an empty string, hence the trailing space in the
        // expected "ok" entries.
        rows.append(funnelRowText(row) + u' ' + reportText(row, "err_code"));
    }
    EXPECT_EQ(rows, (QStringList{"manual sub_fetch ok ", "manual sub_decrypt ok ", "manual sub_parse ok ",
                                 "connect sub_fetch ok ", "connect sub_decrypt skip cached",
                                 "remote_refresh sub_fetch fail 4004_no_plan"}));
    const QList<Json> stored = storedReports(app.context().preferences());
    // Three rows from the first session, two from the cached one and one from the refused one, in
    // the order they were filed.
    ASSERT_EQ(stored.size(), 6);
    // Two proxies in the YAML above, whose lines add up to 9 + 2 * (12 + 13) + 7 + 17 = 83 bytes.
    EXPECT_EQ(stored[2]["detail"].dump(), R"({"trigger":"manual","n":2,"bytes":83})");
    EXPECT_EQ(stored[3]["detail"]["src"], "ttl_cache");
}

}  // namespace
}  // namespace subscription_funnel_test
