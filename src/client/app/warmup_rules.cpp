/*
 * Pure decisions: each function answers from its arguments alone and keeps nothing between calls,
 * so the caller supplies the time, the stored stamps and the counters. Nothing is carried out here
 * either. enhancedHintStep only names an action, and the baseline it reads changes only when the
 * caller writes it.
 */
#include "app/warmup_rules.h"

#include <QtCore/QSet>
#include <QtNetwork/QAbstractSocket>

#include "common/enum_names.h"

namespace warmup_rules {

namespace {

// The group the core adds around every node; not a line a guest picks.
const QString WARMUP_GLOBAL_GROUP = QStringLiteral("GLOBAL");
constexpr qint64 CRISP_ATTEMPT_SPACING_MS = 86400000;  // one attempt a day
constexpr qint64 CRISP_OK_SPACING_MS = 604800000;      // a success holds for a week

// The match is exact and case-sensitive; a member of another type counts as a node.
bool isNestedGroupType(const QString& type) {
    return type == QStringLiteral("URLTest") || type == QStringLiteral("Selector") || type == QStringLiteral("Fallback");
}

}  // namespace

QStringList guestWarmUpCandidates(const std::vector<Group>& groups) {
    QStringList names;
    // Shared by all groups, so a name keeps its first place: [a, b] and [b, c] give a, b, c.
    QSet<QString> seen;
    for (const Group& group : groups) {
        if (group.type != GroupType::Selector || group.name == WARMUP_GLOBAL_GROUP) {
            continue;
        }
        for (const Proxy& member : group.all) {
            if (isNestedGroupType(member.type) || seen.contains(member.name)) {
                continue;
            }
            seen.insert(member.name);
            names.push_back(member.name);
        }
    }
    return names;
}

QStringList localAddresses(const QList<NetworkInterfaceInfo>& interfaces, const QString& ownAdapter) {
    QStringList out;
    for (const NetworkInterfaceInfo& info : interfaces) {
        // An empty `ownAdapter` is contained in every name and would leave the list empty.
        if (info.name.contains(ownAdapter, Qt::CaseInsensitive)) {
            continue;
        }
        for (const QHostAddress& address : info.addresses) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() && !address.isLinkLocal()) {
                out.push_back(address.toString());
            }
        }
    }
    return out;
}

bool crispWarmDue(qint64 nowMs, std::optional<qint64> lastAttemptMs, std::optional<qint64> lastOkMs) {
    // Both spacings must have passed, ends included: an attempt two days ago with a success three
    // days ago gives false. A stamp ahead of `nowMs` makes its difference negative, so the answer
    // is false.
    return nowMs - lastAttemptMs.value_or(0) >= CRISP_ATTEMPT_SPACING_MS && nowMs - lastOkMs.value_or(0) >= CRISP_OK_SPACING_MS;
}

QString connectivityText(const ConnectivityReport& report) {
    QStringList kinds;
    for (const Connectivity kind : report) {
        kinds.push_back(enumText(kind));
    }
    return u'[' + kinds.join(QStringLiteral(", ")) + u']';
}

EnhancedHintStep enhancedHintStep(const EnhancedBaseline& baseline, const EnhancedHintInputs& inputs) {
    // No baseline yet, or the counters went back (a new core): start over from here.
    if (!baseline.at || inputs.up < baseline.up || inputs.down < baseline.down) {
        return {EnhancedHintAction::rebaseline, 0};
    }
    const qint64 delta = (inputs.up - baseline.up) + (inputs.down - baseline.down);
    // Tested before `decided`, because showing also decides the baseline and the banner could
    // otherwise never be hidden. With 100000 bytes more up and 200000 more down, delta is 300000,
    // above 262144, so it hides.
    if (inputs.shown) {
        return {delta > ENHANCED_TRAFFIC_BYTES ? EnhancedHintAction::hide : EnhancedHintAction::none, delta};
    }
    if (baseline.decided) {
        return {EnhancedHintAction::none, delta};
    }
    if (delta >= ENHANCED_TRAFFIC_BYTES) {
        return {EnhancedHintAction::decide, delta};
    }
    // These answers leave the baseline undecided, so a later check can still show the banner, for
    // example once 180 s have passed.
    if (inputs.now - *baseline.at < ENHANCED_QUIET_SPAN || inputs.targetsAllFailed || inputs.ignores >= ENHANCED_MAX_IGNORES) {
        return {EnhancedHintAction::none, delta};
    }
    return {EnhancedHintAction::show, delta};
}

}  // namespace warmup_rules
