/*
 * Grades a node by running several downloads side by side, and picks a node by racing such
 * gradings in batches. _pickBestConfirm narrows the pool by delay, answers from a fresh reliable
 * record if there is one, and otherwise hands batches to _raceConfirmBatch, which starts one
 * _offerConfirmed per node; that awaits probeNodeConfirmed, whose _confirmAttempt tasks fill the
 * slots of a shared ConfirmRun. The detached tasks hold their state through shared pointers and
 * check _alive after a wait before they touch the engine. A newer generation for a node makes its
 * older probe give up its result.
 */
#include "selection/smart_select_confirm.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>

#include "common/async/detached.h"
#include "common/async/shared_result.h"
#include "common/async/with_timeout.h"
#include "common/log_sink.h"
#include "gateway/gw_failure.h"
#include "selection/confirm_rules.h"
#include "selection/scheduler_selection.h"
#include "selection/smart_select_engine.h"

namespace {
constexpr qsizetype CONFIRM_REACH_NODES = 4;              // nodes the 204 page is asked through
constexpr qint64 CONFIRM_UNKNOWN_MS = qint64{1} << 30;    // a marginal node without a time sorts last

qint64 confirmMillis(Micros span) { return std::chrono::duration_cast<Millis>(span).count(); }

QCoro::Task<void> confirmAttemptsEnded(SharedResult<void> ended) { co_await ended; }
}  // namespace

// Example: -1 ms (rank 0), 800 ms (rank 3) and 800 ms (rank 1) come out as 800 rank 1, 800 rank 3,
// -1 rank 0.
void sortMarginalCandidates(QList<MarginalCandidate>& candidates) {
    const auto key = [](const MarginalCandidate& c) { return c.ms < 0 ? CONFIRM_UNKNOWN_MS : c.ms; };
    std::stable_sort(candidates.begin(), candidates.end(), [&key](const MarginalCandidate& a, const MarginalCandidate& b) {
        return key(a) != key(b) ? key(a) < key(b) : a.rank < b.rank;
    });
}

// The attempts of one confirmed probe: their slots, what they did, and whether the wait for them
// is over (after which no attempt writes its slot).
struct SmartSelectEngine::ConfirmRun {
    QList<ConfirmAttempt> attemptSlots;
    // Downloads begun, not attempts: an attempt that moves on to a second target counts twice.
    int started = 0;
    int settled = 0;
    int overloaded = 0;
    bool done = false;
    int pending = 0;
    SharedResult<void> ended;  // every attempt has ended
};

// One batch race: the marginal outcomes so far, the probes still running, and its one result.
struct SmartSelectEngine::ConfirmRaceState {
    QList<ConfirmOutcome> marginal;
    qsizetype pending = 0;
    SharedResult<ConfirmRace> done;
};

// Turns an exception from the probe into a failed detail with layer and code, so that
// _confirmAttempt still reaches its countdown and the waiter is woken.
QCoro::Task<CoreDataProbeDetail> SmartSelectEngine::_detailOnce(QString target, QString node) {
    try {
        co_return co_await _services.detailProbe(std::move(target), std::move(node));
    } catch (...) {
        CoreDataProbeDetail failed;
        failed.result = _failedProbe(std::current_exception());
        co_return failed;
    }
}

// Runs one slot: tries the targets in the order confirmTargetOrder gives for this index until one
// passes, a failure lies elsewhere than at the target, or the probe no longer owns the node. Just
// the last outcome reaches the slot, so a refusal before the second target replaces the first
// target's failure.
QCoro::Task<void> SmartSelectEngine::_confirmAttempt(QString node, int index, quint64 generation,
                                                     std::shared_ptr<ConfirmRun> run) {
    const std::shared_ptr<bool> alive = _alive;
    const QStringList targets = _services.dataTargets;
    // `alive` is read first because the members are gone once it is false. The generation differs
    // as soon as another probe of this node starts or record() stores a sample for it.
    const auto owned = [&] { return *alive && !run->done && _probeGeneration.value(node) == generation; };
    ConfirmAttempt attempt;
    for (const int target : confirmTargetOrder(index, static_cast<int>(targets.size()))) {
        if (!owned()) {
            break;
        }
        // Checked again for each target, since other attempts may have taken the places during the
        // wait. With 12 downloads running, the attempt ends as a local refusal and sends no
        // further request.
        if (_confirmInFlight >= CONFIRM_DOWNLOAD_LIMIT) {
            ++run->overloaded;
            attempt = ConfirmAttempt::localRefusal();
            break;
        }
        ++_confirmInFlight;
        ++run->started;
        run->attemptSlots[index].started = true;
        run->attemptSlots[index].completed = false;
        const CoreDataProbeDetail detail = co_await _detailOnce(targets[target], node);
        // The count is a member, so it is given back just when the engine still exists; `run` is
        // shared and can be updated either way.
        if (*alive) {
            --_confirmInFlight;
        }
        ++run->settled;
        attempt = ConfirmAttempt::ofResult(detail);
        // Only a failure at the target says another target may do better.
        if (detail.result.ok || detail.failAt() != QLatin1String("target")) {
            break;
        }
    }
    if (!run->done) {
        run->attemptSlots[index] = attempt;
    }
    if (--run->pending == 0) {
        run->ended.complete();
    }
}

