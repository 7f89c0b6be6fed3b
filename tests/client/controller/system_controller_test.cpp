/*
 * Checks the application's exit, its farewell overlay, the close button, the desktop switches and
 * install links. The fixture hands the controller replaceable steps that record their name and
 * then succeed, fail or hang as the test chooses, so order and time limits can be read from
 * `steps`, the log and the recorded exit codes. Tests launch an operation and then move the manual
 * clock to just before and exactly onto a limit, or turn the loop until it ends. An exit is
 * one-way through `global.isExiting`, which a test must reset before it exits again. The last two
 * tests start helper processes and check how a real process ends.
 */
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "backup_world.h"
#include "client/core/core_controller_fixture.h"
#include "common/async/shared_result.h"
#include "controller/exiting_overlay.h"
#include "shell/link_manager.h"
#include "connect/connect_flow.h"
#include "controller/system_controller_ext.h"
#include "platform/fake/fake_network_interfaces.h"
#include "platform/fake/fake_process_exit.h"
#include "platform/fake/fake_system_appearance.h"
#include "platform/fake/fake_system_proxy_settings.h"
#include "providers/app_cells.h"
#include "providers/global_state.h"
#include "support/fake_dialog_service.h"
#include "support/fake_window_rig.h"
#include "support/group_stubs.h"
#include "support/recording_log_sink.h"

namespace {

using namespace std::chrono_literals;

// How a stand-in step of the exit behaves.
enum class StepMode { ok, fail, hang };

}  // namespace

// The exit and the desktop operations over the real core controller and test core, real
// settings cells and preferences, and platform fakes; every limit runs on the manual clock.
class SystemControllerTest : public CoreControllerTest {
protected:
    // The order matters: the world is built on the base fixture's controller, and `make()` comes
    // last because the services it passes refer to the world.
    void SetUp() override {
        CoreControllerTest::SetUp();
        world = std::make_unique<BackupWorld>(clock, *controller, Config{});
        global.attachShell(&dialogs, &world->texts);
        global.setNotifierSink([this](const QString& text) { notices << text; });
        // The empty callbacks only keep subscriptions on these cells for the length of the test;
        // the tests read the values themselves.
        for (const auto* cell : {&localIpProvider}) {
            watches.push_back(world->container.watch(*cell, [] {}));
        }
        watches.push_back(world->container.watch(backBlockProvider, [] {}));
        watches.push_back(world->container.watch(viewSizeProvider, [] {}));
        watches.push_back(world->container.watch(systemBrightnessProvider, [] {}));
        ext = make();
    }

    void TearDown() override {
        // Steps still hanging end with the test, so no coroutine stays suspended past it.
        hang.fail(std::make_exception_ptr(std::runtime_error("the test ended")));
        proxy.releaseHungStops();
        // The controller uses the world's container and preferences, and the world uses the core
        // controller, so they are taken down in that order before the base fixture.
        ext.reset();
        world.reset();
        CoreControllerTest::TearDown();
    }

    // Builds a controller over the fixture's fakes; tests call it again to get a fresh one. The
    // callbacks read the modes and flags when they run, so these can be set after this call. The
    // default limits turn the backstop off.
    std::unique_ptr<SystemControllerExt> make(ExitLimits limits = {.backstop = false}) {
        attach.onIsAttach = [this] { return attached; };
        adding.onAdd = [this](QString url) {
            added << url;
            return step(QStringLiteral("add"), StepMode::ok);
        };
        SystemControllerExt::Operations ops{.profiles = adding};
        ops.speedupEnabled = [this] { return speedup; };
        ops.flushEvents = [this] { return step(QStringLiteral("flush"), flushMode); };
        ops.destroyCore = [this] {
            steps << QStringLiteral("destroyCore");
            // Only `ok` destroys the real core controller. With `fail` or `hang` the step stands
            // in for it and the core is not touched.
            return destroyMode == StepMode::ok ? controller->destroy() : step(QStringLiteral("destroy"), destroyMode);
        };
        ops.afterFrame = [this] { return step(QStringLiteral("frame"), frameMode); };
        ops.removeTray = [this] {
            // The phase is captured at this moment because the overlay has moved on to `done` by
            // the time a test can look.
            overlayPhaseAtTray = overlay.phase();
            return step(QStringLiteral("removeTray"), trayMode);
        };
        ops.detectRivalVpnAdapter = [this]() -> std::optional<QString> {
            steps << QStringLiteral("detect");
            if (detectFails) {
                throw std::runtime_error("no interface list");
            }
            return rivalAdapter;
        };
        auto system = std::make_unique<SystemControllerExt>(
            SystemControllerExt::Services{world->container, global, flow, &proxy, overlay, QPointer<WindowService>(&rig.window),
                                          world->preferences, links, interfaces, appearance, world->texts, exits, clock, log},
            std::move(ops), limits);
        system->bindAttach(attach);
        return system;
    }

