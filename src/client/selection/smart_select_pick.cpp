/*
 * Finds the node to use from a list of candidates. pickBest drops the excluded names, measures
 * delays for the rest and keeps the nodes that answered above 0 and are not hard-excluded. Those
 * go to _pickWeighted when weightedSignalsFor yields signals, or to _legacyWalk when it yields
 * none or the weighted path throws. Both walks take a fresh passing record before spending a new
 * data probe. The picking coroutines hold a copy of the `_alive` flag and check it after waiting,
 * because the engine may be destroyed meanwhile.
 */
#include "selection/smart_select_pick.h"

#include <algorithm>
#include <exception>

#include "common/async/run_batched.h"
#include "common/async/with_timeout.h"
#include "common/enum_names.h"
#include "common/log_sink.h"
#include "gateway/gw_failure.h"
#include "selection/scheduler_selection.h"
#include "selection/smart_select_engine.h"

namespace {
constexpr int DELAY_WORKERS = 6;                            // delay tests in flight at once
constexpr Micros DELAY_CUTOFF = std::chrono::seconds{6};    // a delay test's patience
constexpr qsizetype REACH_FALLBACK_NODES = 4;               // nodes the 204 page is asked through
constexpr int MAX_UNSUCCESSFUL = 4;                         // data probes a legacy pick may spend
constexpr int MAX_WEIGHTED_PROBES = 4;                      // data probes a weighted pick may spend
constexpr int GRACE_PROBES = 2;                             // probes after a slow pass
constexpr qsizetype WEIGHTED_RACE = 4;                      // nodes of the first race
constexpr qint64 SLOW_PASS_MS = 3000;                       // a pass slower than this looks further
constexpr qsizetype ORDER_LOG_NAMES = 6;                    // names the order line shows

}  // namespace

// Without weighted facts, or when they do not serialise to an object, the answer is an empty
// object, so a caller can merge it as fields without checking.
Json SmartPickResult::telemetryFor(const QString& picked) const {
    if (!weightedMeta) {
        return Json::object();
    }
    Json fields = weightedMeta->telemetryFor(picked);
    return fields.is_object() ? fields : Json::object();
}

std::optional<FreshVerdict> SmartSelectEngine::freshVerdict(const QString& node) {
    const auto fresh = freshRecord(node);
    if (!fresh) {
        return std::nullopt;
    }
    return FreshVerdict{fresh->downloadMs, fresh->pass};
}

// A cut-off gives none, not -1. The difference matters later: pickBest reports only an explicit -1
// as down.
QCoro::Task<std::optional<qint64>> SmartSelectEngine::_delayOnce(QString url, QString node) {
    co_return co_await withTimeout(_services.clock, _services.delayProbe(std::move(url), std::move(node)), DELAY_CUTOFF,
                                   [] { return std::optional<qint64>{}; });
}

// One run of delay tests: what it found, and whether its time is up.
struct SmartSelectEngine::DelayRun {
    NodeDelays delays;                     // answers above 0
    std::shared_ptr<NodeDelays> observed;  // every answer, when asked for
    bool closed = false;                   // no test starts and no answer counts any more
};

QCoro::Task<std::optional<qint64>> SmartSelectEngine::_delayInto(QString url, QString node, std::shared_ptr<DelayRun> run) {
    // Tests still waiting for a worker when the run closes end here without asking the core.
    if (run->closed) {
        co_return std::nullopt;
    }
    const std::optional<qint64> answer = co_await _delayOnce(std::move(url), node);
    // A cut-off or failing test leaves no trace.
    if (run->closed || !answer) {
        co_return answer;
    }
    if (run->observed) {
        (*run->observed)[node] = *answer;
    }
    // A 0 or -1 stays out of the delays and shows up only in `observed`, so it cannot make a node
    // selectable.
    if (*answer > 0) {
        run->delays[node] = *answer;
    }
    co_return answer;
}

