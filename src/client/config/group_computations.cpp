#include "config/group_computations.h"

#include <QtCore/QHash>

#include <algorithm>

#include "common/string_null_ext.h"

namespace {

// Groups by name, first of each name winning, so each resolution step costs one lookup.
class GroupIndex {
public:
    explicit GroupIndex(const std::vector<Group>& groups) {
        _byName.reserve(static_cast<qsizetype>(groups.size()));
        for (const auto& group : groups) {
            if (!_byName.contains(group.name)) {
                _byName.insert(group.name, &group);
            }
        }
    }
    const Group* find(const QString& name) const { return _byName.value(name, nullptr); }

private:
    QHash<QString, const Group*> _byName;
};

SelectedProxyState resolve(const QString& proxyName, const GroupIndex& index, const SelectedMap& selectedMap) {
    SelectedProxyState state{proxyName};
    if (state.proxyName.isEmpty()) {
        return state;
    }
    state.group = true;
    const Group* group = index.find(state.proxyName);
    if (!group) {
        return state;  // a plain node, the common case: nothing to remember
    }
    QList<QString> passed{proxyName};
    for (; group; group = index.find(state.proxyName)) {
        const QString member = GroupExt::getCurrentSelectedName(*group, selectedMap.value(state.proxyName));
        if (member.isEmpty() || passed.contains(member)) {
            break;
        }
        passed.append(member);
        state = SelectedProxyState{member, true, group->testUrl};
    }
    return state;
}

DelayState delayState(const DelayMap& delayMap, const GroupIndex& index, const QString& proxyName,
                      const SelectedMap& selectedMap, const QString& testUrl) {
    const SelectedProxyState resolved = resolve(proxyName, index, selectedMap);
    const QString url = StringNullExt::takeFirstValid(resolved.testUrl, {testUrl});
    qint64 delay = 0;
    if (const auto byUrl = delayMap.find(url); byUrl != delayMap.end()) {
        if (const auto byName = byUrl->second.find(resolved.proxyName); byName != byUrl->second.end()) {
            delay = byName->second.value_or(0);
        }
    }
    return DelayState{delay, resolved.group};
}

}  // namespace

SelectedProxyState computeRealSelectedProxyState(const QString& proxyName, const std::vector<Group>& groups,
                                                 const SelectedMap& selectedMap) {
    return resolve(proxyName, GroupIndex(groups), selectedMap);
}

DelayState computeProxyDelayState(const DelayMap& delayMap, const std::vector<Group>& groups, const QString& proxyName,
                                  const SelectedMap& selectedMap, const QString& testUrl) {
    return delayState(delayMap, GroupIndex(groups), proxyName, selectedMap, testUrl);
}

std::vector<Group> computeSort(const QString& defaultTestUrl, const DelayMap& delayMap, const std::vector<Group>& groups,
                               const SelectedMap& selectedMap, ProxiesSortType sortType) {
    std::vector<Group> out = groups;
    if (sortType == ProxiesSortType::none) {
        return out;
    }
    const GroupIndex index(groups);
    for (auto& group : out) {
        if (sortType == ProxiesSortType::name) {
            std::ranges::stable_sort(group.all, [](const Proxy& a, const Proxy& b) { return a.name < b.name; });
            continue;
        }
        const QString testUrl = StringNullExt::takeFirstValid(group.testUrl, {defaultTestUrl});
        // Each member's key is computed once, not once per comparison.
        std::vector<std::pair<DelayState, Proxy>> keyed;
        keyed.reserve(group.all.size());
        for (auto& member : group.all) {
            keyed.emplace_back(delayState(delayMap, index, member.name, selectedMap, testUrl), std::move(member));
        }
        std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return DelayStateExt::compareTo(a.first, b.first) < 0; });
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            group.all[i] = std::move(keyed[i].second);
        }
    }
    return out;
}
