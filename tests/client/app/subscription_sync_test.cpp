// The subscription sync over the test application: the test back end's gateway seals the
// subscription for the signed-in account and the gateway client unseals it, the real profile
// file and its journal lie in the temporary home, and one test walks the refresh on the test
// core that the real attach starts. The first tests run it beside the whole boot, the last one
// over the bare test application with the controller alone.

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include "app/subscription_sync.h"

#include "boot_fixture.h"
#include "account/account_usability_guard.h"
#include "controller/app_controller.h"
#include "controller/profiles_controller_ext.h"
#include "controller/safe_start_controller_ext.h"
#include "gateway/gw_failure.h"
#include "gateway/region_access.h"
#include "models/app_settings.h"
#include "models/config.h"
#include "models/profile.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/state/core_state_cells.h"
#include "storage/app_path.h"
#include "storage/remote_subscription_journal.h"
#include "telemetry/client_report_outbox.h"
#include "widgets/qml_dialog_service.h"
#include "support/stored_reports.h"
#include "support/fake_dialog_service.h"
#include "support/pool_gate.h"

namespace boot_test {
namespace {

using std::chrono::seconds;
constexpr auto SUB_FRAME = std::chrono::milliseconds(100);
constexpr auto SUB_URL = Profile::GATEWAY_SUBSCRIPTION_URL;
constexpr auto SUB_USERINFO = "upload=1; download=2; total=3; expire=4";

class SubscriptionBootstrapTest : public BootTest {
protected:
    // Status messages need a host over the root navigator.
    SubscriptionBootstrapTest() { app.context().dialogService().setHostAttached(true); }

    ProviderContainer& cells() { return *app.context().global().container(); }
    AppController& controller() { return *app.context().controller(); }
    SubscriptionSync& sync() { return *app.context().subscriptionSync(); }

    void serve(const QStringList& nodes, qint64 revision = 1) {
        backendGateway().setSubscription(test_backend::SigningGateway::Subscription{
            .yaml = subscriptionYaml(nodes), .userinfo = QString::fromLatin1(SUB_USERINFO), .revision = revision});
    }
    void answerSubscribe(qint64 code, const char* message) {
        backendGateway().queueAnswer(
            "/subscribe", {QByteArray::fromStdString(Json{{"code", code}, {"msg", message}, {"data", nullptr}}.dump())});
    }
    // A signed-in account whose subscription the back end serves, entered with the fixture's
    // seams until the boot's own fetch has ended.
    void bootSignedIn() {
        ASSERT_NO_FATAL_FAILURE(storeSession(false));
        ASSERT_NO_FATAL_FAILURE(boot());
        ASSERT_TRUE(advanceUntil(seconds(30),
                                 [&] {
                                     return loggedStartingWith(QStringLiteral("subscription config added/updated")) ||
                                            loggedStartingWith(QStringLiteral("Failed to fetch subscription"));
                                 },
                                 SUB_FRAME))
            << app.logLines().join(u'\n').toStdString();
    }

