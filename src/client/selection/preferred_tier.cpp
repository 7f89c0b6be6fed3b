/*
 * Picks a node in up to two timed stages that draw on one run's time and probes. The two pick
 * functions near the end work out which nodes are eligible and hand `selectPreferredTier` a runner
 * and an accept check; it splits the candidates and awaits one stage per list. A stage races the
 * runner's result against its own completion, which is set by the close timer, by the guard poll
 * or when the stage ends. Probes claimed in a stage count in the run as well, so what the first
 * stage leaves unused passes to the second.
 */
#include "selection/preferred_tier.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/async/first_of.h"
#include "common/log_sink.h"
#include "gateway/gw_failure.h"
#include "selection/scheduler_selection.h"

namespace {
constexpr Micros TIER_MIN_CURRENT{1};                          // less than this left ends the run
constexpr qint64 TIER_PREFERRED_STAGE_CAP_MS = 12000;          // the VIP stage never takes longer
constexpr int TIER_SWITCH_PROBES = 4;                          // probes of a node switch
constexpr int TIER_CONNECT_PROBES = 2;                         // probes of the move after connecting
constexpr auto TIER_STAGE_FAILED = "[vip-first] stage inconclusive: ";

// How a stage's wait ended: with the result, a failure, or the stage's close (empty).
struct StageArrival {
    SmartPickResult value;
    std::exception_ptr error;
};

// Holds the stage by shared pointer across the wait, so the stage outlives a result that loses the
// race. A result that comes when the stage is no longer current leaves the arrival empty, while a
// failure is recorded whatever the stage's state.
QCoro::Task<StageArrival> stageResultArrives(QCoro::Task<SmartPickResult> result, std::shared_ptr<SelectionStage> stage) {
    StageArrival arrival;
    try {
        SmartPickResult value = co_await std::move(result);
        if (stage->isCurrent()) {
            arrival.value = std::move(value);
        }
    } catch (...) {
        arrival.error = std::current_exception();
    }
    co_return arrival;
}

QCoro::Task<StageArrival> stageCloses(SharedResult<void> completion) {
    co_await completion;
    co_return StageArrival{};
}

// Drops the part below a millisecond: 1999 µs becomes 1 ms.
qint64 tierMillis(Micros span) { return std::chrono::duration_cast<Millis>(span).count(); }

// Runs one stage of `run` over `list`: the empty result when the run no longer matters, the list
// is empty or no probe is granted; a failing runner goes to `onError` (whose own failure passes
// on) and answers empty. The stage is closed whatever happens.
QCoro::Task<SmartPickResult> runSelectionStage(std::shared_ptr<SelectionRun> run, QStringList list, Micros time,
                                               int probes, StageRunner runner, StageErrorHandler onError) {
    // Tested before a stage exists, so a run that is over arms no timer and calls no runner.
    if (!run->current() || list.isEmpty() || probes <= 0) {
        co_return SmartPickResult{};
    }
    auto stage = std::make_shared<SelectionStage>(run, time, probes);
    std::exception_ptr error;
    SmartPickResult result;
    try {
        auto running = runner(list, stage->remaining(), probes, *stage);
        auto waiting = stage->waitFor(std::move(running));
        result = co_await std::move(waiting);
    } catch (...) {
        error = std::current_exception();
    }
    // The stage is still open while `onError` runs. Both ways out close it first, so its timers
    // are stopped and its completion is set before the empty result or the handler's own exception
    // reaches the caller.
    if (error) {
        try {
            if (onError) {
                onError(error);
            }
        } catch (...) {
            stage->close();
            throw;
        }
        stage->close();
        co_return SmartPickResult{};
    }
    stage->close();
    co_return result;
}

// Keeps `log` by reference, so the sink must outlive the selection that uses this handler.
StageErrorHandler logStageFailure(LogSink& log) {
    return [&log](const std::exception_ptr& error) { log.info(QLatin1String(TIER_STAGE_FAILED) + gwFailureText(error)); };
}

// Runs the staged pick, first guarding the stage by the check that some of its list stays
// eligible: always, or only over a list holding one of `guardWhenHolding` (any other stage is
// polled for the run's liveness alone).
StageRunner guardedStageRunner(EligibleOf eligibleOf, StagedPick stagedPick,
                               std::optional<QSet<QString>> guardWhenHolding = std::nullopt) {
    return [eligibleOf = std::move(eligibleOf), stagedPick = std::move(stagedPick),
            guardWhenHolding = std::move(guardWhenHolding)](QStringList list, Micros, int, SelectionStage& stage) {
        // A list that shares no node with `guardWhenHolding` skips the eligibility check. The
        // second stage of a switch holds only nodes outside the tier, so `eligibleOf` would find
        // nothing there and the check would end the stage before it could pick.
        const bool guarded = !guardWhenHolding || std::ranges::any_of(list, [&](const QString& node) {
            return guardWhenHolding->contains(node);
        });
        if (guarded) {
            // Captures copies, because the check is polled after this call has returned and `list`
            // is moved into the pick below.
            stage.guard([eligibleOf, list] { return !eligibleOf(list).isEmpty(); });
        } else {
            // The caller's liveness check is polled in every stage, not only the preferred one.
            stage.guard();
        }
        return stagedPick(std::move(list), stage);
    };
}
}  // namespace