QCoro::Task<void> SmartSelectEngine::_runDelayTests(QStringList names, QString url, std::shared_ptr<DelayRun> run) {
    std::vector<std::function<QCoro::Task<std::optional<qint64>>()>> tests;
    for (const QString& node : names) {
        // The lambda is no coroutine itself: it copies its captures into _delayInto's by-value
        // parameters, so the started test does not depend on the lambda staying alive. Sharing
        // `run` keeps the results valid for a test that ends late.
        tests.push_back([this, url, node, run] { return _delayInto(url, node, run); });
    }
    co_await runBatched(std::move(tests), DELAY_WORKERS);
}

QCoro::Task<NodeDelays> SmartSelectEngine::_probeDelayPool(QStringList names, QString url,
                                                           std::shared_ptr<NodeDelays> observed) {
    auto run = std::make_shared<DelayRun>();
    run->observed = std::move(observed);
    co_await _runDelayTests(std::move(names), std::move(url), run);
    co_return run->delays;
}

QCoro::Task<NodeDelays> SmartSelectEngine::_probeDelayPoolWithin(QStringList names, QString url, Micros budget) {
    if (budget <= Micros{0}) {
        co_return NodeDelays{};
    }
    auto run = std::make_shared<DelayRun>();
    auto tests = _runDelayTests(std::move(names), std::move(url), run);
    co_await withTimeout(_services.clock, std::move(tests), budget, [] {});
    // A test still out when the budget ends may resume later; closing the run makes it drop its
    // answer.
    run->closed = true;
    co_return run->delays;
}

std::optional<WeightedSignals> SmartSelectEngine::weightedSignalsFor(const QStringList& names, const ProxyTypes& types) {
    SchedulerSelection& selection = _services.selection;
    try {
        if (!selection.hasHint() || !selection.weightedMode()) {
            return std::nullopt;
        }
        const int matched = selection.matchCount(names);
        // Doubling avoids rounding: 2 matches of 5 names give 4 < 5 and fall back, while 3 of 6
        // give 6 < 6, which is false, and stay weighted. An empty list also falls back.
        if (names.isEmpty() || matched * 2 < names.size()) {
            _services.log.info(QStringLiteral("[scheduler] w1 requested but matched=%1/%2 (<50%), legacy ranking (pick)")
                                   .arg(matched)
                                   .arg(names.size()));
            return std::nullopt;
        }
        WeightedSignals weighted;
        // These callbacks read the scheduler and the engine's records at call time, so they see
        // changes made during the pick. They hold references, so the signals must not outlive
        // either object.
        weighted.weightOf = [&selection](const QString& node) { return selection.weightOf(node); };
        weighted.isAvoided = [&selection](const QString& node) { return selection.isAvoided(node); };
        weighted.isFull = [&selection](const QString& node) { return selection.isFull(node); };
        weighted.freshVerdict = [this](const QString& node) { return freshVerdict(node); };
        weighted.random = &_services.random;
        // `types` is captured by copy because the callback outlives this call. An unknown
        // transport becomes none, so such nodes are not grouped as a family of their own.
        weighted.familyOf = [types](const QString& node) -> std::optional<QString> {
            const NodeTransport transport = transportOfProxyType(proxyTypeOf(types, node));
            if (transport == NodeTransport::unknown) {
                return std::nullopt;
            }
            return enumNameText(transport);
        };
        // Unlike the callbacks, the family history and the preferred family are snapshots; probes
        // made during the pick do not alter them.
        for (const auto& [transport, history] : _familyHistory) {
            weighted.familyHistory[enumNameText(transport)] = history;
        }
        if (_lastPassTransport) {
            weighted.preferredFamily = enumNameText(*_lastPassTransport);
        }
        return weighted;
    } catch (...) {
        // An error while gathering signals only costs the weighted ranking: the caller sees none
        // and takes the legacy path.
        _services.log.info(QStringLiteral("[scheduler] w1 gate failed, legacy ranking (pick): ") +
                           gwFailureText(std::current_exception()));
        return std::nullopt;
    }
}

