/*
 * Tests the connection diagnostics in two layers: plain rules that turn a reading into a state, a
 * detail text and a fix, and the page model that runs eight checks one after another. The rules
 * are called directly with fixed readings. The page tests set up the client, the back end and the
 * fixture's fields first, then start a run and wait for it, because replies arrive through the
 * event loop. A fix or a reconnect ends in a further run of all checks, so its effect is read from
 * the rows.
 */
#include <gtest/gtest.h>

#include <QtNetwork/QTcpServer>
#include <QtTest/QAbstractItemModelTester>

#include "app/trouble_pages.h"
#include "auth_pages_fixture.h"
#include "common/async/shared_result.h"
#include "gateway/repair_flow.h"
#include "pages/repair/connection_trouble.h"
#include "pages/system_diagnostics/diagnostics_rules.h"
#include "pages/system_diagnostics/system_diagnostics_view_model.h"

namespace system_diagnostics_test {

using namespace auth_pages_test;
using copy_table::CopyLanguage;
using namespace std::chrono_literals;

TEST(DiagnosticsRulesTest, OutcomesOfWhatTheChecksRead) {
    const auto en = CopyLanguage::english;
    // Holds an outcome already worked out, so the table itself calls the rules and the loop only
    // compares.
    struct Case {
        const char* name;
        DiagnosticsOutcome outcome;
        DiagnosticsState state;
        const char* detail;
        DiagnosticsFix fix;
    };
    // Passed in by the caller: the gateway and subscription rules take the label of their fix as
    // an argument.
    const QString reconnect = QStringLiteral("Reconnect");
    // The clock rows fix the limit at 90,000 ms either way. 89,999 ms is still OK although it
    // rounds to 90.0s, while 90,000 and -90,000 both fail as 1.5 min, without a sign. An offset of
    // exactly 0 means that no server time was read, so it gives "No data" and not OK. For the fast
    // route, no address wins over staleness, and stale wins over the count.
    const Case cases[] = {
        {"offline", diagnostics_rules::netOutcome(false, en), DiagnosticsState::fail, "No internet. Check Wi-Fi / mobile data.",
         DiagnosticsFix::none},
        {"gw without usage", diagnostics_rules::gatewayOutcome(true, std::nullopt, reconnect, en), DiagnosticsState::ok,
         "Connected", DiagnosticsFix::none},
        {"gw unreachable", diagnostics_rules::gatewayOutcome(false, std::nullopt, reconnect, en), DiagnosticsState::fail,
         "Cannot reach server (network may be restricted)", DiagnosticsFix::reconnect},
        {"no cf address", diagnostics_rules::cloudflareOutcome(0, false, en), DiagnosticsState::warn, "Not optimized yet",
         DiagnosticsFix::optimize},
        {"stale cf", diagnostics_rules::cloudflareOutcome(3, true, en), DiagnosticsState::warn, "Optimization is stale",
         DiagnosticsFix::optimize},
        {"fresh cf", diagnostics_rules::cloudflareOutcome(3, false, en), DiagnosticsState::ok, "Optimized 3 IP",
         DiagnosticsFix::none},
        {"bootstrap", diagnostics_rules::tableOutcome({}, en), DiagnosticsState::warn, "Using bootstrap set (not refreshed)",
         DiagnosticsFix::refresh},
        {"v7", diagnostics_rules::tableOutcome(QStringLiteral("v7"), en), DiagnosticsState::ok, "Version v7", DiagnosticsFix::none},
        {"uid 42", diagnostics_rules::loginOutcome(42, en), DiagnosticsState::ok, "Logged in (uid=42)", DiagnosticsFix::none},
        {"signed out", diagnostics_rules::loginOutcome(std::nullopt, en), DiagnosticsState::warn, "Not logged in",
         DiagnosticsFix::none},
        {"sub signed out", diagnostics_rules::subscriptionOutcome(false, false, reconnect, en), DiagnosticsState::na,
         "Login required", DiagnosticsFix::none},
        {"sub failed", diagnostics_rules::subscriptionOutcome(true, false, reconnect, en), DiagnosticsState::fail,
         "Subscription fetch failed", DiagnosticsFix::reconnect},
        {"connected", diagnostics_rules::coreOutcome(CoreStatus::connected, en), DiagnosticsState::ok, "Running",
         DiagnosticsFix::none},
        {"connecting", diagnostics_rules::coreOutcome(CoreStatus::connecting, en), DiagnosticsState::warn, "Connecting…",
         DiagnosticsFix::none},
        {"disconnected", diagnostics_rules::coreOutcome(CoreStatus::disconnected, en), DiagnosticsState::warn,
         "Stopped (turn on from Home)", DiagnosticsFix::none},
        {"offset 0", diagnostics_rules::clockOutcome(0, en), DiagnosticsState::na, "No data", DiagnosticsFix::none},
        {"+89999", diagnostics_rules::clockOutcome(89'999, en), DiagnosticsState::ok, "OK (90.0s)", DiagnosticsFix::none},
        {"+90000", diagnostics_rules::clockOutcome(90'000, en), DiagnosticsState::fail,
         "Clock skew too large; enable auto time sync (1.5 min)", DiagnosticsFix::none},
        {"-90000", diagnostics_rules::clockOutcome(-90'000, en), DiagnosticsState::fail,
         "Clock skew too large; enable auto time sync (1.5 min)", DiagnosticsFix::none},
        {"-1234", diagnostics_rules::clockOutcome(-1'234, en), DiagnosticsState::ok, "OK (-1.2s)", DiagnosticsFix::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome.state, c.state) << c.name;
        // Some texts hold characters outside ASCII, such as the ellipsis in "Connecting…", so they
        // are read as UTF-8.
        EXPECT_EQ(c.outcome.detail, QString::fromUtf8(c.detail)) << c.name;
        EXPECT_EQ(c.outcome.fix, c.fix) << c.name;
        // Label and fix go together: a row has button text exactly when it has something to do.
        EXPECT_EQ(c.outcome.fixLabel.isEmpty(), c.fix == DiagnosticsFix::none) << c.name;
    }
    EXPECT_EQ(diagnostics_rules::cloudflareOutcome(1, true, en).fixLabel, QStringLiteral("Optimize"));
    EXPECT_EQ(diagnostics_rules::tableOutcome({}, en).fixLabel, QStringLiteral("Refresh"));
    // With a known endpoint the detail adds its three texts in brackets after two spaces; without
    // one, as in the table above, it is plain "Connected".
    EXPECT_EQ(diagnostics_rules::gatewayOutcome(true, EndpointUsage{1, "vps", "gw.vemra.test", "127.0.0.1"}, reconnect, en).detail,
              QStringLiteral("Connected  (vps gw.vemra.test 127.0.0.1)"));
    // The joining pieces never vary; numbers are never localised.
    EXPECT_EQ(diagnostics_rules::clockOutcome(-1'234, CopyLanguage::russian).detail, QStringLiteral("OK (-1.2s)"));
    EXPECT_EQ(diagnostics_rules::cloudflareOutcome(3, false, CopyLanguage::japanese).detail, QString::fromUtf8("最適化済み 3 IP"));
    // White space counts as no configuration, and a true second argument rules out even a text
    // that would pass.
    EXPECT_FALSE(diagnostics_rules::subscriptionUsable(QStringLiteral(" \n\t"), false));
    EXPECT_FALSE(diagnostics_rules::subscriptionUsable(QStringLiteral("proxies: []"), true));
    EXPECT_TRUE(diagnostics_rules::subscriptionUsable(QStringLiteral("proxies: []"), false));

    // Checks icon and colour as one string. Two states share the muted colour and differ only in
    // the icon.
    const std::pair<DiagnosticsState, const char*> looks[] = {
        {DiagnosticsState::checking, "spinner/muted"},         {DiagnosticsState::ok, "check_circle/green"},
        {DiagnosticsState::warn, "warning_amber/orange"},      {DiagnosticsState::fail, "cancel/red"},
        {DiagnosticsState::na, "remove_circle_outline/muted"},
    };
    for (const auto& [state, look] : looks) {
        EXPECT_EQ(diagnostics_rules::stateIcon(state) + u'/' + diagnostics_rules::stateColor(state), QString::fromLatin1(look));
    }
}

TEST(DiagnosticsRulesTest, TheMessageLocaleChoosesTheLanguageByItsPrefix) {
    // Only the start of the locale counts, so "ru_RU" gives Russian and both Chinese locales give
    // the same title. "fa" and an empty locale fall back to English.
    const std::pair<const char*, const char*> cases[] = {
        {"zh_TW", "设备网络"}, {"zh_CN", "设备网络"}, {"ja", "デバイスネット"}, {"ru_RU", "Сеть устройства"},
        {"fa", "Device network"}, {"en_US", "Device network"}, {"", "Device network"},
    };
    for (const auto& [locale, title] : cases) {
        EXPECT_EQ(diagnostics_rules::tr("title.net", diagnostics_rules::languageOf(QString::fromLatin1(locale))),
                  QString::fromUtf8(title))
            << locale;
    }
}

// The page over the real gateway client and the test back end; the repair answers what the test
// scripts, the probe dials a loopback listener or a closed port.
class SystemDiagnosticsTest : public AuthPagesTest {
protected:
    // Starts with a gateway list that answers and a listener for the probe, so a test changes only
    // what it wants broken.
    SystemDiagnosticsTest() {
        useAllTypes("127.0.0.1");
        listener.listen(QHostAddress::LocalHost);
        // Binding a socket and closing it again gives a port with no listener. The fixture's own
        // listener is bound first and stays open, so the two ports can't be the same.
        QTcpServer closing;
        closing.listen(QHostAddress::LocalHost);
        closedPort = closing.serverPort();
        closing.close();
    }

    // "auth", "control" and "sub" at `ip`, list version "v1".
    void useAllTypes(const char* ip) {
        // All three types share one endpoint, so moving the address moves every kind of request
        // together.
        const Json endpoint = app.backendEndpoint({.ips = {latin(ip)}, .host = latin(GATEWAY_NAME)});
        client->pool().updateFrom(Json{{"auth", {endpoint}}, {"control", {endpoint}}, {"sub", {endpoint}}}, latin("v1"));
    }
    // Counts the call, then waits on the shared result. A test may complete that result
    // beforehand, for a repair that ends at once, or later, to look at the page while the repair
    // is running.
    QCoro::Task<bool> repair() {
        ++repairs;
        co_return co_await repaired;
    }

    // The lambdas read online and core when a check calls them, so a test may change either
    // between two runs. The locale is handed over here, so it is set before the page is made.
    SystemDiagnosticsViewModel::Services services() {
        return systemDiagnosticsServices(
            *client, trouble,
            [this] { return probeInternet(clock(), QStringLiteral("127.0.0.1"), online ? listener.serverPort() : closedPort); },
            [this] { return core; }, locale);
    }
    std::unique_ptr<SystemDiagnosticsViewModel> page() { return std::make_unique<SystemDiagnosticsViewModel>(services()); }
    // A failed assertion only leaves this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void ranAll(SystemDiagnosticsViewModel& model) {
        auto run = launchTask(model.doRunAll());
        ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 30s)) << gwLines.join(u'\n').toStdString();
    }
    // The reference points into the model's own rows, so it is good only while the model lives. An
    // unknown key throws, so a mistyped key fails the test.
    static const DiagnosticsRow& row(SystemDiagnosticsViewModel& model, const char* key) {
        for (const DiagnosticsRow& r : model.rows().rows()) {
            if (r.key == QLatin1String(key)) {
                return r;
            }
        }
        throw std::logic_error("no such row");
    }
    static QString detail(SystemDiagnosticsViewModel& model, const char* key) { return row(model, key).outcome.detail; }
    static DiagnosticsState state(SystemDiagnosticsViewModel& model, const char* key) { return row(model, key).outcome.state; }

    QTcpServer listener;
    quint16 closedPort = 0;
    // Chooses the port the probe dials: the open listener, or the closed one when false.
    bool online = true;
    CoreStatus core = CoreStatus::disconnected;
    QString locale = QStringLiteral("en_US");
    // Replaced by a fresh one where a test needs a repair that is pending again.
    SharedResult<bool> repaired;
    int repairs = 0;
    // Its lambdas go back to this fixture for the repair and the locale, so it stands after the
    // fields they use and is destroyed before them.
    ConnectionTrouble trouble{dialogs, texts().messages(), [this] { return repair(); }, [this] { return locale; }};
};

TEST_F(SystemDiagnosticsTest, RowsLeaveCheckingStrictlyInOrderAndARunDuringARunIsDropped) {
    signInAccount();
    auto model = page();
    // Watches the row model from before the run and aborts on a breach of Qt's item model rules.
    // It is declared after the page, so it goes first.
    QAbstractItemModelTester tester(&model->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStringList titles;
    // Before any run the rows already exist with their titles, all in the checking state.
    for (const DiagnosticsRow& r : model->rows().rows()) {
        titles << r.title;
        EXPECT_EQ(r.outcome.state, DiagnosticsState::checking);
    }
    EXPECT_EQ(titles, QStringList({"Device network", "Gateway connection", "Fast route (CF)", "Address table", "Login status",
                                   "Subscription", "Proxy core", "Clock sync"}));
    EXPECT_EQ(model->title(), QStringLiteral("Diagnostics"));
    EXPECT_EQ(model->recheckText(), QStringLiteral("Re-check"));
    EXPECT_EQ(model->reconnectText(), QStringLiteral("Reconnect"));

    // Each row's result is set before the next check starts.
    QStringList order;
    // Connected before the run so that no change is missed. Changes that leave a row in checking
    // are passed over, so the list holds only rows that got a result, in the order they got it.
    QObject::connect(&model->rows(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
        for (int i = from.row(); i <= to.row(); ++i) {
            const DiagnosticsRow& r = model->rows().rows().at(std::size_t(i));
            if (r.outcome.state != DiagnosticsState::checking) {
                order << r.key;
            }
        }
    });
    // The reply is held back until the flag is set, which stops the run inside the gateway check.
    auto held = holdNext("/version", envelope(3));
    gateway.queueAnswer("/subscribe", envelope(4100));
    auto run = launchTask(model->doRunAll());
    ASSERT_TRUE(waitUntil([&] { return callsTo("/version").size() == 1; }, 30s));
    EXPECT_TRUE(model->running());
    // The request for the second check is out and only the first row has a result, so the checks
    // don't overlap.
    EXPECT_EQ(order, QStringList({"net"}));
    EXPECT_EQ(state(*model, "gw"), DiagnosticsState::checking);
    // Both ways to start a run are tried while one is going. The second task is finished as soon
    // as it is launched: it had nothing to wait for.
    model->runAll();
    auto second = launchTask(model->doRunAll());
    EXPECT_TRUE(second.finished());
    held->store(true);
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 30s));
    EXPECT_FALSE(model->running());
    EXPECT_EQ(order, QStringList({"net", "gw", "cf", "table", "login", "sub", "core", "clock"}));
    // A dropped run that had been queued instead would have sent a second version request by now.
    EXPECT_EQ(callsTo("/version").size(), 1);
    EXPECT_EQ(detail(*model, "net"), QStringLiteral("Online"));
    // A reply with a non-zero code still counts as reached, with the endpoint that answered.
    EXPECT_EQ(detail(*model, "gw"), QStringLiteral("Connected  (vps gw.vemra.test 127.0.0.1)"));
    EXPECT_EQ(detail(*model, "login"), QStringLiteral("Logged in (uid=%1)").arg(ACCOUNT_UID));
    EXPECT_EQ(detail(*model, "core"), QStringLiteral("Stopped (turn on from Home)"));
}

TEST_F(SystemDiagnosticsTest, AClosedPageSetsNothingAfterwards) {
    // Runs once with a closed page that still exists and once with one that is deleted. In the
    // second round the run has to end without touching the model that is gone.
    for (const bool deleted : {false, true}) {
        auto model = page();
        auto held = holdNext("/version", envelope(0));
        // Calls add up over both rounds, so the wait below compares with the count at the start of
        // this one.
        const auto before = callsTo("/version").size();
        auto run = launchTask(model->doRunAll());
        ASSERT_TRUE(waitUntil([&] { return callsTo("/version").size() == before + 1; }, 30s));
        // Closes the page while the gateway check waits for its reply; the reply is released only
        // afterwards.
        model->routeEnded();
        if (deleted) {
            model.reset();
        }
        held->store(true);
        ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 30s));
        if (!deleted) {
            // The gateway check was under way and the clock check hadn't begun. Both rows stay as
            // they were, so the late reply is dropped and the run goes no further.
            EXPECT_EQ(state(*model, "gw"), DiagnosticsState::checking);
            EXPECT_EQ(state(*model, "clock"), DiagnosticsState::checking);
            // A closed page starts nothing.
            model->runAll();
            model->fix(0);
            model->reconnect();
            // A reconnect that had started would have opened its progress message.
            EXPECT_TRUE(dialogs.progress.empty());
        }
    }
}

TEST_F(SystemDiagnosticsTest, SignedOutAndUnreachable) {
    online = false;
    // Points all three types at an address where the gateway can't be reached, so the failure
    // comes from the connection and not from a reply.
    useAllTypes("127.0.0.3");
    auto model = page();
    ASSERT_NO_FATAL_FAILURE(ranAll(*model));
    EXPECT_EQ(state(*model, "net"), DiagnosticsState::fail);
    EXPECT_EQ(state(*model, "gw"), DiagnosticsState::fail);
    EXPECT_EQ(detail(*model, "gw"), QStringLiteral("Cannot reach server (network may be restricted)"));
    EXPECT_EQ(row(*model, "gw").outcome.fixLabel, QStringLiteral("Reconnect"));
    EXPECT_EQ(state(*model, "login"), DiagnosticsState::warn);
    EXPECT_EQ(detail(*model, "login"), QStringLiteral("Not logged in"));
    EXPECT_EQ(state(*model, "sub"), DiagnosticsState::na);
    EXPECT_EQ(detail(*model, "sub"), QStringLiteral("Login required"));
    // Signed out, the subscription row is settled without a request.
    EXPECT_TRUE(callsTo("/subscribe").isEmpty());
    // With no version reply there is no server time, so the offset is 0 and the row shows no data.
    EXPECT_EQ(detail(*model, "clock"), QStringLiteral("No data"));

    // The row's fix: the repair, then a run of all checks.
    useAllTypes("127.0.0.1");
    // Completed before the fix starts, so the repair returns at once and the wait below is for the
    // run that follows it.
    repaired.complete(true);
    auto fixing = launchTask(model->doFix(DiagnosticsFix::reconnect));
    ASSERT_TRUE(waitUntil([&] { return fixing.finished(); }, 30s));
    EXPECT_EQ(repairs, 1);
    // The row had failed, so OK can only come from a new run. The probe is still offline: a failed
    // network check doesn't hold back the gateway check.
    EXPECT_EQ(state(*model, "gw"), DiagnosticsState::ok);
}

TEST_F(SystemDiagnosticsTest, ClockCoreAndSubscription) {
    // The offset the version reply's signed server time tells.
    core = CoreStatus::connected;
    SigningGateway::Answer version = envelope(0);
    // The signed time lies 1,234 ms behind the client's clock, which gives the offset -1,234 and
    // the text "-1.2s". The test moves the clock by hand, so no real delay blurs the number.
    version.serverTs = QByteArray::number(clock().nowMs() - 1'234);
    gateway.queueAnswer("/version", version);
    auto model = page();
    ASSERT_NO_FATAL_FAILURE(ranAll(*model));
    EXPECT_EQ(detail(*model, "clock"), QStringLiteral("OK (-1.2s)"));
    EXPECT_EQ(detail(*model, "core"), QStringLiteral("Running"));

    // A configuration of white space only fails.
    signInAsGuest();
    gateway.setSubscription(SigningGateway::Subscription{.yaml = "  \n\t"});
    ASSERT_NO_FATAL_FAILURE(ranAll(*model));
    EXPECT_EQ(detail(*model, "sub"), QStringLiteral("Subscription fetch failed"));
    EXPECT_EQ(row(*model, "sub").outcome.fix, DiagnosticsFix::reconnect);

    // A fetched configuration is OK; a refused fetch that the last copy answers for is not.
    gateway.setSubscription(SigningGateway::Subscription{.yaml = "proxies: []\n"});
    clock().advance(21s);
    ASSERT_NO_FATAL_FAILURE(ranAll(*model));
    EXPECT_EQ(detail(*model, "sub"), QStringLiteral("Subscription OK"));
    clock().advance(21s);
    gateway.queueAnswer("/subscribe", envelope(4100));
    ASSERT_NO_FATAL_FAILURE(ranAll(*model));
    EXPECT_EQ(state(*model, "sub"), DiagnosticsState::fail);
}

TEST_F(SystemDiagnosticsTest, CloudflareAndTheAddressTable) {
    // Read once and used for every age below; the clock isn't moved in this test, so the ages are
    // exact.
    const qint64 now = clock().nowMs();
    // Stores three addresses with the time they were chosen, agoMs before now, then has the pool
    // load them again; writing the preference alone wouldn't show that the pool reads it.
    const auto chosen = [&](qint64 agoMs) {
        preferences().setString(QString::fromLatin1(EndpointPool::CF_PREF_KEY),
                                QString::fromStdString(Json{{"ips", {"127.0.0.1", "127.0.0.2", "127.0.0.3"}}, {"at", now - agoMs}}.dump()));
        client->pool().load();
    };
    // Six hours, 21,600,000 ms, is still fresh. One millisecond more, as in the second call, makes
    // it stale.
    chosen(6 * 3600 * 1000);
    auto model = page();
    ASSERT_NO_FATAL_FAILURE(ranAll(*model));
    EXPECT_EQ(detail(*model, "cf"), QStringLiteral("Optimized 3 IP"));
    EXPECT_EQ(detail(*model, "table"), QStringLiteral("Version v1"));
    chosen(6 * 3600 * 1000 + 1);
    ASSERT_NO_FATAL_FAILURE(ranAll(*model));
    EXPECT_EQ(detail(*model, "cf"), QStringLiteral("Optimization is stale"));

    // The bootstrap set: "Refresh", whose failure still ends in a run of all checks.
    client->pool().updateFrom(Json{{"control", {app.backendEndpoint({.host = latin(GATEWAY_NAME)})}}}, QString());
    ASSERT_NO_FATAL_FAILURE(ranAll(*model));
    EXPECT_EQ(detail(*model, "table"), QStringLiteral("Using bootstrap set (not refreshed)"));
    // One run sends one version request, so the growth of this count tells how many runs followed
    // the fix.
    const auto versions = callsTo("/version").size();
    failTransport("/endpoints");
    auto fixing = launchTask(model->doFix(DiagnosticsFix::refresh));
    ASSERT_TRUE(waitUntil([&] { return fixing.finished(); }, 30s));
    // Exactly one more: the failed refresh still led to a run, and to only one.
    EXPECT_EQ(callsTo("/version").size(), versions + 1);
    EXPECT_FALSE(model->running());
}

TEST_F(SystemDiagnosticsTest, ReconnectToastsItsOutcomeAndRunsAllChecks) {
    auto model = page();
    for (const bool recovered : {true, false}) {
        // A completed result would answer the second round at once, and the progress message could
        // not be seen open. It has to be replaced before the reconnect begins to wait on it.
        repaired = SharedResult<bool>();
        auto reconnecting = launchTask(model->doReconnect());
        // The open flag is checked as well, since in the second round the last entry is at first
        // the closed message of the round before.
        ASSERT_TRUE(waitUntil([&] { return !dialogs.progress.empty() && *dialogs.progress.back().open; }));
        EXPECT_EQ(dialogs.progress.back().text, QStringLiteral("Reconnecting…"));
        repaired.complete(recovered);
        ASSERT_TRUE(waitUntil([&] { return reconnecting.finished(); }, 30s));
        // The message is closed whether the repair worked or not.
        EXPECT_FALSE(*dialogs.progress.back().open);
        ASSERT_FALSE(dialogs.toasts.empty());
        EXPECT_EQ(dialogs.toasts.back().text, recovered ? QStringLiteral("Connection restored")
                                                        : QStringLiteral("Still cannot connect. Try later or open Diagnostics."));
        EXPECT_EQ(dialogs.toasts.back().color, recovered ? ConnectionTrouble::SUCCESS_COLOR : ConnectionTrouble::FAILURE_COLOR);
        EXPECT_EQ(dialogs.toasts.back().duration, 2000ms);
        // After the first round this shows that a run reached the last row, which would otherwise
        // still be checking.
        EXPECT_EQ(state(*model, "clock"), DiagnosticsState::na);
    }
}

TEST_F(SystemDiagnosticsTest, PageTextsFollowTheMessageLocale) {
    // The values are the first row's title, the re-check text and the reconnect text. "fa" shows
    // the English fallback on the page as well as in the rules.
    const std::pair<const char*, std::array<const char*, 3>> cases[] = {
        {"zh_TW", {"设备网络", "重新检测", "重新连接"}},
        {"ja", {"デバイスネット", "再診断", "再接続"}},
        {"ru", {"Сеть устройства", "Перепроверить", "Переподключить"}},
        {"fa", {"Device network", "Re-check", "Reconnect"}},
    };
    for (const auto& [name, expected] : cases) {
        // Set before the page is made, and each locale gets a page of its own.
        locale = QString::fromLatin1(name);
        auto model = page();
        EXPECT_EQ(model->rows().rows().front().title, QString::fromUtf8(expected[0])) << name;
        EXPECT_EQ(model->recheckText(), QString::fromUtf8(expected[1])) << name;
        EXPECT_EQ(model->reconnectText(), QString::fromUtf8(expected[2])) << name;
    }
}

TEST_F(SystemDiagnosticsTest, TheOpenerPushesAPageAndReturnsAtOnce) {
    // Plain call with nothing to wait for: the page has to be pushed by the time it returns.
    openSystemDiagnostics(dialogs, services());
    ASSERT_EQ(dialogs.pages.size(), 1u);
    EXPECT_EQ(dialogs.pages.front().content, SystemDiagnosticsViewModel::PAGE);
    // The page content finds its view model under this property name, so renaming it here or there
    // alone would part the two.
    EXPECT_TRUE(dialogs.pages.front().properties.contains(QStringLiteral("model")));
}

}  // namespace system_diagnostics_test