SelectionRun::SelectionRun(Clock& clock, Micros budget, int probeBudget, IsLive isLive)
    : _clock(clock), _budget(budget), _probeBudget(probeBudget), _isLive(std::move(isLive)), _startedAt(clock.monotonic()) {}

Micros SelectionRun::elapsed() const { return _clock.monotonic() - _startedAt; }

Micros SelectionRun::remaining() const { return _budget - elapsed(); }

bool SelectionRun::current() const {
    // Time is tested first, so the liveness callback is not asked once the run is spent. Without a
    // callback, time alone decides.
    if (remaining() < TIER_MIN_CURRENT) {
        return false;
    }
    return !_isLive || _isLive();
}

int SelectionRun::probesLeft() const { return std::max(_probeBudget - _probesUsed, 0); }

SelectionStage::SelectionStage(std::shared_ptr<SelectionRun> run, Micros budget, int probeBudget)
    : _run(std::move(run)), _deadline(_run->elapsed() + budget), _probeBudget(probeBudget) {
    // Bounded by the run as well: a 5 s stage opened with 3 s of the run left closes after 3 s.
    // `_deadline` must be set by now, since `bound` reads it through `remaining`.
    _closeTimer = _run->clock().singleShot(bound(budget), [this] { close(); });
}

Micros SelectionStage::remaining() const {
    const Micros stageLeft = _deadline - _run->elapsed();
    const Micros runLeft = _run->remaining();
    if (stageLeft <= Micros{0} || runLeft <= Micros{0}) {
        return Micros{0};
    }
    return std::min(stageLeft, runLeft);
}

Micros SelectionStage::bound(Micros span) const { return std::min(span, remaining()); }

bool SelectionStage::isCurrent() const {
    if (_closed || !_run->current() || remaining() <= Micros{0}) {
        return false;
    }
    return !_guardCheck || _guardCheck();
}

// A stage's allowance reserves nothing in the run: with 3 probes of its own unclaimed but 1 left
// in the run, the answer is 1.
int SelectionStage::probesLeft() const { return std::min(std::max(_probeBudget - _probesClaimed, 0), _run->probesLeft()); }

bool SelectionStage::claimProbe() {
    if (!isCurrent() || probesLeft() <= 0) {
        return false;
    }
    // Both counters must rise together, as the run's count decides what a later stage may use. If
    // the first stage claims 1 of 4 probes, the second gets 3.
    ++_probesClaimed;
    ++_run->_probesUsed;
    return true;
}

void SelectionStage::guard(std::function<bool()> check) {
    // A later call replaces the check but keeps the timer that is already polling. On a closed
    // stage the check is stored and no timer starts.
    _guardCheck = std::move(check);
    if (_closed || _guardTimer) {
        return;
    }
    _guardTimer = _run->clock().createTimer();
    _guardTimer->setSingleShot(false);
    _guardTimer->setCallback([this] {
        if (!isCurrent()) {
            close();
        }
    });
    _guardTimer->start(GUARD_POLL);
}