    // The name is recorded before the mode acts, so a failing or hanging step also appears in
    // `steps`. It is taken by value because the coroutine may outlive the caller's string.
    QCoro::Task<void> step(QString name, StepMode mode) {
        steps << name;
        if (mode == StepMode::fail) {
            throw std::runtime_error((name + QStringLiteral(" failed")).toStdString());
        }
        if (mode == StepMode::hang) {
            // The copy shares its state with `hang`, so the single `fail` in `TearDown` wakes all
            // the steps that wait on it.
            SharedResult<void> never = hang;
            co_await never;
        }
    }

    // Turns the loop and moves the manual clock in small steps until `done` holds (the core's
    // replies come in real time meanwhile); false after `span` of manual time.
    bool drive(const std::function<bool()>& done, Micros span = 20s, Micros stepSize = 50ms) {
        for (Micros moved{0}; moved <= span; moved += stepSize) {
            if (waitUntil(done, 5ms)) {
                return true;
            }
            clock.advance(stepSize);
        }
        return done();
    }
    // Moves the manual clock by `span`; the timers due on the way fire in order.
    void advance(Micros span) { clock.advance(span); }

    bool exited() const { return !exits.codes.empty(); }

    std::unique_ptr<BackupWorld> world;
    GlobalState global{clock, []() -> QCoro::Task<bool> { co_return true; }};
    FakeDialogService dialogs;
    QStringList notices;
    std::vector<Subscription> watches;
    FakeSystemProxySettings proxy;
    bool navigator = true;
    ExitingOverlay overlay{clock, [this] { return navigator; }};
    FakeWindowRig rig;
    // Built from parts of `rig`, which therefore has to be declared first.
    LinkManager links{rig.links, rig.log};
    FakeNetworkInterfaces interfaces;
    FakeSystemAppearance appearance;
    FakeProcessExit exits;
    RecordingLogSink log;
    // Members declared below this one, such as `attach`, `adding` and `flow`, are destroyed before
    // it although the controller works with them. That is why `TearDown` resets it explicitly.
    std::unique_ptr<SystemControllerExt> ext;

    bool attached = true;
    StubAttachState attach;
    StubProfileAdding adding;
    bool speedup = false;
    ConnectFlow flow{clock};
    StepMode flushMode = StepMode::ok;
    StepMode destroyMode = StepMode::ok;
    StepMode trayMode = StepMode::ok;
    StepMode frameMode = StepMode::ok;
    bool detectFails = false;
    std::optional<QString> rivalAdapter;
    std::optional<ExitPhase> overlayPhaseAtTray;
    QStringList steps;
    QStringList added;
    SharedResult<void> hang;
};

TEST_F(SystemControllerTest, ExitRunsItsStepsInOrderAndEndsWithCodeZero) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    auto exit = launch(ext->handleExit(false));
    // The overlay is up as soon as the call first suspends, before any clean-up has been waited
    // for.
    EXPECT_TRUE(overlay.visible());
    ASSERT_TRUE(drive([&] { return exit.finished(); }));

    EXPECT_EQ(log.lines.first(), QStringLiteral("[exit] begin (quiet=false, save=false)"));
    EXPECT_TRUE(rig.native.calls.contains(QStringLiteral("show")));
    // Two verified stops run, one before the core is destroyed and one after. The proxy reads back
    // as off each time, so each needs a single attempt.
    EXPECT_EQ(proxy.methods(), (QStringList{QStringLiteral("StopProxy"), QStringLiteral("StopProxy")}));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("frame"), QStringLiteral("destroyCore"), QStringLiteral("removeTray")}));
    EXPECT_FALSE(controller->isCompleted());  // the core's connection is gone
    EXPECT_EQ(stub.requests("POST /stop"), 1);
    EXPECT_EQ(overlayPhaseAtTray, ExitPhase::restoringNetwork);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[exit] cleanup done")));
    // At the end the overlay has faded, so `visible` is false, while `shown` stays true.
    EXPECT_EQ(overlay.phase(), ExitPhase::done);
    EXPECT_FALSE(overlay.visible());
    EXPECT_TRUE(overlay.shown());
    EXPECT_EQ(exits.codes, std::vector<int>{0});
    EXPECT_TRUE(global.isExiting);

    // One-way: a later request returns at once and does nothing.
    auto again = launch(ext->handleExit(true));
    // `isExiting` is already set, so the second request ends without suspending and logs no second
    // begin line.
    EXPECT_TRUE(again.finished());
    EXPECT_EQ(log.startingWith(QStringLiteral("[exit] begin")).size(), 1);
    // Well past the 10 s watchdog of a normal exit, so a watchdog still armed would add a second
    // code.
    advance(20s);
    EXPECT_EQ(exits.codes, std::vector<int>{0});  // the watchdog went with the exit
}

