/*
 * Drives the safe start transaction and its mixed port wait on a manual clock, with no core or
 * socket behind them. A rig holds the answers as plain fields; a test changes the few it cares
 * about, calls run(), then compares the outcome, the order of recorded calls and the stage lines.
 * Time moves only where a rig advances the clock, so even the durations inside those lines can be
 * compared as exact text. The last test covers the helpers that shorten error codes and details
 * and print an apply result.
 */
#include "controller/safe_start_transaction.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "common/clock.h"
#include "client/controller/advancing_run.h"
#include "support/harness.h"

namespace {

QCoro::Task<bool> yes(bool value) { co_return value; }
QCoro::Task<void> doNothing() { co_return; }
QCoro::Task<ProfileApplyResult> applied(ProfileApplyResult result) { co_return result; }
// The unreachable co_return is what makes this function a coroutine. Without it the throw would
// leave the plain call; with it the exception is stored in the task and reaches whoever awaits it,
// as a failure inside a real asynchronous step does.
QCoro::Task<ProfileApplyResult> applyThrows() {
    throw std::runtime_error("apply exploded");
    co_return ProfileApplyResult{};
}
QCoro::Task<bool> probeThrows() {
    throw std::runtime_error("refused");
    co_return false;
}

// One transaction's world: every callback answers from a field and records its call.
struct TransactionRig {
    // The callbacks capture the rig's address, so the rig has to stay in place until run()
    // returns.
    ManualClock clock;
    bool exiting = false;
    bool running = false;
    bool coreConnected = true;
    bool profileReady = true;
    bool systemProxy = true;
    bool portListening = true;
    Mode mode = Mode::rule;
    int staleAfterChecks = -1;  // the n-th staleness check (from 1) and later answer true
    int staleChecks = 0;
    std::function<void()> duringCore;
    bool applyFails = false;
    // A successful apply with 3 groups and a synced global state, so an untouched rig runs through
    // to started; each failing case spoils just what it needs.
    ProfileApplyResult result{true, ProfileApplyStage::done, {}, 3, GlobalSyncStatus::synced};
    QStringList calls;
    QStringList stages;
    QString lastDone;

    SafeStartCallbacks callbacks() {
        SafeStartCallbacks c;
        // Read separately from checkStale, which also looks at `exiting`: set before the run it
        // gives refusedExiting, set while the core connects it gives refusedStale.
        c.checkExiting = [this] { return exiting; };
        c.checkRunning = [this] { return running; };
        c.ensureCoreConnected = [this] {
            calls << "core";
            // Runs in the middle of the core step, after the entry checks have passed, so a test
            // can change the world under a transaction already in progress.
            if (duringCore) {
                duringCore();
            }
            return yes(coreConnected);
        };
        c.checkStale = [this] {
            ++staleChecks;
            // With staleAfterChecks = 4 the checks 1 to 3 answer false and the 4th and later ones
            // true. The default -1 fails the `> 0` test, leaving only `exiting` to make the run
            // stale.
            return exiting || (staleAfterChecks > 0 && staleChecks >= staleAfterChecks);
        };
        c.checkProfileReady = [this] { return yes(profileReady); };
        c.applyProfile = [this] {
            calls << "apply";
            return applyFails ? applyThrows() : applied(result);
        };
        c.readMode = [this] { return mode; };
        c.startListeners = [this] {
            calls << "startListener";
            // The one place where this rig's time moves, hence "+5ms, total 5ms" on the
            // coreListener line and a total of 5ms on every line after it.
            clock.advance(5ms);
            return doNothing();
        };
        c.systemProxyEnabled = [this] { return systemProxy; };
        c.waitMixedPort = [this] {
            calls << "waitMixedPort";
            return yes(portListening);
        };
        c.stopListeners = [this] {
            calls << "stopListener";
            return doNothing();
        };
        c.recordStart = [this] {
            calls << "recordStart";
            return doNothing();
        };
        c.onStage = [this](const StartStageEvent& event) {
            stages << event.text();
            if (event.stage == StartStage::done) {
                // Keeps the message alone, without the "[+.., total ..]" timings that text() adds,
                // so the case table needs no durations.
                lastDone = event.message;
            }
        };
        return c;
    }

