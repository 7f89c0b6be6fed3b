#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "selection/node_ranking.h"
#include "selection/smart_select_pick.h"

class LogSink;
class SchedulerSelection;

// Preferred-tier (VIP-first) selection: a node choice in timed stages, first among the
// preferred candidates with part of the time and probe budget, then, only when that found
// nothing acceptable, among the others with what is left. A run bounds the whole selection; a
// stage bounds itself and closes when its time is up, when its guard finds it no longer
// current, or when it ends. All on the event loop and the injected clock.

// Does the selection still matter?
using IsLive = std::function<bool()>;

// One selection: its total time and probe budgets and the caller's liveness check, timed from
// its creation.
class SelectionRun {
public:
    SelectionRun(Clock& clock, Micros budget, int probeBudget, IsLive isLive);

    Micros elapsed() const;
    // The total budget less the time spent; may be negative.
    Micros remaining() const;
    // False once less than 1 µs is left, else the liveness check's answer.
    bool current() const;
    // Probes not yet used, at least 0.
    int probesLeft() const;
    int probesUsed() const { return _probesUsed; }
    Clock& clock() const { return _clock; }

private:
    friend class SelectionStage;

    Clock& _clock;
    Micros _budget;
    int _probeBudget;
    IsLive _isLive;
    MonoTime _startedAt;
    int _probesUsed = 0;
};

// One stage of a run, with its own deadline and probe budget. Created open with its close timer
// armed at its bounded budget; closes once (timers cancelled, completion set). After closing it
// claims no probes and a result that arrives is replaced by the empty one. Always made shared:
// a result still on its way keeps it alive.
class SelectionStage : public std::enable_shared_from_this<SelectionStage> {
public:
    // How often a guarded stage checks that it still matters.
    static constexpr Micros GUARD_POLL = std::chrono::milliseconds{50};

    SelectionStage(std::shared_ptr<SelectionRun> run, Micros budget, int probeBudget);
    SelectionStage(const SelectionStage&) = delete;
    SelectionStage& operator=(const SelectionStage&) = delete;

    // The smaller of the stage's and the run's time left, zero once either is spent.
    Micros remaining() const;
    // `span`, cut to what is left.
    Micros bound(Micros span) const;
    // Open, the run current, time left, and the guard check (if any) true.
    bool isCurrent() const;
    // The smaller of the stage's and the run's unclaimed probes.
    int probesLeft() const;
    // Counts one probe in the stage and the run when current with probes left.
    bool claimProbe();
    int probesClaimed() const { return _probesClaimed; }
    // Adds the check to isCurrent and starts polling it; without a check the poll still closes
    // the stage once the run's liveness check turns false.
    void guard(std::function<bool()> check = {});
    void close();
    bool closed() const { return _closed; }
    // The result, or the empty one when the stage closes first or is no longer current when it
    // arrives. A failing result fails the wait.
    QCoro::Task<SmartPickResult> waitFor(QCoro::Task<SmartPickResult> result);

private:
    std::shared_ptr<SelectionRun> _run;
    Micros _deadline;  // on the run's stopwatch
    int _probeBudget;
    int _probesClaimed = 0;
    bool _closed = false;
    SharedResult<void> _completion;
    std::unique_ptr<Timer> _closeTimer;
    std::unique_ptr<Timer> _guardTimer;
    std::function<bool()> _guardCheck;
};

// Runs one stage over `list` with the time the stage has left and its probe budget.
using StageRunner =
    std::function<QCoro::Task<SmartPickResult>(QStringList list, Micros timeLeft, int probes, SelectionStage& stage)>;
// Told of a stage whose runner failed (no stack traces in this language).
using StageErrorHandler = std::function<void(const std::exception_ptr& error)>;
using AcceptPick = std::function<bool(const SmartPickResult& result)>;

// The staged selection. The preferred list is the candidates in `preferred` (their order); the
// rest those not in `preferredTier` (default: `preferred`). Without preferred candidates one stage
// runs over the rest with everything. Otherwise the first stage gets, when others exist, at most
// half the probes (at least 1, at most one per preferred candidate) and 3/5 of the time (at most
// 12 s); the second stage runs, when the first is refused and the run is still current, with
// what is left of both. A failing runner is reported to `onError` and its stage answers empty.
QCoro::Task<SmartPickResult> selectPreferredTier(Clock& clock, Micros budget, QStringList candidates, IsLive isLive,
                                                 int probes, StageErrorHandler onError, QSet<QString> preferred,
                                                 StageRunner runner, AcceptPick accept,
                                                 std::optional<QSet<QString>> preferredTier = std::nullopt);

// The eligible preferred nodes among candidates, in the preferred set's order.
using EligibleOf = std::function<QStringList(const QStringList& candidates)>;
// The node choice of one stage (best-node choice with the stage's probe permission).
using StagedPick = std::function<QCoro::Task<SmartPickResult>(QStringList list, SelectionStage& stage)>;
using PlainPick = std::function<QCoro::Task<SmartPickResult>()>;
// The preferred nodes now, eligible or not.
using PreferredNow = std::function<QSet<QString>()>;

// A node switch that prefers eligible VIP nodes: the plain pick when none is eligible; else a
// staged selection with 4 probes that accepts a preferred node only while it is still eligible.
QCoro::Task<SmartPickResult> pickPreferringTier(Clock& clock, Micros budget, QStringList candidates,
                                                EligibleOf eligibleOf, IsLive isLive, PlainPick plainPick,
                                                LogSink& log, StagedPick stagedPick, PreferredNow preferredNow);

// After a connection came up on `current`: an eligible VIP node that passes, found in one stage
// with 2 probes; none when no node is eligible, when `current` already is, or when the found
// node is no longer eligible or the selection no longer matters at the end.
QCoro::Task<std::optional<QString>> pickPreferredOnConnect(Clock& clock, Micros budget, QStringList candidates,
                                                           std::optional<QString> current, EligibleOf eligibleOf,
                                                           IsLive isLive, LogSink& log, StagedPick stagedPick);

// Whether a connection should move to a VIP node once up: smart switching on, not suspended by
// a user undo, no locked node and an automatic group to switch in.
bool vipFirstOnConnectApplies(const QString& autoGroup, const QString& lockedNode, bool smartSwitch, bool suspended);

// The members of `preferred`, in its order, that are candidates, neither hard-excluded nor
// avoided by the scheduler, weighted none, not a number or above 0, and without a fresh fail.
QStringList eligiblePreferredCandidates(const QStringList& candidates, const FreshRecordOf& freshRecord,
                                        const QStringList& preferred, SchedulerSelection& selection);