// A plain function and not a capturing lambda coroutine: the parameter is copied into the
// coroutine frame, whereas a lambda's captures live in the lambda object and may be gone when the
// wait resumes.
QCoro::Task<void> awaitOverlayFrame(SharedResult<void> frame) { co_await frame; }

// The farewell's timing from `show`, for exit work of a given length: done at the end of the
// work, held to 1.5 s after `show` plus 550 ms, then 320 ms of fade.
TEST_F(SystemControllerTest, OverlayKeepsDoneUntilItsMinimumThenHoldsAndFades) {
    struct Case {
        std::chrono::milliseconds work;
        std::chrono::milliseconds fadeFrom;  // after show
        std::chrono::milliseconds endsAt;    // after show
    };
    // Short work waits for the minimum: 1500 + 550 = 2050 ms, and with the 320 ms fade 2370 ms.
    // Long work has already passed it, so its own end counts: 3000 + 550 = 3550 ms, then 3870 ms.
    const Case cases[] = {
        {200ms, 2050ms, 2370ms},
        {3000ms, 3550ms, 3870ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.work.count());
        ExitingOverlay one{clock, [] { return true; }};
        int phases = 0;
        QObject::connect(&one, &ExitingOverlay::phaseChanged, [&phases] { ++phases; });
        one.show();
        EXPECT_TRUE(one.shown());
        EXPECT_TRUE(one.visible());  // no frame to wait for here
        EXPECT_EQ(one.phaseName(), QStringLiteral("disconnecting"));
        // Half of the work passes in each phase. The second part is computed as the remainder, so
        // both add up to exactly `work`.
        advance(c.work / 2);
        // Takes no phase: the call moves the overlay on from `disconnecting` to
        // `restoringNetwork`.
        one.setPhase();
        EXPECT_EQ(one.phaseName(), QStringLiteral("restoringNetwork"));
        advance(c.work - c.work / 2);
        auto finishing = launch(one.finish());
        EXPECT_EQ(one.phaseName(), QStringLiteral("done"));
        // A second call joins the sequence: one hold, one fade, both end together.
        advance(100ms);
        auto again = launch(one.finish());
        // The 101 ms are the 100 ms already spent above plus one held back. For the short case
        // 2050 - 200 - 101 = 1749 brings the clock to 2049 ms after `show`, the last moment at
        // full view.
        advance(c.fadeFrom - c.work - 101ms);
        EXPECT_TRUE(one.visible());
        advance(1ms);
        EXPECT_FALSE(one.visible());  // fading
        // Again stops 1 ms short: in the short case 319 ms more bring the clock to 2369 ms, and
        // the next step reaches the end at 2370.
        advance(c.endsAt - c.fadeFrom - 1ms);
        EXPECT_FALSE(finishing.finished());
        EXPECT_FALSE(again.finished());
        advance(1ms);
        EXPECT_TRUE(finishing.finished());
        EXPECT_TRUE(again.finished());
        EXPECT_TRUE(one.shown());  // left in place for the process end
        // Two changes in all, to `restoringNetwork` and to `done`; the joined call adds none.
        EXPECT_EQ(phases, 2);
        // After the end a call ends at once, with no second fade.
        auto late = launch(one.finish());
        EXPECT_TRUE(late.finished());
        EXPECT_FALSE(one.visible());
    }
}

// The guards: without `show` the other two return at once; without a root navigator nothing
// shows; the first `show` wins; after a frame the view fades in.
TEST_F(SystemControllerTest, OverlayGuardsAndFadesInAfterTheNextFrame) {
    ExitingOverlay quiet{clock, [] { return true; }};
    // Before `show` there is no sequence to move along, so the phase stays where it started.
    quiet.setPhase();
    EXPECT_EQ(quiet.phase(), ExitPhase::disconnecting);
    auto done = launch(quiet.finish());
    EXPECT_TRUE(done.finished());
    EXPECT_EQ(quiet.phase(), ExitPhase::disconnecting);
    EXPECT_FALSE(quiet.shown());

    bool hasNavigator = false;
    ExitingOverlay early{clock, [&hasNavigator] { return hasNavigator; }};
    early.show();
    EXPECT_FALSE(early.shown());
    // An overlay that could not be shown must not hold up the exit, so `finish` has neither a hold
    // nor a fade to wait for.
    auto none = launch(early.finish());
    EXPECT_TRUE(none.finished());

    SharedResult<void> frame;
    // The third argument is the wait for a frame. With it `show` only puts the overlay in place,
    // and the view turns visible once that wait ends; without it the view is visible at once.
    ExitingOverlay framed{clock, [] { return true; }, [frame] { return awaitOverlayFrame(frame); }};
    int shownChanges = 0;
    QObject::connect(&framed, &ExitingOverlay::shownChanged, [&shownChanges] { ++shownChanges; });
    framed.show();
    EXPECT_TRUE(framed.shown());
    EXPECT_FALSE(framed.visible());
    advance(100ms);
    framed.setPhase();
    framed.show();  // a second show changes nothing
    // The repeated `show` neither sets the phase back to `disconnecting` nor signals
    // `shownChanged` again.
    EXPECT_EQ(framed.phase(), ExitPhase::restoringNetwork);
    EXPECT_EQ(shownChanges, 1);
    frame.complete();
    // The frame's waiter may resume through the event loop, so the test turns it here instead of
    // moving the manual clock.
    ASSERT_TRUE(waitUntil([&] { return framed.visible(); }, 1s));

    // A frame that never comes: the view fades in after the fallback.
    SharedResult<void> never;
    ExitingOverlay hidden{clock, [] { return true; }, [never] { return awaitOverlayFrame(never); }};
    hidden.show();
    advance(ExitingOverlay::FRAME_FALLBACK - 1ms);
    EXPECT_FALSE(hidden.visible());
    advance(1ms);
    EXPECT_TRUE(waitUntil([&] { return hidden.visible(); }, 1s));
    // The late frame lets the abandoned wait end.
    never.complete();
}

