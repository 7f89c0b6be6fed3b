/*
 * Exercises the gate that lets one start run at a time, and the guarded start built on top of it.
 * A start is admitted, its body runs with a staleness check, and its outcome goes back to the gate
 * on release. Trigger and outcome together decide whether a pending intent survives and whether
 * the epoch counts as used. Invalidating the gate makes the running body stale and turns automatic
 * triggers away. The tests compare the log lines exactly, so wording and order are part of what is
 * checked.
 */
#include "controller/start_gate.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "common/async/shared_result.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace {

// `log` has to stay the first member: `lines` is a reference into it and `gate` is built from it.
// Clearing `lines` therefore clears the sink itself.
struct GateRig {
    RecordingLogSink log;
    QStringList& lines = log.lines;
    StartGate gate{log, {}};
    bool exiting = false;
    // The returned check reads the flag on each call, so a test can flip `exiting` between two
    // starts. It captures `this`, so the rig must outlive any start that uses it.
    std::function<bool()> exitingCheck() {
        return [this] { return exiting; };
    }
};

// A start body that stays suspended until the test completes `result`. Its parameter is a by-value
// handle that shares the outcome with the caller's, so it stays valid in the coroutine frame after
// the caller has moved on.
QCoro::Task<StartOutcome> finishWith(SharedResult<StartOutcome> result) {
    co_await result.ready();
    co_return result.get();
}

QCoro::Task<StartOutcome> answer(StartOutcome outcome) { co_return outcome; }

QCoro::Task<StartOutcome> throwing() {
    // The `co_return` below is not reached, but its presence makes this function a coroutine, so
    // the exception is carried by the task and not thrown at the call.
    throw std::runtime_error("boom");
    co_return StartOutcome::started;
}

}  // namespace

TEST(StartGate, OneStartInFlightWithIntentsForAutomaticTriggers) {
    GateRig rig;
    SharedResult<StartOutcome> boot;
    int bodies = 0;
    StalenessCheck seenStale;
    // The 10 ms limit runs out because `boot` has no outcome yet, so `runTask` returns empty while
    // the body stays suspended and the gate stays taken. The body's lambda refers to the locals
    // above.
    auto running = runTask(guardedSafeStart(
                               rig.gate, rig.exitingCheck(),
                               [&](StalenessCheck stale) {
                                   ++bodies;
                                   seenStale = stale;
                                   return finishWith(boot);
                               },
                               StartTrigger::boot),
                           10ms);
    EXPECT_FALSE(running);  // still in flight
    EXPECT_TRUE(rig.gate.inFlight());

    // manual while boot is in flight: refused, no intent.
    EXPECT_EQ(rig.gate.admit(StartTrigger::manual, false), StartOutcome::alreadyInFlight);
    EXPECT_FALSE(rig.gate.pendingIntent());
    // network twice: the intent once, the merge line each time.
    EXPECT_EQ(rig.gate.admit(StartTrigger::network, false), StartOutcome::alreadyInFlight);
    EXPECT_EQ(rig.gate.admit(StartTrigger::network, false), StartOutcome::alreadyInFlight);
    EXPECT_TRUE(rig.gate.pendingIntent());
    // On the first network request the intent line comes before the merge line; on the second only
    // the merge line is added, because an intent is already held. The manual request adds its
    // merge line and no intent.
    EXPECT_EQ(rig.lines,
              (QStringList{"manual: a transaction is already in flight, intent merged (no second updateStatus)",
                           "auto-connect intent recorded (transaction in flight)",
                           "network: a transaction is already in flight, intent merged (no second updateStatus)",
                           "network: a transaction is already in flight, intent merged (no second updateStatus)"}));
    EXPECT_EQ(bodies, 1);

    // A stop while the body runs makes it stale.
    EXPECT_FALSE(seenStale());
    rig.gate.invalidate(QStringLiteral("stop requested (trigger=manual)"));
    EXPECT_TRUE(seenStale());
    EXPECT_EQ(rig.lines.last(), "epoch → 1 (stop requested (trigger=manual), automatic blocked)");
    // The invalidation also dropped the intent that the network trigger had left.
    EXPECT_FALSE(rig.gate.pendingIntent());
    // The suspended body has to end first; otherwise the starts below would meet a gate in flight
    // and get `alreadyInFlight` instead of the answer under test.
    boot.complete(StartOutcome::refusedStale);
    ASSERT_TRUE(waitUntil([&] { return !rig.gate.inFlight(); }));

    // After the stop only manual passes.
    for (auto trigger : {StartTrigger::network, StartTrigger::autoRunPending, StartTrigger::boot}) {
        EXPECT_EQ(runTask(guardedSafeStart(rig.gate, rig.exitingCheck(), [](StalenessCheck) { return answer(StartOutcome::started); },
                                           trigger)),
                  StartOutcome::refusedEpochConsumed);
    }
    // Boot is the last trigger in the loop, so its refusal is the last line.
    EXPECT_EQ(rig.lines.last(), "boot: this epoch already started once, refused");
    EXPECT_EQ(runTask(guardedSafeStart(rig.gate, rig.exitingCheck(), [](StalenessCheck) { return answer(StartOutcome::started); },
                                       StartTrigger::manual)),
              StartOutcome::started);
}

