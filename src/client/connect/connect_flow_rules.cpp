/*
 * Turns snapshots of the connect flow (steps, proxy groups, selections, weights, elapsed times)
 * into decisions, texts and report codes. No function here keeps state between calls; what varies
 * comes in as arguments, and callers act on the value returned. The group rules build on each
 * other: the main group is found first, then its selection, then the URLTest group or node behind
 * that selection. The home tone likewise asks the line override before it looks at the phase. The
 * speed-up helpers share one test for a weight that counts, so choosing a node and ordering nodes
 * treat missing weights alike.
 */
#include "connect/connect_flow_rules.h"

#include <algorithm>
#include <cmath>

#include "platform/tun_device.h"

namespace {
// Longest error code a reach report carries.
constexpr qsizetype REACH_CODE_MAX = 40;
// The least time a speed-up step is given, whatever is left of the cycle.
constexpr Millis SPEEDUP_FLOOR{4000};
// Longest abandon reason and error code a report carries.
constexpr qsizetype ABANDON_TEXT_MAX = 40;

// A weight that counts: finite and above 0.
std::optional<double> speedupUsableWeight(const SpeedupWeightOf& weight, const QString& node) {
    // An empty std::function throws when called, so a caller without weights gets "no weight" for
    // every node instead.
    if (!weight) {
        return std::nullopt;
    }
    const std::optional<double> value = weight(node);
    // NaN has to be dropped here: it compares false with everything, which would break the
    // ordering the sort in orderByWeight relies on.
    if (!value || !std::isfinite(*value) || *value <= 0) {
        return std::nullopt;
    }
    return value;
}
}  // namespace

