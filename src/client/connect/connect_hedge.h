#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/async/detached.h"
#include "common/async/shared_result.h"
#include "common/clock.h"
#include "common/json_value.h"
#include "connect/win_connect_speedup.h"

// The speed-up's node work in four blocks that know nothing of the connect-flow manager: every
// probe, predicate and liveness test comes in as a callable. All of it runs on the event loop
// and the given clock; a settled block cancels its timers and never waits for stragglers.

using NodePredicate = std::function<bool(const QString&)>;
using Liveness = std::function<bool()>;

// Whether a piece of the upper-cased name, cut at every run of characters other than A-Z and
// 0-9, equals a marker.
bool isCdnNodeName(const QString& name, const QStringList& markers);
// The first n names; with `mix` on, a taking of one kind only swaps its last name for the first
// name of the other kind among the first 6 of the ranking.
QStringList mixCdnTargets(const QStringList& ranked, bool mix, int n, const NodePredicate& isCdn);

// The passed nodes and their delays in ms, in the order they passed.
struct ReachScreenResult {
    std::vector<std::pair<QString, int>> passed;
};

// Yields a node's delay in ms, or none.
using ReachCheck = std::function<QCoro::Task<std::optional<int>>(QString node)>;
// Each reach check is cut at this.
inline constexpr Millis REACH_CHECK_LIMIT{6000};

// Checks `names` in order, at most `concurrency` at once, until every one finished, `alive`
// says no, `overall` ran out, or the early rule is met.
QCoro::Task<ReachScreenResult> screenReach(Clock& clock, int concurrency, std::optional<ReachScreenEarly> early,
                                           Liveness alive, QStringList names, Millis overall, ReachCheck check);

enum class ConnectHedgeResult { found, primaryFirst, allFailed, budget, noTargets, stale };
QString connectHedgeResultName(ConnectHedgeResult result);

struct ConnectHedgeOutcome {
    ConnectHedgeResult result = ConnectHedgeResult::noTargets;
    std::optional<QString> winner;
    int targets = 0;    // lines offered
    int attempted = 0;  // lines whose probe started
    int elapsedMs = 0;  // from the call to the outcome
    std::optional<int> winnerMs;  // the winner's own probe time

    Json telemetry() const;
    bool operator==(const ConnectHedgeOutcome&) const = default;
};

// Probes a line: true when it passes, false or none when not. The callable tells whether the
// probe is still wanted, so a probe can give up once the race is decided.
using HedgeProbe = std::function<QCoro::Task<std::optional<bool>>(QString node, Liveness stillWanted)>;

// Races `targets` after `delay` (cut short by the primary's own result when given) within
// `budget`; the first line that passes wins.
QCoro::Task<ConnectHedgeOutcome> runConnectHedge(Clock& clock, Millis budget, Millis delay, Liveness alive, HedgeProbe probe,
                                                 QStringList targets, std::optional<SharedResult<bool>> primaryOk = std::nullopt);

// The candidates of a connect hedge and what rules them out.
struct ConnectHedgeCandidates {
    QStringList candidates;
    bool cdnMix = true;
    int n = 0;
    QString primary;
    NodePredicate freshPass;      // its last probe passed
    NodePredicate avoidedOrFull;
    NodePredicate isCdn;
    NodePredicate hardExcluded;
    NodePredicate knownFrozen;
    QSet<QString> eligibleVip;
    QSet<QString> tried;
    std::function<std::optional<double>(const QString&)> weight;
};
// At most n lines, the heaviest first (eligible VIP nodes before all), CDN-mixed unless a VIP
// node is eligible.
QStringList connectHedgeTargets(const ConnectHedgeCandidates& c);

// Either the primary's result or the hedge's winner.
template <typename T>
struct PrimaryHedgeVerdict {
    std::optional<T> primary;
    std::optional<QString> hedgeWinner;
};

namespace hedge_detail {
template <typename T>
struct RaceState {
    SharedResult<PrimaryHedgeVerdict<T>> verdict;
    std::optional<QString> winner;
    bool reachFailed = false;
    std::unique_ptr<Timer> checkpoint;

    void settle(PrimaryHedgeVerdict<T> value) {
        if (verdict.complete(std::move(value))) {
            checkpoint.reset();
        }
    }
    void settleWithWinner() { settle(PrimaryHedgeVerdict<T>{std::nullopt, winner}); }
};

template <typename T>
QCoro::Task<void> watchPrimary(std::shared_ptr<RaceState<T>> state, SharedResult<T> primary) {
    try {
        T value = co_await primary;
        state->settle(PrimaryHedgeVerdict<T>{std::move(value), std::nullopt});
    } catch (...) {
        if (state->verdict.fail(std::current_exception())) {
            state->checkpoint.reset();
        }
    }
}

template <typename T>
QCoro::Task<void> watchReach(std::shared_ptr<RaceState<T>> state, SharedResult<bool> reachFailed) {
    try {
        if (co_await reachFailed) {
            state->reachFailed = true;
            if (state->winner) {
                state->settleWithWinner();
            }
        }
    } catch (...) {
        // A failed reach check result tells nothing.
    }
}

template <typename T>
QCoro::Task<void> watchHedge(std::shared_ptr<RaceState<T>> state, Clock& clock, SharedResult<ConnectHedgeOutcome> hedge,
                             Millis checkpoint, MonoTime primaryStart) {
    try {
        const ConnectHedgeOutcome outcome = co_await hedge;
        if (outcome.result != ConnectHedgeResult::found || !outcome.winner || state->verdict.isCompleted()) {
            co_return;
        }
        state->winner = outcome.winner;
        const Micros remaining = checkpoint - (clock.monotonic() - primaryStart);
        if (state->reachFailed || remaining <= Micros{0}) {
            state->settleWithWinner();
            co_return;
        }
        state->checkpoint = clock.createTimer();
        state->checkpoint->setCallback([raw = state.get()] { raw->settleWithWinner(); });
        state->checkpoint->start(remaining);
    } catch (...) {
        // A failed hedge leaves the primary to itself.
    }
}
}  // namespace hedge_detail

// The primary's result unless a hedge winner is due first: a winner waits until the primary's
// checkpoint (counted from `primaryStart`), or not at all once the primary's reach check failed.
template <typename T>
QCoro::Task<PrimaryHedgeVerdict<T>> racePrimaryAgainstHedge(Clock& clock, SharedResult<bool> reachFailed, Millis checkpoint,
                                                            SharedResult<ConnectHedgeOutcome> hedge, SharedResult<T> primary,
                                                            MonoTime primaryStart) {
    auto state = std::make_shared<hedge_detail::RaceState<T>>();
    const auto verdict = state->verdict;
    detached(hedge_detail::watchPrimary<T>(state, std::move(primary)));
    detached(hedge_detail::watchReach<T>(state, std::move(reachFailed)));
    detached(hedge_detail::watchHedge<T>(state, clock, std::move(hedge), checkpoint, primaryStart));
    auto value = co_await verdict;
    state->checkpoint.reset();
    co_return value;
}
