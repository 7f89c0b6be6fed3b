// The unusable-account prompt: the card's texts and buttons, the host's tick as a table, and the
// host over the real account guard (a recording world, user 42) with recording actions.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QSignalSpy>

#include <stdexcept>

#include "account/account_prompt_handlers.h"
#include "account/account_usability_guard.h"
#include "account/ads_feed.h"
#include "common/async/shared_result.h"
#include "gateway/gateway_client.h"
#include "gateway/payment_region.h"
#include "l10n/app_localizations.h"
#include "pages/account_prompt/account_prompt_copy.h"
#include "pages/account_prompt/account_prompt_host_rules.h"
#include "pages/account_prompt/account_unusable_host.h"
#include "support/fake_dialog_service.h"
#include "support/fake_window_rig.h"
#include "support/harness.h"
#include "support/recording_account_guard_env.h"
#include "support/recording_log_sink.h"
#include "support/temp_stores.h"

namespace account_prompt_test {
namespace {

using namespace std::chrono_literals;

constexpr qint64 MIB = 1024 * 1024;
constexpr qint64 GIB = 1024 * MIB;

// The scope names the account the state belongs to, user 42; tests that need another account
// overwrite it.
AccountUnusableState stateOf(AccountUnusableKind kind, AccountTier tier) {
    return AccountUnusableState{.kind = kind, .tier = tier, .scope = QStringLiteral("vemra:42")};
}

// Keeps the card's order, because the position of a button is part of what the tests check.
QStringList labels(const AccountPromptCard& card) {
    QStringList out;
    for (const auto& button : card.buttons) {
        out << button.label;
    }
    return out;
}

QList<AccountPromptButton::Style> styles(const AccountPromptCard& card) {
    QList<AccountPromptButton::Style> out;
    for (const auto& button : card.buttons) {
        out << button.style;
    }
    return out;
}

using Style = AccountPromptButton::Style;

// ---- the card ------------------------------------------------------------------------------

TEST(AccountPromptCard, FreeDataUsedUpWithDateAndCheckinInEitherOrder) {
    const AppLocalizations texts;
    const auto state = stateOf(AccountUnusableKind::quotaExhausted, AccountTier::free);
    const qint64 recovery = 1'772'697'600;  // 2026-03-05 08:00 UTC
    // Made with the same formatter as the card, so the comparison does not depend on the zone or
    // the locale data of the machine. The check for the year after the loop makes sure that this
    // is a real date.
    const QString date = formatFreeRecoveryDate(recovery, QStringLiteral("en_US"));
    for (const auto primary : {AccountPromptPrimary::purchase, AccountPromptPrimary::checkin}) {
        const AccountPromptConfig config{.checkin = true, .primary = primary};
        // The first argument says whether a check-in is on offer and the fourth whether purchases
        // are allowed.
        const auto actions = accountPromptActions(true, config, state.kind, true, state.tier);
        const AccountPromptCard card =
            accountPromptCard(texts, QStringLiteral("en_US"), state, actions, recovery, 200 * MIB, std::nullopt);
        EXPECT_EQ(card.icon, "data_usage");
        EXPECT_EQ(card.title, "Free data used up");
        EXPECT_EQ(card.body, texts.acctFreeQuotaBodyDateCheckin());
        EXPECT_EQ(card.recoveryLine, "Free data restores on " + date);
        EXPECT_FALSE(card.cycleResetAt);
        const QString purchase = QStringLiteral("Get membership (more data)");
        // The amount comes from the 200 * MIB given to the card.
        const QString checkin = QStringLiteral("Daily check-in \u00B7 get 200 MB");
        if (primary == AccountPromptPrimary::purchase) {
            EXPECT_EQ(labels(card), (QStringList{purchase, checkin, "OK"}));
        } else {
            EXPECT_EQ(labels(card), (QStringList{checkin, purchase, "OK"}));
        }
        // Styles go by position and not by action: whichever button is primary comes first and is
        // filled.
        EXPECT_EQ(styles(card), (QList<Style>{Style::filled, Style::outlined, Style::text}));
    }
    EXPECT_TRUE(date.contains(QStringLiteral("2026"))) << date.toStdString();
}

TEST(AccountPromptCard, FreeBodiesFollowTheDateAndTheCheckin) {
    const AppLocalizations texts;
    const auto state = stateOf(AccountUnusableKind::quotaExhausted, AccountTier::free);
    // Two independent inputs give four bodies. A date adds the recovery line and an amount adds
    // the check-in button; for both, being present is what counts.
    const struct {
        std::optional<QString> amount;
        std::optional<QString> date;
        QString body;
    } cases[] = {
        {QString(), QStringLiteral("d"), texts.acctFreeQuotaBodyDateCheckin()},
        {std::nullopt, QStringLiteral("d"), texts.acctFreeQuotaBodyDate()},
        {QStringLiteral("1 GB"), std::nullopt, texts.acctFreeQuotaBodyCheckin()},
        {std::nullopt, std::nullopt, texts.acctFreeQuotaBodyNoReset()},
    };
    for (const auto& c : cases) {
        const AccountPromptCopy copy = AccountPromptCopy::of(texts, state, c.amount, c.date);
        EXPECT_EQ(copy.body, c.body);
        EXPECT_EQ(copy.recoveryLine.has_value(), c.date.has_value());
        EXPECT_EQ(copy.checkinLabel.has_value(), c.amount.has_value());
    }
    // An empty amount still labels the button.
    EXPECT_EQ(AccountPromptCopy::of(texts, state, QString(), std::nullopt).checkinLabel, "Daily check-in \u00B7 get ");
}

TEST(AccountPromptCard, OtherKindsAndTiers) {
    const AppLocalizations texts;
    // The title and the status label are separate texts: a member out of data sees "Plan data used
    // up" on the card but "Data used up" as the status.
    const struct {
        AccountUnusableKind kind;
        AccountTier tier;
        const char* icon;
        const char* title;
        QStringList buttons;
        std::optional<QString> status;
    } cases[] = {
        {AccountUnusableKind::quotaExhausted, AccountTier::member, "data_usage", "Plan data used up",
         {"Renew / upgrade", "OK"}, QStringLiteral("Data used up")},
        {AccountUnusableKind::quotaExhausted, AccountTier::unknown, "data_usage", "Data used up",
         {"Renew / upgrade", "OK"}, QStringLiteral("Data used up")},
        {AccountUnusableKind::expired, AccountTier::member, "event_busy", "Membership expired", {"Renew", "OK"},
         QStringLiteral("Membership expired")},
        {AccountUnusableKind::noPlan, AccountTier::free, "premium", "No active plan", {"Get membership (more data)", "OK"},
         QStringLiteral("No active plan")},
        {AccountUnusableKind::accountBlocked, AccountTier::free, "gpp_bad", "Account issue", {"Contact support", "OK"},
         QStringLiteral("Account issue")},
        {AccountUnusableKind::authInvalid, AccountTier::free, "lock_person", "Please sign in again",
         {"Sign in again", "OK"}, QStringLiteral("Sign-in required")},
    };
    for (const auto& c : cases) {
        const auto state = stateOf(c.kind, c.tier);
        const auto actions = accountPromptActions(false, AccountPromptConfig{}, c.kind, true, c.tier);
        // A recovery time is passed for every row, so the missing line below follows from the kind
        // and the tier, not from a missing time.
        const AccountPromptCard card = accountPromptCard(texts, QStringLiteral("en"), state, actions, 1'900'000'000,
                                                         std::nullopt, std::nullopt);
        EXPECT_EQ(card.icon, c.icon);
        EXPECT_EQ(card.title, c.title);
        EXPECT_EQ(labels(card), c.buttons) << c.title;
        EXPECT_EQ(card.buttons.first().style, Style::filled) << c.title;
        // Only free data has a recovery line.
        EXPECT_FALSE(card.recoveryLine) << c.title;
        EXPECT_EQ(accountUnusableStatusLabel(texts, state), c.status);
    }
    // Without an unusable state there is no label at all.
    EXPECT_EQ(accountUnusableStatusLabel(texts, std::nullopt), std::nullopt);
}

TEST(AccountPromptCard, PurchasesBlockedAndNoOfferLeaveOnlyOk) {
    const AppLocalizations texts;
    const auto state = stateOf(AccountUnusableKind::quotaExhausted, AccountTier::free);
    // Check-in is enabled in the configuration but not on offer, and purchases are not allowed, so
    // both action buttons fall away and the dismissing one remains.
    const auto actions = accountPromptActions(false, AccountPromptConfig{.checkin = true}, state.kind, false, state.tier);
    const AccountPromptCard card =
        accountPromptCard(texts, QStringLiteral("en"), state, actions, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(labels(card), QStringList{"OK"});
    EXPECT_EQ(card.body, texts.acctFreeQuotaBodyNoReset());
}

TEST(AccountPromptCard, ACycleReplacesTheRecoveryLineAndMakesAnUnknownTierFree) {
    const AppLocalizations texts;
    const auto state = stateOf(AccountUnusableKind::quotaExhausted, AccountTier::unknown);
    // Compare the table above, where an unknown tier without a cycle is titled "Data used up".
    // With this cycle the same state takes the free title and body.
    const GuestQuotaCycle cycle{.mode = QStringLiteral("daily"), .state = QStringLiteral("active"), .nextResetAt = 1'900'000'000};
    const auto actions = accountPromptActions(false, AccountPromptConfig{}, state.kind, true, state.tier);
    const AccountPromptCard card =
        accountPromptCard(texts, QStringLiteral("en"), state, actions, 1'800'000'000, std::nullopt, cycle);
    EXPECT_EQ(card.title, "Free data used up");
    EXPECT_EQ(card.body, texts.acctFreeQuotaBodyDate());
    EXPECT_FALSE(card.recoveryLine);
    // The cycle's own reset time is used, not the recovery time 1'800'000'000 that was also
    // passed.
    EXPECT_EQ(card.cycleResetAt, 1'900'000'000);
}

TEST(AccountPromptCard, RecoveryDatesFallBackToDigits) {
    // A locale ICU knows writes its own form; one it cannot use gives year-month-day.
    const qint64 seconds = QDateTime(QDate(2026, 3, 5), QTime(12, 0)).toSecsSinceEpoch();
    EXPECT_EQ(formatFreeRecoveryDate(seconds, QStringLiteral("en_US")), "Mar 5, 2026");
    const QString fallback = formatFreeRecoveryDate(seconds, QStringLiteral("\u0000bad locale!"));
    // Either result passes, as ICU may still make something of the odd name; then the year is all
    // that can be relied on.
    EXPECT_TRUE(fallback == "2026-03-05" || fallback.contains("2026")) << fallback.toStdString();
}

// ---- the tick ------------------------------------------------------------------------------

TEST(AccountPromptHostStep, DecidesEachTick) {
    const AccountPromptRequest observed{7, stateOf(AccountUnusableKind::quotaExhausted, AccountTier::free),
                                        AccountPromptTrigger::observed};
    // The same request apart from its trigger, so any difference in the step comes from the
    // trigger alone.
    AccountPromptRequest refused = observed;
    refused.trigger = AccountPromptTrigger::startRefused;
    const auto current = stateOf(AccountUnusableKind::quotaExhausted, AccountTier::free);
    // Same kind and tier but another account: a request made for user 42 must not be shown to user
    // 43.
    auto other = current;
    other.scope = QStringLiteral("vemra:43");
    const auto base = [&](const AccountPromptRequest& request) {
        return PromptHostInput{.pending = request, .current = current, .navigator = true};
    };
    const QString onTop = QStringLiteral("route_on_top");
    // A request already handled, or one arriving while a card is open, gives an empty step. A
    // request whose state is gone or belongs to another account is dropped. Without a navigator it
    // stays pending with no action. A route on top makes an observed request wait, and logWaiting
    // is set just when the block reason is new, so the log gets one line instead of one per tick.
    // A wanted check-in is probed first, and a probe counts only if its id matches: probedId 6
    // does not serve request 7.
    const struct {
        const char* name;
        PromptHostInput in;
        PromptHostStep step;
    } cases[] = {
        {"no request", {.current = current, .navigator = true}, {}},
        {"handled", [&] { auto in = base(observed); in.lastRequestId = 7; return in; }(), {}},
        {"card open", [&] { auto in = base(observed); in.routeOpen = true; return in; }(), {}},
        {"signed out", [&] { auto in = base(observed); in.current.reset(); return in; }(),
         {.action = PromptHostAction::drop, .id = 7}},
        {"other account", [&] { auto in = base(observed); in.current = other; return in; }(),
         {.action = PromptHostAction::drop, .id = 7}},
        {"no navigator", [&] { auto in = base(observed); in.navigator = false; return in; }(), {.id = 7}},
        {"route on top", [&] { auto in = base(observed); in.canPop = true; return in; }(),
         {.action = PromptHostAction::wait, .id = 7, .blockReason = onTop, .logWaiting = true}},
        {"still on top", [&] { auto in = base(observed); in.canPop = true; in.lastBlockReason = onTop; return in; }(),
         {.action = PromptHostAction::wait, .id = 7, .blockReason = onTop}},
        {"route closed", [&] { auto in = base(observed); in.lastBlockReason = onTop; return in; }(),
         {.action = PromptHostAction::present, .id = 7}},
        {"refused over a route", [&] { auto in = base(refused); in.canPop = true; return in; }(),
         {.action = PromptHostAction::present, .id = 7}},
        {"wants check-in", [&] { auto in = base(observed); in.wantsCheckin = true; return in; }(),
         {.action = PromptHostAction::probe, .id = 7}},
        {"probe running", [&] { auto in = base(observed); in.wantsCheckin = true; in.probingId = 7; return in; }(),
         {.action = PromptHostAction::wait, .id = 7}},
        {"probe of another", [&] { auto in = base(observed); in.wantsCheckin = true; in.probedId = 6; return in; }(),
         {.action = PromptHostAction::probe, .id = 7}},
        {"probed", [&] { auto in = base(observed); in.wantsCheckin = true; in.probedId = 7; return in; }(),
         {.action = PromptHostAction::present, .id = 7, .withProbedOffer = true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(promptHostStep(c.in), c.step) << c.name;
    }
}

// Three things must hold together: free data used up, the check-in switched on in the
// configuration, and the offer being available. The refusing lines below each take away one part
// of this.
TEST(AccountPromptHostStep, WantsCheckinOnlyForFreeUsedUpDataOfferedHere) {
    const AccountPromptConfig on{.checkin = true};
    const auto free = stateOf(AccountUnusableKind::quotaExhausted, AccountTier::free);
    EXPECT_TRUE(promptWantsCheckin(free, on, true));
    EXPECT_FALSE(promptWantsCheckin(free, on, false));
    EXPECT_FALSE(promptWantsCheckin(free, AccountPromptConfig{}, true));
    EXPECT_FALSE(promptWantsCheckin(stateOf(AccountUnusableKind::quotaExhausted, AccountTier::member), on, true));
    EXPECT_FALSE(promptWantsCheckin(stateOf(AccountUnusableKind::expired, AccountTier::free), on, true));
}

// ---- the host --------------------------------------------------------------------------------

// What the host's actions were asked to do, in order; each may be told to fail or to wait.
struct RecordedActions {
    QStringList calls;
    std::optional<DailyCheckinStatus> offer;
    bool offerFails = false;
    // While set, the offer stays open until a test calls complete(), which makes a slow probe
    // possible.
    std::optional<SharedResult<void>> offerHold;
    DailyCheckinClaimResult claim;
    bool fail = false;  // open store, relogin and contact support raise
};

// The pointer is copied into the coroutine's frame, but the record it points to must live until
// the coroutine ends.
QCoro::Task<std::optional<DailyCheckinStatus>> offerOf(RecordedActions* actions) {
    actions->calls << QStringLiteral("offer");
    if (actions->offerHold) {
        // A copy of its own, so a test may replace offerHold while this probe still waits. The
        // copy shares its state with the original, which is how complete() reaches it.
        SharedResult<void> hold = *actions->offerHold;
        co_await hold.ready();
    }
    if (actions->offerFails) {
        throw std::runtime_error("offer failed");
    }
    co_return actions->offer;
}

QCoro::Task<DailyCheckinClaimResult> claimOf(RecordedActions* actions) {
    actions->calls << QStringLiteral("claim");
    co_return actions->claim;
}

QCoro::Task<void> reloginOf(RecordedActions* actions) {
    actions->calls << QStringLiteral("relogin");
    // Fails through the task, whereas the store handler throws from a plain call; the host has to
    // catch both.
    if (actions->fail) {
        throw std::runtime_error("stop refused");
    }
    co_return;
}

QCoro::Task<void> afterGrantOf(RecordedActions* actions) {
    actions->calls << QStringLiteral("after grant");
    co_return;
}

// Without co_return or co_await this is an ordinary function, so the exception leaves the call
// itself and no task is ever made.
QCoro::Task<GwResult> noAds() { throw std::runtime_error("offline"); }

class AccountPromptHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(stores.prefs.open());
        auto recording = std::make_unique<RecordingAccountGuardEnv>(rig.clock);
        // The plain pointer is taken before ownership moves to the guard. It is for scripting and
        // reading the world and stays valid as long as the guard keeps it.
        world = recording.get();
        guard.install(std::move(recording), [] { return QStringLiteral("install-1"); });
        dialogs.navigator = true;
        // Placed last, once the guard has its environment and the dialogs have a navigator.
        host.place();
    }

    // A refused user start latches used-up free data and posts request `sequence`.
    void refuseStart() {
        // The recorded quota and the answer to the guard's next fetch agree that all 100 of 100
        // are used. A fetch with data left would contradict the record and the start could go
        // ahead.
        world->record(world->quota(100, 100));
        world->fetches.push_back({world->quota(100, 100)});
        // A failed ASSERT ends this helper but not the calling test, so the caller's own checks
        // still run afterwards.
        ASSERT_EQ(runTask(guard.beforeStart(false)).value(), AccountStartDecision::refuse);
        ASSERT_TRUE(guard.promptRequest());
    }
    // The host's timer runs on the manual clock, so nothing happens between ticks and each step
    // can be checked by itself.
    void tick() { rig.clock.advance(AccountUnusableHost::TICK); }
    QStringList promptLines() { return log.startingWith(QStringLiteral("[account-prompt] ")); }
    // Reads the action ids in the order shown; they are the same ids that close() takes as the
    // user's choice.
    QStringList buttonActions() {
        QStringList out;
        for (const QVariant& button : host.card().value(QStringLiteral("buttons")).toList()) {
            out << button.toMap().value(QStringLiteral("action")).toString();
        }
        return out;
    }
    void withCheckin() {
        // The general switch and the prompt's own configuration are both set, and the line after
        // it makes sure the guard now offers the check-in.
        guard.onConfig(Json{{"checkin_enabled", true},
                            {"configs", {{"account_unusable_prompt", {{"v", 1}, {"checkin", true}}}}}});
        ASSERT_TRUE(guard.checkinOffered());
    }

    FakeWindowRig rig;
    TempStores stores;
    // Declared after the clock and the stores it is built on, and before the host that uses it;
    // members are initialised in this order and destroyed in reverse.
    AccountUsabilityGuard guard{rig.clock, stores.prefs};
    RecordingAccountGuardEnv* world = nullptr;
    // The feed is there to complete the host's services: its fetch always fails and its jitter is
    // fixed at 0, so it adds neither data nor chance.
    GatewayAdsFeed feed{GatewayAdsFeed::Services{
        .clock = rig.clock, .fetch = noAds, .userId = [] { return qint64(42); }, .drawJitter = [] { return 0; }}};
    AppLocalizations texts;
    RecordingLogSink log;
    FakeDialogService dialogs;
    RecordedActions actions;
    QStringList notices;
    bool purchases = true;
    AccountUnusableHost host{AccountUnusableHost::Services{
        .guard = guard,
        .feed = feed,
        .texts = texts,
        .clock = rig.clock,
        .log = log,
        .dialogs = dialogs,
        .window = rig.window,
        .handlers =
            AccountPromptHandlers{
                .openStore =
                    [this] {
                        actions.calls << QStringLiteral("store");
                        // Thrown after the call is recorded, so a failing action still shows that
                        // it was tried.
                        if (actions.fail) {
                            throw std::runtime_error("no store");
                        }
                    },
                .relogin = [this] { return reloginOf(&actions); },
                .contactSupport = [this] { actions.calls << QStringLiteral("support"); },
                .checkinOffer = [this] { return offerOf(&actions); },
                .claimCheckin = [this] { return claimOf(&actions); },
                .afterCheckinGranted = [this] { return afterGrantOf(&actions); },
                .notify = [this](std::optional<QString> text) { notices << text.value_or(QString()); },
            },
        .purchaseAvailable = [this] { return purchases; },
    }};
};

TEST_F(AccountPromptHostTest, IdleTicksChangeAndLogNothing) {
    // Counts card changes, so a host that redraws on each tick without a request would be noticed.
    QSignalSpy cards(&host, &AccountUnusableHost::cardChanged);
    for (int i = 0; i < 4; ++i) {
        tick();
    }
    EXPECT_TRUE(promptLines().isEmpty());
    EXPECT_EQ(cards.count(), 0);
}

TEST_F(AccountPromptHostTest, ARefusedStartShowsAtOnceOverARouteAndBringsTheWindowForward) {
    // A route lies on top, yet the card must show: a refused start is the user's own action and
    // needs an answer now.
    host.setCanPop(true);
    refuseStart();
    // Forgets earlier window calls, so the "show" found below can only come from the card.
    rig.native.calls.clear();
    tick();
    ASSERT_TRUE(host.cardOpen());
    EXPECT_EQ(host.card().value("title"), "Free data used up");
    EXPECT_EQ(buttonActions(), (QStringList{"purchase", "dismiss"}));
    EXPECT_TRUE(waitUntil([&] { return rig.native.calls.contains(QStringLiteral("show")); }));
    EXPECT_EQ(promptLines(), QStringList{"[account-prompt] show #1 kind=quota_exhausted tier=free trigger=start_refused"});
    EXPECT_EQ(world->reportNames().last(), "acct_prompt_shown");

    // A tap outside: dismissed, handled, and the same request never comes back.
    host.close(QString());
    EXPECT_FALSE(host.cardOpen());
    EXPECT_EQ(world->reportNames().last(), "acct_prompt_click");
    EXPECT_EQ(world->reports.last().second["action"], "dismiss");
    // Closing the card also settles the request in the guard; the tick after this proves that it
    // is not shown a second time.
    EXPECT_FALSE(guard.promptRequest());
    tick();
    EXPECT_FALSE(host.cardOpen());
    EXPECT_TRUE(actions.calls.isEmpty());
}

TEST_F(AccountPromptHostTest, AnObservedPromptWaitsForTheRouteOnTopThenShows) {
    refuseStart();
    // The same state posted as observed: a new request over a route.
    AccountPromptRequest observed = *guard.promptRequest();
    host.setCanPop(true);
    host.close(QString());  // nothing open: ignored
    tick();
    ASSERT_TRUE(host.cardOpen());
    host.close(QStringLiteral("purchase"));
    // The choice made on the card is what starts the action; showing the card alone called
    // nothing.
    EXPECT_TRUE(waitUntil([&] { return actions.calls == QStringList{"store"}; }));

    // A later observed request waits while the route lies over home, logged once.
    world->running = true;
    rig.clock.advance(std::chrono::hours(25));
    world->fetches = {{world->quota(100, 100)}};
    guard.observeReceipt(world->quota(100, 100));
    // The guard checks the receipt asynchronously, so the test waits for the new sequence number
    // rather than for a tick.
    ASSERT_TRUE(waitUntil([&] { return guard.promptRequest() && guard.promptRequest()->sequence == 2; }));
    // This trigger is not a refused start, so unlike the first request it has to respect the route
    // on top.
    EXPECT_EQ(guard.promptRequest()->trigger, AccountPromptTrigger::autoStop);
    log.takeLines();
    // Two ticks with the same obstacle must give one log line, because the host remembers the
    // reason it last reported.
    tick();
    tick();
    EXPECT_FALSE(host.cardOpen());
    EXPECT_EQ(promptLines(), QStringList{"[account-prompt] #2 waiting: route_on_top"});
    host.setCanPop(false);
    // The waiting request was kept, so the first tick after the route is gone shows it.
    tick();
    EXPECT_TRUE(host.cardOpen());
    Q_UNUSED(observed);
}

TEST_F(AccountPromptHostTest, ASignOutWhileWaitingDropsTheRequest) {
    refuseStart();
    // The request is held back by the missing navigator, which keeps it pending for the change of
    // account below.
    dialogs.navigator = false;
    tick();
    // Without a navigator it stays pending and is not logged.
    EXPECT_FALSE(host.cardOpen());
    EXPECT_TRUE(promptLines().isEmpty());
    // The request was made for user 42, so its state is no longer the current one and the next
    // tick drops it.
    world->signInAs(43);
    tick();
    EXPECT_EQ(promptLines(), QStringList{"[account-prompt] drop #1: no longer current"});
    dialogs.navigator = true;
    // Having a navigator again must not bring the dropped request back or log it a second time.
    tick();
    EXPECT_FALSE(host.cardOpen());
    EXPECT_EQ(promptLines().size(), 1);
}

TEST_F(AccountPromptHostTest, ACheckinProbeRunsOnceAndOnlyAnOfferInTimeIsUsed) {
    withCheckin();
    actions.offer = DailyCheckinStatus{.enabled = true, .nextRewardBytes = 200 * MIB};
    // A fresh, uncompleted result, so the probe starts and then hangs.
    actions.offerHold = SharedResult<void>();
    refuseStart();
    tick();
    // The second tick finds the probe still running and must not start another, hence the single
    // "offer" below.
    tick();
    EXPECT_EQ(actions.calls, QStringList{"offer"});
    EXPECT_FALSE(host.cardOpen());
    actions.offerHold->complete();
    // The card opens without a further tick: the end of the probe is enough.
    ASSERT_TRUE(waitUntil([&] { return host.cardOpen(); }));
    EXPECT_EQ(buttonActions(), (QStringList{"purchase", "checkin", "dismiss"}));
    // 200 * 1024 * 1024 is 209715200, the reward offered in bytes.
    EXPECT_TRUE(promptLines().contains(QStringLiteral("[account-prompt] #1 checkin offer=209715200")));
    host.close(QString());

    // A failing probe, then a slow one: the card shows without check-in.
    for (const bool slow : {false, true}) {
        // The first round fails at once; the second neither fails nor answers until it is
        // released.
        actions.offerFails = !slow;
        actions.offerHold = slow ? std::optional(SharedResult<void>()) : std::nullopt;
        // A new request gets a new number and so a probe of its own; the earlier good offer must
        // not be used again.
        refuseStart();
        const qint64 id = guard.promptRequest()->sequence;
        tick();
        if (slow) {
            // Moves the clock past the time allowed for a probe, after which the host goes on
            // without the offer.
            rig.clock.advance(AccountUnusableHost::PROBE_LIMIT);
        }
        ASSERT_TRUE(waitUntil([&] { return host.cardOpen(); })) << slow;
        EXPECT_EQ(buttonActions(), (QStringList{"purchase", "dismiss"}));
        // Failure and lateness look alike in the log: both count as an offer of 0.
        EXPECT_TRUE(promptLines().contains(QStringLiteral("[account-prompt] #%1 checkin offer=0").arg(id)));
        host.close(QString());
        if (slow) {
            // Releases the abandoned probe so that its coroutine can end; by now the card is
            // closed and the late offer has no use.
            actions.offerHold->complete();
        }
    }
}

TEST_F(AccountPromptHostTest, CheckinClaimsTellTheirOutcome) {
    withCheckin();
    actions.offer = DailyCheckinStatus{.enabled = true, .nextRewardBytes = GIB};
    const struct {
        DailyCheckinClaimOutcome outcome;
        qint64 reward;
        const char* text;
    } cases[] = {
        {DailyCheckinClaimOutcome::granted, GIB + GIB / 2, "Checked in: 1.5 GB added"},
        {DailyCheckinClaimOutcome::granted, 0, "Checked in: reward added"},
        {DailyCheckinClaimOutcome::alreadyToday, 0, "Already checked in today"},
        {DailyCheckinClaimOutcome::capReached, 0, "You've claimed all check-in rewards for this period"},
        {DailyCheckinClaimOutcome::failed, 0, "Check-in failed. Please try again later."},
    };
    for (const auto& c : cases) {
        actions.calls.clear();
        notices.clear();
        actions.claim = DailyCheckinClaimResult{.outcome = c.outcome, .rewardBytes = c.reward};
        rig.clock.advance(std::chrono::minutes(4));  // past the last grant's settling
        refuseStart();
        tick();
        // Waiting is needed because the probe for the offer has to finish before the card opens.
        ASSERT_TRUE(waitUntil([&] { return host.cardOpen(); })) << c.text;
        host.close(QStringLiteral("checkin"));
        ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); })) << c.text;
        EXPECT_EQ(notices, QStringList{c.text});
        const bool granted = c.outcome == DailyCheckinClaimOutcome::granted;
        // The offer always comes first, as the probe runs before the card. The follow-up after a
        // grant must not run for the other outcomes.
        EXPECT_EQ(actions.calls, granted ? (QStringList{"offer", "claim", "after grant"}) : (QStringList{"offer", "claim"}));
        // A grant clears the unusable state.
        EXPECT_EQ(guard.state().has_value(), !granted) << c.text;
    }
}

TEST_F(AccountPromptHostTest, FailingActionsAreLoggedAndChangeNothingShown) {
    actions.fail = true;
    // The card for used-up free data has no relogin button; close() is given the id directly, so
    // the test reaches both failing handlers with one kind of card.
    for (const char* action : {"purchase", "relogin"}) {
        refuseStart();
        tick();
        ASSERT_TRUE(host.cardOpen());
        host.close(QString::fromLatin1(action));
        ASSERT_TRUE(waitUntil([&] { return !log.warnings.isEmpty(); })) << action;
        EXPECT_TRUE(log.warnings.last().startsWith(QStringLiteral("[account-prompt] ") + action + " failed: "))
            << log.warnings.last().toStdString();
        // The failure comes after the card has closed and must not open it again.
        EXPECT_FALSE(host.cardOpen());
        log.takeLines();
    }
    // Contact support goes to the chat.
    guard.onConfig(Json::object());
    actions.calls.clear();
    actions.fail = false;
    refuseStart();
    tick();
    host.close(QStringLiteral("contact_support"));
    EXPECT_TRUE(waitUntil([&] { return actions.calls == QStringList{"support"}; }));
}

TEST_F(AccountPromptHostTest, ACardThatGoesWithTheHostClosesWithoutAChoice) {
    refuseStart();
    tick();
    ASSERT_TRUE(host.cardOpen());
    // Removing the host under an open card counts as a dismissal and is reported like a tap
    // outside.
    host.remove();
    EXPECT_FALSE(host.cardOpen());
    EXPECT_EQ(world->reportNames().last(), "acct_prompt_click");
    EXPECT_EQ(world->reports.last().second["action"], "dismiss");
    // A removed host must not react to the clock, and no action may follow from the forced close.
    tick();
    EXPECT_TRUE(actions.calls.isEmpty());
    // Placed again, the next request shows.
    host.place();
    // The earlier request was settled by the forced close, so a new refused start is needed for
    // something to show.
    refuseStart();
    tick();
    EXPECT_TRUE(host.cardOpen());
}

TEST(AccountPurchase, AvailableUnlessTheRegionSaysNo) {
    ManualClock clock;
    PaymentRegion region(clock);
    // Before any configuration arrives, purchases count as available.
    EXPECT_TRUE(accountPurchaseAvailable(region));
    region.updateFromConfig(Json{{"mobile_monetization", {{"payments_enabled", false}}}});
    EXPECT_FALSE(accountPurchaseAvailable(region));
    // The block is not permanent: a later configuration can lift it.
    region.updateFromConfig(Json{{"mobile_monetization", {{"payments_enabled", true}}}});
    EXPECT_TRUE(accountPurchaseAvailable(region));
}

}  // namespace
}  // namespace account_prompt_test
