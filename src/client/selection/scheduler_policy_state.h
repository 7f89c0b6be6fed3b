#pragma once

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/enum_names.h"
#include "common/json_value.h"

// The scheduler's verdict on one node or route: weight, soft avoidance and hard exclusion, with
// the reason codes the server gave.
struct SchedulerNodeRule {
    double weight = 0;
    bool hardExclude = false;
    bool softAvoid = false;
    QStringList hardReasons;
    QStringList softReasons;
    bool operator==(const SchedulerNodeRule&) const = default;
};

// A route's rule and the node it runs over.
struct SchedulerRouteRule {
    QString nodeId;
    SchedulerNodeRule rule;
    bool operator==(const SchedulerRouteRule&) const = default;
};

// How a policy reads.
enum class SchedulerPolicyStatus {
    active,          // rules in force until the local expiry
    disabled,        // the server turned the policy off: no rules
    expired,         // lifetime over (or taken already past it): no rules
    missing,         // nothing taken yet, or the server has no policy for the scope
    pendingContext,  // active, but the network or scope changed: no rules until the next block
};

template <>
struct EnumInfo<SchedulerPolicyStatus> {
    static constexpr std::string_view typeName = "SchedulerPolicyStatus";
    static constexpr EnumEntry<SchedulerPolicyStatus> entries[] = {
        {SchedulerPolicyStatus::active, "active"},
        {SchedulerPolicyStatus::disabled, "disabled"},
        {SchedulerPolicyStatus::expired, "expired"},
        {SchedulerPolicyStatus::missing, "missing"},
        {SchedulerPolicyStatus::pendingContext, "pendingContext", "pending_context"},
    };
};

// The five values of a scheduler scope, in key order: geo, asn, platform, brand, cohort.
using SchedulerScope = std::array<std::string, 5>;

// The v2 policy of one scope: takes the server's "scheduler_v2" blocks all or nothing, keeps an
// active policy's node and route rules for a bounded time and answers rule questions by node and
// route id. The lifetime runs on the monotonic clock, so moving the wall clock never lengthens
// it. Readings may expire the policy, hence the non-const questions.
//
// Made by the scheduler session per scope; lives on the event loop.
class SchedulerPolicyState {
public:
    static constexpr auto SCOPE_KEYS = std::array{"geo", "asn", "platform", "brand", "cohort"};

    // Throws std::invalid_argument("Invalid scheduler scope") unless every value is at most 96
    // characters without control characters and platform, brand and cohort are not empty.
    SchedulerPolicyState(Clock& clock, SchedulerScope scope);

    // The constructor's check alone.
    static void requireValidScope(const SchedulerScope& scope);
    // The values of a scope object with exactly the five keys, each holding text; none otherwise.
    static std::optional<SchedulerScope> readScope(const Json& scope);
    // The compact JSON array text of the five values, the key the session caches scopes by.
    static std::string scopeKey(const SchedulerScope& scope);

    // True when the block was taken; a refused block leaves the state as it was.
    bool ingest(const Json& block);
    // The network or the assignment's scope changed: the rules go and an active policy reads
    // pendingContext until a block of the same or a higher revision is taken.
    void invalidate();

    SchedulerPolicyStatus status();
    // While active, else none.
    std::optional<QString> snapshotId();
    // While active: the expiry handed to the core, epoch milliseconds.
    std::optional<qint64> coreExpiresAtMs();
    // While active: what is left of the local lifetime, 0 to 600,000 ms.
    qint64 remainingMilliseconds();
    // The node's rule while active.
    std::optional<SchedulerNodeRule> ruleFor(const QString& nodeId);
    // The node's rule merged with its route's rule (when the route is of this node).
    std::optional<SchedulerNodeRule> ruleForProxy(const QString& nodeId, const std::optional<QString>& routeId);
    // Whether an active policy accepts this proxy identity: a node that route rules name needs
    // one of its own routes.
    bool coversRouteBinding(const QString& nodeId, const std::optional<QString>& routeId);

    qint64 revision() const { return _revision; }
    qint64 epoch() const { return _epoch; }
    const SchedulerScope& scope() const { return _scope; }

    // The rules of one block, as read.
    struct Rules {
        QHash<QString, SchedulerNodeRule> nodes;
        QHash<QString, SchedulerRouteRule> routes;
        // Node ids that some route rule names.
        QSet<QString> routedNodes;
    };

private:
    qint64 monotonicMs() const;
    void setRules(Rules rules);

    Clock& _clock;
    SchedulerScope _scope;
    MonoTime _origin;
    qint64 _epoch = 0;
    qint64 _revision = 0;
    qint64 _localExpiryMs = 0;
    std::optional<qint64> _coreExpiresAtMs;
    SchedulerPolicyStatus _status = SchedulerPolicyStatus::missing;
    bool _pendingContext = false;
    std::optional<std::string> _fingerprint;
    std::optional<QString> _snapshotId;
    Rules _rules;
};