    std::optional<StartOutcome> run(StartTrigger trigger = StartTrigger::manual) {
        return runTask(runSafeStartTransaction(clock, callbacks(), trigger));
    }
    QStringList stageNames() const {
        QStringList names;
        for (const auto& line : stages) {
            // Takes the text before the first colon: "begin: trigger=manual [+0ms, total 0ms]"
            // becomes "begin".
            names << line.section(QLatin1Char(':'), 0, 0);
        }
        return names;
    }
};

}  // namespace

TEST(SafeStartTransaction, CleanManualStartLogsEveryStage) {
    TransactionRig rig;
    EXPECT_EQ(rig.run(), StartOutcome::started);
    EXPECT_EQ(rig.stages,
              (QStringList{"begin: trigger=manual [+0ms, total 0ms]", "core: core connected [+0ms, total 0ms]",
                           "profile: profile ready [+0ms, total 0ms]", "setupConfig: config applied [+0ms, total 0ms]",
                           "groups: groups ready (3) [+0ms, total 0ms]",
                           "globalSync: global sync ok (synced, mode=rule) [+0ms, total 0ms]",
                           "coreListener: core listeners started [+5ms, total 5ms]",
                           "mixedPort: mixed port listening [+0ms, total 5ms]",
                           "handleStart: handleStart done [+0ms, total 5ms]", "done: started: ready [+0ms, total 5ms]"}));
    // recordStart comes last: a start is recorded only once the port gate has been passed.
    EXPECT_EQ(rig.calls, (QStringList{"core", "apply", "startListener", "waitMixedPort", "recordStart"}));
}