// Starts config.attempts() attempts at once, waits for them at most `budget`, grades the slots and
// then stores or reports the result. An empty node, a destroyed engine or a newer probe of the
// node gives an inconclusive outcome without a time, and this call then records nothing.
QCoro::Task<ConfirmOutcome> SmartSelectEngine::probeNodeConfirmed(QString node, Micros budget, ProbeConfirmConfig config,
                                                                  std::optional<QString> proxyType,
                                                                  NodeTransport transport) {
    const ConfirmOutcome unjudged{node, ProbeGrade::inconclusive, -1, Json::object()};
    if (node.isEmpty()) {
        co_return unjudged;
    }
    const std::shared_ptr<bool> alive = _alive;
    const quint64 generation = ++_probeGeneration[node];
    const MonoTime startedAt = _services.clock.monotonic();
    const int attempts = config.attempts();
    auto run = std::make_shared<ConfirmRun>();
    run->attemptSlots = QList<ConfirmAttempt>(std::max(attempts, 0));
    // Set before the launch, because a task runs on the spot until its first suspension and may
    // count itself down there. With 0 attempts no wait follows.
    run->pending = std::max(attempts, 0);
    for (int i = 0; i < attempts; ++i) {
        detached(_confirmAttempt(node, i, generation, run));
    }
    if (run->pending > 0) {
        auto ended = confirmAttemptsEnded(run->ended);
        co_await withTimeout(_services.clock, std::move(ended), budget, [] {});
    }
    // Closes the slots: a download that ends later still lowers _confirmInFlight but no longer
    // writes its attempt.
    run->done = true;
    if (!*alive || _probeGeneration.value(node) != generation) {
        co_return unjudged;
    }
    const qint64 elapsedMs = confirmMillis(_services.clock.monotonic() - startedAt);

    const QList<ConfirmAttempt> attemptSlots = run->attemptSlots;
    const ProbeGrade grade = gradeConfirmAttempts(attemptSlots, attempts);
    const Json diagnostics = confirmDiagnostics(attemptSlots, grade, attempts);
    Json extra = Json::object();
    extra["pconf"] = 1;
    for (const auto& [key, value] : diagnostics.items()) {
        extra[key] = value;
    }
    Json why = Json::object();
    QList<DataProbeResult> results;
    std::optional<DataProbeResult> fastest;
    bool open = run->started > run->settled;
    for (const ConfirmAttempt& slot : attemptSlots) {
        open = open || (slot.started && !slot.completed);
        if (!slot.completed) {
            continue;
        }
        const DataProbeResult& result = slot.detail.result;
        results << result;
        if (result.ok) {
            if (!fastest || result.ms < fastest->ms) {
                fastest = result;
            }
        } else if (!result.errorCode.isEmpty()) {
            const std::string code = result.errorCode.toStdString();
            why[code] = why.value(code, 0) + 1;
        }
    }
    // Example: three attempts, one of which needed a second target, give 4 started and 3 settled,
    // because a slot yields at most one result. Refusals count as started too.
    Sample sample = Sample::of(node, QStringLiteral("pick"), run->started + run->overloaded,
                               static_cast<int>(results.size()), transport, Json::object());
    sample.grade = grade;
    sample.extra = extra;

    // One pass is enough to store a passing record with the fastest time, even when other attempts
    // failed; the grade goes along with it. Just a reliable grade clears the failure counts of the
    // node's line groups.
    if (fastest) {
        sample.bytes = fastest->bytes;
        sample.ms = fastest->ms;
        sample.pass = true;
        record(sample);
        if (grade == ProbeGrade::reliable) {
            _noteLinePass(node, proxyType);
        }
        co_return ConfirmOutcome{node, grade, fastest->ms, diagnostics};
    }

    if (grade == ProbeGrade::fail) {
        noteLineFailure(node, proxyType);
    }
    sample.why = why;
    // Conclusive means that all attempts settled with a measured failure. Otherwise the sample is
    // reported as inconclusive and the node's record stays as it was, even when the grade is fail.
    if (const auto failure = conclusiveNodeProbeFailure(results, attempts)) {
        sample.bytes = failure->bytes;
        sample.ms = failure->ms;
        sample.errCode = failure->errorCode;
        sample.layer = failure->layer;
        record(sample);
    } else {
        QList<GwLayer> layers;
        QString firstCode;
        for (const DataProbeResult& result : results) {
            layers << result.layer;
            if (firstCode.isEmpty()) {
                firstCode = result.errorCode;
            }
        }
        sample.layer = dominantGwLayerOf(layers);
        sample.ms = elapsedMs;
        if (grade == ProbeGrade::fail) {
            // Every attempt broke on the node but none measured anything: the tunnel, not the data.
            sample.extra["fail_class"] = "tunnel";
        }
        QString reason;
        // The order matters: an unfinished download outranks the codes, and a code is given as the
        // reason just when no attempt was refused. A refusal comes from the engine's own limit and
        // says nothing about the node.
        if (open) {
            reason = QStringLiteral("timeout");
        } else if (run->overloaded == 0) {
            reason = firstCode.isEmpty() ? QStringLiteral("inconclusive") : firstCode;
        } else {
            reason = QString::fromLatin1(ConfirmAttempt::OVERLOADED);
        }
        _reportInconclusive(sample, reason);
    }
    co_return ConfirmOutcome{node, grade, -1, diagnostics};
}

