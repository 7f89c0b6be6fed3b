/*
 * Follows group selections to the node finally used and sorts group members by name or by that
 * node's delay. Each public function builds an index of the groups by name, which the resolution
 * walk consults at each step. The delay lookup builds on that walk, and the delay sort builds on
 * the lookup, sharing one index and one delay table per group. Inputs are only read; the sort
 * rearranges its own copy.
 */
#include "config/group_computations.h"

#include <QtCore/QHash>

#include <algorithm>

#include "common/string_null_ext.h"

namespace {

// Groups by name, first of each name winning, so each resolution step costs one lookup.
class GroupIndex {
public:
    // The index stores pointers into the vector, so the vector must outlive it and must not change
    // meanwhile.
    explicit GroupIndex(const std::vector<Group>& groups) {
        _byName.reserve(static_cast<qsizetype>(groups.size()));
        for (const auto& group : groups) {
            if (!_byName.contains(group.name)) {
                _byName.insert(group.name, &group);
            }
        }
    }
    // Null means the name is no group, which is what ends the walk in resolve.
    const Group* find(const QString& name) const { return _byName.value(name, nullptr); }

private:
    QHash<QString, const Group*> _byName;
};

SelectedProxyState resolve(const QString& proxyName, const GroupIndex& index, const SelectedMap& selectedMap) {
    SelectedProxyState state{proxyName};
    if (state.proxyName.isEmpty()) {
        return state;
    }
    // Set before the lookup, so a plain node carries the flag as well.
    state.group = true;
    const Group* group = index.find(state.proxyName);
    if (!group) {
        return state;  // a plain node, the common case: nothing to remember
    }
    QList<QString> passed{proxyName};
    // If A selects B and B selects node n, the state goes from A to B with A's test URL, then to n
    // with B's, and stops because n is no group. The URL kept is that of the last group followed.
    for (; group; group = index.find(state.proxyName)) {
        const QString member = GroupExt::getCurrentSelectedName(*group, selectedMap.value(state.proxyName));
        // Without a current member the group itself is the result. The passed names stop loops:
        // for A to B to A, the walk ends at B instead of running forever.
        if (member.isEmpty() || passed.contains(member)) {
            break;
        }
        passed.append(member);
        state = SelectedProxyState{member, true, group->testUrl};
    }
    return state;
}

using DelaysByName = DelayMap::mapped_type;

// The delays stored under `url`; none when nothing was measured there.
const DelaysByName* delaysAt(const DelayMap& delayMap, const QString& url) {
    const auto byUrl = delayMap.find(url);
    return byUrl != delayMap.end() ? &byUrl->second : nullptr;
}

// `testUrlDelays`: the delays under `testUrl` when the caller looked them up already; a member
// that resolves through a group of its own test URL looks up that one.
DelayState delayState(const DelayMap& delayMap, const GroupIndex& index, const QString& proxyName,
                      const SelectedMap& selectedMap, const QString& testUrl,
                      std::optional<const DelaysByName*> testUrlDelays = std::nullopt) {
    const SelectedProxyState resolved = resolve(proxyName, index, selectedMap);
    // An empty optional means the caller looked nothing up; a null pointer inside it means the
    // lookup was made and found no delays. The shared table serves only members whose walk brought
    // no test URL of its own.
    const DelaysByName* delays = testUrlDelays && !resolved.testUrl
                                     ? *testUrlDelays
                                     : delaysAt(delayMap, StringNullExt::takeFirstValid(resolved.testUrl, {testUrl}));
    qint64 delay = 0;
    if (delays) {
        if (const auto byName = delays->find(resolved.proxyName); byName != delays->end()) {
            // An entry without a value counts as 0, the same as no entry.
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
    // Indexes the input rather than the copy: members of the copy are moved about below, while
    // resolution must keep seeing intact groups.
    const GroupIndex index(groups);
    for (auto& group : out) {
        if (sortType == ProxiesSortType::name) {
            // Comparison is by code unit, so "Z" (90) sorts before "a" (97).
            std::ranges::stable_sort(group.all, [](const Proxy& a, const Proxy& b) { return a.name < b.name; });
            continue;
        }
        const QString testUrl = StringNullExt::takeFirstValid(group.testUrl, {defaultTestUrl});
        // Passes the URL through takeFirstValid just as delayState does for a member without its
        // own URL, so both look under the same key.
        const DelaysByName* testUrlDelays = delaysAt(delayMap, StringNullExt::takeFirstValid(std::nullopt, {testUrl}));
        // Each member's key is computed once, and the sort moves keys and positions, not members.
        std::vector<std::pair<DelayState, std::size_t>> keyed;
        keyed.reserve(group.all.size());
        for (std::size_t i = 0; i < group.all.size(); ++i) {
            keyed.emplace_back(delayState(delayMap, index, group.all[i].name, selectedMap, testUrl, testUrlDelays), i);
        }
        // Only the keys are compared, not the positions; members with equal keys keep their order
        // because the sort is stable.
        std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return DelayStateExt::compareTo(a.first, b.first) < 0; });
        std::vector<Proxy> sorted;
        sorted.reserve(group.all.size());
        for (const auto& [key, position] : keyed) {
            // Each position occurs once in the keys, so no member is moved from twice.
            sorted.push_back(std::move(group.all[position]));
        }
        group.all = std::move(sorted);
    }
    return out;
}