TEST(StartGate, ReleaseByOutcome) {
    struct Case {
        StartTrigger trigger;
        StartOutcome outcome;
        bool intentBefore;
        bool intentAfter;
        bool consumed;
    };
    // Read a row as trigger, outcome, intent before and after, epoch used. Only `started` uses up
    // the epoch. It clears the intent, as do `alreadyRunning` and `refusedAccount`; a failed or
    // stale start leaves the intent as it was. A missing profile records an intent for boot but
    // not for manual: the fourth row goes from false to true, the fifth stays false.
    const Case cases[] = {
        {StartTrigger::boot, StartOutcome::started, true, false, true},
        {StartTrigger::manual, StartOutcome::alreadyRunning, true, false, false},
        {StartTrigger::manual, StartOutcome::refusedAccount, true, false, false},
        {StartTrigger::boot, StartOutcome::deferredNoProfile, false, true, false},
        {StartTrigger::manual, StartOutcome::deferredNoProfile, false, false, false},
        {StartTrigger::network, StartOutcome::failedMixedPort, true, true, false},
        {StartTrigger::manual, StartOutcome::refusedStale, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(startOutcomeName(c.outcome).toStdString());
        GateRig rig;
        if (c.intentBefore) {
            rig.gate.noteIntent(QStringLiteral("x"));
        }
        // An empty answer from `admit` means the start may go on and the gate is now held, so a
        // `release` with the same trigger has to follow.
        ASSERT_FALSE(rig.gate.admit(c.trigger, false));
        rig.gate.release(c.trigger, c.outcome);
        EXPECT_FALSE(rig.gate.inFlight());
        EXPECT_EQ(rig.gate.pendingIntent(), c.intentAfter);
        EXPECT_EQ(rig.gate.startedThisEpoch(), c.consumed);
        if (c.trigger == StartTrigger::boot && c.outcome == StartOutcome::deferredNoProfile) {
            EXPECT_EQ(rig.lines.last(), "auto-connect intent recorded (profile not ready yet)");
        }
    }
}

TEST(StartGate, ExitingRefusesAndThrowingBodyReleases) {
    GateRig rig;
    rig.exiting = true;
    int bodies = 0;
    EXPECT_EQ(runTask(guardedSafeStart(
                  rig.gate, rig.exitingCheck(),
                  [&](StalenessCheck) {
                      ++bodies;
                      return answer(StartOutcome::started);
                  },
                  StartTrigger::manual)),
              StartOutcome::refusedExiting);
    EXPECT_EQ(bodies, 0);
    EXPECT_EQ(rig.lines, QStringList{"manual: refused, app is exiting"});
    EXPECT_FALSE(rig.gate.inFlight());

    rig.exiting = false;
    // The exception reaches the caller, yet the gate is released on the way out and the epoch
    // stays unused, so a failing body does not block the next start.
    EXPECT_THROW(runTask(guardedSafeStart(rig.gate, rig.exitingCheck(), [](StalenessCheck) { return throwing(); },
                                          StartTrigger::network)),
                 std::runtime_error);
    EXPECT_FALSE(rig.gate.inFlight());
    EXPECT_FALSE(rig.gate.startedThisEpoch());

    // Intents: one line each, only on change.
    rig.lines.clear();
    // Nothing is held yet, so this cancel is silent. The intent with reason `a` is logged, `b`
    // changes nothing because one is already held, and the last cancel logs its own reason.
    rig.gate.cancelIntent(QStringLiteral("none held"));
    rig.gate.noteIntent(QStringLiteral("a"));
    rig.gate.noteIntent(QStringLiteral("b"));
    rig.gate.cancelIntent(QStringLiteral("connected"));
    EXPECT_EQ(rig.lines, (QStringList{"auto-connect intent recorded (a)", "auto-connect intent cancelled (connected)"}));
}

TEST(StartGate, NamesAndFailures) {
    EXPECT_EQ(startTriggerLabel(StartTrigger::autoRunPending), "auto-run-pending");
    int failures = 0;
    // Walks the whole enum table, which ties the failure rule to the names: an outcome counts as a
    // failure exactly when its name starts with `failed`.
    for (const auto& entry : EnumInfo<StartOutcome>::entries) {
        const bool failure = StartOutcomeX::isFailure(entry.value);
        EXPECT_EQ(failure, entry.name.starts_with("failed")) << entry.name;
        failures += failure ? 1 : 0;
    }
    // The fixed count makes the test fail when a failure outcome is added or removed.
    EXPECT_EQ(failures, 6);
}