void SelectionStage::close() {
    if (_closed) {
        return;
    }
    // Set before the completion, so a waiter it resumes finds the stage closed and a nested
    // `close` returns at once.
    _closed = true;
    if (_closeTimer) {
        _closeTimer->stop();
    }
    if (_guardTimer) {
        _guardTimer->stop();
    }
    _completion.complete();
}

QCoro::Task<SmartPickResult> SelectionStage::waitFor(QCoro::Task<SmartPickResult> result) {
    std::vector<QCoro::Task<StageArrival>> contenders;
    contenders.push_back(stageResultArrives(std::move(result), shared_from_this()));
    contenders.push_back(stageCloses(_completion));
    auto first = firstOf(std::move(contenders));
    const std::optional<StageArrival> arrival = co_await std::move(first);
    if (!arrival) {
        co_return SmartPickResult{};
    }
    // Rethrown to reach the catch in `runSelectionStage`, which reports it to `onError` like a
    // runner that throws straight away.
    if (arrival->error) {
        std::rethrow_exception(arrival->error);
    }
    co_return arrival->value;
}

QCoro::Task<SmartPickResult> selectPreferredTier(Clock& clock, Micros budget, QStringList candidates, IsLive isLive,
                                                 int probes, StageErrorHandler onError, QSet<QString> preferred,
                                                 StageRunner runner, AcceptPick accept,
                                                 std::optional<QSet<QString>> preferredTier) {
    auto run = std::make_shared<SelectionRun>(clock, budget, probes, std::move(isLive));
    // `preferred` fills the first stage, while `tier` is what the second leaves out. A node in
    // `tier` but not in `preferred`, such as a VIP node that is not eligible now, lands in neither
    // list.
    const QSet<QString> tier = preferredTier.value_or(preferred);
    QStringList preferredList;
    QStringList rest;
    for (const QString& node : candidates) {
        if (preferred.contains(node)) {
            preferredList << node;
        }
        if (!tier.contains(node)) {
            rest << node;
        }
    }
    if (preferredList.isEmpty()) {
        co_return co_await runSelectionStage(run, rest, budget, probes, runner, onError);
    }
    // With 4 probes and other nodes to fall back on, 3 preferred nodes get min(3, 2) = 2 probes
    // and a single one gets 1. The lower bound keeps a total of 1 probe from being halved to 0.
    const int firstProbes =
        rest.isEmpty() ? probes : std::min(static_cast<int>(preferredList.size()), std::max(probes / 2, 1));
    // A 10 s budget gives the first stage 6 s; 30 s would give 18 s and is cut to 12 s.
    const Micros firstTime =
        rest.isEmpty() ? budget : Millis{std::min(tierMillis(budget) * 3 / 5, TIER_PREFERRED_STAGE_CAP_MS)};
    const SmartPickResult first = co_await runSelectionStage(run, preferredList, firstTime, firstProbes, runner, onError);
    // A refused result is still returned when there are no other nodes or the run is over, and the
    // second stage's result is not put to `accept` at all. Callers therefore cannot take the
    // returned node as accepted.
    if ((accept && accept(first)) || rest.isEmpty() || !run->current()) {
        co_return first;
    }
    co_return co_await runSelectionStage(run, rest, run->remaining(), run->probesLeft(), runner, onError);
}

