// The connect speed-up's node choices: the first pick before the first checks of a session,
// the screened pick races that replace the smart switch's best-node choice, and the pool rescue
// when no candidate is usable.
#include "connect/connect_flow_manager.h"

#include <QtCore/QPointer>

#include <algorithm>

#include "common/async/with_timeout.h"
#include "common/log_sink.h"
#include "common/print.h"
#include "connect/connect_flow_actions.h"
#include "connect/connect_flow_rules.h"
#include "connect/node_force_storage.h"
#include "connect/win_connect_speedup.h"
#include "core/core_controller.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "selection/scheduler_selection.h"
#include "selection/smart_select_engine.h"

namespace {

// Pick races a speed-up pick runs at most.
constexpr int PICK_RACES = 2;
// The least time of a pick race, and the budget below which only one runs.
constexpr Millis PICK_RACE_FLOOR{4000};
// The backup screening asks this many of the ordered candidates, this many at once.
constexpr qsizetype BACKUP_SCREEN_NODES = 8;
constexpr int BACKUP_SCREEN_CONCURRENCY = 6;
// Lines of a pool rescue, and how long a subscription refresh may take.
constexpr qsizetype RESCUE_LINES = 3;
constexpr Millis RESCUE_REFRESH_LIMIT{10'000};


// A node's delay against `url` in ms; none for a failed or silent test.
QCoro::Task<std::optional<int>> speedupDelayOf(CoreController& core, QString url, QString node) {
    // A failed test is an answer here, not an error: exceptions and delays of zero or less all end
    // as none. WaitEnded is caught first and passed on, because the catch-all below it would
    // otherwise turn an ended wait into an ordinary failed node.
    try {
        const Delay delay = co_await core.getDelay(std::move(url), std::move(node));
        if (delay.value && *delay.value > 0) {
            co_return int(*delay.value);
        }
    } catch (const WaitEnded&) {
        throw;
    } catch (...) {
    }
    co_return std::nullopt;
}

// Turns a throwing refresh into a plain false, so the caller sees one kind of failure. The
// refresher is taken by value, which keeps the callable in this coroutine's frame for as long as
// its task is awaited.
QCoro::Task<bool> speedupRefresh(WinConnectSpeedup::Refresher refresh) {
    try {
        co_return co_await refresh();
    } catch (const WaitEnded&) {
        throw;
    } catch (...) {
        co_return false;
    }
}

}  // namespace

QCoro::Task<bool> ConnectFlowManager::_maybeFirstPick(ConnectFlow::Token token, std::optional<QString> current) {
    // The manager can be destroyed during any co_await below. After each one `self` is tested
    // before a member is touched, and only then is the token checked.
    const QPointer<ConnectFlowManager> self(this);
    const std::optional<WinConnectSpeedupConfig> config = _cs();
    if (!config || !config->firstPick) {
        co_return false;
    }
    const std::optional<QString> autoGroup = _autoGroupName();
    const AppSettingProps settings = _s.cells.read(appSettingProvider);
    // A first pick may only replace an automatic choice. A locked node, a suspended switch or an
    // active node force has already decided, so the current node is left alone.
    if (!autoGroup || !settings.smartSwitchNode || _switchSuspended || !settings.lockedNode.isEmpty() ||
        _s.nodeForce.active()) {
        co_return false;
    }
    const QSet<QString> members = _autoMembers();
    QStringList candidates = _candidateNames();
    // The switch below is made inside the auto group, so a name outside that group could not be
    // selected there.
    candidates.removeIf([&](const QString& name) { return !members.contains(name); });
    if (!_eligibleVip(candidates).isEmpty()) {
        co_return false;  // VIP first has the say
    }
    WinConnectSpeedup& speedup = _s.speedup;
    const QString key = co_await speedup.networkKey();
    if (!self || !_isCurrent(token)) {
        co_return false;
    }
    SchedulerSelection& scheduler = _s.scheduler;
    const bool hint = scheduler.hasHint();
    // Avoided, full and weight lookups go in only when the scheduler holds a hint; otherwise empty
    // functions stand for "no opinion". Hard exclusion and the frozen test apply either way.
    const std::optional<FirstPick> pick = pickFirstConnectNode(
        candidates, current,
        hint ? SpeedupNodeTest([&scheduler](const QString& node) { return scheduler.isAvoided(node) || scheduler.isFull(node); })
             : SpeedupNodeTest(),
        [&scheduler](const QString& node) { return scheduler.isHardExcluded(node); },
        [this](const QString& node) { return _knownFrozen(node); }, speedup.lastGoodFor(key),
        hint ? SpeedupWeightOf([&scheduler](const QString& node) { return scheduler.weightOf(node); }) : SpeedupWeightOf());
    if (!pick) {
        co_return false;
    }
    // Captures `self` instead of `this`, because the switch action may ask this question after the
    // manager is gone.
    const auto isCurrent = [self, token] { return self && self->_isCurrent(token); };
    ConnectFlowActions& actions = _s.actions;
    const bool applied = co_await actions.changeProxyCoreOnly(*autoGroup, pick->node, isCurrent);
    if (!applied || !self || !_isCurrent(token)) {
        co_return false;
    }
    _finishConnections();
    actions.updateGroupsDebounce();
    // Set before the log line, which dereferences it.
    _firstPickSource = connectWireName(pick->source);
    _s.log.info(QStringLiteral("[connect-speedup] first pick ") + logQuoted(current.value_or(QString())) +
                QStringLiteral(" → ") + logQuoted(pick->node) + QStringLiteral(" (") + *_firstPickSource +
                QStringLiteral(", net=") + key + u')');
    // This is the only path that returns true: the node has been changed, a new flow round has
    // begun and its checks are scheduled. Each false return above leaves before these two calls.
    _s.flow.begin(_enhancedIntent(), false, false);
    scheduleChecks();
    co_return true;
}

// Narrows the candidates in stages: drop the tried ones, screen the rest by delay, remove the
// excluded, rank, then race the best. An empty result means nothing usable or an ended session;
// `fallback` alone is a node that passed screening but won no race; `preverified` is a node with a
// passing probe behind it.
QCoro::Task<SmartPickResult> ConnectFlowManager::_speedupPick(WinConnectSpeedupConfig config, ConnectFlow::Token token,
                                                              QStringList candidates) {
    SchedulerSelection& scheduler = _s.scheduler;
    SmartSelectEngine& engine = _s.smartSelect;
    CoreController& core = _s.core;
    Clock& clock = _s.clock;
    LogSink& log = _s.log;
    const bool hint = scheduler.hasHint();
    const SpeedupWeightOf weight =
        hint ? SpeedupWeightOf([&scheduler](const QString& node) { return scheduler.weightOf(node); }) : SpeedupWeightOf();
    QStringList untried = candidates;
    untried.removeIf([&](const QString& name) { return _switchTried.contains(name); });
    const QStringList ordered = orderByWeight(untried, weight);
    if (ordered.isEmpty()) {
        co_return SmartPickResult{};
    }
    const QString testUrl = _s.cells.read(appSettingProvider).testUrl;
    // Counted only once there is something to screen, so a call with no untried candidate does not
    // move the tier on. The count feeds the tier that selects the early-screen setting.
    ++_pickCount;
    const std::optional<ReachScreenEarly> early =
        config.earlyScreenFor(speedupRoundTier(_pickCount, _speedupTier, int(config.screenMs.size())));
    const Liveness alive = _speedupLiveness(token);
    const auto delayAgainst = [&core](QString url) -> ReachCheck {
        // The lambda is not a coroutine itself. It hands copies to speedupDelayOf, whose own frame
        // keeps url and node alive, so a running test does not depend on this closure.
        return [&core, url](QString node) { return speedupDelayOf(core, url, std::move(node)); };
    };
    ReachScreenResult screened = co_await screenReach(clock, config.screenConcurrency, early, alive, ordered,
                                                      config.screenOverall(), delayAgainst(testUrl));
    if (!alive()) {
        co_return SmartPickResult{};
    }
    // An empty first screening may mean that the test address fails, not the nodes. A short list
    // is therefore asked again against another page before the pool is given up. The time limit is
    // the last entry of screenMs; for an empty list the index is -1 and value() yields the default
    // 0 instead of reading out of bounds.
    if (screened.passed.empty()) {
        screened = co_await screenReach(clock, BACKUP_SCREEN_CONCURRENCY, early, alive, ordered.mid(0, BACKUP_SCREEN_NODES),
                                        Millis{config.screenMs.value(config.screenMs.size() - 1, 0)},
                                        delayAgainst(_s.reachPage));
        if (!alive()) {
            co_return SmartPickResult{};
        }
        if (!screened.passed.empty()) {
            log.info(QStringLiteral("[connect-speedup] primary 204 target failed for the pool; %1 node(s) passed the backup target")
                         .arg(screened.passed.size()));
        }
    }
    std::vector<std::pair<QString, int>> passed = screened.passed;
    // Exclusions are read after the waits, so they reflect the scheduler's present state. From
    // here on neither the fallback nor the race can be given a node that is excluded at this
    // moment.
    std::erase_if(passed, [&scheduler](const auto& entry) { return scheduler.isHardExcluded(entry.first); });
    if (passed.empty()) {
        co_return SmartPickResult{};
    }
    std::vector<std::pair<QString, int>> byDelay = passed;
    // The stable sort keeps screening order between equal delays: A 80, B 60, C 60 becomes B, C,
    // A.
    std::stable_sort(byDelay.begin(), byDelay.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    QStringList fastest;
    NodeDelays delays;
    for (const auto& [name, ms] : byDelay) {
        fastest << name;
        delays[name] = ms;
    }
    SmartPickResult result;
    // Chosen from the pure delay order, before frozen nodes are dropped and VIP nodes move up. It
    // therefore still stands when the ranked list below ends up empty.
    result.fallback = scheduler.firstAllowed(fastest);
    const FreshRecordOf freshOf = [&engine](const QString& node) { return engine.freshRecord(node); };
    QStringList ranked = rankCandidates(
        delays, freshOf, hint ? AvoidOf([&scheduler](const QString& node) { return scheduler.isAvoided(node); }) : AvoidOf(),
        hint ? WeightOf([&scheduler](const QString& node) { return scheduler.weightOf(node); }) : WeightOf());
    ranked.removeIf([this](const QString& node) { return _knownFrozen(node); });
    const QStringList vip = _eligibleVip(ranked);
    if (!vip.isEmpty()) {
        // Splits without reordering inside either part: with v1 and v2 as VIP, the ranking A, v1,
        // B, v2 becomes v1, v2, A, B.
        QStringList first;
        QStringList rest;
        for (const QString& node : ranked) {
            (vip.contains(node) ? first : rest) << node;
        }
        ranked = first + rest;
    }
    if (ranked.isEmpty()) {
        co_return result;
    }
    // A fresh passing record for the top node makes a race needless. Only the front is looked at,
    // so a fresh pass further down does not jump over a better-ranked node.
    if (const std::optional<NodeProbeRecord> fresh = engine.freshRecord(ranked.front()); fresh && fresh->pass) {
        result.preverified = ranked.front();
        co_return result;
    }
    const NodePredicate isCdn = [markers = config.cdnMarkers](const QString& name) { return isCdnNodeName(name, markers); };
    QStringList remaining = ranked;
    for (int race = 0; race < PICK_RACES && !remaining.isEmpty(); ++race) {
        const Millis left = _csBudgetLeft(config);
        // The widening to qint64 comes before the multiplication, so the step to milliseconds
        // cannot overflow an int. With 9000 ms left and a 5 s hedge budget the race gets 5000 ms.
        // If 3500 ms remain, a second race is not started, while a first one is raised to the 4000
        // ms floor and stays the only one.
        Millis limit = std::min(left, Millis{qint64(config.hedgeBudgetS) * 1000});
        const bool lastRace = limit < PICK_RACE_FLOOR;
        if (lastRace) {
            if (race > 0) {
                break;
            }
            limit = PICK_RACE_FLOOR;
        }
        // CDN mixing is switched off as soon as a VIP node is eligible, so the VIP-first order is
        // not mixed with CDN lines.
        const QStringList targets = mixCdnTargets(remaining, config.cdnMix && vip.isEmpty(), config.pickRace, isCdn);
        const ConnectHedgeOutcome outcome =
            co_await runConnectHedge(clock, limit, Millis{0}, alive, _speedupProbe(QStringLiteral("pick")), targets);
        if (!alive()) {
            co_return SmartPickResult{};
        }
        // The exclusion is asked again because it may have changed while the race ran. A winner
        // refused here is removed with the other targets below, and the next race, if there is
        // one, tries different nodes.
        if (outcome.result == ConnectHedgeResult::found && outcome.winner && !scheduler.isHardExcluded(*outcome.winner)) {
            result.preverified = outcome.winner;
            co_return result;
        }
        remaining.removeIf([&targets](const QString& node) { return targets.contains(node); });
        if (lastRace) {
            break;
        }
    }
    co_return result;
}

// Works in two steps: race a few untried CDN lines, and only if none wins, refresh the
// subscription and start a new round. The result holds either a winning node, or no node with the
// flag set to say that a new round has begun, or neither.
QCoro::Task<ConnectFlowManager::PoolRescue> ConnectFlowManager::_speedupPoolRescue(WinConnectSpeedupConfig config,
                                                                                   ConnectFlow::Token token,
                                                                                   QStringList candidates) {
    const QPointer<ConnectFlowManager> self(this);
    SchedulerSelection& scheduler = _s.scheduler;
    LogSink& log = _s.log;
    QStringList lines;
    for (const QString& name : candidates) {
        if (lines.size() >= RESCUE_LINES) {
            break;
        }
        if (isCdnNodeName(name, config.cdnMarkers) && !_switchTried.contains(name) && !scheduler.isHardExcluded(name) &&
            !_knownFrozen(name)) {
            lines << name;
        }
    }
    const Liveness alive = _speedupLiveness(token);
    if (!lines.isEmpty()) {
        log.info(QStringLiteral("[connect-speedup] pool exhausted; racing %1 CDN line(s)").arg(lines.size()));
        // The hedge budget is passed through _csBounded with the configuration, as is the refresh
        // limit further down.
        const ConnectHedgeOutcome outcome =
            co_await runConnectHedge(_s.clock, _csBounded(config, Millis{qint64(config.hedgeBudgetS) * 1000}), Millis{0}, alive,
                                     _speedupProbe(QStringLiteral("pick")), lines);
        if (!alive()) {
            co_return PoolRescue{};
        }
        if (outcome.result == ConnectHedgeResult::found && outcome.winner) {
            co_return PoolRescue{outcome.winner, false};
        }
    }
    const WinConnectSpeedup::Refresher refresh = _s.speedup.refreshSubscription();
    if (!refresh) {
        co_return PoolRescue{};
    }
    log.info(QStringLiteral("[connect-speedup] pool exhausted; refreshing subscription"));
    bool applied = false;
    try {
        // A time-out yields false, the same value speedupRefresh gives for an error, so one test
        // below covers both. An ended wait still travels up to the caller.
        applied = co_await withTimeout(_s.clock, speedupRefresh(refresh), _csBounded(config, RESCUE_REFRESH_LIMIT),
                                       [] { return false; });
    } catch (const WaitEnded&) {
        throw;
    } catch (...) {
        co_return PoolRescue{};
    }
    // The refresh can outlast the session, the manager or the speed-up setting itself, so all
    // three are checked again. `self` has to come before the two member calls.
    if (!applied || !self || !_isCurrent(token) || !_cs()) {
        co_return PoolRescue{};
    }
    // Cleared before the new round starts, because _speedupPick drops tried names and would
    // otherwise ignore nodes that are still in the pool.
    _switchTried.clear();
    _s.flow.begin(_enhancedIntent(), false, false);
    scheduleChecks();
    co_return PoolRescue{std::nullopt, true};
}
