/*
 * Builds the proxy groups to show from the core's node map. toGroups walks the core's ordered name
 * list, keeps the entries that are groups, swaps member names for Proxy records through a cache
 * shared by the groups, and passes the result to computeSort. toGroupsTask runs it as a background
 * job.
 */
#include "config/to_groups_task.h"

#include <unordered_map>

#include "config/group_computations.h"
#include "common/async/worker.h"

namespace {

bool isGroupEntry(const Json& entry) {
    if (!entry.is_object()) {
        return false;
    }
    const auto type = entry.find("type");
    // A missing, non-text or unknown "type" means a plain node, not an error.
    return type != entry.end() && type->is_string() && enumFromName<GroupType>(type->get_ref<const std::string&>());
}

}  // namespace

std::vector<Group> toGroups(ComputeGroupsState state) {
    const auto& proxies = state.proxiesData.proxies;
    std::vector<Group> groups;
    if (proxies.empty()) {
        return groups;
    }
    // Each member is read once, however many groups list it: big subscriptions put every node
    // into several groups.
    std::unordered_map<QString, Proxy> members;
    // Gives null for a name the core does not list. The pointer stays valid as the cache grows,
    // because unordered_map does not move its elements on a rehash.
    auto memberNamed = [&](const QString& name) -> const Proxy* {
        if (const auto known = members.find(name); known != members.end()) {
            return &known->second;
        }
        const auto entry = proxies.find(name);
        if (entry == proxies.end()) {
            return nullptr;
        }
        return &members.emplace(name, record::fromJson<Proxy>(entry->second.value)).first->second;
    };
    for (const QString& name : state.proxiesData.all) {
        const auto found = proxies.find(name);
        // Names without an entry are skipped along with plain nodes.
        if (found == proxies.end() || !isGroupEntry(found->second.value)) {
            continue;
        }
        const Json& entry = found->second.value;
        std::vector<Proxy> all;
        const auto names = entry.find("all");
        if (names != entry.end() && names->is_array()) {
            all.reserve(names->size());
            for (const auto& member : *names) {
                if (!member.is_string()) {
                    continue;
                }
                if (const Proxy* proxy = memberNamed(QString::fromStdString(member.get_ref<const std::string&>()))) {
                    // Copied, since the cached record may belong to further groups.
                    all.push_back(*proxy);
                }
            }
        }
        // The group's own fields without its member names, then its members as read above.
        Json fields = Json::object();
        for (const auto& [key, value] : entry.items()) {
            if (key != "all") {
                fields[key] = value;
            }
        }
        Group group = record::fromJson<Group>(std::move(fields));
        group.all = std::move(all);
        groups.push_back(std::move(group));
    }
    // The groups were collected in the core's order; the sort settings come in only here.
    return computeSort(state.defaultTestUrl, state.delayMap, groups, state.selectedMap, state.sortType);
}

QCoro::Task<std::vector<Group>> toGroupsTask(ComputeGroupsState state) {
    auto building = runJob(&toGroups, std::move(state));
    co_return co_await std::move(building);
}