    std::optional<Profile> subscriptionProfile() {
        for (const Profile& profile : cells().read(profilesProvider)) {
            if (profile.url == QLatin1String(SUB_URL)) {
                return profile;
            }
        }
        return std::nullopt;
    }
    QString profilePath(qint64 id) { return app.context().paths().getProfilePath(QString::number(id)); }
    QByteArray fileOf(qint64 id) {
        QFile file(profilePath(id));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool journalOf(qint64 id) { return QFile::exists(profilePath(id) + QStringLiteral(".remote-refresh.json")); }

    // The outbox rows of subscription funnels, as "trigger step outcome[ errCode]".
    QStringList funnelRows() {
        QStringList rows;
        for (const Json& stored : storedReports(app.context().preferences())) {
            if (reportText(stored, "flow") != QLatin1String("subscribe")) {
                continue;
            }
            QString row = funnelRowText(stored);
            if (stored.contains("err_code")) {
                row += u' ' + reportText(stored, "err_code");
            }
            rows.append(row);
        }
        return rows;
    }

    // Runs a task while the manual clock moves; its value, none when it failed or hung.
    template <typename T>
    std::optional<typename RunningTask<T>::Value> finish(QCoro::Task<T> task, Micros span = seconds(90)) {
        auto running = launchTask(std::move(task));
        if (!advanceUntil(span, [&] { return running.finished(); }, SUB_FRAME) || *running.error) {
            return std::nullopt;
        }
        return running.value();
    }
    std::optional<RemoteRefreshOutcome> refresh(qint64 revision, std::function<bool()> check = [] { return true; }) {
        return finish(sync()._remoteRefreshAttempt(revision, std::move(check)));
    }

    int countStartingWith(const QString& prefix) const {
        int count = 0;
        for (const QString& line : app.logLines()) {
            count += line.startsWith(prefix) ? 1 : 0;
        }
        return count;
    }
    int countContaining(const QString& text) const {
        int count = 0;
        for (const QString& line : app.logLines()) {
            count += line.contains(text) ? 1 : 0;
        }
        return count;
    }
    bool shown(const QString& text) const { return logged(QStringLiteral("message: ") + text); }
    // Makes `profileId` current and waits out the set-up run the switch starts, so that run
    // cannot land after the next step's own.
    void switchProfile(qint64 profileId) {
        const QString setup = QStringLiteral("setup ===> profileId: %1,").arg(profileId);
        const int setups = countStartingWith(setup);
        cells().notifier(currentProfileIdProvider).setValue(profileId);
        ASSERT_TRUE(advanceUntil(seconds(30),
                                 [&] { return countStartingWith(setup) > setups && !cells().read(loadingProvider(LoadingTag::proxies)); },
                                 SUB_FRAME));
    }
    // Every node name in the groups the core reports.
    QStringList nodeNames() {
        QStringList names;
        for (const Group& group : cells().read(groupsProvider)) {
            for (const Proxy& proxy : group.all) {
                if (!names.contains(proxy.name)) {
                    names.append(proxy.name);
                }
            }
        }
        return names;
    }
};

// ---- fetch and save, without the core ----------------------------------------------------------

TEST_F(SubscriptionBootstrapTest, AFetchCreatesTheProfileOnceKeepsItAfterwardsAndWithoutAnAttachItsApplyTimesOut) {
    serve({QStringLiteral("A1"), QStringLiteral("A2")});
    ASSERT_NO_FATAL_FAILURE(bootSignedIn());
    ASSERT_FALSE(controller().isAttach());

    // The first fetch after the sign-in: the profile labelled by the brand with the reply's
    // figures, current, its file the subscription; the apply waits for the attach.
    const std::optional<Profile> created = subscriptionProfile();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->label, QStringLiteral("Vemra VPN"));
    ASSERT_TRUE(created->subscriptionInfo);
    EXPECT_EQ(created->subscriptionInfo->upload, 1);
    EXPECT_EQ(created->subscriptionInfo->total, 3);
    EXPECT_EQ(cells().read(currentProfileIdProvider), std::optional(created->id));
    EXPECT_EQ(fileOf(created->id), subscriptionYaml({QStringLiteral("A1"), QStringLiteral("A2")}));
    EXPECT_TRUE(logged(QStringLiteral("subscription url acquired: ok(len=22)")));
    EXPECT_TRUE(logged(QStringLiteral("subscription saved while core attach is pending; defer apply")));
    EXPECT_TRUE(logged(QStringLiteral("subscription config added/updated")));
    // The sign-in's own subscription call may have filled the gateway's cache: decrypt or not.
    QStringList bootRows = funnelRows();
    bootRows.removeIf([](const QString& row) { return row.startsWith(QStringLiteral("boot sub_decrypt")); });
    EXPECT_EQ(bootRows, (QStringList{"boot sub_fetch ok", "boot sub_parse ok", "boot profile_save ok"}));

    // Never attached: 60 checks a second apart, then the time-out, and nothing applied.
    ASSERT_TRUE(advanceUntil(seconds(61), [&] { return logged(QStringLiteral("deferred subscription apply timed out waiting for core attach")); },
                             seconds(1)));
    EXPECT_FALSE(logged(QStringLiteral("deferred subscription apply completed")));
    EXPECT_FALSE(loggedStartingWith(QStringLiteral("setup ===>")));

