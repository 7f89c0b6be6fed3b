// The root application's warm-ups and hints over the test application: the test back end's
// gateway for the session, the test core's per-node delays for the guest warm-up, the fake
// connectivity monitor and interfaces, the real preferences file and the manual clock.

#include <QtNetwork/QTcpServer>

#include "boot_fixture.h"
#include "app/boot_warmups.h"
#include "app/heartbeat_loop.h"
#include "connect/start_collaborators.h"
#include "account/panel_api.h"
#include "controller/app_controller.h"
#include "controller/profiles_controller_ext.h"
#include "controller/safe_start_controller_ext.h"
#include "models/app_settings.h"
#include "models/clash_config.h"
#include "models/profile.h"
#include "platform/tun_device.h"
#include "platform/fake/fake_connectivity_monitor.h"
#include "platform/fake/fake_network_interfaces.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "providers/hint_ignores.h"
#include "providers/state/core_state_cells.h"
#include "selection/node_tiers.h"
#include "shell/status_manager.h"

namespace boot_test {
namespace {

using std::chrono::seconds;
constexpr auto WARMUP_FRAME = std::chrono::milliseconds(16);

class BootWarmupsTest : public BootTest {
protected:
    ProviderContainer& cells() { return *app.context().global().container(); }
    AppController& controller() { return *app.context().controller(); }

    // The entry with the fixture's seams, the membership the VIP lines read and a recorded
    // live-support warm-up, until the client has been entered.
    void bootEntered(Micros span = seconds(5)) {
        BootSeams s = seams();
        s.membershipStatus = [this] { return membership; };
        s.warmUpCrispCache = [this] { return recordedCrispWarmUp(); };
        if (!enhancedHintFromLoop) {
            s.checkEnhancedHint = [] { return awaitShared(doneAlready()); };
        }
        entry = makeEntry(s);
        auto running = launchTask(entry->main(arguments));
        ASSERT_TRUE(waitUntil([&] { return running.finished(); }, seconds(20)));
        ASSERT_NE(entry->application(), nullptr) << screens.error.toStdString();
        ASSERT_TRUE(advanceUntil(span, [&] { return state().appReady() && !state().booting(); }, WARMUP_FRAME))
            << app.logLines().join(u'\n').toStdString();
    }
    static SharedResult<void> doneAlready() {
        SharedResult<void> done;
        done.complete();
        return done;
    }
    QCoro::Task<bool> recordedCrispWarmUp() {
        ++crispWarmUps;
        co_return crispLoads;
    }
    void connect(bool on) { cells().notifier(runTimeProvider).setValue(on ? std::optional<qint64>(1) : std::nullopt); }
    void traffic(double up, double down) { cells().notifier(totalTrafficProvider).setValue(Traffic{up, down}); }
    bool hintShown() { return app.context().global().enhancedHint.value(); }
    bool shownMessage(const QString& text) const { return logged(QStringLiteral("message: ") + text); }
    int countStartingWith(const QString& prefix) const {
        int count = 0;
        for (const QString& line : app.logLines()) {
            count += line.startsWith(prefix) ? 1 : 0;
        }
        return count;
    }
    void setAutoRun(bool on) {
        cells().notifier(appSettingProvider).update([on](AppSettingProps props) {
            props.autoRun = on;
            return props;
        });
    }
    // Lets the event loop and the manual clock run for `span`.
    void run(Micros span) { advanceUntil(span, [] { return false; }, std::chrono::milliseconds(500)); }
    QString scope() { return QStringLiteral("vemra:") + QString::number(app.context().gateway().uid()); }
    void acceptVipTiers(const QStringList& vip) {
        Json tiers = Json::object();
        for (const QString& name : vip) {
            tiers[name.toStdString()] = "vip";
        }
        app.context().nodeTierStore().accept(scope(),
                                             NodeTierInfo::parse(Json{{"node_tiers_v", 1}, {"node_tiers", tiers}}));
    }
    void lockNode(const QString& node) {
        cells().notifier(appSettingProvider).update([node](AppSettingProps props) {
            props.lockedNode = node;
            return props;
        });
    }

