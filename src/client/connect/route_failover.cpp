/*
 * Moves a failing node to another of its own entries before a switch to a different node is
 * considered. Entry names carry a type, an id and a key; entries with equal type and id but
 * another key are siblings. _maybeRouteFailover lets the engine pick an untried sibling, has the
 * core select it, then begins the flow anew and schedules its checks. The tried names and the hop
 * count live in the manager between calls, which bounds the number of hops.
 */
#include "connect/route_failover.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

#include "common/log_sink.h"
#include "common/print.h"
#include "connect/connect_flow_actions.h"
#include "connect/connect_flow_manager.h"
#include "connect/connect_flow_rules.h"
#include "providers/app_cells.h"
#include "providers/state/core_state_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "selection/smart_select_engine.h"

namespace {

// Has to match the length of PREFIX: decode cuts off this many characters once isInternal has
// found the prefix.
constexpr qsizetype PREFIX_LENGTH = 5;

// Anchored at both ends: a trailing line break must not pass as in a plain "$".
const QRegularExpression& typePattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9]+")));
    return pattern;
}
const QRegularExpression& idPattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    return pattern;
}
const QRegularExpression& keyPattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9-]+")));
    return pattern;
}

}  // namespace

bool WrRouteName::isInternal(const QString& name) { return name.startsWith(QLatin1String(PREFIX)); }

std::optional<WrRouteName> WrRouteName::decode(const QString& name) {
    if (!isInternal(name)) {
        return std::nullopt;
    }
    // Empty parts are kept, so "ss::a" after the prefix still gives three fields and is refused by
    // the id pattern.
    const QStringList fields = name.mid(PREFIX_LENGTH).split(u':');
    if (fields.size() != 3) {
        return std::nullopt;
    }
    if (!typePattern().match(fields[0]).hasMatch() || !idPattern().match(fields[1]).hasMatch() ||
        !keyPattern().match(fields[2]).hasMatch()) {
        return std::nullopt;
    }
    bool fits = false;
    const qint64 id = fields[1].toLongLong(&fits);  // refuses what overflows instead of wrapping
    // Zero is refused. Leading zeros pass and are dropped, so 007 and 7 are the same id and encode
    // writes 7.
    if (!fits || id <= 0) {
        return std::nullopt;
    }
    return WrRouteName{fields[0], id, fields[2]};
}

QString WrRouteName::encode() const {
    return QLatin1String(PREFIX) + type + u':' + QString::number(id) + u':' + key;
}

QStringList siblingRouteEntries(const QString& selected, const QStringList& entries, const QSet<QString>& tried) {
    const std::optional<WrRouteName> own = WrRouteName::decode(selected);
    QStringList siblings;
    if (!own) {
        return siblings;
    }
    for (const QString& entry : entries) {
        if (entry == selected || tried.contains(entry)) {
            continue;
        }
        const std::optional<WrRouteName> route = WrRouteName::decode(entry);
        // Leaving out the prefix, with ss:12:a selected, ss:12:b is a sibling, while ss:13:b or
        // another type with id 12 is not.
        if (route && route->type == own->type && route->id == own->id && route->key != own->key) {
            siblings << entry;
        }
    }
    return siblings;
}

namespace {

// A route's label in logs and reports: its key, the whole name when it does not decode.
QString routeLabel(const QString& entry) {
    const std::optional<WrRouteName> route = WrRouteName::decode(entry);
    return route ? route->key : entry;
}


}  // namespace