TEST_F(SystemControllerTest, AFrameThatNeverComesDoesNotHoldTheExitBeforeItsWatchdog) {
    // This hangs the exit's own wait for a frame. The fixture's overlay has no frame function, so
    // it is visible at once all the same.
    frameMode = StepMode::hang;
    rig.native.visible = false;
    auto exit = launch(ext->handleExit(false));
    EXPECT_TRUE(overlay.visible());
    // The native window is shown only after the frame wait, which gives up at 500 ms: nothing at
    // 499, the call at 500.
    advance(499ms);
    EXPECT_FALSE(rig.native.calls.contains(QStringLiteral("show")));
    advance(1ms);
    EXPECT_TRUE(rig.native.calls.contains(QStringLiteral("show")));
    // The watchdog counts from here: 10 s later at the latest the process ends.
    ASSERT_TRUE(drive([&] { return exit.finished(); }, 10s));
    EXPECT_EQ(exits.codes, std::vector<int>{0});
}

TEST_F(SystemControllerTest, QuietExitShowsNothingAndItsWatchdogFiresAtFourSeconds) {
    // Always enabled: each verified stop takes 3 x 120 ms; with the destroy (2.5 s) and the tray
    // (1 s) limits the clean-up outlasts the 4 s watchdog.
    proxy.reading.enable = 1;
    trayMode = StepMode::hang;
    destroyMode = StepMode::hang;
    auto exit = launch(ext->handleExit(true));
    EXPECT_FALSE(overlay.shown());
    EXPECT_FALSE(rig.native.calls.contains(QStringLiteral("show")));
    advance(3990ms);
    EXPECT_FALSE(exited());
    advance(10ms);
    // The clock has reached the limit, but the forced end may still need turns of the event loop,
    // hence a wait in real time.
    ASSERT_TRUE(waitUntil([&] { return exited(); }, 1s));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[exit] watchdog fired, force terminating")));
    EXPECT_EQ(exits.codes, std::vector<int>{0});
    // 2.5 s destroy limit passed before the watchdog: the clean-up went on to the tray.
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[exit] core destroy timed out, continuing")));
    EXPECT_TRUE(steps.contains(QStringLiteral("removeTray")));
}

TEST_F(SystemControllerTest, WatchdogStopsTheProxyOnceEvenWhenThatStopFails) {
    for (const bool stopFails : {false, true}) {
        SCOPED_TRACE(stopFails);
        // Each round needs a fresh controller and `isExiting` set back to false; with the flag
        // still set, `handleExit` would return at once and the round would check nothing.
        ext = make();
        global.isExiting = false;
        exits.codes.clear();
        proxy.calls.clear();
        // Assigned in place, not replaced by another object: the controller was built on this sink
        // and goes on logging to it.
        log = RecordingLogSink{};
        // Flush 1.5 s, a stop that hangs on every attempt of an always-enabled proxy (3 x 1.12 s),
        // the destroy's 5 s: the second verified stop is running when the watchdog fires.
        speedup = true;
        flow.begin(false);
        flushMode = StepMode::hang;
        destroyMode = StepMode::hang;
        proxy.reading.enable = 1;
        proxy.stopHangs = true;
        auto exit = launch(ext->handleExit(false));
        // The first stop runs from 1500 to 4860 ms and the destroy until 9860, so at 9900 the
        // second verified stop is 40 ms into its first attempt. That attempt runs out only at
        // 10860, so the one call added by the next 100 ms is the watchdog's own.
        advance(9900ms);
        EXPECT_FALSE(exited());
        if (stopFails) {
            // Changes only stops that begin from now on. The watchdog's stop fails at once in this
            // round, so the process ends without the 500 ms wait of the other round.
            proxy.stopHangs = false;
            proxy.stopFailure = QStringLiteral("denied");
        }
        const auto stopsBefore = proxy.calls.size();
        advance(100ms);
        EXPECT_TRUE(log.lines.contains(QStringLiteral("[exit] watchdog fired, force terminating")));
        EXPECT_EQ(proxy.calls.size(), stopsBefore + 1);
        if (!stopFails) {
            advance(499ms);
            EXPECT_FALSE(exited());
            advance(1ms);  // the watchdog's stop is given at most 500 ms
        }
        EXPECT_EQ(exits.codes, std::vector<int>{0});
        advance(30s);  // the remaining limits run out before the next round
        EXPECT_EQ(exits.codes, std::vector<int>{0});
        // Once the watchdog has ended the process, the clean-up does not report itself done, even
        // after its remaining limits have passed.
        EXPECT_EQ(log.startingWith(QStringLiteral("[exit] cleanup done")).size(), 0);
        proxy.stopFailure.reset();
        proxy.stopHangs = false;
    }
}

