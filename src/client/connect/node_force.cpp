/*
 * Turns a server's node-force block into a validated directive, decides which of its nodes the
 * profile can reach, and probes them in order until one passes. The path runs from tryParse
 * through nodeForcePresent and nodeForceCandidates to nodeForceOrderedProbe, whose outcome
 * nodeForceFallbackErr sums up when there is no winner. Separate rules say when the user's former
 * selection is recorded, carried over or put back. Apart from the two coroutines that probe and
 * wait, the functions keep no state and work only on their arguments.
 */
#include "connect/node_force.h"

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>

#include <cmath>
#include <map>

#include "common/async/detached.h"
#include "common/async/shared_result.h"
#include "common/async/with_timeout.h"
#include "common/print.h"

namespace {

// The pointer reaches into `object` and is valid only while that object lives unchanged. A key
// holding JSON null gives a non-null pointer, so callers still check the type.
const Json* nodeForceField(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Empty text counts as blank too, since the loop then finds nothing to object to.
bool isBlank(const QString& text) {
    for (QChar c : text) {
        if (!c.isSpace()) {
            return false;
        }
    }
    return true;
}

std::optional<QString> nonEmptyString(const Json& object, const char* key) {
    const Json* value = nodeForceField(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    QString text = QString::fromStdString(value->get<std::string>());
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

// Strict on purpose of type: the number 1 or the text "true" counts as false, as does a missing
// field.
bool isTrue(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

}  // namespace

// The limits are compared as doubles before the cast, because converting an out-of-range double to
// qint64 is undefined. With limits 60 and 86400, 59.9 gives 60, 120.7 gives 120 and 1e30 gives
// 86400. Text, a missing field or a non-finite number gives the fallback, which is not clamped.
qint64 NodeForceDirective::_clampInt(const Json* value, qint64 fallback, qint64 low, qint64 high) {
    if (value == nullptr || !value->is_number()) {
        return fallback;
    }
    double number = value->get<double>();
    if (!std::isfinite(number)) {
        return fallback;
    }
    double truncated = std::trunc(number);
    if (truncated <= double(low)) {
        return low;
    }
    if (truncated >= double(high)) {
        return high;
    }
    return qint64(truncated);
}

std::optional<NodeForceDirective> NodeForceDirective::fromHeartbeat(const Json& data) {
    if (!data.is_object()) {
        return std::nullopt;
    }
    const Json* block = nodeForceField(data, "node_force");
    return block == nullptr ? std::nullopt : tryParse(*block);
}

std::optional<NodeForceDirective> NodeForceDirective::tryParse(const Json& value) {
    // A throwing JSON access ends as none, like any other malformed block.
    try {
        if (!value.is_object()) {
            return std::nullopt;
        }
        const Json* version = nodeForceField(value, "v");
        // Compared as a double, so both 1 and 1.0 are accepted. A JSON true is not a number and is
        // refused.
        if (version == nullptr || !version->is_number() || version->get<double>() != 1.0) {
            return std::nullopt;
        }
        const Json* id = nodeForceField(value, "id");
        if (id == nullptr || !id->is_string()) {
            return std::nullopt;
        }
        NodeForceDirective directive;
        directive._id = QString::fromStdString(id->get<std::string>());
        // The length is counted in UTF-16 units. The id is kept exactly as received, without
        // trimming.
        if (directive._id.size() > MAX_ID_LENGTH || isBlank(directive._id)) {
            return std::nullopt;
        }
        const Json* nodes = nodeForceField(value, "nodes");
        if (nodes == nullptr || !nodes->is_array()) {
            return std::nullopt;
        }
        QSet<QString> taken;
        // List order is the order of preference and is kept. Bad entries, empty names and repeats
        // are skipped without using up the limit: ["A", 5, "A", "", "B"] gives A, B.
        for (const Json& element : *nodes) {
            if (directive._nodes.size() >= MAX_NODES) {
                break;
            }
            if (!element.is_string()) {
                continue;
            }
            QString name = QString::fromStdString(element.get<std::string>());
            if (name.isEmpty() || taken.contains(name)) {
                continue;
            }
            taken.insert(name);
            directive._nodes.append(name);
        }
        if (directive._nodes.isEmpty()) {
            return std::nullopt;
        }
        directive._overridesLock = isTrue(nodeForceField(value, "override_lock"));
        directive._retrySeconds = _clampInt(nodeForceField(value, "retry_s"), DEFAULT_RETRY_S, 60, 86400);
        directive._ttlSeconds = _clampInt(nodeForceField(value, "ttl"), DEFAULT_TTL_S, 30, 3600);
        return directive;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Writes the same keys and version that tryParse reads, and the held values are already within its
// limits, so the output can be parsed back into an equal directive.
Json NodeForceDirective::toJson() const {
    Json nodes = Json::array();
    for (const QString& node : _nodes) {
        nodes.push_back(node.toStdString());
    }
    return Json{{"v", 1},
                {"id", _id.toStdString()},
                {"nodes", std::move(nodes)},
                {"override_lock", _overridesLock},
                {"retry_s", _retrySeconds},
                {"ttl", _ttlSeconds}};
}

size_t qHash(const NodeForceDirective& directive, size_t seed) noexcept {
    return qHashMulti(seed, directive.id(), qHashRange(directive.nodes().begin(), directive.nodes().end()),
                      directive.overridesLock(), directive.retrySeconds(), directive.ttlSeconds());
}

std::optional<NodeForceRestore> NodeForceRestore::fromJson(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto group = nonEmptyString(value, "group");
    auto prev = nonEmptyString(value, "prev");
    auto forced = nonEmptyString(value, "forced");
    // All three names are required, since a restore needs the group, the node to go back to and
    // the forced node to compare with. A missing lock merely reads as false.
    if (!group || !prev || !forced) {
        return std::nullopt;
    }
    return NodeForceRestore{*group, *prev, *forced, isTrue(nodeForceField(value, "lock"))};
}

Json NodeForceRestore::toJson() const {
    return Json{{"group", group.toStdString()}, {"prev", prev.toStdString()}, {"forced", forced.toStdString()}, {"lock", lock}};
}

// Keeps `prev` while the forced node changes, so after a move from one forced node to another the
// user's own selection is still the one to go back to.
NodeForceRestore NodeForceRestore::withForced(const QString& node) const {
    NodeForceRestore copy = *this;
    copy.forced = node;
    return copy;
}

namespace {

constexpr int FORCE_PROBE_WINDOW = 4;
constexpr Micros FORCE_PROBE_LIMIT = std::chrono::seconds{30};
constexpr Micros FORCE_FIRST_PAUSE = std::chrono::seconds{1};
constexpr Micros FORCE_MAX_PAUSE = std::chrono::seconds{4};
constexpr Micros FORCE_BUDGET = std::chrono::seconds{60};

// An exception says nothing about the node, so it becomes untested, which is retried, and not
// fail, which would drop the node.
QCoro::Task<NodeForceProbeAttempt> guardedForceProbe(NodeForceNodeProbe probe, QString node) {
    try {
        co_return co_await probe(std::move(node));
    } catch (const std::exception&) {
        co_return NodeForceProbeAttempt{NodeForceProbeVerdict::untested, QStringLiteral("error")};
    }
}

// Runs on after a time-out; its late answer lands in a result nobody reads.
QCoro::Task<void> settleForceProbe(Clock& clock, NodeForceNodeProbe probe, QString node,
                                   SharedResult<NodeForceProbeAttempt> into) {
    // Both the normal and the caught path complete `into`; the search awaiting it would otherwise
    // never resume.
    try {
        into.complete(co_await withTimeout(clock, guardedForceProbe(std::move(probe), std::move(node)), FORCE_PROBE_LIMIT,
                                           [] { return NodeForceProbeAttempt{NodeForceProbeVerdict::untested, QStringLiteral("timeout")}; }));
    } catch (const std::exception&) {
        into.complete(NodeForceProbeAttempt{NodeForceProbeVerdict::untested, QStringLiteral("error")});
    }
}

}  // namespace

// Probes overlap, but their results are read strictly in list order, so a later node that passes
// early waits until those before it have failed or been skipped. Only an untested verdict keeps
// the search on the same node.
QCoro::Task<NodeForceProbeOutcome> nodeForceOrderedProbe(Clock& clock, QStringList candidates, NodeForceNodeProbe probe,
                                                         std::function<bool()> isCurrent, NodeForceRetryHook onRetry) {
    const MonoTime started = clock.monotonic();
    std::map<int, SharedResult<NodeForceProbeAttempt>> running;
    int next = 0;
    NodeForceProbeOutcome outcome;
    // The detached task receives copies of the probe, the name and the shared result, so it may
    // outlive this search. The clock goes by reference and has to outlive both. A restart replaces
    // the entry in `running`, and the search then awaits the new attempt.
    auto start = [&](int index) {
        SharedResult<NodeForceProbeAttempt> result;
        running[index] = result;
        detached(settleForceProbe(clock, probe, candidates[index], result));
    };
    // Leaves winner and untested empty, so a search that was cut off cannot be mistaken for a
    // decided one.
    auto stopped = [&] {
        NodeForceProbeOutcome cut;
        cut.failed = outcome.failed;
        cut.skipped = outcome.skipped;
        return cut;
    };
    for (int i = 0; i < candidates.size(); ++i) {
        if (!isCurrent()) {
            co_return stopped();
        }
        // Keeps the window filled: 0 to 3 start at once, and 4 starts when the search moves on to
        // 1. `next` only grows, so a node's first probe is started here once.
        while (next < candidates.size() && next < i + FORCE_PROBE_WINDOW) {
            start(next++);
        }
        Micros pause = FORCE_FIRST_PAUSE;
        while (true) {
            SharedResult<NodeForceProbeAttempt> awaited = running[i];
            NodeForceProbeAttempt attempt = co_await awaited;
            if (!isCurrent()) {
                co_return stopped();
            }
            if (attempt.verdict == NodeForceProbeVerdict::pass) {
                outcome.winner = candidates[i];
                co_return outcome;
            }
            if (attempt.verdict == NodeForceProbeVerdict::fail) {
                outcome.failed.append(candidates[i]);
                break;
            }
            if (attempt.verdict == NodeForceProbeVerdict::skip) {
                outcome.skipped.append(candidates[i]);
                break;
            }
            // The coming pause counts as already spent: at 57 s with a 4 s pause, 61 reaches the
            // 60 s budget and the search ends. This node and those behind it are reported as
            // untested, even if some of their probes have finished.
            if ((clock.monotonic() - started) + pause >= FORCE_BUDGET) {
                outcome.untested = candidates.mid(i);
                co_return outcome;
            }
            if (onRetry) {
                onRetry(candidates[i], pause, attempt);
            }
            co_await clock.sleepFor(pause);
            if (!isCurrent()) {
                co_return stopped();
            }
            // Only the undecided node is probed again; results of the nodes ahead stay in
            // `running`. Pauses go 1, 2, 4, 4 s and start again at 1 s for the next node.
            start(i);
            pause = std::min(pause * 2, FORCE_MAX_PAUSE);
        }
    }
    // Reached when each candidate failed or was skipped, or when the list was empty: no winner and
    // nothing untested.
    co_return outcome;
}

NodeForceProbeAttempt nodeForceAttemptOf(bool coreLayer, std::optional<bool> ok, QString why) {
    if (ok == true) {
        return {NodeForceProbeVerdict::pass, QString()};
    }
    // `ok` is tested for holding a value, not for being true: a definite false gives
    // "probe_failed", no answer gives "inconclusive".
    if (why.isEmpty()) {
        why = ok ? QStringLiteral("probe_failed") : QStringLiteral("inconclusive");
    }
    // A false from the core layer does not count against the node. It stays untested and can be
    // retried, while a false from elsewhere is final.
    if (!ok || coreLayer) {
        return {NodeForceProbeVerdict::untested, why};
    }
    return {NodeForceProbeVerdict::fail, why};
}

// Untested nodes outweigh failures, because the search was then not finished. "excluded" remains
// when nothing failed either, which includes an empty outcome.
QString nodeForceFallbackErr(const NodeForceProbeOutcome& outcome) {
    if (!outcome.untested.isEmpty()) {
        return QStringLiteral("inconclusive");
    }
    return outcome.failed.isEmpty() ? QStringLiteral("excluded") : QStringLiteral("all_failed");
}

namespace {
constexpr Micros FORCE_READY_POLL = std::chrono::milliseconds{250};
constexpr Micros FORCE_READY_LIMIT = std::chrono::seconds{15};
}  // namespace

QCoro::Task<bool> nodeForceWaitUntil(Clock& clock, std::function<bool()> ready, std::function<bool()> alive) {
    const MonoTime started = clock.monotonic();
    while (true) {
        // Asked before `ready`, so a wait that is no longer wanted returns false even if the
        // condition holds by now. A condition that already holds returns without any sleep.
        if (!alive()) {
            co_return false;
        }
        if (ready()) {
            co_return true;
        }
        // Sleeps only if the next poll still falls inside the limit: at 14.75 s the sum is exactly
        // 15 s, so one last poll follows.
        if ((clock.monotonic() - started) + FORCE_READY_POLL > FORCE_READY_LIMIT) {
            co_return false;
        }
        co_await clock.sleepFor(FORCE_READY_POLL);
    }
}

QString NodeForceRoute::toString() const {
    return QStringLiteral("NodeForceRoute(%1, %2)").arg(enumNameText(path), group);
}

// The auto group wins when a node is in both sets; the selector is the second choice, and none
// means the profile cannot reach the node.
std::optional<NodeForceRoute> nodeForceRouteFor(const QString& node, const NodeForceProfile& profile) {
    if (profile.autoGroup && profile.autoNodes.contains(node)) {
        return NodeForceRoute{NodeForcePath::autoGroup, *profile.autoGroup};
    }
    if (profile.selectorNodes.contains(node)) {
        return NodeForceRoute{NodeForcePath::selector, profile.selectorGroup};
    }
    return std::nullopt;
}

QStringList nodeForcePresent(const NodeForceDirective& directive, const NodeForceProfile& profile) {
    QStringList present;
    for (const QString& node : directive.nodes()) {
        if (nodeForceRouteFor(node, profile)) {
            present.append(node);
        }
    }
    return present;
}

// With A, B, C, D present, `after` B and C cooling, the result is D. An `after` that is no longer
// present gives an empty list, not a new start from the first node.
QStringList nodeForceCandidates(const std::optional<QString>& after, const std::function<bool(const QString&)>& inCooldown,
                                const QStringList& present) {
    QStringList rest = present;
    if (after) {
        qsizetype at = present.indexOf(*after);
        rest = at < 0 ? QStringList() : present.mid(at + 1);
    }
    rest.removeIf([&](const QString& node) { return inCooldown(node); });
    return rest;
}

// A record is made only when forcing really replaces a selector choice. The auto-group path leaves
// the selector alone, and an empty or already forced target leaves nothing to put back.
std::optional<NodeForceRestore> nodeForceRestoreFor(const QString& lockedNode, const NodeForceProfile& profile,
                                                    const NodeForceRoute& route, const QString& forced) {
    if (route.path != NodeForcePath::selector || profile.selectorTarget.isEmpty() || profile.selectorTarget == forced) {
        return std::nullopt;
    }
    return NodeForceRestore{profile.selectorGroup, profile.selectorTarget, forced, !lockedNode.isEmpty()};
}

bool nodeForceKeepsConnections(NodeForceSwitchCause cause) {
    return cause == NodeForceSwitchCause::ingest || cause == NodeForceSwitchCause::connect ||
           cause == NodeForceSwitchCause::revokeRestore;
}

// With prev A and forced X, the restore needs X to be selected still. A lock on A is allowed
// because restoring leads to that very node, while a lock on X or any other node blocks it.
bool nodeForceShouldRestore(const NodeForceRestore& record, const QString& lockedNode, const QString& selectedNow) {
    return selectedNow == record.forced && (lockedNode.isEmpty() || lockedNode == record.prev);
}

// Decides whether the record survives under the directive now active. A present lock, or one noted
// in the record, needs a directive that overrides locks; with neither, any active directive will
// do.
bool nodeForceCarryRestore(const NodeForceRestore& record, const std::optional<NodeForceDirective>& active,
                           const QString& lockedNode) {
    if (!active) {
        return false;
    }
    if (!lockedNode.isEmpty() && !active->overridesLock()) {
        return false;
    }
    return !record.lock || active->overridesLock();
}

Json nodeForceEvent(const QString& err, const QString& id, const QString& node, NodeForceResult result) {
    Json event{{"e", "node_force"}, {"id", id.toStdString()}, {"node", node.toStdString()}, {"result", wireNameText(result).toStdString()}};
    if (!err.isEmpty()) {
        event["err"] = err.toStdString();
    }
    return event;
}

namespace {

QString forceLogTime(WallTime time) {
    // Floors instead of truncating toward zero, so the remainder is not negative for times before
    // 1970 either. A remainder of 120000 prints as .120 and 120045 as .120045.
    auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    qint64 micros = (time - seconds).count();
    QString text = QDateTime::fromSecsSinceEpoch(seconds.time_since_epoch().count(), QTimeZone::utc())
                       .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    text += QStringLiteral(".%1").arg(micros / 1000, 3, 10, QChar('0'));
    if (micros % 1000 != 0) {
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QChar('0'));
    }
    return text + QChar('Z');
}

}  // namespace

// Fields appear in the given order. Only text values go through logQuoted; the step and the keys
// are written as they are, so they have to be plain words.
QString nodeForceLogLine(WallTime time, const QString& step, const NodeForceLogFields& fields) {
    QString line = QStringLiteral("[node-force] ") + forceLogTime(time) + QStringLiteral(" step=") + step;
    for (const auto& [key, value] : fields) {
        if (std::holds_alternative<std::monostate>(value)) {
            continue;
        }
        line += QChar(' ') + key + QChar('=');
        if (const bool* flag = std::get_if<bool>(&value)) {
            line += *flag ? QChar('1') : QChar('0');
        } else if (const qint64* number = std::get_if<qint64>(&value)) {
            line += QString::number(*number);
        } else {
            line += logQuoted(std::get<QString>(value));
        }
    }
    return line;
}

QString nodeForceJoinNodes(const QStringList& nodes) { return nodes.join(QStringLiteral(" | ")); }