    // The delay stored for a node against the built-in test address; none when none is stored.
    std::optional<qint64> storedDelay(const QString& node) {
        const DelayMap& delays = cells().read(delayDataSourceProvider);
        const auto outer = delays.find(AppSettingProps::defaultTestUrl());
        if (outer == delays.end()) {
            return std::nullopt;
        }
        const auto inner = outer->second.find(node);
        return inner == outer->second.end() ? std::nullopt : inner->second;
    }
    std::size_t storedDelays() {
        const DelayMap& delays = cells().read(delayDataSourceProvider);
        const auto outer = delays.find(AppSettingProps::defaultTestUrl());
        return outer == delays.end() ? 0 : outer->second.size();
    }
    // Lets `count` more heartbeats of the loop run, each followed by its TUN suggestion check: the
    // loop arms its next beat once the check is over.
    void beats(int count) {
        const std::size_t target = beatTimes.size() + std::size_t(count);
        ASSERT_TRUE(advanceUntil(HeartbeatLoop::HEARTBEAT_INTERVAL * count + seconds(5),
                                 [&] { return beatTimes.size() >= target; }, seconds(5)));
        ASSERT_TRUE(waitUntil([&] { return state().heartbeatArmed(); }, seconds(30)));
    }

    MembershipStatus membership = MembershipStatus::unknown;
    bool enhancedHintFromLoop = false;
    int crispWarmUps = 0;
    bool crispLoads = false;
};

Proxy warmNode(const QString& name, const char* type = "ss") { return Proxy{name, QString::fromLatin1(type), std::nullopt}; }

Group warmSelector(const char* name, std::vector<Proxy> members) {
    Group group;
    group.name = QString::fromLatin1(name);
    group.type = GroupType::Selector;
    group.all = std::move(members);
    return group;
}

// ---- the guest warm-up and the VIP refresh, on one real core ---------------------------------

TEST_F(BootWarmupsTest, AGuestsWarmUpWaitsForGroupsProbesFiveAtATimeAndEndsReadyOrSlowThenVipLinesRefreshWhileAttached) {
    guestMode(true);
    realAttach = true;
    const QString testUrl = AppSettingProps::defaultTestUrl();
    const auto nodeDelays = [&](const std::map<QString, Json>& delays) {
        Json nodes = Json::object();
        for (const auto& [name, delay] : delays) {
            nodes[name.toStdString()] = Json{{"delays", {{testUrl.toStdString(), delay}}}};
        }
        app.core().setScenario(Json{{"nodes", nodes}});
    };
    nodeDelays({{"N1", -1}, {"N2", -1}, {"N3", -1}, {"N4", -1}, {"N5", -1}, {"N6", 80}});
    // The attach launches the test core as the client's core; it reads this scenario.
    qputenv("VEMRA_TEST_CORE_SCENARIO", app.core().scenarioPath().toLocal8Bit());
    const std::shared_ptr<void> unsetScenario(nullptr, [](void*) { qunsetenv("VEMRA_TEST_CORE_SCENARIO"); });
    ASSERT_NO_FATAL_FAILURE(bootEntered(seconds(60)));
    ASSERT_TRUE(controller().isAttach());
    const Subscription keepGroups = cells().watch(currentGroupsStateProvider, [] {});
    cells().notifier(groupsProvider).setValue(std::vector<Group>{});

    // No groups yet: the warm-up waits in 2 s steps and says nothing.
    auto warming = launchTask(state().warmups()._warmUpGuestNodes());
    EXPECT_TRUE(cells().read(guestProvisioningProvider));
    EXPECT_EQ(cells().read(guestProvisionOutcomeProvider), std::nullopt);
    run(seconds(3));
    EXPECT_FALSE(loggedStartingWith(QStringLiteral("guest warmup: probing")));
    EXPECT_EQ(storedDelays(), 0u);

    // Six candidates arrive: the first five are probed at once against the built-in address,
    // each failure stored as -1.
    cells().notifier(groupsProvider)
        .setValue(std::vector<Group>{
            warmSelector("GLOBAL", {warmNode("G")}),
            warmSelector("Proxy", {warmNode("Auto", "URLTest"), warmNode("N1"), warmNode("N2"), warmNode("N3"), warmNode("N1"),
                               warmNode("N4"), warmNode("N5"), warmNode("N6")}),
        });
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return loggedStartingWith(QStringLiteral("guest warmup: probing")); }, WARMUP_FRAME));
    ASSERT_TRUE(waitUntil([&] { return storedDelays() == 5; }));
    EXPECT_TRUE(logged(QStringLiteral("guest warmup: probing 6 nodes, waiting for sync…")));
    EXPECT_TRUE(shownMessage(QStringLiteral("Setting up your private line…")));
    // Only this address fails in the core, so the stored failures show which address was used.
    for (const char* node : {"N1", "N2", "N3", "N4", "N5"}) {
        EXPECT_EQ(storedDelay(QString::fromLatin1(node)), std::optional<qint64>(-1)) << node;
    }
    EXPECT_EQ(storedDelay(QStringLiteral("N6")), std::nullopt);

    // The next pass, 3 s later, takes the list again from the groups of that moment.
    cells().notifier(groupsProvider).setValue(std::vector<Group>{warmSelector("Proxy", {warmNode("N6"), warmNode("N1")})});
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return warming.finished(); }));
    EXPECT_TRUE(logged(QStringLiteral("guest warmup: nodes ready")));
    EXPECT_TRUE(shownMessage(QStringLiteral("Your line is ready")));
    EXPECT_EQ(cells().read(guestProvisionOutcomeProvider), std::optional<bool>(true));
    EXPECT_FALSE(cells().read(guestProvisioningProvider));
    EXPECT_EQ(storedDelay(QStringLiteral("N6")), std::optional<qint64>(80));

    // No node answers (one never does): after 10 s the slow outcome, and the silent one holds -1.
    nodeDelays({{"N1", -1}, {"N6", "silent"}});
    auto slow = launchTask(state().warmups()._warmUpGuestNodes());
    ASSERT_TRUE(advanceUntil(seconds(20), [&] { return slow.finished(); }));
    EXPECT_TRUE(logged(
        QStringLiteral("guest warmup: no ready node within 10s (slow sync/node error?), show hint and lift limit for manual retry")));
    EXPECT_TRUE(shownMessage(QStringLiteral("Setup is slow — tap refresh in the node list or check your network")));
    EXPECT_EQ(cells().read(guestProvisionOutcomeProvider), std::optional<bool>(false));
    EXPECT_FALSE(cells().read(guestProvisioningProvider));
    EXPECT_EQ(storedDelay(QStringLiteral("N6")), std::optional<qint64>(-1));

    // Attached and signed in: membership and tiers that disagree ask for the subscription once.
    const int fetches = countStartingWith(QStringLiteral("subscription url acquired"));
    membership = MembershipStatus::free;
    acceptVipTiers({QStringLiteral("V1")});
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return countStartingWith(QStringLiteral("subscription url acquired")) > fetches; },
                             WARMUP_FRAME));
    EXPECT_EQ(countOf(QStringLiteral("[vip] membership and subscription disagree → refresh")), 1);
    acceptVipTiers({QStringLiteral("V1"), QStringLiteral("V2")});
    run(seconds(5));
    EXPECT_EQ(countStartingWith(QStringLiteral("subscription url acquired")), fetches + 1);
}