QCoro::Task<void> SmartSelectEngine::_offerConfirmed(QString node, Micros perNode, ProbeConfirmConfig config,
                                                     std::optional<QString> proxyType, NodeTransport transport,
                                                     std::shared_ptr<ConfirmRaceState> race) {
    const std::shared_ptr<bool> alive = _alive;
    try {
        const ConfirmOutcome outcome = co_await probeNodeConfirmed(node, perNode, std::move(config), proxyType, transport);
        // An outcome after the race has finished changes nothing.
        if (*alive && !race->done.isCompleted()) {
            if (outcome.grade == ProbeGrade::marginal) {
                race->marginal << outcome;
            }
            if (outcome.grade == ProbeGrade::reliable && !_services.selection.isHardExcluded(outcome.node)) {
                race->done.complete(ConfirmRace{race->marginal, outcome, false});
            }
        }
    } catch (...) {
        // A probe that failed only counts down.
    }
    // The last probe ends the race without a winner. If that probe was itself reliable the race is
    // already complete, so the first result has to be the one that counts.
    if (--race->pending == 0) {
        race->done.complete(ConfirmRace{race->marginal, std::nullopt, false});
    }
}

// Returns at the first of three events: a reliable node, the end of the last probe, or the
// deadline, which hands over the marginal nodes seen so far with the timeout flag set. Probes
// still running are not cancelled; they keep `race` alive and their outcome no longer changes it.
QCoro::Task<SmartSelectEngine::ConfirmRace> SmartSelectEngine::_raceConfirmBatch(QStringList batch, Micros perNode,
                                                                                 ProbeConfirmConfig config,
                                                                                 Micros deadline, ProxyTypes types,
                                                                                 TransportOf transportOf) {
    if (batch.isEmpty()) {
        co_return ConfirmRace{};
    }
    auto race = std::make_shared<ConfirmRaceState>();
    race->pending = batch.size();
    auto guard = _services.clock.singleShot(
        deadline, [race] { race->done.complete(ConfirmRace{race->marginal, std::nullopt, true}); });
    for (const QString& node : batch) {
        detached(_offerConfirmed(node, perNode, config, proxyTypeOf(types, node), transportOf(node), race));
    }
    const ConfirmRace result = co_await race->done;
    guard.reset();
    co_return result;
}