// Drives the verified stop directly, without an exit around it. Each attempt stops the proxy and
// then reads the setting back; the reading, not the stop's own result, decides whether another
// attempt follows, up to three.
TEST_F(SystemControllerTest, VerifiedStopRetriesByTheReadBack) {
    struct Case {
        const char* name;
        std::deque<int> readings;
        bool readFails;
        int stops;
        QStringList lines;
        bool warning;
    };
    const QString still = QStringLiteral("[exit] system proxy still enabled after stop (attempt %1), retrying");
    // With readings `{1, 0}` the first attempt finds the proxy still on and logs the retry line,
    // and the second finds it off and logs that it cleared. A success on the first attempt logs
    // nothing. Three readings of 1 give three retry lines and then the warning. A setting that
    // cannot be read ends the loop after one stop.
    const std::vector<Case> cases{
        {"cleared at once", {0}, false, 1, {}, false},
        {"cleared on the second", {1, 0}, false, 2, {still.arg(1), QStringLiteral("[exit] system proxy cleared on attempt 2")}, false},
        {"never cleared", {1, 1, 1}, false, 3, {still.arg(1), still.arg(2), still.arg(3),
                                                QStringLiteral("[exit] WARNING: system proxy may remain enabled after retries")}, true},
        {"unreadable counts as off", {}, true, 1, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        proxy.calls.clear();
        proxy.readings = c.readings;
        proxy.readFailure = c.readFails ? std::optional(QStringLiteral("no key")) : std::nullopt;
        log = RecordingLogSink{};
        auto stopping = launch(ext->_stopSystemProxyVerified());
        ASSERT_TRUE(drive([&] { return stopping.finished(); }, 5s));
        EXPECT_EQ(proxy.methods().size(), c.stops);
        EXPECT_EQ(log.lines, c.lines);
        // The warning is recorded in `lines` and in `warnings`, so it is checked in both places.
        EXPECT_EQ(log.warnings.size(), c.warning ? 1 : 0);
    }
}

TEST_F(SystemControllerTest, AStopThatFailsOrRunsLongStillReadsBack) {
    proxy.stopFailure = QStringLiteral("desktop refused");
    // Both stops fail here, yet the read-back still runs after each: 1 leads to a second attempt
    // and 0 ends the loop as cleared.
    proxy.readings = {1, 0};
    auto failing = launch(ext->_stopSystemProxyVerified());
    ASSERT_TRUE(drive([&] { return failing.finished(); }, 5s));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[exit] stopProxy attempt 1 failed: desktop refused")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[exit] system proxy cleared on attempt 2")));

    proxy.stopFailure.reset();
    proxy.stopHangs = true;
    log = RecordingLogSink{};
    auto slow = launch(ext->_stopSystemProxyVerified());
    advance(999ms);
    EXPECT_TRUE(log.lines.isEmpty());
    advance(1ms);
    // `value(0)` yields an empty string when nothing was logged, so a missing line fails the check
    // instead of reading past the list.
    EXPECT_EQ(log.lines.value(0), QStringLiteral("[exit] stopProxy attempt 1 failed: stopProxy timed out after 1000 ms"));
    // The pause between a stop and its read-back. With the 1000 ms limit before it, a hanging
    // attempt costs 1120 ms, the figure the watchdog test counts with.
    advance(120ms);
    EXPECT_TRUE(slow.finished());  // read back 0: done after one attempt
}