// ---- VIP lines without the core --------------------------------------------------------------

TEST_F(BootWarmupsTest, TheTierScopeFollowsTheSessionAndAFreeMembershipUnpinsAVipLineWithoutRefreshingUnattached) {
    ASSERT_NO_FATAL_FAILURE(storeSession(false));
    ASSERT_NO_FATAL_FAILURE(bootEntered());
    ASSERT_FALSE(controller().isAttach());
    EXPECT_EQ(app.context().nodeTierStore().currentScope(), std::optional(scope()));

    lockNode(QStringLiteral("X"));
    membership = MembershipStatus::free;
    acceptVipTiers({QStringLiteral("X")});
    ASSERT_TRUE(waitUntil([&] { return cells().read(appSettingProvider).lockedNode.isEmpty(); }));
    EXPECT_TRUE(logged(QStringLiteral("[vip] membership is free → unpinning VIP line \"X\"")));
    EXPECT_TRUE(shownMessage(QStringLiteral("Your membership has ended, so the pinned VIP line was unpinned")));
    run(seconds(2));
    EXPECT_FALSE(loggedStartingWith(QStringLiteral("[vip] membership and subscription disagree")));

    // Signed out: no scope, and the tiers are gone.
    ASSERT_TRUE(runTask(app.context().panelApi().clearToken(), seconds(10)));
    EXPECT_EQ(app.context().nodeTierStore().currentScope(), std::nullopt);
    EXPECT_TRUE(app.context().nodeTierStore().info().isEmpty());
}

