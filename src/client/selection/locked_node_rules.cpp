#include "selection/locked_node_rules.h"

#include "selection/selection_rules.h"

QStringList mainGroupCandidateNames(const std::vector<Group>& groups) {
    QStringList names;
    if (const Group* main = primarySelectorGroup(groups)) {
        for (const Proxy& member : main->all) {
            names.append(member.name);
        }
    }
    return names;
}

bool shouldClearLockedNode(const QStringList& names, const QString& lockedNode) {
    return !lockedNode.isEmpty() && !names.isEmpty() && !names.contains(lockedNode);
}
