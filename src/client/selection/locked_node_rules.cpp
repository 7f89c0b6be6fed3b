/*
 * Builds the list of main group members a user may pin, and decides from such a list whether an
 * existing pin must go. Both functions work only on their arguments and keep no state.
 */
#include "selection/locked_node_rules.h"

#include "config/constants.h"
#include "selection/selection_rules.h"

namespace {

// An automatic group's member follows its group's tests; it is never pinned.
constexpr auto URL_TEST_TYPE = "URLTest";

}  // namespace

QStringList mainGroupCandidateNames(const std::vector<Group>& groups, const std::optional<QString>& excludeCurrent) {
    QStringList names;
    const Group* main = primarySelectorGroup(groups);
    if (!main) {
        return names;
    }
    const OrderedSet<QString> logical = logicalNodeGroupNames(groups);
    for (const Proxy& member : main->all) {
        if (isUserSelectableProxy(member, logical) && member.type != QLatin1String(URL_TEST_TYPE) &&
            member.name != excludeCurrent) {
            names.append(member.name);
        }
    }
    return names;
}

// An empty list keeps the pin, since mainGroupCandidateNames also returns one when there is no
// main group at all.
bool shouldClearLockedNode(const QStringList& names, const QString& lockedNode) {
    return !lockedNode.isEmpty() && !names.isEmpty() && !names.contains(lockedNode);
}
