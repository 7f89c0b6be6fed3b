#pragma once

#include <QtCore/QHashFunctions>
#include <QtCore/QString>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/enum_names.h"
#include "common/json_value.h"

// A back-end order, carried by heartbeat replies, to put a connected client on listed nodes for
// a while. Built only by tryParse, so every held directive is within its limits.
class NodeForceDirective {
public:
    static constexpr qint64 DEFAULT_RETRY_S = 900;
    static constexpr qint64 DEFAULT_TTL_S = 300;
    static constexpr int MAX_ID_LENGTH = 128;
    static constexpr int MAX_NODES = 32;

    // The "node_force" block of heartbeat reply data; none when the data is not an object.
    static std::optional<NodeForceDirective> fromHeartbeat(const Json& data);
    // Any JSON value; none when it is not a directive this client accepts.
    static std::optional<NodeForceDirective> tryParse(const Json& value);
    Json toJson() const;

    const QString& id() const { return _id; }
    const QStringList& nodes() const { return _nodes; }
    bool overridesLock() const { return _overridesLock; }
    qint64 retrySeconds() const { return _retrySeconds; }
    qint64 ttlSeconds() const { return _ttlSeconds; }

    bool operator==(const NodeForceDirective&) const = default;

private:
    NodeForceDirective() = default;
    static qint64 _clampInt(const Json* value, qint64 fallback, qint64 low, qint64 high);

    QString _id;
    QStringList _nodes;
    bool _overridesLock = false;
    qint64 _retrySeconds = DEFAULT_RETRY_S;
    qint64 _ttlSeconds = DEFAULT_TTL_S;
};

// Over the same five values as equality, the nodes one by one.
size_t qHash(const NodeForceDirective& directive, size_t seed = 0) noexcept;

// The user's selection to put back when a force ends.
struct NodeForceRestore {
    QString group;
    QString prev;
    QString forced;
    bool lock = false;

    static std::optional<NodeForceRestore> fromJson(const Json& value);
    Json toJson() const;
    NodeForceRestore withForced(const QString& node) const;
    bool operator==(const NodeForceRestore&) const = default;
};

// What one application of a directive, or of its absence, changed.
struct NodeForceTransition {
    std::optional<NodeForceDirective> released;
    std::optional<NodeForceDirective> current;
    bool isNew = false;
    // The node the released directive had put the client on.
    std::optional<QString> target;
};

// Stored, logged and sent by name, never by position.
enum class NodeForceResult { applied, already, fallback, skippedLocked, missing, released };
enum class NodeForceSwitchCause { ingest, connect, continuation, fallbackRestore, revokeRestore };
enum class NodeForcePath { autoGroup, selector };
enum class NodeForceProbeVerdict { pass, fail, untested, skip };

template <>
struct EnumInfo<NodeForceResult> {
    static constexpr std::string_view typeName = "NodeForceResult";
    static constexpr EnumEntry<NodeForceResult> entries[] = {
        {NodeForceResult::applied, "applied"},   {NodeForceResult::already, "already"},
        {NodeForceResult::fallback, "fallback"}, {NodeForceResult::skippedLocked, "skippedLocked", "skipped_locked"},
        {NodeForceResult::missing, "missing"},   {NodeForceResult::released, "released"}};
};

template <>
struct EnumInfo<NodeForceSwitchCause> {
    static constexpr std::string_view typeName = "NodeForceSwitchCause";
    static constexpr EnumEntry<NodeForceSwitchCause> entries[] = {
        {NodeForceSwitchCause::ingest, "ingest"},
        {NodeForceSwitchCause::connect, "connect"},
        {NodeForceSwitchCause::continuation, "continuation"},
        {NodeForceSwitchCause::fallbackRestore, "fallbackRestore"},
        {NodeForceSwitchCause::revokeRestore, "revokeRestore"}};
};

template <>
struct EnumInfo<NodeForcePath> {
    static constexpr std::string_view typeName = "NodeForcePath";
    static constexpr EnumEntry<NodeForcePath> entries[] = {{NodeForcePath::autoGroup, "autoGroup"},
                                                           {NodeForcePath::selector, "selector"}};
};

