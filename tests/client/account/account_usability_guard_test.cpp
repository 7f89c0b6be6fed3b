#include "account/account_usability_guard.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include "common/clock.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/recording_account_guard_env.h"
#include "support/temp_stores.h"

namespace account_usability_guard_test {

using namespace std::chrono_literals;

// 2025-03-04T10:00:00Z: day 20151 since the epoch.
constexpr qint64 START_S = 1'741'082'400;
constexpr qint64 HOUR_MS = 3'600'000;

Json guardConfig(Json block) {
    block["v"] = 1;
    return Json{{"configs", {{"account_unusable_prompt", block}}}};
}

// A guard of its own over a fresh preferences file, for cases of a table; `stored` is the remote
// switch found at start-up.
struct CaseGuard {
    CaseGuard(Clock& clock, bool running, std::optional<QString> stored = std::nullopt) : guard(clock, stores.prefs) {
        EXPECT_FALSE(stores.prefs.open());
        if (stored) {
            stores.prefs.setString(QString::fromLatin1(AccountUsabilityGuard::SWITCH_KEY), *stored);
        }
        auto recording = std::make_unique<RecordingAccountGuardEnv>(clock);
        world = recording.get();
        world->running = running;
        guard.install(std::move(recording), [] { return QStringLiteral("install-1"); });
    }
    TempStores stores;
    AccountUsabilityGuard guard;
    RecordingAccountGuardEnv* world = nullptr;
};

// The guard's rules against a recording environment: user 42 signed in, free, with a real
// preferences file and the manual clock.
class AccountGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(stores.prefs.open());
        auto recording = std::make_unique<RecordingAccountGuardEnv>(clock);
        env = recording.get();
        installEnv = std::move(recording);
    }
    void install() { guard.install(std::move(installEnv), [] { return QStringLiteral("install-1"); }); }

    AccountStartDecision start(bool automatic) { return runTask(guard.beforeStart(automatic)).value(); }
    bool failing(bool nodesExhausted) { return runTask(guard.onConnectionFailing(nodesExhausted)).value(); }
    void later(qint64 ms) { clock.advance(std::chrono::milliseconds(ms)); }
    // Lets the guard's queued work run to its end.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    AccountGuardReceipt exhausted() { return env->quota(100, 100); }
    // Latches quotaExhausted through a refused user start.
    void latchExhausted() {
        env->record(exhausted());
        env->fetches.push_back({exhausted()});
        ASSERT_EQ(start(false), AccountStartDecision::refuse);
        ASSERT_TRUE(guard.state());
    }
    std::optional<QString> storedPeriod() {
        return stores.prefs.getString(QString::fromLatin1(AccountUsabilityGuard::PROMPT_SHOWN_KEY));
    }

    ManualClock clock{WallTime{std::chrono::seconds{START_S}}};
    TempStores stores;
    AccountUsabilityGuard guard{clock, stores.prefs};
    std::unique_ptr<RecordingAccountGuardEnv> installEnv;
    RecordingAccountGuardEnv* env = nullptr;
};

TEST_F(AccountGuardTest, WithoutSessionOrRolloutEverythingPasses) {
    struct Case {
        const char* name;
        bool complete;
        std::optional<Json> config;
    };
    for (const Case& c : {Case{"no session", false, std::nullopt},
                          Case{"rollout 0", true, guardConfig({{"guard_rollout", 0}})},
                          Case{"guard off", true, guardConfig({{"guard", false}})}}) {
        SCOPED_TRACE(c.name);
        CaseGuard one(clock, true);
        AccountUsabilityGuard& off = one.guard;
        RecordingAccountGuardEnv& world = *one.world;
        world.complete = c.complete;
        if (c.config) {
            off.onConfig(*c.config);
        }
        world.record(world.quota(100, 100));
        for (const bool automatic : {true, false}) {
            EXPECT_EQ(runTask(off.beforeStart(automatic)), AccountStartDecision::allow);
        }
        off.observeReceipt(world.quota(100, 100));
        EXPECT_EQ(runTask(off.onConnectionFailing(true)), false);
        settle();
        EXPECT_TRUE(world.forces.empty());
        EXPECT_EQ(world.stops, 0);
        EXPECT_TRUE(world.reports.isEmpty());
        EXPECT_FALSE(off.state());
    }
    // Not installed at all.
    EXPECT_EQ(start(false), AccountStartDecision::allow);
    EXPECT_EQ(guard.tier(), AccountTier::unknown);
}

