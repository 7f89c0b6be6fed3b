/*
 * Screens nodes for reach, ranks lines for a hedge, and races such lines under a start delay and a
 * budget. connectHedgeTargets filters and weighs candidates, then lets mixCdnTargets adjust the
 * top of the ranking; runConnectHedge probes a list of lines and takes the first pass. Both the
 * screen and the race keep their progress in a shared state that the detached probes also hold, so
 * a late probe still finds it. A SharedResult in that state wakes the waiting coroutine. Liveness
 * is polled at certain steps, not watched, so its loss shows only at the next one.
 */
#include "connect/connect_hedge.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>

#include "common/async/with_timeout.h"

namespace {
constexpr int MIX_LOOKAHEAD = 6;         // how deep in the ranking a line of the other kind may come from
constexpr double PASS_ONLY_WEIGHT = 1e-9;  // a fresh pass without a weight ranks below every weight
constexpr double VIP_BONUS = 1e9;          // an eligible VIP node ranks above every weight

// ---- reach screening ---------------------------------------------------------------------------

struct ScreenState {
    Clock& clock;
    int concurrency;
    std::optional<ReachScreenEarly> early;
    Liveness alive;
    QStringList names;
    ReachCheck check;
    ReachScreenResult result;
    SharedResult<void> done;
    qsizetype started = 0;
    qsizetype finished = 0;
    bool earlyReached = false;
    bool launching = false;
    std::unique_ptr<Timer> overallTimer;
    std::unique_ptr<Timer> earlyTimer;
};

// The overall timer, the early timer and a finished check can all lead here; only the call that
// completes the result drops the timers.
void settleScreen(ScreenState& s) {
    if (s.done.complete()) {
        s.overallTimer.reset();
        s.earlyTimer.reset();
    }
}

// Runs after each finished check and when the early time is reached. With a pass target of 3,
// three passes settle the screen at once; after the early time a single pass is enough. If that
// time comes with no pass yet, the screen goes on and the first later pass settles it.
void testScreen(ScreenState& s) {
    if (s.done.isCompleted()) {
        return;
    }
    const auto passes = static_cast<qsizetype>(s.result.passed.size());
    if (s.finished >= s.names.size() || (s.alive && !s.alive())) {
        settleScreen(s);
    } else if (s.early && passes > 0 && (passes >= s.early->passTarget || s.earlyReached)) {
        settleScreen(s);
    }
}

void launchScreen(const std::shared_ptr<ScreenState>& s);

QCoro::Task<void> runScreenCheck(std::shared_ptr<ScreenState> s, QString name) {
    std::optional<int> delay;
    try {
        delay = co_await withTimeout(s->clock, s->check(name), REACH_CHECK_LIMIT, [] { return std::optional<int>(); });
    } catch (const WaitEnded&) {
        co_return;  // the clock is gone
    } catch (...) {
        delay.reset();
    }
    if (s->done.isCompleted()) {
        co_return;  // a straggler: its result is dropped
    }
    // A delay of zero or less counts as a failure: the node is finished but not listed.
    if (delay && *delay > 0) {
        s->result.passed.emplace_back(name, *delay);
    }
    // The count must rise first: testScreen needs it to notice the last check, and launchScreen to
    // see the freed slot.
    ++s->finished;
    testScreen(*s);
    launchScreen(s);
}

void launchScreen(const std::shared_ptr<ScreenState>& s) {
    // A check that answers at once ends inside this loop; the outer loop goes on for it.
    if (s->launching) {
        return;
    }
    s->launching = true;
    // Started minus finished is the number in flight. With a concurrency of 3, 5 started and 2
    // finished, nothing is launched; the next finish leaves 2 in flight and lets the sixth name
    // start.
    while (s->started < s->names.size() && s->started - s->finished < s->concurrency && !s->done.isCompleted()) {
        const QString name = s->names[s->started++];
        detached(runScreenCheck(s, name));
    }
    s->launching = false;
}

// ---- connect hedge -----------------------------------------------------------------------------

struct HedgeState {
    Clock& clock;
    Liveness alive;
    qsizetype targets = 0;
    qsizetype finished = 0;
    bool over = false;
    std::optional<QString> winner;
    std::optional<int> winnerMs;
    SharedResult<void> ended;