// Order of preference: a fresh reliable record, a reliable node from the races, then the best
// marginal node, cached or raced. If none is found, the answer names no verified node and offers
// just the fallback by delay.
QCoro::Task<SmartPickResult> SmartSelectEngine::_pickBestConfirm(QStringList pool, ProxyTypes types,
                                                                 ProbeConfirmRequest request, QString testUrl) {
    const std::shared_ptr<bool> alive = _alive;
    Clock& clock = _services.clock;
    SchedulerSelection& selection = _services.selection;
    const ProbeConfirmConfig config = request.config;
    const MonoTime startedAt = clock.monotonic();
    const auto spent = [&clock, startedAt] { return clock.monotonic() - startedAt; };
    const Micros deadline = config.deadline();
    // A deadline of 9001 ms gives the delay tests 4500 ms; whatever they leave unused goes to the
    // races.
    const Micros delayBudget = Millis{confirmMillis(deadline) / 2};

    NodeDelays delays = co_await _probeDelayPoolWithin(pool, testUrl, delayBudget);
    if (!*alive) {
        co_return SmartPickResult{};
    }
    // No delay at all before the budget is spent may be the fault of the test page and not of the
    // pool, so the first four nodes are asked for another page in the time left.
    if (delays.empty() && spent() < delayBudget) {
        const NodeDelays reached =
            co_await _probeDelayPoolWithin(pool.mid(0, CONFIRM_REACH_NODES), _services.reachPage, delayBudget - spent());
        if (!*alive) {
            co_return SmartPickResult{};
        }
        if (!reached.empty()) {
            _services.log.info(
                QStringLiteral("%1confirm: primary 204 target failed for the full pool; %2 node(s) passed the independent target")
                    .arg(QLatin1String(SmartSelectEngine::LOG_TAG))
                    .arg(reached.size()));
            delays = reached;
        }
    }

    ConfirmPickReport report;
    NodeDelays remaining;
    for (const QString& node : pool) {
        if (const auto found = delays.find(node); found != delays.end() && !selection.isHardExcluded(node)) {
            remaining[node] = found->second;
        }
    }
    if (remaining.empty()) {
        report.deadlineHit = spent() >= delayBudget;
        report.pickMs = confirmMillis(spent());
        SmartPickResult onlyReport;
        onlyReport.confirmReport = report;
        co_return onlyReport;
    }
    QStringList byDelay;
    for (const auto& [node, delay] : remaining) {
        byDelay << node;
    }
    std::stable_sort(byDelay.begin(), byDelay.end(),
                     [&remaining](const QString& a, const QString& b) { return remaining.at(a) < remaining.at(b); });
    // Builds the result from the state at the time of the call: the fallback is chosen anew, so
    // exclusions made during the races count, and `report` is captured by reference, so its other
    // fields must be set before the call.
    const auto answer = [&](std::optional<QString> node, std::optional<ProbeGrade> grade) {
        SmartPickResult result;
        result.preverified = std::move(node);
        result.fallback = selection.firstAllowed(byDelay);
        result.grade = grade;
        report.pickMs = confirmMillis(spent());
        result.confirmReport = report;
        return result;
    };

    const QStringList ranked = _rankWithScheduler(remaining);
    QHash<QString, int> rankOf;
    QStringList untested;
    QStringList failed;
    QList<MarginalCandidate> marginal;
    // Sorts the ranked nodes by what is already known. The first fresh reliable record in rank
    // order ends the pick without a download.
    for (int rank = 0; rank < ranked.size(); ++rank) {
        const QString& node = ranked[rank];
        rankOf[node] = rank;
        if (selection.isHardExcluded(node)) {
            continue;
        }
        const auto fresh = freshRecord(node);
        if (!fresh) {
            untested << node;
        } else if (!fresh->pass) {
            failed << node;
        } else if (fresh->grade == ProbeGrade::reliable) {
            report.cached = true;
            co_return answer(node, ProbeGrade::reliable);
        } else if (fresh->grade == ProbeGrade::marginal) {
            marginal << MarginalCandidate{fresh->downloadMs, node, rank};
        } else {
            // A pass with another grade or none does not count as confirmed and is tested again.
            untested << node;
        }
    }

    QStringList skipped;
    // With a threshold of 3, a node whose highest live group count is 3 is set aside and one with
    // 2 stays. A threshold of 0 or less turns this off.
    if (config.skipAfter() > 0) {
        QStringList kept;
        for (const QString& node : untested) {
            (lineGroupFailures(node, proxyTypeOf(types, node)) >= config.skipAfter() ? skipped : kept) << node;
        }
        untested = kept;
        if (!skipped.isEmpty()) {
            _services.log.info(QStringLiteral("%1confirm: skipping %2 line(s) whose machine+protocol already failed %3x")
                                   .arg(QLatin1String(SmartSelectEngine::LOG_TAG))
                                   .arg(skipped.size())
                                   .arg(config.skipAfter()));
        }
    }
    report.skip = static_cast<int>(skipped.size());
    // Skipped lines return when nothing else is left to try; if there are none either, the two
    // failed nodes with the oldest records get another chance.
    if (untested.isEmpty() && marginal.isEmpty()) {
        untested = skipped;
        if (untested.isEmpty() && !failed.isEmpty()) {
            // The fails that are oldest are the likeliest to have healed.
            const auto failedAt = [this](const QString& node) {
                const auto found = _records.find(node);
                return found == _records.end() ? WallTime{} : found->second.at;
            };
            std::stable_sort(failed.begin(), failed.end(), [&failedAt](const QString& a, const QString& b) {
                return failedAt(a) != failedAt(b) ? failedAt(a) < failedAt(b) : a < b;
            });
            untested = failed.mid(0, 2);
        }
    }
    const auto protocolOf = [&types](const QString& node) { return protocolKey(proxyTypeOf(types, node)); };
    // Moves the nodes of the request's protocol behind the others. They stay candidates, and both
    // parts keep their order.
    if (request.protocolFirst && !request.protocolKey.isEmpty()) {
        std::stable_partition(untested.begin(), untested.end(),
                              [&](const QString& node) { return protocolOf(node) != request.protocolKey; });
    }

    QSet<QString> tried;
    std::optional<ConfirmOutcome> reliable;
    const TransportOf transportOf = [types](const QString& node) { return transportOfProxyType(proxyTypeOf(types, node)); };
    // Each round races nodes not tried before. The loop ends at a reliable node and also as soon
    // as a marginal one is known, so with a marginal record from the cache at most one batch runs.
    while (report.batches < config.maxBatches()) {
        if (deadline - spent() < config.minRemaining()) {
            report.deadlineHit = true;
            break;
        }
        QStringList open;
        for (const QString& node : untested) {
            if (!tried.contains(node)) {
                open << node;
            }
        }
        const QStringList batch = pickConfirmBatch(machineKeysOf, protocolOf, open, config.race());
        if (batch.isEmpty()) {
            break;
        }
        tried.unite(QSet<QString>(batch.begin(), batch.end()));
        const Micros left = deadline - spent();
        auto racing = _raceConfirmBatch(batch, std::min(CONFIRM_NODE_WAIT, left), config, left, types, transportOf);
        const ConfirmRace race = co_await std::move(racing);
        if (!*alive) {
            co_return SmartPickResult{};
        }
        report.deadlineHit = report.deadlineHit || race.timedOut;
        ++report.batches;
        report.race += static_cast<int>(batch.size());
        if (race.reliable) {
            reliable = race.reliable;
            break;
        }
        for (const ConfirmOutcome& outcome : race.marginal) {
            marginal << MarginalCandidate{outcome.ms, outcome.node, rankOf.value(outcome.node)};
        }
        if (!marginal.isEmpty()) {
            break;
        }
    }

    // Asked again because the node may have been excluded since the race ended; the marginal nodes
    // are next in that case.
    if (reliable && !selection.isHardExcluded(reliable->node)) {
        report.diagnostics = reliable->diagnostics;
        co_return answer(reliable->node, ProbeGrade::reliable);
    }
    sortMarginalCandidates(marginal);
    for (const MarginalCandidate& candidate : marginal) {
        if (!selection.isHardExcluded(candidate.node)) {
            // True for a node that was not raced in this pick, whose grade therefore comes from
            // its record.
            report.cached = !tried.contains(candidate.node);
            co_return answer(candidate.node, ProbeGrade::marginal);
        }
    }
    co_return answer(std::nullopt, std::nullopt);
}