// Plans an order over the allowed nodes, then probes a short race one node after another until one
// passes quickly or a limit is reached. A slow pass is held back as a second choice while a few
// more nodes are tried.
QCoro::Task<SmartSelectEngine::WeightedChoice> SmartSelectEngine::_pickWeighted(QStringList names, ProxyTypes types,
                                                                                WeightedSignals weighted) {
    SchedulerSelection& selection = _services.selection;
    QStringList allowed;
    for (const QString& node : names) {
        if (!selection.isHardExcluded(node)) {
            allowed << node;
        }
    }
    const WeightedPlan plan = planWeightedPick(allowed, weighted);
    QString line = QLatin1String(SmartSelectEngine::LOG_TAG) + QStringLiteral("w1 order: ") + plan.order.mid(0, ORDER_LOG_NAMES).join(QStringLiteral(", "));
    if (plan.order.size() > ORDER_LOG_NAMES) {
        line += QStringLiteral(", ...");
    }
    line += QStringLiteral(" (%1 eligible, %2 frozen)").arg(plan.order.size()).arg(plan.frozen.size());
    _services.log.info(line);

    // A weighted result without a node is still a result: pickBest returns it with its fallback
    // and does not start the legacy walk.
    const WeightedChoice none{WeightedPickMeta{}, std::nullopt};
    const auto answer = [&plan](const QString& node) {
        // A node outside the planned order has a negative rank, reported as no rank; one without
        // facts gets facts holding just its name.
        const int rank = plan.rankOf(node);
        const WeightedFacts facts = plan.facts.value(node, WeightedFacts{node});
        return WeightedChoice{WeightedPickMeta::of(facts, rank >= 0 ? std::optional<int>(rank) : std::nullopt), node};
    };
    const auto freshPass = [this](const QString& node) {
        const auto fresh = freshRecord(node);
        return fresh && fresh->pass;
    };
    if (plan.order.isEmpty()) {
        co_return none;
    }
    const QString& first = plan.order.front();
    // A fresh pass at the head of the order settles the pick without any probe, whatever its
    // download time.
    if (!selection.isHardExcluded(first) && freshPass(first)) {
        co_return answer(first);
    }
    const QStringList race =
        ensureFamilyInRace(weighted.preferredFamily, weighted.familyOf, plan.order, plan.order.mid(0, WEIGHTED_RACE));
    // The race starts from the first four of the order; the slots are then chosen with the whole
    // order at hand and a test for nodes that already hold a fresh pass.
    const QStringList probing = weightedRaceSlots(
        [&](const QString& node) { return !selection.isHardExcluded(node) && freshPass(node); }, plan.order, race);

    const std::shared_ptr<bool> alive = _alive;
    int probes = 0;
    std::optional<QString> slow;
    int probesAtSlow = 0;
    for (const QString& node : probing) {
        if (selection.isHardExcluded(node)) {
            continue;
        }
        // Checked before both limits, so a known pass further along the race is taken even when no
        // probes are left.
        if (freshPass(node)) {
            co_return answer(node);
        }
        // With a slow pass on probe 1, probes 2 and 3 may still run; then 3 - 1 reaches 2 and the
        // loop stops. A slow pass on probe 3 leaves room for just one more, since the total limit
        // is 4.
        if (slow && probes - probesAtSlow >= GRACE_PROBES) {
            break;
        }
        if (probes >= MAX_WEIGHTED_PROBES) {
            break;
        }
        ++probes;
        const std::optional<bool> passed =
            co_await probeNode(node, {}, QStringLiteral("pick"), transportOfProxyType(proxyTypeOf(types, node)));
        if (!*alive) {
            co_return none;
        }
        // Both a failure and an inconclusive probe move on. Exclusion is read again because the
        // scheduler may have changed its mind while the probe ran.
        if (passed != true || selection.isHardExcluded(node)) {
            continue;
        }
        const auto fresh = freshRecord(node);
        // A pass of 3000 ms is taken at once, one of 3001 ms counts as slow. A pass with no fresh
        // record has no time to judge and is taken too.
        if (!fresh || fresh->downloadMs <= SLOW_PASS_MS) {
            co_return answer(node);
        }
        // The first slow pass is kept; a later one neither replaces it nor restarts the grace
        // count.
        if (!slow) {
            slow = node;
            probesAtSlow = probes;
        }
    }
    // The held node may have become excluded during the grace probes, so it is checked once more
    // before being returned.
    if (!slow || selection.isHardExcluded(*slow)) {
        co_return none;
    }
    _services.log.info(QStringLiteral("%1w1 \"%2\" passed 16KB slowly; nothing faster passed within the grace probes")
                           .arg(QLatin1String(SmartSelectEngine::LOG_TAG), *slow));
    co_return answer(*slow);
}