    bool isAlive() const { return !alive || alive(); }
    // The flag is raised before the completion, so whatever the completion wakes already sees the
    // race as decided.
    void end() {
        over = true;
        ended.complete();
    }
};

int msSince(Clock& clock, MonoTime start) {
    return static_cast<int>(std::chrono::duration_cast<Millis>(clock.monotonic() - start).count());
}

QCoro::Task<void> runHedgeProbe(std::shared_ptr<HedgeState> s, HedgeProbe probe, QString name) {
    const MonoTime start = s->clock.monotonic();
    std::optional<bool> passed;
    try {
        // The callable shares the state, so a probe may still ask it after the race has returned
        // and then gets false.
        passed = co_await probe(name, [s] { return !s->over && s->isAlive(); });
    } catch (...) {
        passed.reset();
    }
    const int ms = msSince(s->clock, start);
    ++s->finished;
    if (s->over) {
        co_return;
    }
    // A pass that arrives after liveness was lost does not win; it counts as a finished line, and
    // as the last one it still ends the race.
    if (passed == true && s->isAlive()) {
        s->winner = name;
        s->winnerMs = ms;
        s->end();
    } else if (s->finished >= s->targets) {
        s->end();
    }
}

// True when the primary succeeded before the delay ran out.
QCoro::Task<void> watchPrimaryOk(SharedResult<bool> primaryOk, SharedResult<bool> gate) {
    bool ok = false;
    try {
        ok = co_await primaryOk;
    } catch (...) {
        ok = false;  // a failed primary starts the hedge early
    }
    // The delay timer completes the same gate with false. If it came first, a later success of the
    // primary no longer holds the hedge back.
    gate.complete(ok);
}
}  // namespace

// Whole pieces are compared, and only the name is upper-cased, so markers must be upper case to
// match. "hk-cdn2 a" gives HK, CDN2 and A: the marker CDN2 matches, CDN does not.
bool isCdnNodeName(const QString& name, const QStringList& markers) {
    if (markers.isEmpty() || name.isEmpty()) {
        return false;
    }
    static const QRegularExpression separators(QStringLiteral("[^A-Z0-9]+"));
    const QStringList pieces = name.toUpper().split(separators, Qt::SkipEmptyParts);
    return std::any_of(pieces.begin(), pieces.end(), [&markers](const QString& piece) { return markers.contains(piece); });
}

QStringList mixCdnTargets(const QStringList& ranked, bool mix, int n, const NodePredicate& isCdn) {
    if (n < 1) {
        return {};
    }
    QStringList taken = ranked.mid(0, n);
    // A single name is never swapped, since that would give up the best-ranked line.
    if (!mix || taken.size() <= 1) {
        return taken;
    }
    const auto cdnCount = std::count_if(taken.begin(), taken.end(), isCdn);
    if (cdnCount > 0 && cdnCount < taken.size()) {
        return taken;
    }
    const bool wantCdn = cdnCount == 0;
    // Example with n = 3: if the first three are not CDN and the fourth is, the result is first,
    // second, fourth. From n = 6 on, the names looked at are all taken already, so nothing
    // changes.
    for (const QString& name : ranked.mid(0, MIX_LOOKAHEAD)) {
        if (!taken.contains(name) && isCdn(name) == wantCdn) {
            taken.last() = name;
            break;
        }
    }
    return taken;
}

QCoro::Task<ReachScreenResult> screenReach(Clock& clock, int concurrency, std::optional<ReachScreenEarly> early,
                                           Liveness alive, QStringList names, Millis overall, ReachCheck check) {
    if (names.isEmpty()) {
        co_return ReachScreenResult{};
    }
    // The concurrency is raised to at least 1; with 0 no check would ever start and the screen
    // would just wait for its overall time.
    auto s = std::make_shared<ScreenState>(ScreenState{.clock = clock,
                                                       .concurrency = std::max(1, concurrency),
                                                       .early = early,
                                                       .alive = std::move(alive),
                                                       .names = std::move(names),
                                                       .check = std::move(check)});
    ScreenState* raw = s.get();  // the timers belong to the state: they never outlive it
    s->overallTimer = clock.singleShot(overall, [raw] { settleScreen(*raw); });
    if (early) {
        s->earlyTimer = clock.singleShot(early->after, [raw] {
            raw->earlyReached = true;
            testScreen(*raw);
        });
    }
    // Launched after the timers are set: checks that answer at once can settle the screen inside
    // this call, and settleScreen can then drop the timers.
    launchScreen(s);
    co_await s->done.ready();
    co_return s->result;
}

QString connectHedgeResultName(ConnectHedgeResult result) {
    switch (result) {
        case ConnectHedgeResult::found: return QStringLiteral("found");
        case ConnectHedgeResult::primaryFirst: return QStringLiteral("primaryFirst");
        case ConnectHedgeResult::allFailed: return QStringLiteral("allFailed");
        case ConnectHedgeResult::budget: return QStringLiteral("budget");
        case ConnectHedgeResult::noTargets: return QStringLiteral("noTargets");
        case ConnectHedgeResult::stale: return QStringLiteral("stale");
    }
    return {};
}

// The winner's name is left out, and winner_ms appears only when there is a winner.
Json ConnectHedgeOutcome::telemetry() const {
    Json fields{{"v", 1},
                {"result", connectHedgeResultName(result).toStdString()},
                {"targets", targets},
                {"attempted", attempted},
                {"elapsed_ms", elapsedMs}};
    if (winnerMs) {
        fields["winner_ms"] = *winnerMs;
    }
    return fields;
}