    // The user renames it and turns its update off; the next fetch keeps id, order and settings
    // and puts the brand back.
    Profile edited = *subscriptionProfile();
    edited.label = QStringLiteral("Mine");
    edited.autoUpdate = false;
    controller().profiles().putProfile(edited);
    const std::optional<qint64> order = subscriptionProfile()->order;
    serve({QStringLiteral("B1")}, 2);
    app.context().gateway().invalidateSubscriptionCache();
    ASSERT_EQ(finish(sync()._addSubscribeProfile({.trigger = SubFunnelTrigger::manual})), std::optional(true));
    const std::optional<Profile> updated = subscriptionProfile();
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->id, created->id);
    EXPECT_EQ(updated->order, order);
    EXPECT_FALSE(updated->autoUpdate);
    EXPECT_EQ(updated->label, QStringLiteral("Vemra VPN"));
    EXPECT_EQ(fileOf(created->id), subscriptionYaml({QStringLiteral("B1")}));
    EXPECT_EQ(cells().read(profilesProvider).size(), 1u);

    // Signed out: no address, a fetch failure with code -1, and no self-heal.
    ASSERT_TRUE(runTask(app.context().gateway().logout(), seconds(10)));
    const int heals = countStartingWith(QStringLiteral("boot self-heal"));
    const qsizetype rows = funnelRows().size();
    ASSERT_EQ(finish(sync()._addSubscribeProfile({.trigger = SubFunnelTrigger::manual, .isRetry = true})), std::optional(false));
    EXPECT_TRUE(logged(QStringLiteral("subscription url acquired: null")));
    EXPECT_TRUE(logged(QStringLiteral("Failed to fetch subscription: GatewayError: gateway session is not ready for subscription")));
    EXPECT_EQ(funnelRows().mid(rows), (QStringList{"manual sub_fetch fail biz_-1", "manual sub_parse fail parse_failed"}));
    EXPECT_EQ(countStartingWith(QStringLiteral("boot self-heal")), heals);
}

// ---- failures: the boot fetch against the remote refresh ---------------------------------------

TEST_F(SubscriptionBootstrapTest, RefusedSubscriptionsAreShownOnlyOutsideARefreshAndOtherFailuresHealOnce) {
    serve({QStringLiteral("A1")});
    ASSERT_NO_FATAL_FAILURE(bootSignedIn());
    // The sign-in's other subscription calls end first: each scripted answer is for our fetch.
    advanceUntil(seconds(5), [] { return false; }, SUB_FRAME);
    const QString unavailable = QStringLiteral("Your subscription is unavailable — please renew or activate a plan.");
    const QString region = regionSubscriptionMessage(45102, QStringLiteral("en_US"));
    struct Case {
        const char* name;
        qint64 code;
        bool remote;
        QString log;      // a line that starts so
        QString message;  // the status message, or none
        QString parse;    // the funnel's parse row, or none
    };
    const std::vector<Case> cases{
        {"4004 at boot", 4004, false, QStringLiteral("subscription unavailable (4004): no plan"), unavailable, {}},
        {"4004 refreshing", 4004, true, QStringLiteral("subscription unavailable (4004): no plan"), {}, {}},
        {"45102 at boot", 45102, false, {}, region, {}},
        {"45102 refreshing", 45102, true, {}, {}, {}},
        {"code 500 refreshing", 500, true, QStringLiteral("Failed to fetch subscription: "), {}, QStringLiteral("remote_refresh sub_parse fail parse_failed")},
        {"code 500 retried", 500, false, QStringLiteral("Failed to fetch subscription: "), {}, QStringLiteral("manual sub_parse fail parse_failed")},
    };
    for (const Case& c : cases) {
        app.context().gateway().invalidateSubscriptionCache();
        answerSubscribe(c.code, "no plan");
        const int lines = countStartingWith(c.log);
        const int messages = countStartingWith(QStringLiteral("message: "));
        const QStringList before = funnelRows();
        SubscriptionSync::SubscribeOptions options{.trigger = c.remote ? SubFunnelTrigger::remoteRefresh : SubFunnelTrigger::manual,
                                                   .isRetry = true};
        if (c.remote) {
            options.minimumRevision = 2;
        }
        EXPECT_EQ(finish(sync()._addSubscribeProfile(options)), std::optional(false)) << c.name;
        if (!c.log.isEmpty()) {
            EXPECT_EQ(countStartingWith(c.log), lines + 1) << c.name;
        }
        EXPECT_EQ(countStartingWith(QStringLiteral("message: ")), messages + (c.message.isEmpty() ? 0 : 1)) << c.name;
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(shown(c.message)) << c.name;
        }
        EXPECT_EQ(funnelRows().mid(before.size()).contains(c.parse), !c.parse.isEmpty()) << c.name;
    }
    EXPECT_FALSE(loggedStartingWith(QStringLiteral("boot self-heal")));