// Follows one normal exit along the clock: first stop until 120 ms, destroy limit at 5120, second
// stop until 5240, tray limit at 6240. The checks sit just before and exactly on the two limits,
// and all of this ends before the 10 s watchdog.
TEST_F(SystemControllerTest, StepLimitsKeepTheCleanUpGoing) {
    destroyMode = StepMode::hang;
    trayMode = StepMode::hang;
    auto exit = launch(ext->handleExit(false));
    advance(120ms);  // the first verified stop
    ASSERT_TRUE(steps.contains(QStringLiteral("destroyCore")));
    advance(4990ms);
    EXPECT_FALSE(log.lines.contains(QStringLiteral("[exit] core destroy timed out, continuing")));
    // Reaches 5120 ms: the destroy began at 120 and is given 5000 ms in a normal exit, against
    // 2500 in a quiet one.
    advance(10ms);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[exit] core destroy timed out, continuing")));
    advance(120ms + 999ms);  // the second stop, then the tray removal that never ends
    EXPECT_FALSE(log.lines.contains(QStringLiteral("[exit] cleanup done")));
    // The hanging tray removal reaches its 1000 ms limit. Running out of time counts as having
    // gone on, so the clean-up still logs that it is done.
    advance(1ms);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[exit] cleanup done")));
    EXPECT_EQ(proxy.methods().size(), 2);  // the second verified stop ran
    ASSERT_TRUE(drive([&] { return exit.finished(); }, 5s));
    EXPECT_EQ(exits.codes, std::vector<int>{0});
}

// A step that throws is treated differently from one that runs out of time: the error is logged,
// the clean-up is not reported as done, and the process still ends with code 0.
TEST_F(SystemControllerTest, AFailingCleanUpStepSkipsTheRestAndStillExits) {
    trayMode = StepMode::fail;
    auto exit = launch(ext->handleExit(true));
    ASSERT_TRUE(drive([&] { return exit.finished(); }, 5s));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[exit] cleanup error: removeTray failed")));
    EXPECT_FALSE(log.lines.contains(QStringLiteral("[exit] cleanup done")));
    EXPECT_EQ(exits.codes, std::vector<int>{0});
}