// ---- connectivity, automatic connect, local addresses ----------------------------------------

TEST_F(BootWarmupsTest, ConnectivityChangesCheckTheIpUnlessOnlyAVpnCameAndRetryAPendingAutomaticConnect) {
    ASSERT_NO_FATAL_FAILURE(storeSession(false));
    ASSERT_NO_FATAL_FAILURE(bootEntered());
    FakeConnectivityMonitor& monitor = *app.fakes().connectivityMonitor;
    SafeStartControllerExt& start = controller().safeStart();
    using C = Connectivity;

    // The boot's own intent (automatic connect is on) is out of the way first.
    start.cancelAutoConnectIntent(QStringLiteral("test"));
    const int checks = cells().read(checkIpNumProvider);
    monitor.report({C::wifi});
    EXPECT_TRUE(logged(QStringLiteral("connectivityChanged [ConnectivityResult.wifi]")));
    EXPECT_EQ(cells().read(checkIpNumProvider), checks + 1);
    // The own TUN adapter coming up changes neither the public address nor the region key.
    monitor.report({C::vpn, C::wifi});
    EXPECT_TRUE(logged(QStringLiteral("connectivityChanged [ConnectivityResult.vpn, ConnectivityResult.wifi]")));
    EXPECT_EQ(cells().read(checkIpNumProvider), checks + 1);
    EXPECT_EQ(state().regionNetworkKey(), QStringLiteral("wifi"));

    // A pending intent waits out a network of "none" and is retried when one comes.
    EXPECT_FALSE(loggedStartingWith(QStringLiteral("[auto-connect]")));
    start.noteAutoConnectIntent(QStringLiteral("test"));
    ASSERT_TRUE(start.hasPendingAutoConnect());
    monitor.report({C::none});
    EXPECT_TRUE(start.hasPendingAutoConnect());
    EXPECT_FALSE(loggedStartingWith(QStringLiteral("[auto-connect]")));
    monitor.report({C::ethernet});
    EXPECT_TRUE(logged(QStringLiteral("[auto-connect] network available, retrying auto-connect")));
    ASSERT_TRUE(waitUntil([&] { return loggedStartingWith(QStringLiteral("[safe-start] begin: trigger=network")); }));

    // Automatic connect turned off: the next change drops the intent.
    setAutoRun(false);
    start.noteAutoConnectIntent(QStringLiteral("test"));
    monitor.report({C::ethernet});
    EXPECT_TRUE(logged(QStringLiteral("[safe-start] auto-connect intent cancelled (autoRun turned off)")));
    EXPECT_FALSE(start.hasPendingAutoConnect());

    // Connected already: the same.
    setAutoRun(true);
    connect(true);
    start.noteAutoConnectIntent(QStringLiteral("test"));
    monitor.report({C::wifi});
    EXPECT_TRUE(logged(QStringLiteral("[safe-start] auto-connect intent cancelled (already connected)")));
    EXPECT_FALSE(start.hasPendingAutoConnect());

    // The connect speed-up sees the machine's IPv4 addresses without the client's own adapter.
    app.fakes().networkInterfaces->interfaces = {
        {QString::fromLatin1(TUN_DEVICE_NAME).toUpper(), {QHostAddress("10.7.0.2")}},
        {QStringLiteral("Ethernet"), {QHostAddress("192.168.1.20"), QHostAddress("fe80::1")}},
    };
    ASSERT_TRUE(controller().speedup().localAddresses());
    EXPECT_EQ(runTask(controller().speedup().localAddresses()(), seconds(5)),
              std::optional(QStringList{QStringLiteral("192.168.1.20")}));
}