TEST_F(AccountGuardTest, ALatchRefusesAutomaticStartsForOneHourOfItsAccount) {
    install();
    latchExhausted();
    EXPECT_EQ(env->forces, (std::vector<bool>{true}));
    EXPECT_EQ(env->membershipCalls, 2);  // before judging the last receipt, and the fresh one
    env->reports.clear();

    later(HOUR_MS - 1);
    EXPECT_EQ(start(true), AccountStartDecision::refuse);
    EXPECT_EQ(env->forces.size(), 1);
    ASSERT_EQ(env->reports.size(), 1);
    EXPECT_EQ(env->reports[0].first, "acct_start_refused");
    EXPECT_EQ(env->reports[0].second.dump(),
              R"({"v":1,"kind":"quota_exhausted","tier":"free","evidence":"userinfo_quota","origin":"auto","via":"latch"})");
    later(1);
    EXPECT_EQ(start(true), AccountStartDecision::allow);
    EXPECT_FALSE(guard.state());

    // Another account does not inherit it.
    clock.setWall(clock.now() - std::chrono::milliseconds(HOUR_MS));
    ASSERT_TRUE(guard.state());
    env->signInAs(43);
    EXPECT_FALSE(guard.state());
    EXPECT_EQ(start(true), AccountStartDecision::allow);
}

TEST_F(AccountGuardTest, AUserStartDuringTheLatchChecksOnceAgain) {
    install();
    latchExhausted();
    ASSERT_TRUE(guard.promptRequest());
    EXPECT_EQ(guard.promptRequest()->sequence, 1);
    EXPECT_EQ(guard.promptRequest()->trigger, AccountPromptTrigger::startRefused);

    // Still exhausted: refused again, reported, prompted with the next sequence.
    env->forces.clear();
    env->reports.clear();
    env->fetches.push_back({exhausted()});
    EXPECT_EQ(start(false), AccountStartDecision::refuse);
    EXPECT_EQ(env->forces, (std::vector<bool>{true}));
    ASSERT_EQ(env->reportNames(), QStringList{"acct_start_refused"});
    EXPECT_EQ(env->reports[0].second["origin"], "user");
    EXPECT_EQ(env->reports[0].second["via"], "confirmed");
    ASSERT_TRUE(guard.promptRequest());
    EXPECT_EQ(guard.promptRequest()->sequence, 2);
    EXPECT_EQ(guard.promptRequest()->trigger, AccountPromptTrigger::startRefused);

    // A sign-in change while the fetch runs: sessionChanged and nothing else.
    const auto latched = guard.state();
    env->forces.clear();
    env->reports.clear();
    env->fetches.push_back({env->quota(1, 100), false, [this] { env->signInAs(42); }});
    EXPECT_EQ(start(false), AccountStartDecision::sessionChanged);
    EXPECT_EQ(guard.state(), latched);
    EXPECT_TRUE(env->reports.isEmpty());
    EXPECT_EQ(guard.promptRequest()->sequence, 2);

    // Fresh and usable: allowed and the latch is gone.
    env->forces.clear();
    env->fetches.push_back({env->quota(1, 100)});
    EXPECT_EQ(start(false), AccountStartDecision::allow);
    EXPECT_EQ(env->forces, (std::vector<bool>{true}));
    EXPECT_FALSE(guard.state());
}