QCoro::Task<SmartPickResult> pickPreferringTier(Clock& clock, Micros budget, QStringList candidates,
                                                EligibleOf eligibleOf, IsLive isLive, PlainPick plainPick,
                                                LogSink& log, StagedPick stagedPick, PreferredNow preferredNow) {
    const QStringList eligibleList = eligibleOf(candidates);
    // The plain pick takes neither the budget nor the probe limit of this call.
    if (eligibleList.isEmpty()) {
        co_return co_await plainPick();
    }
    const QSet<QString> eligible(eligibleList.begin(), eligibleList.end());
    // Joining in `eligible` keeps the first stage's nodes inside the tier even when `preferredNow`
    // is empty or does not name them; otherwise they would be tried again in the second stage.
    QSet<QString> tier = preferredNow ? preferredNow() : QSet<QString>{};
    tier.intersect(QSet<QString>(candidates.begin(), candidates.end()));
    tier.unite(eligible);

    StageRunner runner = guardedStageRunner(eligibleOf, std::move(stagedPick), eligible);
    // Asks `eligibleOf` again for each result instead of relying on the `eligible` set taken at
    // the start. A verified node outside the tier passes as it is. The closure needs its own
    // `candidates`, since the call below moves the original away.
    AcceptPick accept = [tier, eligibleOf, candidates](const SmartPickResult& result) {
        if (!result.preverified) {
            return false;
        }
        // A preferred node counts only while it is still eligible (it may have become avoided).
        return !tier.contains(*result.preverified) || eligibleOf(candidates).contains(*result.preverified);
    };
    co_return co_await selectPreferredTier(clock, budget, std::move(candidates), std::move(isLive), TIER_SWITCH_PROBES,
                                           logStageFailure(log), eligible, std::move(runner), std::move(accept), tier);
}

QCoro::Task<std::optional<QString>> pickPreferredOnConnect(Clock& clock, Micros budget, QStringList candidates,
                                                           std::optional<QString> current, EligibleOf eligibleOf,
                                                           IsLive isLive, LogSink& log, StagedPick stagedPick) {
    const QStringList eligibleList = eligibleOf(candidates);
    if (eligibleList.isEmpty()) {
        co_return std::nullopt;
    }
    const QSet<QString> eligible(eligibleList.begin(), eligibleList.end());
    // A connection already on an eligible node stays there, and no probe is spent.
    if (current && eligible.contains(*current)) {
        co_return std::nullopt;
    }
    // Only eligible nodes go on, in candidate order. `selectPreferredTier` then finds no others
    // and runs a single stage with the whole time and both probes.
    QStringList eligibleCandidates;
    for (const QString& node : candidates) {
        if (eligible.contains(node)) {
            eligibleCandidates << node;
        }
    }
    StageRunner runner = guardedStageRunner(eligibleOf, std::move(stagedPick));
    const AcceptPick accept = [](const SmartPickResult& result) { return result.preverified.has_value(); };
    const SmartPickResult result =
        co_await selectPreferredTier(clock, budget, std::move(eligibleCandidates), isLive, TIER_CONNECT_PROBES,
                                     logStageFailure(log), eligible, std::move(runner), accept);
    // Eligibility and liveness may have changed during the wait, so both are asked again before
    // the node is handed out. `eligibleOf` gets just the found node, as the others no longer
    // matter.
    if (!result.preverified || !eligibleOf(QStringList{*result.preverified}).contains(*result.preverified) ||
        (isLive && !isLive())) {
        co_return std::nullopt;
    }
    co_return result.preverified;
}

bool vipFirstOnConnectApplies(const QString& autoGroup, const QString& lockedNode, bool smartSwitch, bool suspended) {
    return smartSwitch && !suspended && lockedNode.isEmpty() && !autoGroup.isEmpty();
}

QStringList eligiblePreferredCandidates(const QStringList& candidates, const FreshRecordOf& freshRecord,
                                        const QStringList& preferred, SchedulerSelection& selection) {
    QStringList eligible;
    if (preferred.isEmpty()) {
        return eligible;
    }
    const QSet<QString> offered(candidates.begin(), candidates.end());
    for (const QString& node : preferred) {
        // The test against `eligible` drops a name that `preferred` repeats, so its first place in
        // the order counts.
        if (!offered.contains(node) || eligible.contains(node) || selection.isHardExcluded(node) ||
            selection.isAvoided(node)) {
            continue;
        }
        const std::optional<double> weight = selection.weightOf(node);
        // Weights of 0 or -1 exclude the node, 0.2 keeps it, and a missing or NaN weight does not
        // count against it.
        if (weight && !std::isnan(*weight) && *weight <= 0) {
            continue;
        }
        const auto fresh = freshRecord ? freshRecord(node) : std::nullopt;
        // Only a record that exists and did not pass excludes; a node without one stays, as does
        // every node here when `freshRecord` is unset.
        if (fresh && !fresh->pass) {
            continue;
        }
        eligible << node;
    }
    return eligible;
}
