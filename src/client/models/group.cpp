/*
 * Looks up a group by name and decides which member shows as selected.
 */
#include "models/group.h"

#include <algorithm>

namespace GroupsExt {

const Group* getGroup(const std::vector<Group>& groups, const QString& name) {
    // The result points into the caller's vector, so it is valid only until that vector changes or
    // dies.
    const auto it = std::ranges::find(groups, name, &Group::name);
    return it == groups.end() ? nullptr : &*it;
}

}  // namespace GroupsExt

namespace GroupExt {

QString getCurrentSelectedName(const Group& group, const QString& stored) {
    // An absent member and an empty one are treated alike from here on.
    const QString now = group.now.value_or(QString());
    if (GroupTypeExtension::isComputedSelected(group.type)) {
        return now.isEmpty() ? stored : now;
    }
    return stored.isEmpty() ? now : stored;
}

}  // namespace GroupExt
