/*
 * Checks the server's policy blocks for one scope and answers rule questions from the last one
 * taken. readBlock validates a whole block into a local ReadBlock, throwing at the first fault.
 * ingest then weighs it against the held revision and writes the members only after the last check
 * has passed. The rule questions go through status(), which drops the rules once the monotonic
 * expiry is reached, so an answer can change the state. invalidate withholds the rules until
 * another block is accepted.
 */
#include "selection/scheduler_policy_state.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "selection/scheduler_wire.h"

using namespace scheduler_wire;

namespace {

// Longest scope value the server may send.
constexpr qsizetype MAX_SCOPE_CHARS = 96;
// Bounds that keep a policy small.
constexpr std::size_t MAX_NODES = 512;
constexpr std::size_t MAX_ROUTES = 2048;
constexpr std::size_t MAX_REASONS = 16;
constexpr qsizetype MAX_POLICY_VERSION_CHARS = 96;
// Longest a policy may live, after its evidence and on our clock.
constexpr qint64 MAX_LIFETIME_S = 600;
// 600 s give 600,000 ms, the ceiling of remainingMilliseconds.
constexpr qint64 MAX_REMAINING_MS = MAX_LIFETIME_S * 1000;

// The keys whose received text makes the content fingerprint, in order.
constexpr const char* FINGERPRINT_KEYS[] = {"snapshot_id", "policy_version", "evidence_at", "generated_at",
                                            "expires_at",  "nodes",          "route_semantics", "routes"};
// Keys an active block must carry and any other must leave absent or null.
constexpr const char* ACTIVE_KEYS[] = {"snapshot_id", "policy_version", "evidence_at", "generated_at", "expires_at"};

// One bad code refuses the list, and with it the whole block. The server's order is kept.
QStringList readReasons(const Json& list) {
    require(list.is_array() && list.size() <= MAX_REASONS);
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const Json& code : list) {
        out.push_back(reasonCode(code));
    }
    return out;
}

// Reads the part that node and route entries share and holds its fields to one another, so that
// later code can rely on a rule never being both excluded and merely avoided.
SchedulerNodeRule readRule(const Json& entry) {
    const Json& weight = member(entry, "weight");
    require(weight.is_number());
    SchedulerNodeRule rule;
    rule.weight = weight.get<double>();
    // Both ends are allowed: 0 and 1 pass, -0.1 and 1.2 do not.
    require(std::isfinite(rule.weight) && rule.weight >= 0 && rule.weight <= 1);
    rule.hardExclude = flag(member(entry, "hard_exclude"));
    rule.softAvoid = flag(member(entry, "soft_avoid"));
    rule.hardReasons = readReasons(member(entry, "hard_reasons"));
    rule.softReasons = readReasons(member(entry, "soft_reasons"));
    require(!(rule.hardExclude && rule.softAvoid));
    // Exclusion demands weight 0, but weight 0 does not demand exclusion.
    require(!rule.hardExclude || rule.weight == 0);
    // Works both ways: an exclusion needs a hard reason, and a hard reason needs the exclusion.
    require(rule.hardExclude == !rule.hardReasons.isEmpty());
    // Works one way only: soft reasons may come without the avoidance.
    require(!rule.softAvoid || !rule.softReasons.isEmpty());
    return rule;
}

QString readId(const Json& entry, const char* key) {
    const std::string& id = text(member(entry, key));
    require(isLowerHex(id, 32));
    // The check above leaves only ASCII hex digits, so Latin-1 converts them exactly.
    return QString::fromLatin1(id.data(), static_cast<qsizetype>(id.size()));
}

SchedulerPolicyState::Rules readRules(const Json& nodes, const Json* routes) {
    SchedulerPolicyState::Rules rules;
    rules.nodes.reserve(static_cast<qsizetype>(nodes.size()));
    // Nodes are read first because each route below must name a node that already has a rule.
    for (const Json& entry : nodes) {
        QString id = readId(entry, "node_id");
        SchedulerNodeRule rule = readRule(entry);
        // Must come before the insert, which moves id away and would overwrite an earlier rule of
        // the same node.
        require(!rules.nodes.contains(id));
        rules.nodes.insert(std::move(id), std::move(rule));
    }
    if (routes) {
        rules.routes.reserve(static_cast<qsizetype>(routes->size()));
        for (const Json& entry : *routes) {
            QString id = readId(entry, "route_id");
            QString nodeId = readId(entry, "node_id");
            // A route over an unknown node, or a route id given twice, refuses the block.
            require(rules.nodes.contains(nodeId) && !rules.routes.contains(id));
            SchedulerNodeRule rule = readRule(entry);
            // nodeId is moved into the route rule on the next line, so it has to be recorded here
            // first.
            rules.routedNodes.insert(nodeId);
            rules.routes.insert(std::move(id), SchedulerRouteRule{std::move(nodeId), std::move(rule)});
        }
    }
    return rules;
}