    // The boot's kind of fetch, not a retry: one self-heal, and a retry only after its success.
    app.context().gateway().invalidateSubscriptionCache();
    answerSubscribe(500, "busy");
    answerSubscribe(500, "busy");
    const qsizetype rows = funnelRows().size();
    ASSERT_TRUE(finish(sync()._addSubscribeProfile({})));
    EXPECT_EQ(countOf(QStringLiteral("boot self-heal: gateway request failed on startup, running fallback rescue…")), 1);
    const bool healed = logged(QStringLiteral("boot self-heal: rescue ok → retry"));
    EXPECT_EQ(funnelRows().mid(rows).filter(QStringLiteral("boot_retry sub_fetch")).size(), healed ? 1 : 0);
    EXPECT_TRUE(funnelRows().mid(rows).contains(QStringLiteral("boot sub_parse fail parse_failed")));
}

// ---- deferred apply and the remote refresh, on one core -----------------------------------------

TEST_F(SubscriptionBootstrapTest, TheDeferredApplyRunsOnceAttachedAndARefreshCommitsThroughTheJournalOrRestores) {
    qputenv("VEMRA_TEST_CORE_SCENARIO", app.core().scenarioPath().toLocal8Bit());
    const std::shared_ptr<void> unsetScenario(nullptr, [](void*) { qunsetenv("VEMRA_TEST_CORE_SCENARIO"); });
    app.core().setScenario(Json::object());
    serve({QStringLiteral("A1"), QStringLiteral("A2")});
    ASSERT_NO_FATAL_FAILURE(bootSignedIn());
    const Subscription keepGroups = cells().watch(currentGroupsStateProvider, [] {});
    ASSERT_TRUE(logged(QStringLiteral("subscription saved while core attach is pending; defer apply")));
    const qint64 id = subscriptionProfile()->id;
    // The served plan has run out: once the guard holds that, the attach's own automatic start
    // is always refused, whatever the timing.
    ASSERT_TRUE(advanceUntil(seconds(30), [&] { return app.context().accountUsability().state().has_value(); }, SUB_FRAME));

    // The real attach within the minute: the deferred apply's next check loads the subscription
    // and hands a pending intent on.
    ASSERT_TRUE(finish(app.context().attachController()));
    ASSERT_TRUE(controller().isAttach());
    EXPECT_FALSE(logged(QStringLiteral("deferred subscription apply completed")));
    controller().safeStart().noteAutoConnectIntent(QStringLiteral("test"));
    ASSERT_TRUE(advanceUntil(seconds(30), [&] { return logged(QStringLiteral("deferred subscription apply completed")); }, SUB_FRAME))
        << app.logLines().join(u'\n').toStdString();
    ASSERT_TRUE(advanceUntil(seconds(30), [&] { return countContaining(QStringLiteral("consuming pending auto-connect (deferred subscription applied)")) == 1; },
                             SUB_FRAME));
    EXPECT_TRUE(nodeNames().contains(QStringLiteral("A2")));

    const QByteArray original = fileOf(id);
    const auto refreshed = [&](const QStringList& nodes, qint64 revision, std::function<bool()> check = [] { return true; }) {
        serve(nodes, revision);
        return refresh(revision, std::move(check));
    };

    // A payload without proxies keeps the file.
    EXPECT_EQ(refreshed({}, 2), std::optional(RemoteRefreshOutcome::failed));
    EXPECT_TRUE(logged(QStringLiteral("remote subscription refresh: no proxies in payload, keep current config")));
    EXPECT_EQ(fileOf(id), original);

    // Another profile current: failed, every file as it was.
    Profile other = Profile::normal(app.context().ids(), QStringLiteral("Other"));
    controller().profiles().putProfile(other);
    ASSERT_TRUE(QFile(profilePath(other.id)).open(QIODevice::WriteOnly));
    ASSERT_NO_FATAL_FAILURE(switchProfile(other.id));
    EXPECT_EQ(refreshed({QStringLiteral("C1")}, 3), std::optional(RemoteRefreshOutcome::failed));
    EXPECT_EQ(fileOf(id), original);
    EXPECT_TRUE(fileOf(other.id).isEmpty());
    ASSERT_NO_FATAL_FAILURE(switchProfile(id));

    // Committed: the new file applied, the journal gone.
    EXPECT_EQ(refreshed({QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3")}, 4),
              std::optional(RemoteRefreshOutcome::applied));
    EXPECT_TRUE(logged(QStringLiteral("remote subscription refresh applied (3 proxies)")));
    EXPECT_EQ(fileOf(id), subscriptionYaml({QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3")}));
    EXPECT_FALSE(journalOf(id));
    EXPECT_TRUE(nodeNames().contains(QStringLiteral("C3")));
    EXPECT_EQ(subscriptionProfile()->label, QStringLiteral("Vemra VPN"));

    // The core refuses the new file: the previous one back and applied again, the journal gone.
    const QByteArray committed = fileOf(id);
    app.core().setAnswer("setupConfig", Json::array({Json{{"data", "bad config"}}, Json::object()}));
    EXPECT_EQ(refreshed({QStringLiteral("D1")}, 5), std::optional(RemoteRefreshOutcome::failed));
    EXPECT_EQ(fileOf(id), committed);
    EXPECT_FALSE(journalOf(id));
    EXPECT_TRUE(nodeNames().contains(QStringLiteral("C3")));
    EXPECT_FALSE(nodeNames().contains(QStringLiteral("D1")));
    EXPECT_FALSE(logged(QStringLiteral("remote subscription recovery remains pending")));

    // Refused again while restoring: the previous bytes are back but the journal stays for the
    // next attach, which resolves it.
    app.core().setAnswer("setupConfig", Json{{"data", "bad config"}});
    EXPECT_EQ(refreshed({QStringLiteral("D2")}, 5), std::optional(RemoteRefreshOutcome::failed));
    EXPECT_EQ(countOf(QStringLiteral("remote subscription recovery remains pending")), 1);
    EXPECT_EQ(fileOf(id), committed);
    EXPECT_TRUE(journalOf(id));
    const QString account = QString::number(app.context().gateway().uid());
    EXPECT_EQ(runTask(RemoteSubscriptionJournal(profilePath(id), account).recover([] { return true; })),
              std::optional(SubscriptionRecovery::restored));
    EXPECT_FALSE(journalOf(id));

    // A sign-out once the download is in, before the journal: nothing written.
    app.core().setAnswer("setupConfig", Json::object());
    bool signedOut = false;
    const int subscribes = callsTo("/subscribe");
    const auto signOutAfterDownload = [&] {
        if (!signedOut && callsTo("/subscribe") > subscribes) {
            signedOut = true;
            launchTask(app.context().gateway().logout());
        }
        return true;
    };
    EXPECT_EQ(refreshed({QStringLiteral("E1")}, 6, signOutAfterDownload), std::optional(RemoteRefreshOutcome::failed));
    EXPECT_TRUE(signedOut);
    EXPECT_EQ(fileOf(id), committed);
    EXPECT_FALSE(journalOf(id));
    // Signed out: deferred, without a download.
    const int before = callsTo("/subscribe");
    EXPECT_EQ(refresh(7), std::optional(RemoteRefreshOutcome::deferred));
    EXPECT_EQ(callsTo("/subscribe"), before);

    // Signed in again; a sign-out once the candidate is in the file: nothing restored, the
    // journal left for the next attach.
    ASSERT_TRUE(runTask(app.context().gateway().guest(), seconds(10)).value_or(GwAuthResult{}).success);
    ASSERT_EQ(cells().read(currentProfileIdProvider), std::optional(id));
    const QByteArray candidate = subscriptionYaml({QStringLiteral("F1")});
    signedOut = false;
    const auto signOutOnceWritten = [&] {
        if (!signedOut && fileOf(id) == candidate) {
            signedOut = true;
            launchTask(app.context().gateway().logout());
        }
        return true;
    };
    EXPECT_EQ(refreshed({QStringLiteral("F1")}, 8, signOutOnceWritten), std::optional(RemoteRefreshOutcome::failed));
    EXPECT_TRUE(signedOut);
    EXPECT_EQ(fileOf(id), candidate);
    EXPECT_TRUE(journalOf(id));
    EXPECT_EQ(countOf(QStringLiteral("remote subscription recovery remains pending")), 2);
}

// ---- the sync alone, over the bare test application --------------------------------------------

// The controller the application makes and the sync beside it, with no process entry and no root
// application: a guest signed in at the test back end's gateway, the core not attached.
class SubscriptionSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp.context().preferences().open();
        testApp.context().preferences().setVersion();
        testApp.context().global().attachShell(&dialogs, &testApp.context().localizations());
        kept.push_back(container.watch(currentProfileIdProvider, [] {}));
        kept.push_back(container.watch(profilesProvider, [] {}));
        testApp.context().enterControllers(container);
        const Json endpoint{{"id", 1},           {"provider", "vps"}, {"ips", {"127.0.0.1"}},
                            {"host", "gw.vemra.test"}, {"path", "/api/v1"}, {"port", testApp.backend()->port()}};
        gateway().pool().updateFrom(Json{{"auth", {endpoint}}, {"control", {endpoint}}}, QStringLiteral("v1"));
        ASSERT_TRUE(runTask(gateway().guest(), seconds(20)).value_or(GwAuthResult{}).success);
    }

    GatewayClient& gateway() { return testApp.context().gateway(); }
    SubscriptionSync& sync() { return *testApp.context().subscriptionSync(); }
    test_backend::SigningGateway& backendGateway() { return testApp.backend()->gateway(); }
    std::optional<Profile> subscriptionProfile() {
        for (const Profile& profile : container.read(profilesProvider)) {
            if (profile.url == QLatin1String(SUB_URL)) {
                return profile;
            }
        }
        return std::nullopt;
    }
    QByteArray fileOf(qint64 id) {
        QFile file(testApp.context().paths().getProfilePath(QString::number(id)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The outbox rows of subscription funnels, as "trigger step outcome".
    QStringList funnelRows() {
        QStringList rows;
        for (const Json& stored : storedReports(testApp.context().preferences())) {
            if (reportText(stored, "flow") == QLatin1String("subscribe")) {
                rows.append(funnelRowText(stored));
            }
        }
        return rows;
    }
    bool logged(const QString& line) const { return testApp.logLines().contains(line); }
    QList<test_backend::SigningGateway::Call> subscribeCalls() {
        QList<test_backend::SigningGateway::Call> calls = backendGateway().calls();
        calls.removeIf([](const test_backend::SigningGateway::Call& call) { return !call.path.endsWith("/subscribe"); });
        return calls;
    }

    FakeDialogService dialogs;
    ProviderContainer container{buildConfigOverrides(Config{})};
    TestApp testApp{TestApp::Backend::started};
    std::vector<Subscription> kept;
};

TEST_F(SubscriptionSyncTest, TheGatewaysSignedAnswerBecomesTheProfileWithItsFiguresOrWithoutThem) {
    struct Case {
        const char* name;
        std::optional<QString> userinfo;
        QStringList nodes;
    };
    const std::vector<Case> cases{
        {"with userinfo", QString::fromLatin1(SUB_USERINFO), {QStringLiteral("東京")}},
        {"without", std::nullopt, {QStringLiteral("B1"), QStringLiteral("B2")}},
    };
    qint64 revision = 0;
    for (const Case& c : cases) {
        backendGateway().setSubscription(test_backend::SigningGateway::Subscription{
            .yaml = subscriptionYaml(c.nodes), .userinfo = c.userinfo, .revision = ++revision});
        gateway().invalidateSubscriptionCache();
        const qsizetype subscribes = subscribeCalls().size();
        ASSERT_EQ(runTask(sync()._addSubscribeProfile({.trigger = SubFunnelTrigger::manual}), seconds(30)), std::optional(true))
            << c.name << testApp.logLines().join(u'\n').toStdString();
        // One signed call of the gateway's own; no HTTP download besides it.
        const QList<test_backend::SigningGateway::Call> asked = subscribeCalls();
        ASSERT_EQ(asked.size(), subscribes + 1) << c.name;
        EXPECT_TRUE(asked.last().signatureValid) << c.name;
        EXPECT_FALSE(testApp.logLines().join(u'\n').contains(QStringLiteral("getFileResponseForUrl"))) << c.name;

        const std::optional<Profile> profile = subscriptionProfile();
        ASSERT_TRUE(profile) << c.name;
        EXPECT_EQ(profile->label, QStringLiteral("Vemra VPN")) << c.name;
        // The figures of the answer's userinfo, or none (zeros) without one.
        ASSERT_TRUE(profile->subscriptionInfo) << c.name;
        EXPECT_EQ(profile->subscriptionInfo->upload, c.userinfo ? 1 : 0) << c.name;
        EXPECT_EQ(profile->subscriptionInfo->total, c.userinfo ? 3 : 0) << c.name;
        EXPECT_EQ(container.read(currentProfileIdProvider), std::optional(profile->id)) << c.name;
        EXPECT_EQ(fileOf(profile->id), subscriptionYaml(c.nodes)) << c.name;
        EXPECT_EQ(container.read(profilesProvider).size(), 1u) << c.name;
    }
    EXPECT_TRUE(logged(QStringLiteral("subscription saved while core attach is pending; defer apply")));

    // A refusal of the gateway passes to the sync unchanged: no profile change, nothing healed.
    gateway().invalidateSubscriptionCache();
    backendGateway().queueAnswer("/subscribe", {R"({"code":45102,"msg":"region","data":null})"});
    EXPECT_EQ(runTask(sync()._addSubscribeProfile({.trigger = SubFunnelTrigger::manual}), seconds(30)), std::optional(false));
    EXPECT_FALSE(testApp.logLines().join(u'\n').contains(QStringLiteral("boot self-heal")));

    // Closed, a refresh order is deferred without a fetch.
    sync().close();
    EXPECT_EQ(runTask(sync()._remoteRefreshAttempt(9, [] { return true; }), seconds(10)),
              std::optional(RemoteRefreshOutcome::deferred));
}

// ---- a large subscription ----------------------------------------------------------------------

class LargeSubscriptionTest : public SubscriptionSyncTest {};

TEST_F(LargeSubscriptionTest, A30MegabyteSubscriptionIsCountedAndSavedOffTheEventLoop) {
    // Two nodes and 30 MB of comment lines: every whole-text pass reads all of it.
    QByteArray yaml = subscriptionYaml({QStringLiteral("L1"), QStringLiteral("L2")});
    const QByteArray padding = "# " + QByteArray(76, 'x') + '\n';
    yaml.reserve(30 * 1024 * 1024 + yaml.size());
    while (yaml.size() < 30 * 1024 * 1024) {
        yaml += padding;
    }
    backendGateway().setSubscription(
        test_backend::SigningGateway::Subscription{.yaml = yaml, .userinfo = QString::fromLatin1(SUB_USERINFO), .revision = 1});

    // The back end seals it for this account; the gateway unseals it and keeps it.
    gateway().invalidateSubscriptionCache();
    auto fetching = launchTask(gateway().fetchSubscription(true));
    // Sealing and reading 30 MB takes a while under the sanitizers.
    ASSERT_TRUE(waitUntil([&] { return fetching.finished(); }, seconds(120)));
    ASSERT_FALSE(*fetching.error) << gwFailureText(*fetching.error).toStdString() << testApp.logLines().join(u'\n').toStdString();
    ASSERT_EQ(fetching.value().yaml.toUtf8(), yaml);

    // Handed to the sync from the gateway's cache while no worker is free, with a 16 ms timer on
    // the loop.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(16);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    PoolGate pool;  // work sent to a worker waits, work done on the event loop does not
    ASSERT_TRUE(pool.allWaiting());
    auto adding = launchTask(sync()._addSubscribeProfile({.trigger = SubFunnelTrigger::manual}));
    ASSERT_TRUE(
        waitUntil([&] { return logged(QStringLiteral("subscription url acquired: ok(len=22)")) && ticks >= 30; }, seconds(30)));
    // The loop went on answering its timer; the count and the save wait for a worker.
    EXPECT_EQ(funnelRows().filter(QStringLiteral("sub_parse")), QStringList());
    EXPECT_FALSE(subscriptionProfile());

    pool.open();
    ASSERT_TRUE(waitUntil([&] { return adding.finished(); }, seconds(60))) << testApp.logLines().join(u'\n').toStdString();
    EXPECT_EQ(adding.value(), true);
    // The steps after the fetch from the cache.
    const QStringList afterFetch = funnelRows().filter(QRegularExpression(QStringLiteral("^manual (sub_parse|profile_save) ")));
    EXPECT_EQ(afterFetch, (QStringList{"manual sub_parse ok", "manual profile_save ok"}));
    const std::optional<Profile> saved = subscriptionProfile();
    ASSERT_TRUE(saved);
    EXPECT_EQ(fileOf(saved->id), yaml);
}

}  // namespace
}  // namespace boot_test
