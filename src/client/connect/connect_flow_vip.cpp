// VIP lines in the connect flow: which of them a member's automatic choices prefer now.
#include "connect/connect_flow_manager.h"

#include "account/membership_state.h"
#include "selection/node_tiers.h"
#include "selection/preferred_tier.h"
#include "selection/smart_select_engine.h"

QSet<QString> ConnectFlowManager::_vipPreferredNow() const {
    const NodeTierInfo tiers = _s.tiers.info();
    if (!tiers.preferVip || _s.membership.status() != MembershipStatus::member) {
        return {};
    }
    QSet<QString> names;
    for (const QString& name : tiers.vipNames) {
        names.insert(name);
    }
    return names;
}

QStringList ConnectFlowManager::_eligibleVip(const QStringList& names) const {
    const QSet<QString> preferredNow = _vipPreferredNow();
    if (preferredNow.isEmpty()) {
        return {};
    }
    // In the tiers' order, as the staged pick races them.
    QStringList preferred;
    for (const QString& name : _s.tiers.info().vipNames) {
        preferred << name;
    }
    SmartSelectEngine& engine = _s.smartSelect;
    return eligiblePreferredCandidates(names, [&engine](const QString& node) { return engine.freshRecord(node); },
                                      preferred, _s.scheduler);
}