// The compact JSON array text of the fingerprint keys' values as received (null when absent),
// written piece by piece rather than through a copy of the block.
std::string fingerprintOf(const Json& block) {
    std::string out = "[";
    for (const char* key : FINGERPRINT_KEYS) {
        // More than the opening bracket means a value was already written, so a comma is due.
        if (out.size() > 1) {
            out += ',';
        }
        const auto it = block.find(key);
        // An absent key reads the same as one holding null. A disabled block without routes gives
        // [null,null,null,null,null,[],null,null].
        out += it == block.end() ? std::string("null") : it->dump();
    }
    out += ']';
    return out;
}

// The first list followed by those of the second it lacks.
QStringList unionOf(QStringList first, const QStringList& second) {
    // [a, b] with [b, c] gives [a, b, c], so the first list's order leads.
    for (const QString& item : second) {
        if (!first.contains(item)) {
            first.push_back(item);
        }
    }
    return first;
}

// A block as read, before it is weighed against the state.
struct ReadBlock {
    qint64 revision = 0;
    SchedulerPolicyStatus status = SchedulerPolicyStatus::missing;
    // Seconds left when the block was read. It stays 0 for a block that is not active.
    qint64 lifetimeS = 0;
    std::optional<QString> snapshotId;
    std::string fingerprint;
    SchedulerPolicyState::Rules rules;
};

std::optional<SchedulerPolicyStatus> blockStatus(const std::string& name) {
    // EnumInfo lists this name as well, so it has to be turned away before the lookup.
    if (name == "pending_context") {
        return std::nullopt;  // a reading of ours, never the server's
    }
    return enumFromWire<SchedulerPolicyStatus>(name);
}

// Touches no state of the policy, which is why a throw anywhere in here leaves the held one
// intact.
ReadBlock readBlock(const Json& block, const SchedulerScope& scope, qint64 heldRevision, qint64 wall) {
    require(block.is_object());
    require(integer(member(block, "v")) == 2);
    // A malformed scope reads as none, which never equals a scope, so it fails just as another
    // scope's block does.
    require(SchedulerPolicyState::readScope(member(block, "scope")) == scope);
    require(text(member(block, "weight_semantics")) == "relative_max_one");

    ReadBlock read;
    read.revision = integer(member(block, "revision"));
    // An older revision is refused here. An equal one passes and is judged in ingest.
    require(read.revision >= 1 && read.revision >= heldRevision);
    const qint64 serverTime = integer(member(block, "server_time"));
    const qint64 updatedAt = integer(member(block, "updated_at"));
    // Together these make serverTime positive, which the lifetime arithmetic below counts on.
    require(updatedAt >= 1 && serverTime >= updatedAt && distance(serverTime, wall) <= MAX_CLOCK_SKEW_S);

    const auto status = blockStatus(text(member(block, "status")));
    require(status.has_value());
    read.status = *status;
    const Json& nodes = member(block, "nodes");
    require(nodes.is_array() && nodes.size() <= MAX_NODES);
    const bool hasRoutes = block.contains("routes");
    // The two keys come together or not at all. contains is also true for a key that holds null.
    require(hasRoutes == block.contains("route_semantics"));
    const Json* routes = nullptr;
    if (hasRoutes) {
        require(text(member(block, "route_semantics")) == "node_route_min_v1");
        routes = &member(block, "routes");
        require(routes->is_array() && routes->size() <= MAX_ROUTES);
    }

    if (read.status == SchedulerPolicyStatus::active) {
        const std::string& snapshot = text(member(block, "snapshot_id"));
        require(isLowerHex(snapshot, 64));
        const qsizetype versionChars = characters(text(member(block, "policy_version")));
        require(versionChars >= 1 && versionChars <= MAX_POLICY_VERSION_CHARS);
        const qint64 evidenceAt = integer(member(block, "evidence_at"));
        const qint64 generatedAt = integer(member(block, "generated_at"));
        const qint64 expiresAt = integer(member(block, "expires_at"));
        require(evidenceAt > 0 && generatedAt >= evidenceAt && generatedAt <= serverTime);
        // The 600 s count from the evidence, not from the generation. Evidence at 1000, generation
        // at 1100 and expiry at 1600 just fit. With server time 1200 and our clock at 1210, the
        // lifetime is the smaller of 400 and 390, so 390 s. An expiry already past gives 0.
        require(expiresAt > generatedAt && expiresAt - evidenceAt <= MAX_LIFETIME_S);
        // All four are positive here and at most 600 s apart: no overflow.
        read.lifetimeS = std::min(std::clamp(expiresAt - serverTime, qint64{0}, MAX_LIFETIME_S),
                                  std::clamp(expiresAt - wall, qint64{0}, MAX_LIFETIME_S));
        read.snapshotId = QString::fromLatin1(snapshot.data(), static_cast<qsizetype>(snapshot.size()));
        read.rules = readRules(nodes, routes);
    } else {
        // The nodes key is still required, but its list must be empty, and so must a routes list
        // if there is one.
        require(nodes.empty() && (!routes || routes->empty()));
        for (const char* key : ACTIVE_KEYS) {
            require(!has(block, key));
        }
    }
    // server_time and updated_at are not among the fingerprint keys, so the same policy sent again
    // later still matches.
    read.fingerprint = fingerprintOf(block);
    return read;
}

}  // namespace