// ---- the profile auto-update and the live-support warm-up ------------------------------------

TEST_F(BootWarmupsTest, ProfilesAutoUpdateEveryTwentyMinutesAndTheLiveSupportWarmUpRunsDailyUntilItSucceeds) {
    ASSERT_NO_FATAL_FAILURE(storeSession(false));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    crispLoads = false;
    ASSERT_NO_FATAL_FAILURE(bootEntered());
    Profile profile =
        Profile::normal(app.context().ids(), QStringLiteral("Remote"), QStringLiteral("http://127.0.0.1:%1/sub").arg(port));
    cells().notifier(profilesProvider).put(profile);
    const QString updateFailed = QStringLiteral("autoUpdateProfiles: ");

    // The live-support warm-up a minute after entry: tried, not loaded.
    ASSERT_TRUE(advanceUntil(seconds(61), [&] { return crispWarmUps == 1; }, seconds(1)));
    Preferences& preferences = app.context().preferences();
    const auto attempted = preferences.getInt(QString::fromLatin1(BootWarmups::CRISP_WARM_ATTEMPT_KEY));
    EXPECT_TRUE(attempted.has_value());
    EXPECT_FALSE(preferences.getInt(QString::fromLatin1(BootWarmups::CRISP_WARM_OK_KEY)).has_value());

    EXPECT_FALSE(advanceUntil(seconds(1100), [&] { return countStartingWith(updateFailed) > 0; }, seconds(10)));
    ASSERT_TRUE(advanceUntil(seconds(60), [&] { return countStartingWith(updateFailed) == 1; }, seconds(1)));
    EXPECT_FALSE(advanceUntil(seconds(1190), [&] { return countStartingWith(updateFailed) > 1; }, seconds(10)));
    ASSERT_TRUE(advanceUntil(seconds(30), [&] { return countStartingWith(updateFailed) == 2; }, seconds(1)));

    // Within a day of the attempt nothing; a day later it loads, and then rests for a week. The
    // days pass on the wall clock alone: the heartbeat loop would otherwise beat through them.
    const auto laterWall = [&](std::chrono::hours span) { clock().setWall(clock().now() + span); };
    ASSERT_TRUE(runTask(state().warmups()._maybeWarmCrispCache(), seconds(5)));
    EXPECT_EQ(crispWarmUps, 1);
    laterWall(std::chrono::hours(24));
    crispLoads = true;
    ASSERT_TRUE(runTask(state().warmups()._maybeWarmCrispCache(), seconds(5)));
    EXPECT_EQ(crispWarmUps, 2);
    EXPECT_EQ(preferences.getInt(QString::fromLatin1(BootWarmups::CRISP_WARM_OK_KEY)),
              preferences.getInt(QString::fromLatin1(BootWarmups::CRISP_WARM_ATTEMPT_KEY)));
    laterWall(std::chrono::hours(24 * 6));
    ASSERT_TRUE(runTask(state().warmups()._maybeWarmCrispCache(), seconds(5)));
    EXPECT_EQ(crispWarmUps, 2);
    laterWall(std::chrono::hours(24));
    ASSERT_TRUE(runTask(state().warmups()._maybeWarmCrispCache(), seconds(5)));
    EXPECT_EQ(crispWarmUps, 3);
}

