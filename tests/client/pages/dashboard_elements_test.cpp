// The dashboard's connection elements: the power button's flags, colours, taps and toggle, the
// status line's rows and the details' steps, the routing layout and the traffic texts.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "account/account_usability_guard.h"
#include "app/app_context.h"
#include "common/enum_names.h"
#include "common/log_sink.h"
#include "connect/connect_flow.h"
#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "models/clash_config.h"
#include "models/profile.h"
#include "pages/dashboard/connection_status_model.h"
#include "pages/dashboard/power_button_model.h"
#include "pages/dashboard/routing_controls_model.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "selection/probe_confirm.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/test_app.h"

namespace dashboard_elements_test {
namespace {

using namespace std::chrono_literals;
using power_button::ColourRow;
using power_button::Inputs;

// The outcome is taken by value and so copied into the coroutine, which keeps it independent of
// the fixture field it came from.
QCoro::Task<StartOutcome> answerStart(StartOutcome outcome) { co_return outcome; }
// As a coroutine it hands its exception to whoever awaits the task, so the code under test meets a
// failed start there and not at the call. The co_return is not reached but is needed for that.
QCoro::Task<StartOutcome> throwingStart() {
    throw std::runtime_error("core went away");
    co_return StartOutcome::started;
}
QCoro::Task<void> answerStop() { co_return; }

// Flags and taps, first row of each rule wins.
TEST(PowerButtonRules, FlagsAndTapsFollowTheStateInTheirOrder) {
    // The five middle columns are compared with flagsOf(), the last one with acceptsTap().
    struct Case {
        const char* name;
        Inputs in;
        bool busy, spinner, on, started, green, tappable;
    };
    // Holds a profile because without one the button takes no tap, and the other rows would then
    // show nothing about their own input.
    const Inputs idle{.hasProfiles = true};
    // Changes a copy of the idle inputs, so a row names only what differs from idle and cannot
    // affect the next one.
    const auto with = [&idle](auto change) {
        Inputs in = idle;
        change(in);
        return in;
    };
    // startTx alone means busy and no taps; together with optimisticOn it is the button's own
    // start, which spins but stays tappable so that it can be turned off again. Bootstrap fetching
    // and loading proxies make the button busy without a spinner.
    const Case cases[] = {
        {"idle with a profile", idle, false, false, false, false, false, true},
        {"no profile", with([](Inputs& i) { i.hasProfiles = false; }), false, false, false, false, false, false},
        {"guest set-up", with([](Inputs& i) { i.guestProvisioning = true; }), false, false, false, false, false, false},
        {"bootstrap fetch while off", with([](Inputs& i) { i.bootstrapFetching = true; }), true, false, false, false, false, false},
        {"proxies loading while off", with([](Inputs& i) { i.proxiesLoading = true; }), true, false, false, false, false, false},
        {"a start begun elsewhere", with([](Inputs& i) { i.startTx = true; }), true, true, true, false, false, false},
        {"a start the button began", with([](Inputs& i) { i.startTx = true; i.optimisticOn = true; }), false, true, true, false, false, true},
        {"core connecting while running",
         with([](Inputs& i) { i.coreStatus = CoreStatus::connecting; i.isStart = true; i.optimisticOn = true; }), false, true,
         true, false, false, true},
        {"connected and running",
         with([](Inputs& i) { i.coreStatus = CoreStatus::connected; i.isStart = true; i.optimisticOn = true; }), false, false,
         true, true, true, true},
        {"honest and checking",
         with([](Inputs& i) {
             // Differs from the connected row in honest and phase only: with honest set, a round
             // still checking takes the green away although the button stays on and started.
             i.coreStatus = CoreStatus::connected;
             i.isStart = true;
             i.optimisticOn = true;
             i.honest = true;
             i.phase = ConnectFlowPhase::checking;
         }),
         false, false, true, true, false, true},
        {"not honest and failed",
         with([](Inputs& i) {
             // The counterpart with honest unset: even a failed phase leaves the button green, so
             // here the phase has no say.
             i.coreStatus = CoreStatus::connected;
             i.isStart = true;
             i.optimisticOn = true;
             i.phase = ConnectFlowPhase::failed;
         }),
         false, false, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const power_button::Flags f = power_button::flagsOf(c.in);
        EXPECT_EQ(f.busy, c.busy);
        EXPECT_EQ(f.spinner, c.spinner);
        EXPECT_EQ(f.on, c.on);
        EXPECT_EQ(f.started, c.started);
        EXPECT_EQ(f.green, c.green);
        // Needs the inputs as well as the flags: "no profile" gives the same flags as "idle with a
        // profile", all false, yet only the latter accepts a tap.
        EXPECT_EQ(power_button::acceptsTap(c.in, f), c.tappable);
    }
}

TEST(PowerButtonRules, TheFirstMatchingColourRowWins) {
    using F = power_button::Flags;
    using T = HomeStatusTone;
    // Carries a colour row together with the colours that belong to it, so one pass checks both
    // steps, flags to row and row to colours. Flags not named in a case keep their defaults.
    struct Case {
        F flags;
        ColourRow row;
        QRgb base;  // 0: the theme's error colour
        int glow;
        QRgb icon;
    };
    const Case cases[] = {
        {F{.started = true, .tone = T::connected, .green = true, .on = true}, ColourRow::green, 0xFF22B573, 110, 0xFFFFFFFF},
        {F{.started = true, .tone = T::warning, .on = true}, ColourRow::warning, 0xFFD98E04, 70, 0xFFFFFFFF},
        {F{.started = true, .tone = T::failed, .on = true}, ColourRow::failed, 0, 60, 0xFFFFFFFF},
        {F{.started = true, .tone = T::verifying, .on = true}, ColourRow::progress, 0xFF3E7BFA, 70, 0xFFFFFFFF},
        {F{.spinner = true, .on = true}, ColourRow::progress, 0xFF3E7BFA, 70, 0xFFFFFFFF},
        {F{.on = true}, ColourRow::armed, 0xFF5B9DFF, 45, 0xFFFFFFFF},
        // Green but not on (a stop just tapped) is off.
        {F{.started = true, .tone = T::connected, .green = true}, ColourRow::off, 0xFFB8C0CC, 0, 0xFF6B7480},
    };
    for (const Case& c : cases) {
        const ColourRow row = power_button::colourRow(c.flags);
        EXPECT_EQ(row, c.row);
        const power_button::Colours colours = power_button::coloursOf(row);
        // An invalid colour is mapped to 0 to match the table. No real entry can be mistaken for
        // it, since the opaque colours listed all have 0xFF in the top byte.
        EXPECT_EQ(colours.base.isValid() ? colours.base.rgba() : 0u, c.base);
        EXPECT_EQ(colours.glowAlpha, c.glow);
        EXPECT_EQ(colours.icon.rgba(), c.icon);
    }
}

TEST(PowerButtonRules, RippleRingsGrowAndFadeOverTheirPhase) {
    // The numbers fit a phase that wraps at 1: 0.6 + 0.45 = 1.05 leaves 0.05. The opacity is then
    // 0.35 × 0.95 = 0.3325, and the diameter has grown by 4.5 from its 130 at the start.
    const power_button::Ring ring = power_button::rippleRing(0.6, 0.45);
    EXPECT_NEAR(ring.diameter, 134.5, 1e-9);
    EXPECT_NEAR(ring.opacity, 0.3325, 1e-9);
    EXPECT_NEAR(power_button::rippleRing(0, 0).diameter, 130, 1e-9);
    EXPECT_NEAR(power_button::rippleRing(0, 0).opacity, 0.35, 1e-9);
}

// A log that keeps its lines.
class RecordingLog final : public LogSink {
public:
    // Keeps the level beside the text, so a test can look for warnings without depending on their
    // wording.
    void log(const QString& text, LogLevel level) override { lines.append({text, level}); }
    QList<std::pair<QString, LogLevel>> lines;
};

// The elements over the test application's connect flow, global state, probe confirmation and
// debouncer, a container of their own, and a controller that records what it is asked.
class ElementsTest : public ::testing::Test {
protected:
    // Preferences are opened before the version is written to them. The single profile is what
    // makes the power button tappable in the tests that follow.
    ElementsTest() {
        app.context().preferences().open();
        app.context().preferences().setVersion();
        cells.notifier(profilesProvider).setValue({Profile{}});
    }

    // The callbacks hold the fixture's pointer and read outcome and throwOnStart when they run, so
    // a test may change either after building its model. They record the request and change no
    // cell: a recorded "start" does not make the running state true.
    DashboardElementServices services() {
        return DashboardElementServices{
            .cells = cells,
            .texts = texts,
            .global = app.context().global(),
            .flow = app.context().connectFlow(),
            .probeConfirm = app.context().probeConfirm(),
            .account = app.context().accountUsability(),
            .debouncer = app.context().debouncer(),
            .log = log,
            .captureConnectClick = [this] { calls << QStringLiteral("capture"); },
            .start =
                [this] {
                    calls << QStringLiteral("start");
                    // "start" is recorded before the outcome is known, so seeing it in calls does
                    // not mean that the model has already dealt with the result.
                    return throwOnStart ? throwingStart() : answerStart(outcome);
                },
            .stop =
                [this] {
                    calls << QStringLiteral("stop");
                    return answerStop();
                },
            .changeMode = [this](Mode mode) { calls << QStringLiteral("mode ") + enumNameText(mode); },
            .setTakeoverMode = [this](bool tun) { calls << QStringLiteral("takeover %1").arg(tun); },
            .openNodeSelection = [this] { calls << QStringLiteral("open node selection"); },
        };
    }
    // Running is expressed by the run time having a value at all; an empty optional means stopped.
    // The 1000 is just some value, and a test of the time text sets its own.
    void setRunning(bool running) { cells.notifier(runTimeProvider).setValue(running ? std::optional<qint64>(1000) : std::nullopt); }
    void setCore(CoreStatus status) { cells.notifier(coreStatusProvider).setValue(status); }
    // Turns probe confirmation on through its install id and its config, then checks that it took
    // effect. The ASSERT leaves only this helper when it fails, so the caller has to wrap the call
    // to stop as well.
    void makeHonest() {
        app.context().probeConfirm().setInstallIdSource([] { return QStringLiteral("a1b2c3"); });
        app.context().probeConfirm().ingestConfig(Json{{"configs", {{"probe_confirm", {{"enabled", true}, {"rollout", 100}}}}}});
        ASSERT_TRUE(probeConfirmHonestStatus(app.context().probeConfirm()));
    }
    // Moves the test clock by the whole toggle delay, which makes a pending tap due without real
    // waiting.
    void fire() { app.clock().advance(PowerButtonModel::TOGGLE_DELAY); }
    ConnectFlow& flow() { return app.context().connectFlow(); }

    // Declared first and so destroyed last: the cells, the texts and the log go while the
    // application is still there.
    TestApp app;
    ProviderContainer cells;
    // A default-constructed set of texts, which reads in English; the literals expected in these
    // tests rely on that.
    AppLocalizations texts;
    RecordingLog log;
    QStringList calls;
    StartOutcome outcome = StartOutcome::started;
    bool throwOnStart = false;
};

TEST_F(ElementsTest, OnThenOffWithinTheDelayRunsOnlyTheStopAndTurnsTheSystemProxyOn) {
    cells.notifier(networkSettingProvider).update([](NetworkProps p) {
        p.systemProxy = false;
        // Gives the settings a value that the tap has no reason to touch, to show that only the
        // proxy switch is changed and the rest is not reset.
        p.bypassDomain = {QStringLiteral("kept.example")};
        return p;
    });
    PowerButtonModel power(services());
    ASSERT_TRUE(power.tappable());
    power.toggle();
    EXPECT_TRUE(power.on());
    // This is the base colour of the armed row: on, but neither started nor spinning, because the
    // start is still waiting for the delay.
    EXPECT_EQ(power.baseColor().rgba(), 0xFF5B9DFF);
    // Already set although the clock has not moved: the proxy setting changes with the tap, not
    // with the delayed start.
    EXPECT_TRUE(cells.read(networkSettingProvider).systemProxy);
    EXPECT_EQ(cells.read(networkSettingProvider).bypassDomain, std::vector<QString>{QStringLiteral("kept.example")});
    app.clock().advance(200ms);
    power.toggle();
    EXPECT_FALSE(power.on());
    fire();
    EXPECT_TRUE(waitUntil([&] { return calls.contains(QStringLiteral("stop")); }));
    // The second tap replaced the pending start instead of queuing behind it. The capture appears
    // once for two taps, so switching off does not record a connect click.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("capture"), QStringLiteral("stop")}));
}

TEST_F(ElementsTest, WithTunOnATapLeavesTheNetworkSettingsAlone) {
    cells.notifier(patchClashConfigProvider).update([](ClashConfig c) {
        c.tun.enable = true;
        return c;
    });
    cells.notifier(networkSettingProvider).update([](NetworkProps p) {
        p.systemProxy = false;
        return p;
    });
    // The complete settings are kept and compared, so a change to a field other than systemProxy
    // would be noticed too.
    const NetworkProps before = cells.read(networkSettingProvider);
    PowerButtonModel power(services());
    power.toggle();
    EXPECT_EQ(cells.read(networkSettingProvider), before);
}

TEST_F(ElementsTest, StartOutcomesKeepOrFlipTheButton) {
    struct Case {
        StartOutcome outcome;
        bool throws;
        bool staysOn;
    };
    // A start already in flight leaves the button on, as does a successful one; a refused account,
    // a failed core or an exception turns it back off. In the last row the outcome is not used,
    // because the throwing start is chosen instead.
    const Case cases[] = {{StartOutcome::alreadyInFlight, false, true},
                          {StartOutcome::started, false, true},
                          {StartOutcome::refusedAccount, false, false},
                          {StartOutcome::failedCore, false, false},
                          {StartOutcome::started, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.outcome));
        outcome = c.outcome;
        throwOnStart = c.throws;
        calls.clear();
        log.lines.clear();
        // A new model for each row, since the optimistic state left by one outcome would otherwise
        // carry over into the next.
        PowerButtonModel power(services());
        power.toggle();
        fire();
        ASSERT_TRUE(waitUntil([&] { return calls.contains(QStringLiteral("start")); }));
        // The wait above ends as soon as the start is recorded. This lets work that is still
        // queued run, so the button is read after the outcome has reached it.
        QCoreApplication::processEvents();
        EXPECT_EQ(power.on(), c.staysOn);
        EXPECT_EQ(power.optimisticOn(), c.staysOn);
        const bool warned = std::any_of(log.lines.begin(), log.lines.end(),
                                        [](const auto& line) { return line.second == LogLevel::warning; });
        // Only the exception is worth a warning. A refusal or a failed core arrives as an ordinary
        // outcome and must not add one.
        EXPECT_EQ(warned, c.throws);
    }
}

TEST_F(ElementsTest, AStartTappedBeforeThePageGoesStillRunsAndLeavesTheGoneModelAlone) {
    // A failure is chosen because it is the outcome that would turn the button back, which is
    // exactly the step that must not touch a destroyed model.
    outcome = StartOutcome::failedCore;
    auto power = std::make_unique<PowerButtonModel>(services());
    QPointer<PowerButtonModel> guard = power.get();
    power->toggle();
    app.clock().advance(100ms);
    // The pending tap lives in the application's debouncer, not in the model, so it survives this.
    // With 100 ms gone, the full delay advanced next is more than enough to make it due.
    power.reset();
    fire();
    EXPECT_TRUE(waitUntil([&] { return calls.contains(QStringLiteral("start")); }));
    EXPECT_TRUE(guard.isNull());
}

TEST_F(ElementsTest, TapsAreIgnoredWhileAStartBegunElsewhereRuns) {
    PowerButtonModel power(services());
    // Set from outside, without a tap on this model. The button then looks on and spins, but
    // optimisticOn plays no part, which is what separates this from a start of its own.
    cells.notifier(startTransactionProvider).setValue(true);
    EXPECT_TRUE(power.on());
    EXPECT_TRUE(power.spinner());
    EXPECT_FALSE(power.tappable());
    power.toggle();
    fire();
    // Not even the capture is recorded, so the tap was dropped at once and not merely left without
    // a start.
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ElementsTest, TheButtonFollowsTheRunningStateAndTheCore) {
    PowerButtonModel power(services());
    setRunning(true);
    EXPECT_TRUE(power.optimisticOn()) << "running turns it on";
    setRunning(false);
    EXPECT_FALSE(power.optimisticOn());

    // Connected while running: on; disconnected while not running: off.
    power.toggle();
    EXPECT_TRUE(power.optimisticOn());
    setCore(CoreStatus::disconnected);
    // Going through connecting makes the disconnected that follows a real change of value. It also
    // shows that the button spins while it is on and the core is connecting.
    setCore(CoreStatus::connecting);
    EXPECT_TRUE(power.spinner());
    setCore(CoreStatus::disconnected);
    EXPECT_FALSE(power.optimisticOn());
}

TEST_F(ElementsTest, FlowChangesThatKeepTheToneKeyLeaveTheButtonAlone) {
    PowerButtonModel power(services());
    // Counts how often the model announces a change, so the test sees needless updates and not
    // just a wrong final state.
    QSignalSpy changes(&power, &PowerButtonModel::changed);
    // Not honest: the phase is not part of the key.
    for (int i = 0; i < 20; ++i) {
        // A new round each time, with its own token and a finished step. Twenty of them stand for
        // a busy flow, which must not make the button update while the phase does not count.
        const ConnectFlow::Token token = flow().begin(false);
        flow().setStep(token, ConnectStepId::core, ConnectStepStatus::ok);
    }
    EXPECT_EQ(changes.count(), 0);
    flow().markIdle();
    EXPECT_EQ(changes.count(), 0) << "a phase change while not honest";

    // The wrapper ends this test if the helper's ASSERT fails; otherwise the counts below would be
    // taken without probe confirmation. The spy is cleared afterwards because turning it on may
    // itself announce a change.
    ASSERT_NO_FATAL_FAILURE(makeHonest());
    changes.clear();
    flow().begin(false);
    EXPECT_EQ(changes.count(), 1) << "a phase change while honest";
    // A second round begins while the phase is already checking, so the key stays the same and the
    // count stays at 1.
    flow().begin(false);
    EXPECT_EQ(changes.count(), 1);
    // The line hint belongs to the key as well: it adds a change of its own without a change of
    // phase.
    app.context().global().lineHint = LineHint::suspect;
    EXPECT_EQ(changes.count(), 2);
}

// The status line, first matching row.
TEST(ConnectionStatusRules, TheFirstMatchingRowGivesTextAndColour) {
    using connection_status::LineInputs;
    using connection_status::Tint;
    AppLocalizations texts;
    // One finished and one running step. The running one matters: row 6 shows that step's label,
    // here "Check node reachability".
    ConnectFlowState checking{.steps = {{.id = ConnectStepId::core, .status = ConnectStepStatus::ok},
                                        {.id = ConnectStepId::nodeReach, .status = ConnectStepStatus::running}},
                              .phase = ConnectFlowPhase::checking};
    ConnectFlowState switching = checking;
    // The presence of the switch info is enough; its fields keep their defaults and are not needed
    // for the text.
    switching.switching = ConnectSwitchInfo{};
    ConnectFlowState quiet = checking;
    // No step is running now although the phase is still checking, so there is no label to borrow
    // and the line falls back to "Connecting...".
    quiet.steps[1].status = ConnectStepStatus::pending;
    // The base for the rows from 4 on: running, connected and honest. Left unchanged it gives row
    // 9, "Connected".
    const LineInputs running{.isStart = true, .coreStatus = CoreStatus::connected, .honest = true};
    const auto with = [&running](auto change) {
        LineInputs in = running;
        change(in);
        return in;
    };
    // row is the number of the rule that must win, and several cases may share one. tappable is
    // true exactly in the cases whose phase is checking. toneConnected is separate from the tint:
    // with honest unset a line can be blue or red and still count as connected.
    struct Case {
        LineInputs in;
        int row;
        const char* text;
        Tint tint;
        bool tappable;
        bool toneConnected;
    };
    const AccountUnusableState quota{.kind = AccountUnusableKind::quotaExhausted};
    const Case cases[] = {
        {LineInputs{.guestProvisioning = true}, 1, "Setting up your private line\u2026", Tint::blue, false, false},
        // While checking the account's label stands back.
        {LineInputs{.flow = checking, .idleAccount = quota}, 3, "Not connected", Tint::muted, true, false},
        {LineInputs{.flow = ConnectFlowState{.steps = checking.steps, .phase = ConnectFlowPhase::failed}, .idleAccount = quota},
         2, "Data used up", Tint::error, false, false},
        {LineInputs{}, 3, "Not connected", Tint::muted, false, false},
        // The disc spins for a start that has not turned isStart yet: the line says so too.
        {LineInputs{.startTx = true}, 3, "Connecting...", Tint::blue, false, false},
        {LineInputs{.coreStatus = CoreStatus::connecting}, 3, "Connecting...", Tint::blue, false, false},
        {with([&](LineInputs& i) { i.flow = switching; }), 4, "Switching to a healthier node\u2026", Tint::blue, true, false},
        {with([&](LineInputs& i) {
             // The flow would match row 6 too. The suspect hint has to win, which shows that row 5
             // is looked at first.
             i.flow = checking;
             i.lineHint = LineHint::suspect;
         }),
         5, "Connected \u00B7 data issue", Tint::amber, true, false},
        {with([&](LineInputs& i) { i.flow = checking; }), 6, "Check node reachability", Tint::blue, true, false},
        {with([&](LineInputs& i) { i.flow = quiet; }), 6, "Connecting...", Tint::blue, true, false},
        {with([](LineInputs& i) { i.flow.phase = ConnectFlowPhase::degraded; }), 7, "Connected \u00B7 data issue", Tint::amber,
         false, false},
        {with([](LineInputs& i) { i.flow.phase = ConnectFlowPhase::failed; }), 8, "Connection issue", Tint::error, false, false},
        {running, 9, "Connected", Tint::green, false, true},
        {with([](LineInputs& i) { i.coreStatus = CoreStatus::connecting; }), 10, "Connecting...", Tint::blue, false, false},
        // Probe confirmation off: green and breathing while the pill reports the phase.
        {with([&](LineInputs& i) {
             // Same flow as the honest row 6 case, with the same text and tint; only toneConnected
             // differs.
             i.honest = false;
             i.flow = checking;
         }),
         6, "Check node reachability", Tint::blue, true, true},
        {with([](LineInputs& i) {
             // Even a failed phase keeps toneConnected here, while the text and the tint do report
             // the problem.
             i.honest = false;
             i.flow.phase = ConnectFlowPhase::failed;
         }),
         8, "Connection issue", Tint::error, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const connection_status::Line line = connection_status::lineOf(texts, c.in);
        EXPECT_EQ(line.row, c.row);
        EXPECT_EQ(line.text, QString::fromUtf8(c.text));
        EXPECT_EQ(line.tint, c.tint);
        EXPECT_EQ(line.tappable, c.tappable);
        EXPECT_EQ(line.toneConnected, c.toneConnected);
    }
}

TEST(ConnectionStatusRules, AccountLabelsAndStepTexts) {
    AppLocalizations texts;
    const std::pair<AccountUnusableKind, const char*> labels[] = {
        {AccountUnusableKind::quotaExhausted, "Data used up"},  {AccountUnusableKind::expired, "Membership expired"},
        {AccountUnusableKind::noPlan, "No active plan"},        {AccountUnusableKind::accountBlocked, "Account issue"},
        {AccountUnusableKind::authInvalid, "Sign-in required"},
    };
    for (const auto& [kind, label] : labels) {
        EXPECT_EQ(accountUnusableStatusLabel(texts, AccountUnusableState{.kind = kind}), QString::fromUtf8(label));
    }
    // No account state gives no label at all rather than an empty text, so a caller can tell that
    // there is nothing to show.
    EXPECT_EQ(accountUnusableStatusLabel(texts, std::nullopt), std::nullopt);

    // Without a detail the text of the reason stands alone, with no separator after it.
    const std::pair<ConnectFailReason, const char*> reasons[] = {
        {ConnectFailReason::helperNotRunning, "Driver service is not running"},
        {ConnectFailReason::adapterMissing, "Virtual adapter did not come up"},
        {ConnectFailReason::proxyNotApplied, "System proxy is not applied \u2014 possibly overwritten by another app"},
        {ConnectFailReason::nodeUnreachable, "Current node is not responding"},
        {ConnectFailReason::dataFrozen, "Node connects but data is frozen"},
        {ConnectFailReason::tunRouteBroken, "Virtual adapter is not routing traffic"},
        {ConnectFailReason::dataInconclusive, "Data check timed out (inconclusive)"},
    };
    for (const auto& [reason, text] : reasons) {
        EXPECT_EQ(connection_status::stepSubText(texts, ConnectStepState{.reason = reason}), QString::fromUtf8(text));
    }
    // With both present the reason comes first and the detail follows after a middle dot. The next
    // two checks take one part away at a time: a detail alone is shown as it is, and neither gives
    // no text.
    EXPECT_EQ(connection_status::stepSubText(
                  texts, ConnectStepState{.detail = QStringLiteral("d"), .reason = ConnectFailReason::nodeUnreachable}),
              QStringLiteral("Current node is not responding \u00B7 d"));
    EXPECT_EQ(connection_status::stepSubText(texts, ConnectStepState{.detail = QStringLiteral("d")}), QStringLiteral("d"));
    EXPECT_EQ(connection_status::stepSubText(texts, ConnectStepState{}), std::nullopt);
    EXPECT_EQ(connection_status::repairLabel(texts, ConnectRepair::reconnect), QStringLiteral("Reconnect"));
    EXPECT_EQ(connection_status::repairLabel(texts, ConnectRepair::reauthorize), QStringLiteral("Re-authorize"));
    EXPECT_EQ(connection_status::repairLabel(texts, ConnectRepair::switchNode), QStringLiteral("Select node"));
    EXPECT_EQ(connection_status::repairLabel(texts, ConnectRepair::reapplyProxy), QStringLiteral("Restore proxy"));
}

TEST_F(ElementsTest, TheStepsFollowTheRoundAndChangeInPlace) {
    ConnectFlowStepsModel steps(flow(), texts);
    // Watches the model for as long as the test runs and aborts on a breach of the item model
    // contract, for instance rows that change without the matching signals.
    QAbstractItemModelTester tester(&steps, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Reads the labels through the model's own interface on each call, so it reflects the rows of
    // the moment and not a copy taken earlier.
    const auto labels = [&steps] {
        QStringList out;
        for (int row = 0; row < steps.rowCount(); ++row) {
            out << steps.data(steps.index(row), ConnectFlowStepsModel::LabelRole).toString();
        }
        return out;
    };
    EXPECT_EQ(steps.rowCount(), 0);
    // The argument decides the set of steps: true gives five, with the driver and the virtual
    // adapter; false gives four, with the system proxy in place of those two.
    ConnectFlow::Token token = flow().begin(true);
    EXPECT_EQ(labels(), (QStringList{"Start core", "Authorize network driver", "Bring up virtual adapter",
                                     "Check node reachability", "Verify real data transfer"}));
    token = flow().begin(false);
    EXPECT_EQ(labels(),
              (QStringList{"Start core", "Apply system proxy", "Check node reachability", "Verify real data transfer"}));

    // The spies are made after both rounds have begun, so changes of the whole list are not
    // counted and only the step updates below are.
    QSignalSpy resets(&steps, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&steps, &QAbstractItemModel::dataChanged);
    flow().setStep(token, ConnectStepId::core, ConnectStepStatus::running);
    flow().setStep(token, ConnectStepId::core, ConnectStepStatus::ok);
    EXPECT_EQ(resets.count(), 0);
    // One notice for each of the two status changes, and no reset, so a view can keep its rows.
    // The first argument of dataChanged is the top left index, which must be row 0, the core step.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 0);
    EXPECT_EQ(steps.data(steps.index(0), ConnectFlowStepsModel::StatusRole).toString(), QStringLiteral("ok"));

    flow().setStep(token, ConnectStepId::nodeReach, ConnectStepStatus::fail, QStringLiteral("d"),
                   ConnectFailReason::nodeUnreachable, ConnectRepair::switchNode);
    // In the four-step list the rows are core 0, system proxy 1, node 2 and data transfer 3, so
    // this is the step that has just failed.
    const QModelIndex node = steps.index(2);
    EXPECT_EQ(steps.data(node, ConnectFlowStepsModel::SubTextRole).toString(), QStringLiteral("Current node is not responding \u00B7 d"));
    EXPECT_EQ(steps.data(node, ConnectFlowStepsModel::SubTintRole).toString(), QStringLiteral("error"));
    EXPECT_EQ(steps.data(node, ConnectFlowStepsModel::RepairRole).toString(), QStringLiteral("Select node"));
    // Choosing a node happens outside the details, so this repair asks for them to be closed.
    EXPECT_TRUE(steps.data(node, ConnectFlowStepsModel::ClosesDetailsRole).toBool());
    EXPECT_TRUE(steps.data(steps.index(3), ConnectFlowStepsModel::IsLastRole).toBool());
    EXPECT_FALSE(steps.data(node, ConnectFlowStepsModel::IsLastRole).toBool());
}

TEST_F(ElementsTest, TheDetailsButtonsReachTheFlowsHandlersOnlyWhenThereAreAny) {
    ConnectionStatusModel status(services());
    const ConnectFlow::Token token = flow().begin(false);
    // The failed node step carries a repair, so that repair(2) below really points at a row with
    // something to do.
    flow().setStep(token, ConnectStepId::nodeReach, ConnectStepStatus::fail, std::nullopt, ConnectFailReason::nodeUnreachable,
                   ConnectRepair::switchNode);
    // Without the connect-flow manager the buttons do nothing.
    status.repair(2);
    status.recheck();
    // The services include a recorded openNodeSelection. An empty list shows that the model does
    // not call it directly for the switchNode repair.
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ElementsTest, TheTimeAndThePillFollowTheState) {
    ConnectionStatusModel status(services());
    EXPECT_EQ(status.timeText(), QStringLiteral("00:00:00"));
    EXPECT_EQ(status.text(), QStringLiteral("Not connected"));
    EXPECT_FALSE(status.tappable());
    setRunning(true);
    // 100 hours is one more than two digits can show, so the text stops at 99:59:59 instead of
    // widening or starting again from zero.
    cells.notifier(runTimeProvider).setValue(qint64(100) * 3600 * 1000);
    EXPECT_EQ(status.timeText(), QStringLiteral("99:59:59"));
    setCore(CoreStatus::connected);
    EXPECT_EQ(status.text(), QStringLiteral("Connected"));
    EXPECT_TRUE(status.toneConnected());
    EXPECT_EQ(status.tint(), QStringLiteral("green"));
    flow().begin(false);
    // The round has put the phase at checking, which is what makes the line tappable; before it
    // the status was connected but had no steps in progress.
    EXPECT_TRUE(status.tappable());
}

// Stacked when the three widths and 203 exceed the available width, or not a number.
TEST(RoutingRules, TheGroupsStackWhenTheyDoNotFit) {
    // A comparison with NaN is false, so testing only whether the sum exceeds the available width
    // would report a fit. Widths that are not numbers therefore need their own path to stacked.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double smart, global, enhanced, available;
        bool stacked;
    };
    // 100 + 100 + 150 + 203 is 553: an exact fit stays side by side, and 552.9 already stacks. The
    // last case needs 700 + 203 = 903 and does not fit in 728.
    const Case cases[] = {
        {100, 100, 150, 553, false}, {100, 100, 150, 552.9, true}, {100, 100, 150, 728, false},
        {nan, 100, 150, 728, true},  {100, 100, 150, nan, true},   {300, 200, 200, 728, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(routing_controls::stacked(c.smart, c.global, c.enhanced, c.available), c.stacked) << c.available;
    }
}

TEST(TrafficRules, SpeedsAndTotalsReadAsTheBarShowsThem) {
    // 1536 / 1024 is 1.5. The unit changes at 1024, so 1023 stays in bytes, and a whole number
    // such as 1KB is written without a decimal part.
    EXPECT_EQ(routing_controls::trafficText(1536), QStringLiteral("1.5KB"));
    EXPECT_EQ(routing_controls::trafficText(1023), QStringLiteral("1023B"));
    EXPECT_EQ(routing_controls::trafficText(1024), QStringLiteral("1KB"));
    EXPECT_EQ(routing_controls::trafficText(0), QStringLiteral("0B"));
}

TEST_F(ElementsTest, TheTrafficBarShowsTheLastSampleAndTheTotals) {
    TrafficBarModel bar(services());
    EXPECT_EQ(bar.upSpeed(), QStringLiteral("0B/s"));
    EXPECT_EQ(bar.downSpeed(), QStringLiteral("0B/s"));
    auto samples = std::make_shared<FixedList<Traffic>>(AppState::TRAFFICS_CAPACITY);
    // An earlier sample with other values, so that a bar reading the first entry, or adding the
    // two, would show different speeds.
    samples->add(Traffic{.up = 10, .down = 10});
    // Up and down differ, which would reveal the two being swapped, and they fall on either side
    // of the change to KB.
    samples->add(Traffic{.up = 1536, .down = 1023});
    cells.notifier(trafficsProvider).setValue(samples);
    cells.notifier(totalTrafficProvider).setValue(Traffic{.up = 1024, .down = 1024});
    EXPECT_EQ(bar.upSpeed(), QStringLiteral("1.5KB/s"));
    EXPECT_EQ(bar.downSpeed(), QStringLiteral("1023B/s"));
    EXPECT_EQ(bar.upTotal(), QStringLiteral("1KB"));
    EXPECT_EQ(bar.downTotal(), QStringLiteral("1KB"));
}

TEST_F(ElementsTest, RoutingTapsGoToTheController) {
    RoutingControlsModel routing(services());
    cells.notifier(patchClashConfigProvider).update([](ClashConfig c) {
        c.mode = Mode::rule;
        return c;
    });
    EXPECT_EQ(routing.mode(), QStringLiteral("rule"));
    // The model already exists, so this shows that it follows later changes of the mode and does
    // not just read it once.
    cells.notifier(patchClashConfigProvider).update([](ClashConfig c) {
        c.mode = Mode::direct;
        return c;
    });
    EXPECT_EQ(routing.mode(), QStringLiteral("direct"));
    routing.selectMode(QStringLiteral("global"));
    // The same choice twice reaches the controller twice: the recorder does not change the mode
    // cell, and the model does not filter repeats of its own accord.
    routing.selectMode(QStringLiteral("global"));
    routing.toggleTakeover();
    routing.setTakeover(true);
    // The takeover flag is written as a number, so 1 means on. Toggling asks for the opposite of
    // the current state, which is still off, and so gives the same request as setting it directly.
    EXPECT_EQ(calls, (QStringList{"mode global", "mode global", "takeover 1", "takeover 1"}));
}

}  // namespace
}  // namespace dashboard_elements_test