SchedulerPolicyState::SchedulerPolicyState(Clock& clock, SchedulerScope scope)
    : _clock(clock), _scope(std::move(scope)), _origin(clock.monotonic()) {
    // Checks the member, because the parameter has been moved from by now.
    requireValidScope(_scope);
}

void SchedulerPolicyState::requireValidScope(const SchedulerScope& scope) {
    for (std::size_t i = 0; i < scope.size(); ++i) {
        // geo and asn (the first two) may be empty.
        if (characters(scope[i]) > MAX_SCOPE_CHARS || hasControl(scope[i]) || (i >= 2 && scope[i].empty())) {
            throw std::invalid_argument("Invalid scheduler scope");
        }
    }
}

std::optional<SchedulerScope> SchedulerPolicyState::readScope(const Json& scope) {
    // With exactly five entries and all five keys found below, no foreign key can be left over.
    if (!scope.is_object() || scope.size() != SCOPE_KEYS.size()) {
        return std::nullopt;
    }
    SchedulerScope values;
    for (std::size_t i = 0; i < SCOPE_KEYS.size(); ++i) {
        const auto it = scope.find(SCOPE_KEYS[i]);
        if (it == scope.end() || !it->is_string()) {
            return std::nullopt;
        }
        values[i] = it->get<std::string>();
    }
    return values;
}

std::string SchedulerPolicyState::scopeKey(const SchedulerScope& scope) {
    // JSON quoting keeps the borders between values, so "a" and "b,c" give another key than "a,b"
    // and "c".
    Json key = Json::array();
    for (const std::string& value : scope) {
        key.push_back(value);
    }
    return key.dump();
}