// ---- the TUN suggestion, from the heartbeat loop ---------------------------------------------

TEST_F(BootWarmupsTest, StandardModeCarryingNothingForThreeMinutesSuggestsTunUntilTrafficFlowsOrTheModeChanges) {
    ASSERT_NO_FATAL_FAILURE(storeSession(false));
    enhancedHintFromLoop = true;
    ASSERT_NO_FATAL_FAILURE(bootEntered());
    const QString shownLine = QStringLiteral("[enhance-hint] standard mode ~zero traffic after 3 min (200000 B), showing switch hint");
    const auto setTun = [&](bool on) {
        cells().notifier(patchClashConfigProvider).update([on](ClashConfig config) {
            config.tun.enable = on;
            return config;
        });
    };

    // The first beat after connecting takes the baseline; 200,000 B in three minutes is nothing.
    traffic(0, 0);
    connect(true);
    ASSERT_NO_FATAL_FAILURE(beats(1));
    traffic(50000, 150000);
    ASSERT_NO_FATAL_FAILURE(beats(3));
    EXPECT_FALSE(hintShown());
    ASSERT_NO_FATAL_FAILURE(beats(1));
    EXPECT_TRUE(hintShown());
    EXPECT_EQ(countOf(shownLine), 1);
    // More than 256 KiB since the baseline hides it, and it stays away for this baseline.
    traffic(50000, 212145);
    ASSERT_NO_FATAL_FAILURE(beats(1));
    EXPECT_FALSE(hintShown());
    ASSERT_NO_FATAL_FAILURE(beats(5));
    EXPECT_FALSE(hintShown());

    // Disconnected and back: a new baseline, shown again after three quiet minutes; TUN hides it.
    connect(false);
    ASSERT_NO_FATAL_FAILURE(beats(1));
    connect(true);
    ASSERT_NO_FATAL_FAILURE(beats(5));
    EXPECT_TRUE(hintShown());
    setTun(true);
    ASSERT_NO_FATAL_FAILURE(beats(1));
    EXPECT_FALSE(hintShown());

    // Standard mode again with 300,000 B in three minutes: no banner for that baseline.
    setTun(false);
    ASSERT_NO_FATAL_FAILURE(beats(1));
    traffic(50000, 512145);
    ASSERT_NO_FATAL_FAILURE(beats(6));
    EXPECT_FALSE(hintShown());

    // Disconnecting hides a shown banner.
    connect(false);
    ASSERT_NO_FATAL_FAILURE(beats(1));
    connect(true);
    ASSERT_NO_FATAL_FAILURE(beats(5));
    ASSERT_TRUE(hintShown());
    app.context().global().dataStuckHint = true;
    connect(false);
    // At once, not at a later check; the switch-node banner with it.
    EXPECT_FALSE(hintShown());
    EXPECT_FALSE(app.context().global().dataStuckHint.value());
    ASSERT_NO_FATAL_FAILURE(beats(1));
    EXPECT_FALSE(hintShown());

    // Dismissed twice before: no banner any more.
    ASSERT_TRUE(app.context().preferences().setInt(QString::fromLatin1(hint_ignores::ENHANCED_KEY), 2));
    connect(true);
    ASSERT_NO_FATAL_FAILURE(beats(6));
    EXPECT_FALSE(hintShown());
    EXPECT_EQ(countStartingWith(QStringLiteral("[enhance-hint]")), 3);
}

}  // namespace
}  // namespace boot_test