namespace ConnectFlowRules {

ConnectFlowPhase phaseFor(const std::vector<ConnectStepState>& steps, bool done) {
    const auto has = [&](ConnectStepStatus status) {
        return std::any_of(steps.begin(), steps.end(), [status](const ConnectStepState& step) { return step.status == status; });
    };
    // Failure is tested first, so one failed step decides the phase even while others are still
    // pending or running.
    if (has(ConnectStepStatus::fail)) {
        return ConnectFlowPhase::failed;
    }
    // all_of is true for an empty range; without the empty test a round with no steps would count
    // as connected.
    const bool settled = !steps.empty() && std::all_of(steps.begin(), steps.end(), [](const ConnectStepState& step) {
        return step.status == ConnectStepStatus::ok || step.status == ConnectStepStatus::warn;
    });
    if (settled) {
        return has(ConnectStepStatus::warn) ? ConnectFlowPhase::degraded : ConnectFlowPhase::connected;
    }
    // Reached when some step is still open or there are no steps. With ok, ok, pending the result
    // is checking, but failed once done is set.
    return done ? ConnectFlowPhase::failed : ConnectFlowPhase::checking;
}

std::vector<ConnectStepState> stepsOfRound(bool enhanced) {
    using enum ConnectStepId;
    // The order matters beyond display: idleStageOf reads the steps front to back and takes the
    // last one touched as the stage.
    const std::vector<ConnectStepId> ids = enhanced ? std::vector{core, adapterAuth, adapterUp, nodeReach, dataFlow}
                                                    : std::vector{core, proxyApply, nodeReach, dataFlow};
    std::vector<ConnectStepState> steps;
    for (const ConnectStepId id : ids) {
        steps.push_back(ConnectStepState{.id = id});
    }
    return steps;
}

std::optional<ConnectStepId> idleStageOf(const ConnectFlowState& state) {
    if (const ConnectStepState* running = state.running()) {
        return running->id;
    }
    std::optional<ConnectStepId> last;
    // The loop runs to the end on purpose, so a later step replaces an earlier one: ok, ok,
    // pending, pending gives the second step.
    for (const ConnectStepState& step : state.steps) {
        if (step.status != ConnectStepStatus::pending) {
            last = step.id;
        }
    }
    return last;
}

bool isOwnTunAdapterName(const QString& interfaceName) {
    return interfaceName.toLower().contains(QString::fromLatin1(TUN_DEVICE_NAME).toLower());
}

QString expectedProxyServer(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

// The comparison is exact text. For port 7890, "localhost:7890" or a value with a scheme in front
// does not match.
bool systemProxyPointsAt(bool enabled, const QString& server, int port) {
    return enabled && server == expectedProxyServer(port);
}

QString reachDetail(const QString& node, qint64 delayMs) { return QStringLiteral("%1 · %2ms").arg(node).arg(delayMs); }

// Rounds to the nearest kilobyte, halves away from zero: 20480 bytes give 20KB and 1536 bytes give
// 2KB.
QString dataDetail(qint64 bytes, qint64 ms) {
    return QStringLiteral("%1KB · %2ms").arg(qint64(std::llround(double(bytes) / 1024.0))).arg(ms);
}

// Trimming comes before the cut, so leading blanks don't use up the 40 characters and a text of
// blanks alone falls back to the fixed code.
QString reachErrCode(const std::optional<QString>& coreError) {
    const QString code = coreError.value_or(QString()).trimmed();
    return code.isEmpty() ? QStringLiteral("node_unreachable") : code.left(REACH_CODE_MAX);
}

QString dataFailCode(const QString& errCode, qint64 bytes) {
    if (!errCode.isEmpty()) {
        return errCode;
    }
    // A negative count marks a probe that measured nothing; 0 bytes is a real measurement and
    // reads as frozen.
    return bytes < 0 ? QStringLiteral("inconclusive") : QStringLiteral("frozen");
}

QString switchReasonText(ConnectFailReason reason) {
    return reason == ConnectFailReason::dataFrozen ? QStringLiteral("frozen") : QStringLiteral("unreachable");
}

// The pointer refers to an element of the vector passed in, so it is valid only while that vector
// lives and is not changed.
const Group* mainGroupOf(const std::vector<Group>& groups) {
    if (groups.empty()) {
        return nullptr;
    }
    const auto main = std::find_if(groups.begin(), groups.end(), [](const Group& group) {
        return group.type == GroupType::Selector && group.name != QLatin1String("GLOBAL");
    });
    return main != groups.end() ? &*main : &groups.front();
}

std::optional<QString> autoGroupOf(const std::vector<Group>& groups, const SelectedMap& selected) {
    const Group* main = mainGroupOf(groups);
    if (!main) {
        return std::nullopt;
    }
    const QString selection = selectionOf(*main, selected);
    for (const Group& group : groups) {
        // Both type and name must match; a selection that names a plain node or another Selector
        // yields none.
        if (group.type == GroupType::URLTest && group.name == selection) {
            return group.name;
        }
    }
    return std::nullopt;
}

QString selectionOf(const Group& group, const SelectedMap& selected) {
    // An entry that holds an empty string counts as no choice, so the group's current member is
    // used.
    if (const auto found = selected.find(group.name); found != selected.end() && !found->second.isEmpty()) {
        return found->second;
    }
    return group.now.value_or(QString());
}

std::optional<QString> currentNodeOf(const std::vector<Group>& groups, const SelectedMap& selected) {
    const Group* main = mainGroupOf(groups);
    if (!main) {
        return std::nullopt;
    }
    QString node = selectionOf(*main, selected);
    for (const Group& other : groups) {
        // One level is followed. The break is needed because node has just been replaced, and
        // later groups would otherwise be compared with the new name. A URLTest group without a
        // current member leaves node empty, which ends as none.
        if (other.type == GroupType::URLTest && other.name == node) {
            node = other.now.value_or(QString());
            break;
        }
    }
    if (node.isEmpty()) {
        return std::nullopt;
    }
    return node;
}

}  // namespace ConnectFlowRules

HomeLineOverride homeLineOverride(bool coreConnected, std::optional<LineHint> hint, ConnectFlowPhase phase, bool running) {
    if (!hint || !running || !coreConnected) {
        return HomeLineOverride::none;
    }
    if (*hint == LineHint::marginal) {
        return phase == ConnectFlowPhase::connected ? HomeLineOverride::unstable : HomeLineOverride::none;
    }
    // Degraded and failed are left out, so those phases keep their own status line instead of the
    // hint's.
    const bool shown = phase == ConnectFlowPhase::connected || phase == ConnectFlowPhase::checking ||
                       phase == ConnectFlowPhase::idle;
    return shown ? HomeLineOverride::noInternet : HomeLineOverride::none;
}

HomeStatusTone homeStatusTone(bool coreConnected, std::optional<LineHint> hint, bool probeConfirm, ConnectFlowPhase phase,
                              bool running) {
    if (!running) {
        return HomeStatusTone::off;
    }
    if (!coreConnected) {
        return HomeStatusTone::connecting;
    }
    // This precedes both the hint and the phase: without probe confirmation, even a failed phase
    // shows the connected tone.
    if (!probeConfirm) {
        return HomeStatusTone::connected;
    }
    if (homeLineOverride(coreConnected, hint, phase, running) != HomeLineOverride::none) {
        return HomeStatusTone::warning;
    }
    switch (phase) {
    case ConnectFlowPhase::idle:
    case ConnectFlowPhase::connected:
        return HomeStatusTone::connected;
    case ConnectFlowPhase::checking:
        return HomeStatusTone::verifying;
    case ConnectFlowPhase::degraded:
        return HomeStatusTone::warning;
    case ConnectFlowPhase::failed:
        return HomeStatusTone::failed;
    }
    // Covers a value outside the enumerators. With no default case in the switch, compilers can
    // still warn when a new phase is not handled.
    return HomeStatusTone::connected;
}

// A result of none means "stay where you are", whether because the current node is good enough or
// because no candidate is usable.
std::optional<FirstPick> pickFirstConnectNode(const QStringList& candidates, const std::optional<QString>& current,
                                              const SpeedupNodeTest& avoidedOrFull, const SpeedupNodeTest& hardExcluded,
                                              const SpeedupNodeTest& knownFrozen, const std::optional<QString>& lastGood,
                                              const SpeedupWeightOf& weight) {
    // An empty test function excludes nothing, and a node must be in candidates even when it is
    // the current or last good one.
    const auto usable = [&](const std::optional<QString>& node) {
        return node && !node->isEmpty() && candidates.contains(*node) && !(avoidedOrFull && avoidedOrFull(*node)) &&
               !(hardExcluded && hardExcluded(*node)) && !(knownFrozen && knownFrozen(*node));
    };
    // A usable last good node settles the matter without looking at weights; if it is already
    // current, a heavier candidate does not cause a move.
    if (usable(lastGood)) {
        if (lastGood == current) {
            return std::nullopt;
        }
        return FirstPick{*lastGood, FirstPickSource::lastGood};
    }
    std::optional<QString> best;
    double bestWeight = 0;
    for (const QString& name : candidates) {
        const std::optional<double> value = speedupUsableWeight(weight, name);
        // Strictly greater keeps the earlier candidate on a tie.
        if (value && usable(name) && (!best || *value > bestWeight)) {
            best = name;
            bestWeight = *value;
        }
    }
    if (!best || best == current) {
        return std::nullopt;
    }
    // A usable current node is left only for a strictly heavier one: 5 against 5 stays. Without a
    // weight of its own it counts as 0, so any weighted candidate wins. An unusable current node
    // skips this test and may give way to a lighter one.
    if (usable(current) && bestWeight <= speedupUsableWeight(weight, *current).value_or(0)) {
        return std::nullopt;
    }
    return FirstPick{*best, FirstPickSource::gateway};
}

QStringList orderByWeight(const QStringList& names, const SpeedupWeightOf& weight) {
    std::vector<std::pair<double, QString>> weighted;
    weighted.reserve(std::size_t(names.size()));
    for (const QString& name : names) {
        // Weights that count are above 0, so -1 sorts the rest last. With A none, B 2, C 5, D none
        // the order is C, B, A, D; the stable sort keeps A before D.
        weighted.emplace_back(speedupUsableWeight(weight, name).value_or(-1), name);
    }
    std::stable_sort(weighted.begin(), weighted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList ordered;
    for (const auto& [value, name] : weighted) {
        ordered << name;
    }
    return ordered;
}

std::optional<Millis> speedupRetryDelay(const WinConnectSpeedupConfig& config, int index) {
    if (index < 0 || index >= config.retryS.size()) {
        return std::nullopt;
    }
    // Seconds are widened to 64 bits before the multiplication, so a large configured value can't
    // overflow int.
    return Millis{qint64(config.retryS[index]) * 1000};
}

// With targets 1000, 3000, 8000, a start of 2500 gives 2500, 3000, 8000, and a start of 20000 is
// clamped to give 8000 three times. The count is kept, so tier indexes still match the targets.
QList<int> speedupCheckpoints(const WinConnectSpeedupConfig& config, std::optional<int> adaptiveStartMs) {
    const int upper = config.probeTargetMs.isEmpty() ? 0 : config.probeTargetMs.last();
    const int start = std::clamp(adaptiveStartMs.value_or(0), 0, upper);
    QList<int> checkpoints;
    for (const int target : config.probeTargetMs) {
        checkpoints << std::max(target, start);
    }
    return checkpoints;
}

int speedupRoundTier(int round, int tierReached, int count) {
    // std::clamp needs a lower bound no greater than the upper one, which count - 1 would break
    // for an empty list.
    if (count <= 0) {
        return 0;
    }
    const int fromRound = round > 1 ? round - 1 : 0;
    // Round 3 with tier 1 reached and 3 tiers gives 2; round 5 is held at 2 as well.
    return std::clamp(std::max(fromRound, tierReached), 0, count - 1);
}

int speedupTierAt(qint64 elapsedMs, const QList<int>& checkpoints) {
    for (qsizetype i = 0; i < checkpoints.size(); ++i) {
        // A checkpoint equal to the elapsed time counts as passed: at 3000 with 2500, 3000, 8000
        // the index is 2.
        if (checkpoints[i] > elapsedMs) {
            return int(i);
        }
    }
    return checkpoints.isEmpty() ? 0 : int(checkpoints.size() - 1);
}

Millis speedupBounded(Millis budgetLeft, Millis limit) {
    // With 6000 ms left, a limit of 10000 becomes 6000; with 3000 left the floor replaces both
    // values and gives 4000, running past the budget.
    return budgetLeft >= SPEEDUP_FLOOR ? std::min(limit, budgetLeft) : SPEEDUP_FLOOR;
}

SpeedupAbandon speedupAbandonTerminal(const std::optional<QString>& reason, const std::optional<QString>& stage,
                                      qint64 waitedMs) {
    const QString why = reason && !reason->isEmpty() ? *reason : QStringLiteral("unknown");
    const QString where = stage && !stage->isEmpty() ? *stage : QStringLiteral("pre_core");
    SpeedupAbandon abandon;
    abandon.fields = Json{{"waited_ms", waitedMs < 0 ? -1 : waitedMs},
                          {"stage", where.toStdString()},
                          {"reason", why.left(ABANDON_TEXT_MAX).toStdString()}};
    // The prefix test uses the full reason, before the cut made for the report. "account:expired"
    // gives "account_expired", while "account" or "account:" gives "account_unusable"; the cut to
    // 40 characters includes the prefix.
    if (why.startsWith(QLatin1String("account"))) {
        const qsizetype colon = why.indexOf(u':');
        const QString kind = colon >= 0 ? why.mid(colon + 1) : QString();
        abandon.errCode = (kind.isEmpty() ? QStringLiteral("account_unusable") : QStringLiteral("account_") + kind)
                              .left(ABANDON_TEXT_MAX);
        abandon.outcome = ReportOutcome::fail;
        abandon.event = QStringLiteral("conn_failed");
    } else {
        abandon.outcome = ReportOutcome::cancel;
        abandon.event = QStringLiteral("conn_unknown");
    }
    return abandon;
}