QStringList SmartSelectEngine::_rankWithScheduler(const NodeDelays& delays) {
    SchedulerSelection& selection = _services.selection;
    // Without a hint the ranking gets empty callbacks, so the scheduler's flags and weights play
    // no part.
    const bool hint = selection.hasHint();
    return rankCandidates(
        delays, [this](const QString& node) { return freshRecord(node); },
        hint ? AvoidOf([&selection](const QString& node) { return selection.isAvoided(node); }) : AvoidOf(),
        hint ? WeightOf([&selection](const QString& node) { return selection.weightOf(node); }) : WeightOf());
}

// Walks the legacy ranking from the top and returns the first node that passes, from its fresh
// record or from a new probe. None means the ranking or the probes ran out, and pickBest then
// offers only its delay-based fallback.
QCoro::Task<std::optional<QString>> SmartSelectEngine::_legacyWalk(QStringList remaining, ProxyTypes types,
                                                                   NodeDelays delays, std::function<bool()> claimProbe) {
    SchedulerSelection& selection = _services.selection;
    const QStringList ranked = _rankWithScheduler(delays);
    const std::shared_ptr<bool> alive = _alive;
    int unsuccessful = 0;
    for (const QString& node : ranked) {
        if (!remaining.contains(node) || selection.isHardExcluded(node)) {
            continue;
        }
        const auto fresh = freshRecord(node);
        if (fresh && fresh->pass) {
            co_return node;
        }
        // A fresh failure is skipped without a probe and does not count towards the limit.
        if (fresh) {
            continue;
        }
        // After four unsuccessful probes the next node that would need one ends the walk, even if
        // a node with a fresh pass ranks below it.
        if (unsuccessful >= MAX_UNSUCCESSFUL) {
            break;
        }
        // Asked last, just before the probe starts, so no claim is spent on a node that is skipped
        // or on a walk that has hit its limit. A refusal ends the walk.
        if (claimProbe && !claimProbe()) {
            break;
        }
        const std::optional<bool> passed =
            co_await probeNode(node, {}, QStringLiteral("pick"), transportOfProxyType(proxyTypeOf(types, node)));
        if (!*alive) {
            co_return std::nullopt;
        }
        // An inconclusive probe counts as unsuccessful too, which bounds the walk when nothing can
        // be judged.
        if (passed != true || selection.isHardExcluded(node)) {
            ++unsuccessful;
            continue;
        }
        co_return node;
    }
    co_return std::nullopt;
}