// Goes through three phases: wait at the gate, start the probes, then wait for a winner, the last
// failure or the budget. The budget timer is set only after the delay, so elapsedMs can come to
// delay plus budget.
QCoro::Task<ConnectHedgeOutcome> runConnectHedge(Clock& clock, Millis budget, Millis delay, Liveness alive, HedgeProbe probe,
                                                 QStringList targets, std::optional<SharedResult<bool>> primaryOk) {
    const MonoTime start = clock.monotonic();
    ConnectHedgeOutcome outcome;
    outcome.targets = static_cast<int>(targets.size());
    const auto finish = [&outcome, &clock, start](ConnectHedgeResult result) {
        outcome.result = result;
        outcome.elapsedMs = msSince(clock, start);
        return outcome;
    };
    if (targets.isEmpty()) {
        co_return finish(ConnectHedgeResult::noTargets);
    }
    // Without a delay the gate is skipped and primaryOk is not looked at.
    if (delay > Millis{0}) {
        SharedResult<bool> gate;
        auto delayTimer = clock.singleShot(delay, [gate]() mutable { gate.complete(false); });
        if (primaryOk) {
            detached(watchPrimaryOk(*primaryOk, gate));
        }
        const bool primaryFirst = co_await gate;
        delayTimer.reset();
        if (primaryFirst) {
            co_return finish(ConnectHedgeResult::primaryFirst);
        }
    }
    const auto isAlive = [&alive] { return !alive || alive(); };
    if (!isAlive()) {
        co_return finish(ConnectHedgeResult::stale);
    }

    // The liveness test is copied, not moved, because isAlive still calls the parameter later on.
    auto s = std::make_shared<HedgeState>(HedgeState{.clock = clock, .alive = alive, .targets = targets.size()});
    for (const QString& target : targets) {
        if (!isAlive()) {
            break;
        }
        ++outcome.attempted;
        detached(runHedgeProbe(s, probe, target));
    }
    // Lines never started count as finished.
    s->finished += targets.size() - outcome.attempted;
    // Probes can finish while the loop is still starting others. With 4 targets of which 2 started
    // and both already failed, adding the 2 unstarted ones makes 4, and no later probe would be
    // left to end the wait.
    if (!s->over && s->finished >= s->targets) {
        s->end();
    }
    HedgeState* raw = s.get();
    auto budgetTimer = clock.singleShot(budget, [raw] { raw->end(); });
    co_await s->ended.ready();
    budgetTimer.reset();
    s->over = true;

    // Tested before the winner, so a line found for an attempt that is no longer alive is not
    // reported.
    if (!isAlive()) {
        co_return finish(ConnectHedgeResult::stale);
    }
    if (s->winner) {
        outcome.winner = s->winner;
        outcome.winnerMs = s->winnerMs;
        co_return finish(ConnectHedgeResult::found);
    }
    // All lines count as failed only if each one was started and finished; otherwise the race is
    // reported as out of budget.
    const bool allDone = outcome.attempted == outcome.targets && s->finished >= s->targets;
    co_return finish(allDone ? ConnectHedgeResult::allFailed : ConnectHedgeResult::budget);
}

QStringList connectHedgeTargets(const ConnectHedgeCandidates& c) {
    if (c.n < 1) {
        return {};
    }
    // An unset predicate rules nothing out and marks nothing.
    const auto marks = [](const NodePredicate& predicate, const QString& name) { return predicate && predicate(name); };
    std::vector<std::pair<QString, double>> weighted;
    QSet<QString> seen;
    for (const QString& name : c.candidates) {
        if (name.isEmpty() || name == c.primary || seen.contains(name) || c.tried.contains(name) ||
            marks(c.avoidedOrFull, name) || marks(c.hardExcluded, name) || marks(c.knownFrozen, name)) {
            continue;
        }
        seen.insert(name);
        const std::optional<double> own = c.weight ? c.weight(name) : std::nullopt;
        double weight = 0;
        // A missing, zero, negative or non-finite weight falls back to the fresh pass. A line with
        // neither is dropped, even an eligible VIP.
        if (own && std::isfinite(*own) && *own > 0) {
            weight = *own;
        } else if (marks(c.freshPass, name)) {
            weight = PASS_ONLY_WEIGHT;
        } else {
            continue;
        }
        // The bonus is added, not assigned, so VIP lines keep their order among themselves:
        // weights 40 and 900 become 1000000040 and 1000000900.
        if (c.eligibleVip.contains(name)) {
            weight += VIP_BONUS;
        }
        weighted.emplace_back(name, weight);
    }
    // Lines known only by a fresh pass share one weight; the stable sort keeps them in the
    // candidates' order.
    std::stable_sort(weighted.begin(), weighted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList ranked;
    for (const auto& entry : weighted) {
        ranked.append(entry.first);
    }
    const NodePredicate isCdn = c.isCdn ? c.isCdn : NodePredicate([](const QString&) { return false; });
    // Mixing is off as soon as the eligible set has an entry, even if none of its nodes made the
    // ranking, so a swap cannot push out a VIP line.
    return mixCdnTargets(ranked, c.cdnMix && c.eligibleVip.isEmpty(), c.n, isCdn);
}