// The exit closes and flushes an attempt only when speed-up is on and the flow is open. The flush
// gets 1500 ms, or 800 in a quiet exit; when it fails or runs over, the log says that it was
// skipped and the exit goes on.
TEST_F(SystemControllerTest, AnOpenAttemptIsClosedAndFlushedWithinItsLimit) {
    struct Case {
        const char* name;
        bool speedup;
        bool open;
        std::optional<QString> reason;  // set before the exit
        StepMode flush;
        bool quiet;
        // Whether the flush step was called, not whether it succeeded: it is also true in the rows
        // where the flush fails or hangs.
        bool flushed;
        std::optional<QString> skipped;
    };
    const std::vector<Case> cases{
        {"flushed", true, true, std::nullopt, StepMode::ok, false, true, std::nullopt},
        {"a reason already set stays", true, true, QStringLiteral("user"), StepMode::ok, false, true, std::nullopt},
        {"flush fails", true, true, std::nullopt, StepMode::fail, false, true,
         QStringLiteral("[exit] terminal flush skipped: flush failed")},
        {"flush hangs", true, true, std::nullopt, StepMode::hang, false, true,
         QStringLiteral("[exit] terminal flush skipped: flushEvents timed out after 1500 ms")},
        {"flush hangs, quiet", true, true, std::nullopt, StepMode::hang, true, true,
         QStringLiteral("[exit] terminal flush skipped: flushEvents timed out after 800 ms")},
        {"flow idle", true, false, std::nullopt, StepMode::ok, false, false, std::nullopt},
        {"speed-up off", false, true, std::nullopt, StepMode::ok, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        global.isExiting = false;
        steps.clear();
        log = RecordingLogSink{};
        flow.markIdle();
        // Cleared after `markIdle`, so that a reason found below can only come from this round's
        // exit.
        flow.lastIdleReason.reset();
        ext = make();
        speedup = c.speedup;
        if (c.open) {
            flow.begin(false);
        }
        // Set after `begin` and in every row, so rows without a reason also clear what an earlier
        // round left.
        flow.terminalReason = c.reason;
        flushMode = c.flush;
        auto exit = launch(ext->handleExit(c.quiet));
        ASSERT_TRUE(drive([&] { return exit.finished(); }, 8s));
        EXPECT_EQ(steps.contains(QStringLiteral("flush")), c.flushed);
        if (c.flushed) {
            EXPECT_TRUE(flow.isIdle());
            // The exit fills in `exit` only where no reason was set; `user` from the second row is
            // kept.
            EXPECT_EQ(flow.lastIdleReason, c.reason.value_or(QStringLiteral("exit")));
        } else {
            // Without a flush the exit leaves the flow alone: with speed-up off the attempt stays
            // open and no idle reason is written.
            EXPECT_EQ(flow.isIdle(), !c.open);
            EXPECT_EQ(flow.lastIdleReason, std::nullopt);
        }
        EXPECT_EQ(log.startingWith(QStringLiteral("[exit] terminal flush skipped")),
                  c.skipped ? QStringList{*c.skipped} : QStringList{});
    }
}

// Walks the close button through its cases in order of precedence. The parts share state: the back
// block set in the middle still holds in the last part.
TEST_F(SystemControllerTest, CloseButtonExitsHidesOrDoesNothing) {
    // Minimise on exit (the default): the configuration is saved and the window hides.
    world->container.notifier(appSettingProvider).update([](AppSettingProps p) {
        p.minimizeOnExit = true;
        return p;
    });
    // Changed so that the stored configuration shows that the save took the current cell values.
    world->container.notifier(networkSettingProvider).update([](NetworkProps p) {
        p.systemProxy = false;
        return p;
    });
    rig.native.visible = true;
    ASSERT_TRUE(runTask(ext->handleBackOrExit()));
    EXPECT_FALSE(global.isExiting);
    EXPECT_EQ(rig.native.visible, false);
    const auto stored = runTask(world->preferences.getConfigMap());
    // Two levels: the outer value says that the task ended in time, the inner one that a
    // configuration had been stored.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((**stored)["networkProps"]["systemProxy"], false);
    // Hiding must not start any exit work, so the system proxy is left untouched.
    EXPECT_TRUE(proxy.calls.empty());

    // Back blocked: nothing.
    world->container.notifier(backBlockProvider).setValue(true);
    rig.native.visible = true;
    ASSERT_TRUE(runTask(ext->handleBackOrExit()));
    EXPECT_EQ(rig.native.visible, true);
    EXPECT_FALSE(global.isExiting);

    // Not attached: exit, whatever else holds.
    attached = false;
    auto exit = launch(ext->handleBackOrExit());
    // The flag is set before the call first suspends, so a second request arriving during the exit
    // finds it set.
    EXPECT_TRUE(global.isExiting);
    ASSERT_TRUE(drive([&] { return exit.finished(); }, 8s));
    EXPECT_EQ(exits.codes, std::vector<int>{0});
}

// The counterpart of the hide above: attached and with going back not blocked, the setting alone
// decides that the button exits.
TEST_F(SystemControllerTest, CloseButtonExitsWhenMinimiseOnExitIsOff) {
    world->container.notifier(appSettingProvider).update([](AppSettingProps p) {
        p.minimizeOnExit = false;
        return p;
    });
    auto exit = launch(ext->handleBackOrExit());
    EXPECT_TRUE(global.isExiting);
    ASSERT_TRUE(drive([&] { return exit.finished(); }, 8s));
}

// Covers the choice between the two takeover modes and the three plain toggles, comparing whole
// configurations so that a change to any other field would show.
TEST_F(SystemControllerTest, TakeoverSwitchAndToggles) {
    auto& state = world->container;
    dialogs.navigator = true;
    rivalAdapter = QStringLiteral("wg0");
    const ClashConfig before = state.read(patchClashConfigProvider);
    // Turning the mode on enables tun and switches the system proxy off. A rival adapter does not
    // prevent this; it only adds a notice that names the adapter.
    ext->setTakeoverMode(true);
    ClashConfig expected = before;
    expected.tun.enable = true;
    EXPECT_EQ(state.read(patchClashConfigProvider), expected);
    EXPECT_FALSE(state.read(networkSettingProvider).systemProxy);
    EXPECT_EQ(notices, QStringList{QStringLiteral("Another VPN (wg0) is running and may conflict with Enhanced Mode, which "
                                                  "can prevent you from getting online. Consider turning it off first.")});

    steps.clear();
    // The way back restores the earlier clash configuration and turns the system proxy on. The
    // rival check belongs to turning the mode on, so it does not run here.
    ext->setTakeoverMode(false);
    EXPECT_EQ(state.read(patchClashConfigProvider), before);
    EXPECT_TRUE(state.read(networkSettingProvider).systemProxy);
    EXPECT_FALSE(steps.contains(QStringLiteral("detect")));

    notices.clear();
    // A detector that throws counts as having found nothing: the call does not fail and the user
    // sees no notice.
    detectFails = true;
    ext->setTakeoverMode(true);
    EXPECT_TRUE(notices.isEmpty());

    // Taken with tun on and the system proxy off, as the last switch left them. Each call below
    // must flip its own field, here to tun off and proxy on, and leave the rest equal.
    const Config config = state.read(configProvider);
    ext->updateTun();
    ext->updateSystemProxy();
    ext->updateAutoLaunch();
    Config flipped = config;
    flipped.patchClashConfig.tun.enable = !config.patchClashConfig.tun.enable;
    flipped.networkProps.systemProxy = !config.networkProps.systemProxy;
    flipped.appSettingProps.autoLaunch = !config.appSettingProps.autoLaunch;
    EXPECT_EQ(state.read(configProvider), flipped);
}

// The controller's own toggle keeps the rule that an unknown visibility counts as visible, so it
// too ends hidden.
TEST_F(SystemControllerTest, VisibleToggleHidesUnlessTheWindowSaysHidden) {
    for (const auto& [reported, after] : std::vector<std::pair<std::optional<bool>, bool>>{
             {true, false}, {std::nullopt, false}, {false, true}}) {
        rig.native.visible = reported;
        ASSERT_TRUE(runTask(ext->updateVisible()));
        EXPECT_EQ(rig.native.visible, std::optional(after));
    }
}

TEST_F(SystemControllerTest, PlatformValuesReachTheirCells) {
    interfaces.interfaces = {NetworkInterfaceInfo{QStringLiteral("eth0"), {QHostAddress(QStringLiteral("192.168.1.20"))}}};
    auto& state = world->container;
    state.notifier(localIpProvider).setValue(QStringLiteral("old"));
    // The old address is cleared at once, so a stale one is not shown during the 300 ms pause
    // before the interfaces' address is written.
    auto updating = launch(ext->updateLocalIp());
    EXPECT_EQ(state.read(localIpProvider), std::nullopt);
    advance(299ms);
    EXPECT_EQ(state.read(localIpProvider), std::nullopt);
    advance(1ms);
    EXPECT_TRUE(updating.finished());
    EXPECT_EQ(state.read(localIpProvider), std::optional(QStringLiteral("192.168.1.20")));

    appearance.systemBrightness = Brightness::dark;
    frameMode = StepMode::hang;  // nothing draws frames here: the waits end after their fallback
    ext->updateBrightness();
    // The size is not written during the call but after a wait for a frame, which gives up at 500
    // ms: the cell is still unchanged at 499 and set at 500.
    ext->updateViewSize(QSizeF(500, 700));
    advance(499ms);
    EXPECT_NE(state.read(viewSizeProvider), (ViewSize{500, 700}));
    advance(1ms);
    EXPECT_EQ(state.read(systemBrightnessProvider), Brightness::dark);
    EXPECT_EQ(state.read(viewSizeProvider), (ViewSize{500, 700}));
}

// Follows install links from the link source through the question dialog to the adding of a
// profile. Nothing is added before the user agrees.
TEST_F(SystemControllerTest, InstallLinkAsksWithPlainRunsThenAdds) {
    dialogs.navigator = true;
    // Used up in order, one answer for each dialog: the first link is accepted and the second
    // declined.
    dialogs.messageAnswers = {true, false};
    ext->initLink();
    rig.links.send(QStringLiteral("clash://install-config?url=https%3A%2F%2Fh%2Fp"));
    ASSERT_TRUE(waitUntil([&] { return !added.isEmpty(); }, 1s));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const MessageDialogRequest& request = dialogs.messages[0];
    EXPECT_EQ(request.title, QStringLiteral("AddProfile"));
    EXPECT_EQ(request.runs, (std::vector<MessageRun>{{QStringLiteral("Do you want to pass"), false, false},
                                                     {QStringLiteral(" https://h/p "), true, true},
                                                     {QStringLiteral("CreateProfile"), false, false}}));
    // The plain message is the three runs joined as they are. The spaces come from the middle run,
    // so dropping them there would glue the words together.
    EXPECT_EQ(request.message, QStringLiteral("Do you want to pass https://h/p CreateProfile"));
    EXPECT_EQ(added, QStringList{QStringLiteral("https://h/p")});

    // Declined: nothing is added.
    rig.links.send(QStringLiteral("clash://install-config?url=https%3A%2F%2Fh%2Fq"));
    ASSERT_TRUE(waitUntil([&] { return dialogs.messages.size() == 2; }, 1s));
    EXPECT_EQ(added, QStringList{QStringLiteral("https://h/p")});

    // Dropped, not added late: the next accepted link is the next one added.
    dialogs.messageAnswers = {true};
    rig.links.send(QStringLiteral("clash://install-config?url=https%3A%2F%2Fh%2Fr"));
    ASSERT_TRUE(waitUntil([&] { return added.size() == 2; }, 1s));
    EXPECT_EQ(added, (QStringList{QStringLiteral("https://h/p"), QStringLiteral("https://h/r")}));
}

TEST(ExitBackstopTest, AChildWhoseLoopBlocksStillEndsWithCodeZeroAtItsWatchdogLimit) {
    QTemporaryDir folder;
    QProcess child;
    // The child's error output goes straight to the test's own, while its standard output stays
    // captured for the comparison at the end.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/support/vemra_exit_probe"), {folder.path()});
    ASSERT_TRUE(child.waitForStarted(5000));
    ASSERT_TRUE(child.waitForFinished(10000));
    // Checked apart from the code, because the exit code means something only when the process did
    // not crash.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);  // 3 had the blocked step run to its end (3 s, well past 200 ms)
    EXPECT_EQ(child.readAllStandardOutput(), QByteArray("exiting\n"));
}

TEST(ExitWalkTest, OnTheTestCoreTheOverlayDisconnectsThenRestoresAndTheProcessEndsWithZero) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/support/vemra_exit_walk_probe"));
    ASSERT_TRUE(child.waitForStarted(5000));
    // Waits by turning the event loop, which also brings in the child's state changes and output;
    // 60 s is only an upper bound.
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    // Each step with the core's connection as the step began.
    EXPECT_EQ(child.readAllStandardOutput(),
              QByteArray("Disconnecting open\nRestoring system network closed\nExited safely closed\n"));
}