QCoro::Task<SmartPickResult> SmartSelectEngine::pickBest(QStringList candidates, ProxyTypes types, QString testUrl,
                                                         SmartPickOptions options) {
    QStringList pool;
    for (const QString& node : candidates) {
        if (!options.exclude.contains(node)) {
            pool << node;
        }
    }
    if (pool.isEmpty()) {
        SmartPickResult empty;
        // A confirmed request gets a report even with nothing to pick from, so its caller can tell
        // it from a plain pick.
        if (options.confirm) {
            empty.confirmReport = ConfirmPickReport{};
        }
        co_return empty;
    }
    if (options.confirm) {
        co_return co_await _pickBestConfirm(std::move(pool), std::move(types), *options.confirm, std::move(testUrl));
    }

    const std::shared_ptr<bool> alive = _alive;
    // Begun before the first delay test and finished when the event is built, so the observation
    // spans the measurements it is reported with.
    const auto observation = _services.observation.begin();
    auto observed = std::make_shared<NodeDelays>();
    NodeDelays delays = co_await _probeDelayPool(pool, testUrl, observed);
    if (!*alive) {
        co_return SmartPickResult{};
    }
    if (delays.empty()) {
        // Only the first four of the pool, in the caller's order, are asked, and only those that
        // answer can still be picked. No `observed` map is passed, so a failure on this page does
        // not mark a node as down.
        const NodeDelays reached = co_await _probeDelayPool(pool.mid(0, REACH_FALLBACK_NODES), _services.reachPage, nullptr);
        if (!*alive) {
            co_return SmartPickResult{};
        }
        if (!reached.empty()) {
            _services.log.info(QStringLiteral("%1primary 204 target failed for the full pool; %2 node(s) passed the independent target")
                                   .arg(QLatin1String(SmartSelectEngine::LOG_TAG))
                                   .arg(reached.size()));
            delays = reached;
        }
    }

    QStringList down;
    for (const QString& node : pool) {
        const auto seen = observed->find(node);
        // Down needs an explicit -1 and no later success on the fallback page. Nodes that were cut
        // off or gave no answer appear in neither list.
        if (seen != observed->end() && seen->second == -1 && !delays.contains(node)) {
            down << node;
        }
    }
    if ((!delays.empty() || !down.isEmpty()) && _telemetrySink) {
        Json event = Json::object();
        event["e"] = "network_reach";
        Json up = Json::object();
        for (const QString& node : pool) {
            if (const auto found = delays.find(node); found != delays.end()) {
                up[node.toStdString()] = found->second;
            }
        }
        event["up"] = up;
        Json downList = Json::array();
        for (const QString& node : down) {
            downList.push_back(node.toStdString());
        }
        event["down"] = downList;
        const Json observedFields = _services.observation.finish(observation);
        // Copied last, so an observation field would replace an event field of the same name.
        for (const auto& [key, value] : observedFields.items()) {
            event[key] = value;
        }
        _telemetrySink(std::move(event));
    }

    SchedulerSelection& selection = _services.selection;
    QStringList remaining;
    for (const QString& node : pool) {
        if (delays.contains(node) && !selection.isHardExcluded(node)) {
            remaining << node;
        }
    }
    if (remaining.isEmpty()) {
        co_return SmartPickResult{};
    }
    // The stable sort keeps the caller's order among equal delays, which decides the fallback
    // between them.
    QStringList byDelay = remaining;
    std::stable_sort(byDelay.begin(), byDelay.end(),
                     [&delays](const QString& a, const QString& b) { return delays.at(a) < delays.at(b); });
    // The fallback is worked out when a result is built, after the probes, so a node excluded
    // during them is not offered.
    const auto result = [&](std::optional<QString> node, std::optional<WeightedPickMeta> meta) {
        SmartPickResult out;
        out.preverified = std::move(node);
        out.fallback = selection.firstAllowed(byDelay);
        out.weightedMeta = std::move(meta);
        return out;
    };

    if (auto weighted = weightedSignalsFor(remaining, types)) {
        // Stays empty only if the weighted pick throws, which is what separates an error from a
        // pick that found no node.
        std::optional<WeightedChoice> choice;
        try {
            choice = co_await _pickWeighted(remaining, types, std::move(*weighted));
        } catch (...) {
            // The log belongs to the engine's services, so it must not be used once the engine is
            // gone.
            if (*alive) {
                _services.log.info(QLatin1String(SmartSelectEngine::LOG_TAG) + QStringLiteral("w1 failed, legacy ranking: ") +
                                   gwFailureText(std::current_exception()));
            }
        }
        if (!*alive) {
            co_return SmartPickResult{};
        }
        if (choice) {
            co_return result(choice->node, choice->meta);
        }
    }

    // The legacy ranking sees just the nodes still allowed. Each of them has a delay, because
    // `remaining` was built from the names in `delays`, so at() finds them all.
    NodeDelays remainingDelays;
    for (const QString& node : remaining) {
        remainingDelays[node] = delays.at(node);
    }
    const std::optional<QString> picked =
        co_await _legacyWalk(remaining, types, std::move(remainingDelays), options.claimProbe);
    if (!*alive) {
        co_return SmartPickResult{};
    }
    co_return result(picked, std::nullopt);
}