TEST_F(AccountGuardTest, AFreeUserNearTheQuotaGetsAFreshCheckFirst) {
    install();
    struct Case {
        const char* name;
        AccountGuardReceipt first;
        std::vector<bool> forces;
        AccountStartDecision decision;
    };
    const std::vector<Case> cases{
        {"still usable", env->quota(96, 100), {false}, AccountStartDecision::allow},
        {"now exhausted", env->quota(100, 100), {false, true}, AccountStartDecision::refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guard.onEntitlementChanged();  // clears the latch of the case before
        later(180'000);
        env->forces.clear();
        env->record(env->quota(95, 100));
        env->fetches = {{c.first}, {c.first}};
        EXPECT_EQ(start(false), c.decision);
        EXPECT_EQ(env->forces, c.forces);
    }
    // Below 95 % nothing is fetched.
    guard.onEntitlementChanged();
    later(180'000);
    env->forces.clear();
    env->record(env->quota(94, 100));
    EXPECT_EQ(start(false), AccountStartDecision::allow);
    EXPECT_TRUE(env->forces.empty());
}

TEST_F(AccountGuardTest, NodeFailureEvidenceActsOnlyWhenNodesAreExhausted) {
    install();
    // A 401 alone never latches or refuses.
    env->record(env->receiptOf(401));
    guard.observeReceipt(*env->receipt);
    settle();
    EXPECT_EQ(start(false), AccountStartDecision::allow);
    EXPECT_TRUE(env->forces.empty());
    EXPECT_FALSE(guard.state());

    struct Case {
        bool nodesExhausted;
        bool stopped;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.nodesExhausted);
        later(HOUR_MS);  // past any latch and throttle
        env->running = true;
        env->forces.clear();
        env->reports.clear();
        env->fetches = {{env->receiptOf(401)}, {env->receiptOf(401)}};
        EXPECT_EQ(failing(c.nodesExhausted), c.stopped);
        EXPECT_EQ(env->forces, (std::vector<bool>{true, true}));
        EXPECT_EQ(env->running, !c.stopped);
        if (c.stopped) {
            ASSERT_EQ(env->reportNames(), QStringList{"acct_auto_stop"});
            EXPECT_EQ(env->reports[0].second["trigger"], "nodes_exhausted");
            EXPECT_EQ(env->reports[0].second["stopped"], true);
            EXPECT_EQ(env->reports[0].second["kind"], "auth_invalid");
            ASSERT_TRUE(guard.promptRequest());
            EXPECT_EQ(guard.promptRequest()->trigger, AccountPromptTrigger::autoStop);
        } else {
            EXPECT_TRUE(env->reports.isEmpty());
        }
    }
    // Only the stop's own failure reaches the caller.
    later(HOUR_MS);
    env->running = true;
    env->stopFails = true;
    env->fetches = {{env->receiptOf(401)}, {env->receiptOf(401)}};
    EXPECT_THROW(runTask(guard.onConnectionFailing(true)), std::runtime_error);
}

TEST_F(AccountGuardTest, ConnectionFailureChecksAreThrottled) {
    install();
    struct Call {
        qint64 atMs;
        bool nodesExhausted;
        bool checks;
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;
    };
    const std::vector<Case> cases{
        {"exhausted, 100 s apart", {{0, true, true}, {100'000, true, false}, {180'000, true, true}}},
        {"available, under 600 s apart", {{0, false, true}, {599'999, false, false}, {600'000, false, true}}},
        {"one time stamp for both", {{0, false, true}, {179'999, true, false}, {180'000, true, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseGuard one(clock, true);
        AccountUsabilityGuard& throttled = one.guard;
        RecordingAccountGuardEnv& world = *one.world;
        const qint64 origin = clock.nowMs();
        for (const Call& call : c.calls) {
            clock.setWall(WallTime{std::chrono::milliseconds(origin + call.atMs)});
            world.forces.clear();
            world.fetches = {{world.quota(1, 100)}};  // usable: nothing stops
            EXPECT_EQ(runTask(throttled.onConnectionFailing(call.nodesExhausted)), false);
            EXPECT_EQ(world.forces, call.checks ? std::vector<bool>{true} : std::vector<bool>{}) << call.atMs;
        }
        // Not running, or settling: no check.
        later(HOUR_MS);
        world.running = false;
        world.forces.clear();
        EXPECT_EQ(runTask(throttled.onConnectionFailing(true)), false);
        world.running = true;
        throttled.onEntitlementChanged();
        EXPECT_EQ(runTask(throttled.onConnectionFailing(true)), false);
        EXPECT_TRUE(world.forces.empty());
    }
}

TEST_F(AccountGuardTest, AnEntitlementChangeSettlesForThreeMinutes) {
    install();
    latchExhausted();
    guard.onEntitlementChanged();
    EXPECT_FALSE(guard.state());
    env->running = true;
    env->forces.clear();
    later(179'999);
    EXPECT_EQ(start(false), AccountStartDecision::allow);
    guard.observeReceipt(exhausted());
    settle();
    EXPECT_EQ(failing(true), false);
    EXPECT_TRUE(env->forces.empty());

    later(1);
    env->running = false;
    env->fetches = {{exhausted()}};
    EXPECT_EQ(start(false), AccountStartDecision::refuse);
    EXPECT_EQ(env->forces, (std::vector<bool>{true}));
    guard.onEntitlementChanged();
    later(180'000);
    env->forces.clear();
    env->fetches = {{exhausted()}};
    guard.observeReceipt(exhausted());
    ASSERT_TRUE(waitUntil([&] { return env->forces.size() == 1; }));
    env->running = true;
    later(HOUR_MS);
    env->forces.clear();
    env->fetches = {{env->quota(1, 100)}};
    EXPECT_EQ(failing(true), false);
    EXPECT_EQ(env->forces, (std::vector<bool>{true}));
}

TEST_F(AccountGuardTest, ObservedReceiptsConfirmLaterAndPromptOncePerDay) {
    install();
    env->fetches = {{exhausted()}};
    env->record(exhausted());
    guard.observeReceipt(*env->receipt);
    // The listener only queues the work.
    EXPECT_TRUE(env->forces.empty());
    ASSERT_TRUE(waitUntil([&] { return guard.promptRequest().has_value(); }));
    EXPECT_EQ(env->forces, (std::vector<bool>{true}));
    EXPECT_EQ(guard.promptRequest()->trigger, AccountPromptTrigger::observed);
    EXPECT_EQ(storedPeriod(), "vemra:42|quota_exhausted|d20151");
    EXPECT_EQ(env->stops, 0);
    EXPECT_TRUE(env->reports.isEmpty());

    // A second confirmed case that day: no prompt. The latch has to lapse first, and observed
    // confirmations start 180 s apart.
    later(HOUR_MS);
    env->fetches = {{exhausted()}};
    guard.observeReceipt(exhausted());
    ASSERT_TRUE(waitUntil([&] { return guard.state().has_value(); }));
    settle();
    EXPECT_EQ(guard.promptRequest()->sequence, 1);

    // The next day: a prompt again.
    later(24 * HOUR_MS);
    env->fetches = {{exhausted()}};
    guard.observeReceipt(exhausted());
    ASSERT_TRUE(waitUntil([&] { return guard.promptRequest()->sequence == 2; }));
    EXPECT_EQ(storedPeriod(), "vemra:42|quota_exhausted|d20152");

    // The tunnel running: stopped, reported, an auto-stop prompt (a new day again).
    later(25 * HOUR_MS);
    env->running = true;
    env->fetches = {{exhausted()}};
    guard.observeReceipt(exhausted());
    ASSERT_TRUE(waitUntil([&] { return env->stops == 1 && guard.promptRequest()->sequence == 3; }));
    EXPECT_EQ(guard.promptRequest()->trigger, AccountPromptTrigger::autoStop);
    ASSERT_EQ(env->reportNames(), QStringList{"acct_auto_stop"});
    EXPECT_EQ(env->reports[0].second["trigger"], "observed");
    EXPECT_EQ(env->reports[0].second["stopped"], true);
}

TEST_F(AccountGuardTest, ObservedConfirmationsStartAtMostEveryThreeMinutes) {
    install();
    env->fetches = {{env->quota(1, 100)}, {env->quota(1, 100)}, {env->quota(1, 100)}};
    guard.observeReceipt(exhausted());
    ASSERT_TRUE(waitUntil([&] { return env->forces.size() == 1; }));
    later(179'999);
    guard.observeReceipt(exhausted());
    settle();
    EXPECT_EQ(env->forces.size(), 1);
    later(1);
    guard.observeReceipt(exhausted());
    ASSERT_TRUE(waitUntil([&] { return env->forces.size() == 2; }));

    // A usable receipt at the near-quota threshold queues one membership refresh.
    const int before = env->membershipCalls;
    guard.observeReceipt(env->quota(85, 100));
    EXPECT_EQ(env->membershipCalls, before);
    ASSERT_TRUE(waitUntil([&] { return env->membershipCalls == before + 1; }));
    guard.observeReceipt(env->quota(84, 100));
    settle();
    EXPECT_EQ(env->membershipCalls, before + 1);
    // Another user's receipt is not observed.
    AccountGuardReceipt foreign = exhausted();
    foreign.uid = 7;
    later(HOUR_MS);
    guard.observeReceipt(foreign);
    settle();
    EXPECT_EQ(env->forces.size(), 2);
}

TEST_F(AccountGuardTest, ConfirmationsRunOneAtATime) {
    install();
    latchExhausted();
    env->running = true;
    env->forces.clear();
    SharedResult<void> gate;
    env->hold = gate;
    env->fetches = {{exhausted()}, {env->receiptOf(401)}, {env->receiptOf(401)}};
    auto user = launchTask(guard.beforeStart(false));
    auto failingCheck = launchTask(guard.onConnectionFailing(true));
    settle();
    EXPECT_EQ(env->forces, (std::vector<bool>{true}));
    gate.complete();
    ASSERT_TRUE(waitUntil([&] { return user.finished() && failingCheck.finished(); }));
    EXPECT_EQ(user.value(), AccountStartDecision::refuse);
    EXPECT_EQ(env->forces, (std::vector<bool>{true, true, true}));
}

TEST_F(AccountGuardTest, TheRemoteSwitch) {
    const QString key = QString::fromLatin1(AccountUsabilityGuard::SWITCH_KEY);
    struct Case {
        const char* stored;
        bool on;
    };
    for (const Case c : {Case{"0:100", false}, Case{"1:0", false}, Case{"2:100", true}, Case{"1:x", true},
                         Case{"1", true}, Case{"0:100:1", true}}) {
        SCOPED_TRACE(c.stored);
        CaseGuard one(clock, false, QString::fromLatin1(c.stored));
        AccountUsabilityGuard& switched = one.guard;
        RecordingAccountGuardEnv& world = *one.world;
        EXPECT_EQ(switched.switchedOn(), c.on);
        world.record(world.quota(100, 100));
        world.fetches = {{world.quota(100, 100)}};
        EXPECT_EQ(runTask(switched.beforeStart(false)),
                  c.on ? AccountStartDecision::refuse : AccountStartDecision::allow);
        // The first reply decides from then on.
        switched.onConfig(guardConfig({{"guard", true}}));
        EXPECT_TRUE(switched.switchedOn());
        EXPECT_EQ(one.stores.prefs.getString(key), "1:100");
    }

    install();
    guard.onConfig(guardConfig({{"guard_rollout", 37}}));
    EXPECT_EQ(stores.prefs.getString(key), "1:37");
    EXPECT_FALSE(guard.switchedOn());  // this installation's bucket is 51
    guard.onConfig(guardConfig({}));
    EXPECT_TRUE(guard.switchedOn());
    latchExhausted();
    ASSERT_TRUE(guard.promptRequest());
    // Rollout 0 drops the latch and the pending prompt at once.
    int changes = 0;
    QObject::connect(&guard, &AccountUsabilityGuard::changed, [&changes] { ++changes; });
    guard.onConfig(guardConfig({{"guard_rollout", 0}}));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(guard.promptRequest());
    guard.onConfig(guardConfig({{"guard_rollout", 100}}));
    EXPECT_FALSE(guard.state());

    // The check-in offer needs the reply's top-level switch and the block's rollout.
    struct Checkin {
        Json reply;
        bool offered;
    };
    Json on = guardConfig({{"checkin", true}});
    on["checkin_enabled"] = true;
    Json topOff = guardConfig({{"checkin", true}});
    topOff["checkin_enabled"] = "true";
    Json outside = guardConfig({{"checkin", true}, {"checkin_rollout", 0}});
    outside["checkin_enabled"] = true;
    Json blockOff = guardConfig({});
    blockOff["checkin_enabled"] = true;
    for (const Checkin& c : {Checkin{on, true}, Checkin{topOff, false}, Checkin{outside, false}, Checkin{blockOff, false}}) {
        guard.onConfig(c.reply);
        EXPECT_EQ(guard.checkinOffered(), c.offered) << c.reply.dump();
    }
}

TEST_F(AccountGuardTest, PromptsQuotaAndReports) {
    install();
    latchExhausted();
    const AccountPromptRequest request = *guard.promptRequest();
    env->reports.clear();
    guard.promptShown(request, {AccountPromptAction::purchase, AccountPromptAction::dismiss});
    ASSERT_EQ(env->reportNames(), QStringList{"acct_prompt_shown"});
    EXPECT_EQ(env->reports[0].second.dump(),
              R"({"v":1,"kind":"quota_exhausted","tier":"free","evidence":"userinfo_quota","trigger":"start_refused","actions":["purchase","dismiss"]})");

    // A handled prompt that is no longer the shown one leaves the shown one.
    AccountPromptRequest older = request;
    older.sequence = 0;
    guard.promptHandled(older, AccountPromptAction::dismiss);
    EXPECT_EQ(guard.promptRequest(), request);
    guard.promptHandled(request, AccountPromptAction::purchase);
    EXPECT_FALSE(guard.promptRequest());
    ASSERT_EQ(env->reports.size(), 3);
    EXPECT_EQ(env->reports[2].first, "acct_prompt_click");
    EXPECT_EQ(env->reports[2].second["trigger"], "start_refused");
    EXPECT_EQ(env->reports[2].second["action"], "purchase");

    guard.reportNearQuota(QStringLiteral("acct_near_quota_shown"), NearQuotaNotice{5, true, true, 90});
    EXPECT_EQ(env->reports.back().second.dump(), R"({"v":1,"tier":"free","pct":90,"daily":true})");

    // The last quota: only of code 0 and the current user.
    env->record(env->quota(30, 100));
    EXPECT_EQ(guard.lastQuota(), (UserinfoQuota{0, 30, 100, 0}));
    env->record(env->receiptOf(4004, std::nullopt, QStringLiteral("banned")));
    EXPECT_FALSE(guard.lastQuota());
    env->record(env->quota(30, 100));
    env->signInAs(43);
    EXPECT_FALSE(guard.lastQuota());

    // The idle state hides while the tunnel runs.
    env->signInAs(42);
    ASSERT_TRUE(guard.state());
    EXPECT_TRUE(guard.idleState());
    env->running = true;
    EXPECT_FALSE(guard.idleState());
    EXPECT_TRUE(guard.state());
}

}  // namespace account_usability_guard_test
