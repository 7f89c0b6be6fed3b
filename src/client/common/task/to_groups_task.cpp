/*
 * Turns the flat map of proxies into sorted groups. Names are taken in the order of the "all"
 * list, entries that are not groups are passed over, and each group's member names are replaced by
 * the members' own entries before the record is read and sorted. The task runs this same function
 * as a job and awaits its result.
 */
#include "common/task/to_groups_task.h"

#include "common/group_computations.h"
#include "common/task/worker.h"

namespace {

bool isGroupEntry(const Json& entry) {
    if (!entry.is_object()) {
        return false;
    }
    const auto type = entry.find("type");
    // The string test must come first, since get_ref throws on a value of another type.
    return type != entry.end() && type->is_string() && enumFromName<GroupType>(type->get_ref<const std::string&>());
}

}  // namespace

std::vector<Group> toGroups(ComputeGroupsState state) {
    const auto& proxies = state.proxiesData.proxies;
    std::vector<Group> groups;
    if (proxies.empty()) {
        return groups;
    }
    for (const QString& name : state.proxiesData.all) {
        const auto found = proxies.find(name);
        if (found == proxies.end() || !isGroupEntry(found->second.value)) {
            continue;
        }
        // Works on a copy: a group that is a member of another must still carry its plain names
        // there.
        Json group = found->second.value;
        Json members = Json::array();
        const auto names = group.find("all");
        if (names != group.end() && names->is_array()) {
            for (const auto& member : *names) {
                if (!member.is_string()) {
                    continue;
                }
                const auto entry = proxies.find(QString::fromStdString(member.get<std::string>()));
                // A member name without an entry is left out of the group.
                if (entry != proxies.end()) {
                    members.push_back(entry->second.value);
                }
            }
        }
        group["all"] = std::move(members);
        groups.push_back(record::fromJson<Group>(std::move(group)));
    }
    return computeSort(state.defaultTestUrl, state.delayMap, groups, state.selectedMap, state.sortType);
}

QCoro::Task<std::vector<Group>> toGroupsTask(ComputeGroupsState state) {
    auto building = runJob(&toGroups, std::move(state));
    co_return co_await std::move(building);
}