QCoro::Task<bool> ConnectFlowManager::_maybeRouteFailover(ConnectFlow::Token token, ConnectFailReason reason,
                                                          std::optional<QString> node) {
    // The manager can be destroyed during either wait, so self is tested before members are
    // touched again.
    const QPointer<ConnectFlowManager> self(this);
    const AppSettingProps settings = _s.cells.read(appSettingProvider);
    if (!settings.smartSwitchNode || _switchSuspended || !settings.lockedNode.isEmpty()) {
        co_return false;
    }
    if (_routeFailovers >= ROUTE_FAILOVER_CAP) {
        _s.log.info(QStringLiteral("[route-failover] reached max %1 this session, leaving to cross-node").arg(ROUTE_FAILOVER_CAP));
        co_return false;
    }
    if (!node || node->isEmpty()) {
        co_return false;
    }
    const std::vector<Group> groups = _s.cells.read(groupsProvider);
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == *node; });
    // The node is looked up as a group whose members are its entries; only a Selector group is
    // handled here.
    if (group == groups.end() || group->type != GroupType::Selector) {
        co_return false;
    }
    QStringList entries;
    for (const Proxy& member : group->all) {
        if (WrRouteName::isInternal(member.name)) {
            entries << member.name;
        }
    }
    // isInternal looks at the prefix alone, so a name that does not decode counts here but is
    // dropped by siblingRouteEntries.
    if (entries.size() < 2) {
        co_return false;
    }
    const QString selected = ConnectFlowRules::selectionOf(*group, _s.cells.read(selectedMapProvider));
    if (selected.isEmpty()) {
        co_return false;
    }
    const QStringList siblings = siblingRouteEntries(selected, entries, _routeTried);
    if (siblings.isEmpty()) {
        co_return false;
    }
    SmartSelectEngine& engine = _s.smartSelect;
    const SmartPickResult pick = co_await engine.pickBest(siblings, _candidateTypes(), settings.testUrl,
                                                          SmartPickOptions{.exclude = _routeTried});
    // The flow may have moved on while the engine was picking; a stale token must not change the
    // selection or use up a hop.
    if (!self || !_isCurrent(token)) {
        co_return false;
    }
    const std::optional<QString> target = _pickTarget(pick);
    const bool verified = pick.preverified.has_value();
    if (!target) {
        _s.log.info(QStringLiteral("[route-failover] no usable sibling entry for ") + logQuoted(*node) +
                    QStringLiteral(", leaving to cross-node"));
        co_return false;
    }
    // Both names are marked and the hop is counted before the change is applied, so a failed
    // change uses up a hop too. With entries a, b and c, a hop from a to b leaves only c for the
    // next one.
    _routeTried.insert(selected);
    _routeTried.insert(*target);
    const int hop = ++_routeFailovers;
    const QString from = routeLabel(selected);
    const QString to = routeLabel(*target);
    _s.log.info(QStringLiteral("[route-failover] ") + logQuoted(*node) + QStringLiteral(" entry ") + logQuoted(from) +
                QStringLiteral(" → ") + logQuoted(to) + QStringLiteral(" (verified=") +
                (verified ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("), ") +
                QString::number(hop) + u'/' + QString::number(ROUTE_FAILOVER_CAP));
    // The check goes along with the request because the flow can also end while the core is being
    // changed.
    const bool applied = co_await _s.actions.changeProxyCoreOnly(*node, *target, [self, token] {
        return self && self->_isCurrent(token);
    });
    // A false return here closes no connections and queues no event, although the hop stays
    // counted.
    if (!applied || !self || !_isCurrent(token)) {
        co_return false;
    }
    _finishConnections();
    _s.actions.updateGroupsDebounce();
    _s.global.queueTelemetryEvent(Json{{"e", "route_switch"},
                                       {"node", node->toStdString()},
                                       {"route_from", from.toStdString()},
                                       {"route_to", to.toStdString()},
                                       {"reason", ConnectFlowRules::switchReasonText(reason).toStdString()},
                                       {"hop", hop},
                                       {"verified", verified}});
    _recordNodeSwitch(true, *node, hop, reason, *target, verified, pick.telemetryFor(*target));
    // Reached only with the sibling applied and the flow still current. The new round gets its own
    // checks, and true tells the caller that a switch took place.
    _s.flow.begin(_enhancedIntent(), false, false);
    scheduleChecks();
    co_return true;
}