template <>
struct EnumInfo<NodeForceProbeVerdict> {
    static constexpr std::string_view typeName = "NodeForceProbeVerdict";
    static constexpr EnumEntry<NodeForceProbeVerdict> entries[] = {
        {NodeForceProbeVerdict::pass, "pass"},
        {NodeForceProbeVerdict::fail, "fail"},
        {NodeForceProbeVerdict::untested, "untested"},
        {NodeForceProbeVerdict::skip, "skip"}};
};

// The result of one probe of one node; `why` is empty for a pass.
struct NodeForceProbeAttempt {
    NodeForceProbeVerdict verdict = NodeForceProbeVerdict::untested;
    QString why;
    bool operator==(const NodeForceProbeAttempt&) const = default;
};

struct NodeForceProbeOutcome {
    std::optional<QString> winner;
    QStringList failed;
    // The node being retried when the budget ran out and every node after it.
    QStringList untested;
    QStringList skipped;
};

using NodeForceNodeProbe = std::function<QCoro::Task<NodeForceProbeAttempt>(QString node)>;
using NodeForceRetryHook = std::function<void(const QString& node, Micros pause, const NodeForceProbeAttempt& attempt)>;

// Finds the first candidate, in order, whose probe passes. Up to four probes run from the node
// awaited on; each is cut at 30 s, an undecided node is retried after growing pauses, and the
// whole search stays within 60 s. Stops at once when `isCurrent` turns false.
QCoro::Task<NodeForceProbeOutcome> nodeForceOrderedProbe(Clock& clock, QStringList candidates, NodeForceNodeProbe probe,
                                                         std::function<bool()> isCurrent, NodeForceRetryHook onRetry);
// A data-probe verdict as an attempt: a failure in the core layer, or no answer, is undecided.
NodeForceProbeAttempt nodeForceAttemptOf(bool coreLayer, std::optional<bool> ok, QString why);
// "inconclusive", "all_failed" or "excluded".
QString nodeForceFallbackErr(const NodeForceProbeOutcome& outcome);
// Polls `ready` every 250 ms for at most 15 s: true once it holds, false when the time runs out
// or `alive` fails first.
QCoro::Task<bool> nodeForceWaitUntil(Clock& clock, std::function<bool()> ready, std::function<bool()> alive);

// How one forced node is reached: the group whose selection changes.
struct NodeForceRoute {
    NodeForcePath path = NodeForcePath::selector;
    QString group;
    bool operator==(const NodeForceRoute&) const = default;
    QString toString() const;
};

// The groups a forced switch works on, read from the core's groups and the selected map.
struct NodeForceProfile {
    QString selectorGroup;
    QString selectorTarget;
    QSet<QString> selectorNodes;
    std::optional<QString> autoGroup;
    QSet<QString> autoNodes;
};

std::optional<NodeForceRoute> nodeForceRouteFor(const QString& node, const NodeForceProfile& profile);
// The directive's nodes, in its order, that the profile can reach.
QStringList nodeForcePresent(const NodeForceDirective& directive, const NodeForceProfile& profile);
// The present nodes behind `after` (all without it; none when it is not among them), less those cooling.
QStringList nodeForceCandidates(const std::optional<QString>& after, const std::function<bool(const QString&)>& inCooldown,
                                const QStringList& present);
std::optional<NodeForceRestore> nodeForceRestoreFor(const QString& lockedNode, const NodeForceProfile& profile,
                                                    const NodeForceRoute& route, const QString& forced);
bool nodeForceKeepsConnections(NodeForceSwitchCause cause);
// Put back only what the force itself left there, and never over a lock the user set since.
bool nodeForceShouldRestore(const NodeForceRestore& record, const QString& lockedNode, const QString& selectedNow);
bool nodeForceCarryRestore(const NodeForceRestore& record, const std::optional<NodeForceDirective>& active,
                           const QString& lockedNode);
// The telemetry event of one outcome; "err" only when given.
Json nodeForceEvent(const QString& err, const QString& id, const QString& node, NodeForceResult result);

// A log field's value: none leaves the field out.
using NodeForceLogValue = std::variant<std::monostate, bool, qint64, QString>;
using NodeForceLogFields = std::vector<std::pair<QString, NodeForceLogValue>>;
// "[node-force] <UTC time> step=<step> key=value ...": texts quoted with quotes, backslashes
// and control characters escaped, so a server-supplied name cannot break the line.
QString nodeForceLogLine(WallTime time, const QString& step, const NodeForceLogFields& fields);
// Node lists as log text.
QString nodeForceJoinNodes(const QStringList& nodes);