TEST(SafeStartTransaction, RefusalsAndFailures) {
    struct Case {
        const char* name;
        std::function<void(TransactionRig&)> setup;
        StartOutcome outcome;
        QString done;
        QStringList calls;
    };
    // Rows follow the order of the steps, so the expected calls grow down the table and show how
    // far each run got. Once startListener has been called, a failing row must also end in
    // stopListener, and no row reaches recordStart.
    const Case cases[] = {
        {"exiting", [](TransactionRig& r) { r.exiting = true; }, StartOutcome::refusedExiting,
         "refusedExiting: app is exiting", {}},
        {"running", [](TransactionRig& r) { r.running = true; }, StartOutcome::alreadyRunning,
         "alreadyRunning: already running", {}},
        {"no core", [](TransactionRig& r) { r.coreConnected = false; }, StartOutcome::failedCore,
         "failedCore: core is not connected", {"core"}},
        {"exits during core", [](TransactionRig& r) { r.duringCore = [&r] { r.exiting = true; }; },
         StartOutcome::refusedStale, "refusedStale: epoch superseded", {"core"}},
        {"empty profile file", [](TransactionRig& r) { r.profileReady = false; }, StartOutcome::deferredNoProfile,
         "deferredNoProfile: no usable profile yet; intent kept, will be consumed when it lands", {"core"}},
        {"setupConfig fails", [](TransactionRig& r) { r.result = {false, ProfileApplyStage::setupConfig, "bad yaml", 0, {}}; },
         StartOutcome::failedSetupConfig, "failedSetupConfig: setupConfig failed: bad yaml", {"core", "apply"}},
        {"groups not ok",
         [](TransactionRig& r) { r.result = {false, ProfileApplyStage::groups, "core returned no proxy group", 0, {}}; },
         StartOutcome::failedGroupsEmpty, "failedGroupsEmpty: groups not ready (count=0) core returned no proxy group",
         {"core", "apply"}},
        {"sync not ok", [](TransactionRig& r) { r.result = {false, ProfileApplyStage::globalSync, "x", 2, GlobalSyncStatus::failedCoreRejected}; },
         StartOutcome::failedGlobalSync, "failedGlobalSync: global sync failed: failedCoreRejected", {"core", "apply"}},
        {"zero groups", [](TransactionRig& r) { r.result.groups = 0; }, StartOutcome::failedGroupsEmpty,
         "failedGroupsEmpty: groups empty", {"core", "apply"}},
        {"skip in global mode",
         [](TransactionRig& r) {
             // Both fields matter: the same skipped status is accepted in rule mode, as the `skip`
             // rig below shows. The apply itself still reports ok here, so the refusal comes from
             // weighing the status against the mode.
             r.mode = Mode::global;
             r.result.globalSync = GlobalSyncStatus::skippedNotGlobalMode;
         },
         StartOutcome::failedGlobalSync,
         "failedGlobalSync: global sync skippedNotGlobalMode is not acceptable in global mode", {"core", "apply"}},
        {"missing status", [](TransactionRig& r) { r.result.globalSync.reset(); }, StartOutcome::failedGlobalSync,
         "failedGlobalSync: global sync <missing> is not acceptable in rule mode", {"core", "apply"}},
        {"port never opens", [](TransactionRig& r) { r.portListening = false; }, StartOutcome::failedMixedPort,
         "failedMixedPort: mixed port is not listening; listeners rolled back, system proxy stays off",
         {"core", "apply", "startListener", "waitMixedPort", "stopListener"}},
        {"stale after the port gate", [](TransactionRig& r) { r.staleAfterChecks = 4; }, StartOutcome::refusedStale,
         "refusedStale: epoch superseded", {"core", "apply", "startListener", "waitMixedPort", "stopListener"}},
        {"apply throws", [](TransactionRig& r) { r.applyFails = true; }, StartOutcome::failedUnexpected,
         "failedUnexpected: apply exploded", {"core", "apply"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransactionRig rig;
        // Each row changes a fresh rig, so the staleness counter and the recorded calls start
        // empty.
        c.setup(rig);
        EXPECT_EQ(rig.run(), c.outcome);
        EXPECT_EQ(rig.lastDone, c.done);
        EXPECT_EQ(rig.calls, c.calls);
        EXPECT_EQ(rig.stageNames().first(), "begin");
        // Holds for refusals and exceptions too: however a run ends, it reports done exactly once.
        EXPECT_EQ(rig.stageNames().count("done"), 1);
    }

    // Mode rule accepts the skip; a throwing apply emits begin, core, profile, done.
    TransactionRig skip;
    skip.result.globalSync = GlobalSyncStatus::skippedNotGlobalMode;
    EXPECT_EQ(skip.run(), StartOutcome::started);
    TransactionRig throwing;
    throwing.applyFails = true;
    throwing.run();
    // No setupConfig line appears, because the exception arrives before there is an apply result
    // to report on.
    EXPECT_EQ(throwing.stageNames(), (QStringList{"begin", "core", "profile", "done"}));
    // System proxy off: no probe, the gate is skipped.
    TransactionRig direct;
    direct.systemProxy = false;
    EXPECT_EQ(direct.run(StartTrigger::boot), StartOutcome::started);
    EXPECT_FALSE(direct.calls.contains("waitMixedPort"));
    // The mixedPort stage is still reported when the gate is skipped, exactly once and with the
    // reason in its text.
    EXPECT_TRUE(direct.stages.filter("mixedPort: system proxy disabled, port gate skipped").size() == 1);
    EXPECT_EQ(direct.stages.first(), "begin: trigger=boot [+0ms, total 0ms]");
}

namespace {

// Runs waitForListening while moving the manual clock 120 ms at a time.
struct PortGateRig {
    ManualClock clock;
    QStringList lines;
    int probes = 0;
    // Compared with >=, so the port stays open for later probes as well.
    int openAtProbe = -1;  // the probe (from 1) that finds the port open; -1 never
    bool throwOnFirst = false;
    // The cancel check turns true once this many probes have been made: with 3, the third probe
    // still runs and the wait then ends, reporting 3 probes.
    int cancelAtProbe = -1;

    std::optional<bool> run() {
        return runAdvancing(clock,
                            waitForListening(
                                clock, [this] { return cancelAtProbe > 0 && probes >= cancelAtProbe; },
                                [this](QString line) { lines << line; },
                                [this]() -> QCoro::Task<bool> {
                                    // Counted before the throw below, so a probe that throws still
                                    // uses up its number. The lambda is a plain function handing
                                    // on a task, so the count changes at the call and not when the
                                    // task is awaited.
                                    ++probes;
                                    if (throwOnFirst && probes == 1) {
                                        return probeThrows();
                                    }
                                    return yes(openAtProbe > 0 && probes >= openAtProbe);
                                }),
                            120ms);
    }
};

}  // namespace

TEST(WaitForListening, LateNeverCancelledAndThrowing) {
    PortGateRig late;
    late.openAtProbe = 5;
    EXPECT_EQ(late.run(), true);
    // The first probe happens at 0ms, so the fifth comes after four steps of the clock: 4 x 120ms
    // = 480ms.
    EXPECT_EQ(late.lines, QStringList{"mixedPort: listening (probe #5, 480ms)"});

    PortGateRig never;
    EXPECT_EQ(never.run(), false);
    // Probes at 0, 120, ... 11880ms make 100; the next step reaches the 12000ms deadline.
    EXPECT_EQ(never.probes, 100);
    EXPECT_EQ(never.lines, QStringList{"mixedPort: NOT listening after 100 probe(s) / 12000ms deadline"});

    PortGateRig cancelled;
    cancelled.cancelAtProbe = 3;
    EXPECT_EQ(cancelled.run(), false);
    EXPECT_EQ(cancelled.lines, QStringList{"mixedPort: cancelled after 3 probe(s)"});

    PortGateRig throwing;
    throwing.throwOnFirst = true;
    throwing.openAtProbe = 2;
    EXPECT_EQ(throwing.run(), true);
    // An exception counts as a closed port: it is logged and the wait goes on to probe #2, one
    // 120ms step later.
    EXPECT_EQ(throwing.lines,
              (QStringList{"mixedPort: probe #1 threw refused", "mixedPort: listening (probe #2, 120ms)"}));
}

TEST(SafeStartTransaction, ReportTextsAndClipping) {
    EXPECT_EQ(coreStartErrCode("failedMixedPort"), "start_failed_mixed_port");
    // The name has 42 characters before any prefix or underscore is added, so the result must be
    // cut to the limit of 40.
    EXPECT_EQ(coreStartErrCode("aVeryLongOutcomeNameThatGoesOnAndOnForever").size(), 40);
    EXPECT_EQ(coreStartErrDetail("  detail \n"), "detail");
    const QString longDetail = QString(200, QLatin1Char('x'));
    // The leading space shows that trimming comes before the cut: cutting to 160 first would leave
    // only 159 x's.
    EXPECT_EQ(coreStartErrDetail(" " + longDetail), longDetail.left(160));
    // An empty sync status is left out of the text, and so is an empty error in the next check.
    EXPECT_EQ((ProfileApplyResult{false, ProfileApplyStage::groups, "core returned no proxy group", 0, {}}.text()),
              "ProfileApplyResult(groups, ok=false, groups=0, error=\"core returned no proxy group\")");
    EXPECT_EQ((ProfileApplyResult{true, ProfileApplyStage::done, {}, 2, GlobalSyncStatus::alreadyInSync}.text()),
              "ProfileApplyResult(done, ok=true, groups=2, sync=alreadyInSync)");
}