bool SchedulerPolicyState::ingest(const Json& block) {
    try {
        const qint64 wall = wallSeconds(_clock);
        // _revision is 0 until a block is taken, so any first revision from 1 up can pass.
        ReadBlock read = readBlock(block, _scope, _revision, wall);
        const qint64 lifetimeMs = read.lifetimeS * 1000;
        // In epoch milliseconds on our wall clock. At 1210 with 390 s left this is 1,600,000.
        const qint64 coreExpiry = (wall + read.lifetimeS) * 1000;
        if (read.revision == _revision) {
            // Asked through status() so that a policy past its expiry already reads as expired.
            // The same revision then cannot bring it back.
            const SchedulerPolicyStatus reading = status();
            if (read.status == SchedulerPolicyStatus::active) {
                // Pending is allowed because a repeat of the held block is one way to get the
                // rules back after invalidate.
                require(reading == SchedulerPolicyStatus::active || reading == SchedulerPolicyStatus::pendingContext);
                // Changed content needs a higher revision.
                require(_fingerprint == read.fingerprint);
                // A repeated block never extends the policy's life.
                _localExpiryMs = std::min(_localExpiryMs, monotonicMs() + lifetimeMs);
                _coreExpiresAtMs = _coreExpiresAtMs ? std::min(*_coreExpiresAtMs, coreExpiry) : coreExpiry;
                _pendingContext = false;
                setRules(std::move(read.rules));
                return true;
            }
            if (read.status == SchedulerPolicyStatus::disabled) {
                // At the same revision disabled only repeats itself, while expired or missing may
                // replace anything but disabled.
                require(reading == SchedulerPolicyStatus::disabled);
            } else {
                require(reading != SchedulerPolicyStatus::disabled);
            }
        }
        const bool active = read.status == SchedulerPolicyStatus::active;
        // No check follows from here on, so the members change together. A higher revision gets
        // here, as does an accepted repeat that is not active.
        _revision = read.revision;
        _pendingContext = false;
        // An active block with no time left is stored as expired. Its revision is still held, so
        // sending it again is refused above.
        _status = active && read.lifetimeS == 0 ? SchedulerPolicyStatus::expired : read.status;
        // Counted on the monotonic clock, while the core's expiry below is wall-clock time.
        _localExpiryMs = monotonicMs() + lifetimeMs;
        _coreExpiresAtMs = active ? std::optional(coreExpiry) : std::nullopt;
        _fingerprint = std::move(read.fingerprint);
        _snapshotId = std::move(read.snapshotId);
        // Reads the _status set above, not the block's own, so a policy stored as expired gets no
        // rules.
        setRules(_status == SchedulerPolicyStatus::active ? std::move(read.rules) : Rules{});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void SchedulerPolicyState::invalidate() {
    // Grows with each call. ingest leaves it alone, so it counts context changes and not policies.
    ++_epoch;
    // Revision, fingerprint and expiry stay. The lifetime keeps running meanwhile, and the held
    // block can still be recognised when it is repeated.
    _pendingContext = true;
    setRules({});
}

SchedulerPolicyStatus SchedulerPolicyState::status() {
    // Tested before the pending flag, so a policy waiting for its next block can expire too. At
    // the exact millisecond of expiry it is already over.
    if (_status == SchedulerPolicyStatus::active && monotonicMs() >= _localExpiryMs) {
        _status = SchedulerPolicyStatus::expired;
        setRules({});
    }
    // The flag shows only over an active policy. A disabled, expired or missing one reads as
    // itself.
    if (_pendingContext && _status == SchedulerPolicyStatus::active) {
        return SchedulerPolicyStatus::pendingContext;
    }
    return _status;
}

std::optional<QString> SchedulerPolicyState::snapshotId() {
    return status() == SchedulerPolicyStatus::active ? _snapshotId : std::nullopt;
}

std::optional<qint64> SchedulerPolicyState::coreExpiresAtMs() {
    return status() == SchedulerPolicyStatus::active ? _coreExpiresAtMs : std::nullopt;
}

qint64 SchedulerPolicyState::remainingMilliseconds() {
    if (status() != SchedulerPolicyStatus::active) {
        return 0;
    }
    // The clock is read a second time here and may have passed the expiry since status() looked,
    // hence the lower bound of 0.
    return std::clamp(_localExpiryMs - monotonicMs(), qint64{0}, MAX_REMAINING_MS);
}

// None can mean that no policy is active or that the policy does not list the node.
std::optional<SchedulerNodeRule> SchedulerPolicyState::ruleFor(const QString& nodeId) {
    if (status() != SchedulerPolicyStatus::active) {
        return std::nullopt;
    }
    const auto it = _rules.nodes.constFind(nodeId);
    return it == _rules.nodes.cend() ? std::nullopt : std::optional(*it);
}

std::optional<SchedulerNodeRule> SchedulerPolicyState::ruleForProxy(const QString& nodeId,
                                                                    const std::optional<QString>& routeId) {
    std::optional<SchedulerNodeRule> node = ruleFor(nodeId);
    if (!node || !routeId) {
        return node;
    }
    const auto it = _rules.routes.constFind(*routeId);
    // An unknown route, or one that runs over another node, adds nothing, and the node's own rule
    // stands.
    if (it == _rules.routes.cend() || it->nodeId != nodeId) {
        return node;
    }
    const SchedulerNodeRule& route = it->rule;
    // The stricter side wins in each field. Weights 0.8 and 0.5 give 0.5, and an exclusion on
    // either side gives 0.
    SchedulerNodeRule merged;
    merged.hardExclude = node->hardExclude || route.hardExclude;
    merged.weight = merged.hardExclude ? 0 : std::min(node->weight, route.weight);
    // Avoidance yields to exclusion, which keeps the rule from readRule that the two never hold
    // together.
    merged.softAvoid = !merged.hardExclude && (node->softAvoid || route.softAvoid);
    merged.hardReasons = unionOf(node->hardReasons, route.hardReasons);
    merged.softReasons = unionOf(node->softReasons, route.softReasons);
    return merged;
}

bool SchedulerPolicyState::coversRouteBinding(const QString& nodeId, const std::optional<QString>& routeId) {
    if (status() != SchedulerPolicyStatus::active) {
        return false;
    }
    // No route id and an unknown route id both end up as cend, so the tests below treat them
    // alike.
    const auto route = routeId ? _rules.routes.constFind(*routeId) : _rules.routes.cend();
    if (_rules.routedNodes.contains(nodeId)) {
        return route != _rules.routes.cend() && route->nodeId == nodeId;
    }
    // No route rule names this node, so a route found here belongs to another node and is refused.
    // A missing or unknown route is accepted.
    return route == _rules.routes.cend() || route->nodeId == nodeId;
}

qint64 SchedulerPolicyState::monotonicMs() const {
    // Counted from the construction of this object and cut to whole milliseconds, so values mean
    // nothing to another instance.
    return std::chrono::duration_cast<Millis>(_clock.monotonic() - _origin).count();
}

// Replaces nodes, routes and routedNodes as one, so they always stem from the same block.
void SchedulerPolicyState::setRules(Rules rules) { _rules = std::move(rules); }
