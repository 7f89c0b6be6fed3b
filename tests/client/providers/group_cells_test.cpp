/*
 * Checks the cells derived from proxy groups, outbound mode and the current profile's picks: which
 * groups are listed, which node counts as selected, and the descriptions and delays that follow
 * from it. SetUp fills the input cells, tests change them through the fixture's setters, and
 * results are read from the container. The group list is kept apart from selections, so switching
 * a node must not recompute what depends on the list alone. Some rules are also called directly
 * through StateRules, without a container.
 */
#include "providers/state/core_state_cells.h"

#include <gtest/gtest.h>

#include "derived_state_fixture.h"
#include "providers/state/state_rules.h"

namespace {

const QString GLOBAL = QStringLiteral("GLOBAL");

class GroupCellsTest : public DerivedStateTest {
protected:
    void SetUp() override {
        // Each group covers one listing case: GLOBAL and Hidden are flagged hidden, Unflagged has
        // no flag at all, and Empty has no members. Order matters too, as the node switch test
        // addresses GLOBAL as index 0 and Proxy as index 1.
        setGroups({
            group(GLOBAL, {node("Proxy", "Selector"), node("hk-1")}, QStringLiteral("Proxy"), true),
            group("Proxy", {node("Auto", "URLTest"), node("HK-1"), node("jp-2")}, QStringLiteral("HK-1")),
            group("Auto", {node("HK-1"), node("jp-2")}, QStringLiteral("jp-2"), false, GroupType::URLTest),
            group("Hidden", {node("hk-3")}, std::nullopt, true),
            group("Unflagged", {node("hk-4")}, std::nullopt, std::nullopt),
            group("Empty", {}),
        });
        setProfiles({profile(1, {{"Proxy", "HK-1"}})});
        setCurrentProfile(1);
    }

    static std::vector<QString> names(const GroupsState& state) {
        std::vector<QString> out;
        for (const auto& g : state.value) {
            out.push_back(g.name);
        }
        return out;
    }
};

TEST_F(GroupCellsTest, groupsFollowTheOutboundMode) {
    auto groups = watch(currentGroupsStateProvider);
    auto tray = watch(trayStateProvider);
    auto filtered = watch(filterGroupsStateProvider(QStringLiteral("hk")));
    // Direct mode lists nothing and global mode lists everything, hidden groups included. Rule
    // mode leaves out GLOBAL and lists only groups whose flag is explicitly false, so Unflagged
    // goes the same way as Hidden. The filter then removes Empty, which has no node to match "hk".
    const struct {
        Mode mode;
        std::vector<QString> groups;
        std::vector<QString> filtered;
    } cases[] = {
        {Mode::direct, {}, {}},
        {Mode::global, {"GLOBAL", "Proxy", "Auto", "Hidden", "Unflagged", "Empty"}, {"GLOBAL", "Proxy", "Auto", "Hidden", "Unflagged"}},
        {Mode::rule, {"Proxy", "Auto", "Empty"}, {"Proxy", "Auto"}},
    };
    // The same watched cells go through all the modes, so each step also proves that a mode change
    // reaches cells already computed.
    for (const auto& c : cases) {
        SCOPED_TRACE(enumText(c.mode).toStdString());
        setMode(c.mode);
        EXPECT_EQ(names(groups.value()), c.groups);
        EXPECT_EQ(names(GroupsState{tray.value().groups}), c.groups);
        EXPECT_EQ(names(filtered.value()), c.filtered);
    }
}

TEST_F(GroupCellsTest, groupsCarryNoSelection) {
    setMode(Mode::global);
    for (const auto& g : container.read(currentGroupsStateProvider).value) {
        // The inputs do carry selections, such as HK-1 for Proxy. The cell blanks them on groups
        // and members alike, so a change of node leaves its value equal to the previous one.
        EXPECT_EQ(g.now, QString());
        for (const auto& member : g.all) {
            EXPECT_EQ(member.now, QString());
        }
    }
}

TEST_F(GroupCellsTest, aNodeSwitchRecomputesNoGroupDependantButTheSelections) {
    auto groups = watch(currentGroupsStateProvider);
    auto dependant = countComputations(currentGroupsStateProvider, QStringLiteral("groupsDependant"));
    auto filtered = countComputations(filterGroupsStateProvider(QStringLiteral("hk")), QStringLiteral("filterDependant"));
    auto picks = watch(selectedMapProvider);
    auto pick = watch(getProxyNameProvider(QStringLiteral("Proxy")));
    auto selected = watch(getSelectedProxyNameProvider(QStringLiteral("Proxy")));
    auto real = watch(realSelectedProxyStateProvider(QStringLiteral("Proxy")));
    auto desc = watch(getProxyDescProvider(node("Proxy", "Selector")));
    // Filled before the delay cell is watched, so that loading the delays does not count as one of
    // its notifications.
    container.notifier(delayDataSourceProvider).setValue(
        DelayMap{{AppSettingProps::defaultTestUrl(), {{"HK-1", 120}, {"jp-2", 80}}}});
    auto delay = watch(getDelayProvider(DelayQuery{QStringLiteral("Proxy"), std::nullopt}));
    ASSERT_EQ(delay.value(), 120);
    // The counters already include the first computation, so the comparison needs a baseline
    // rather than 0.
    const int computedBefore = dependant.count();
    const int filteredBefore = filtered.count();

    // The user picks jp-2 and the core follows.
    auto core = container.read(groupsProvider);
    // Both places that name Proxy's node are changed: the group itself and its entry among
    // GLOBAL's members.
    core[1].now = QStringLiteral("jp-2");
    core[0].all[0].now = QStringLiteral("jp-2");
    setGroups(core);
    setProfiles({profile(1, {{"Proxy", "jp-2"}})});

    EXPECT_EQ(groups.count(), 0);
    EXPECT_EQ(dependant.count(), computedBefore);
    EXPECT_EQ(filtered.count(), filteredBefore);
    EXPECT_EQ(picks.count(), 1);
    EXPECT_EQ(pick.value(), QStringLiteral("jp-2"));
    EXPECT_EQ(selected.value(), QStringLiteral("jp-2"));
    EXPECT_EQ(real.value().proxyName, QStringLiteral("jp-2"));
    EXPECT_EQ(desc.value(), QStringLiteral("Selector(jp-2)"));
    EXPECT_EQ(delay.value(), 80);
    // Two inputs changed, yet each cell notifies once. For a Selector the profile's pick outranks
    // the core's value, so after setGroups the selection is still HK-1, and it moves to jp-2 only
    // with setProfiles. The delay follows the same step from 120 to 80.
    for (int count : {pick.count(), selected.count(), real.count(), desc.count(), delay.count()}) {
        EXPECT_EQ(count, 1);
    }
}

TEST(FilterGroupsRule, keepsMatchingNodesInOrderAndDropsEmptiedGroups) {
    // The query is compared with node names, ignoring case: "HK" keeps "HK 01" and "hk-02" in
    // Asia. The group called "hk group" is dropped because its only node is US, and Empty is
    // dropped because nothing is left in it.
    const GroupsState current{{
        Group{GroupType::Selector, {{"HK 01", "ss", ""}, {"Japan", "ss", ""}, {"hk-02", "ss", ""}}, "", false, std::nullopt, "", "Asia"},
        Group{GroupType::Selector, {{"US", "ss", ""}}, "", false, std::nullopt, "", "hk group"},
        Group{GroupType::Selector, {}, "", false, std::nullopt, "", "Empty"},
    }};
    const GroupsState filtered = StateRules::filterGroups(current, QStringLiteral("HK"));
    ASSERT_EQ(filtered.value.size(), 1u);
    EXPECT_EQ(filtered.value[0].name, QStringLiteral("Asia"));
    ASSERT_EQ(filtered.value[0].all.size(), 2u);
    EXPECT_EQ(filtered.value[0].all[0].name, QStringLiteral("HK 01"));
    EXPECT_EQ(filtered.value[0].all[1].name, QStringLiteral("hk-02"));
    // An empty query is no filter at all: even the group without members stays.
    EXPECT_EQ(StateRules::filterGroups(current, QString()), current);
}

TEST_F(GroupCellsTest, selectionsAreEmptyWithoutACurrentProfile) {
    setCurrentProfile(std::nullopt);
    EXPECT_TRUE(container.read(selectedMapProvider).empty());
    EXPECT_TRUE(container.read(unfoldSetProvider).empty());
    // An id that matches no stored profile behaves like having no current profile.
    setCurrentProfile(7);  // no such profile
    EXPECT_TRUE(container.read(selectedMapProvider).empty());
    EXPECT_EQ(container.read(currentProfileProvider), std::nullopt);
}

TEST_F(GroupCellsTest, selectedProxyNameByGroupType) {
    // URLTest and Fallback choose their own node, so the core's value wins over the pick, and for
    // URLTest a blank value yields to it. Selector and LoadBalance put the pick first. With now
    // "a" and pick "b", the first pair gives "a" and the second "b".
    const struct {
        const char* name;
        GroupType type;
        std::optional<QString> now;
        std::optional<QString> pick;
        std::optional<QString> expected;
    } cases[] = {
        {"URLTest: now wins", GroupType::URLTest, "a", "b", "a"},
        {"URLTest: empty now gives the pick", GroupType::URLTest, "", "b", "b"},
        {"Fallback: now wins", GroupType::Fallback, "a", "b", "a"},
        {"Selector: pick wins", GroupType::Selector, "a", "b", "b"},
        {"Selector: no pick gives now", GroupType::Selector, "a", std::nullopt, "a"},
        {"Selector: neither gives empty", GroupType::Selector, std::nullopt, std::nullopt, ""},
        {"LoadBalance: pick wins", GroupType::LoadBalance, "a", "b", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setGroups({group("G", {node("a"), node("b")}, c.now, false, c.type)});
        setProfiles({profile(1, c.pick ? SelectedMap{{"G", *c.pick}} : SelectedMap{})});
        EXPECT_EQ(container.read(getSelectedProxyNameProvider(QStringLiteral("G"))), c.expected);
    }
    // An unknown group gives no value, unlike a known group with no selection, which gives an
    // empty string.
    EXPECT_EQ(container.read(getSelectedProxyNameProvider(QStringLiteral("Missing"))), std::nullopt);
}

TEST_F(GroupCellsTest, realSelectionFollowsNestedGroups) {
    setGroups({
        group("A", {node("B", "Selector")}, std::nullopt, false, GroupType::Selector, QStringLiteral("http://a.test")),
        group("B", {node("C", "URLTest")}, std::nullopt, false, GroupType::Selector, QStringLiteral("http://b.test")),
        group("C", {node("leaf")}, QStringLiteral("leaf"), false, GroupType::URLTest),
        group("Idle", {node("x")}),
        group("Loop1", {node("Loop2", "Selector")}),
        group("Loop2", {node("Loop1", "Selector")}),
    });
    setProfiles({profile(1, {{"A", "B"}, {"B", "C"}, {"Loop1", "Loop2"}, {"Loop2", "Loop1"}})});
    // A is followed through B and C to leaf. Idle has no selection, so it stands for itself, as
    // does leaf, which is not a group. Loop1 leads to Loop2, whose pick points back to Loop1;
    // following must stop there instead of circling, and the answer is Loop2.
    const struct {
        const char* name;
        std::optional<QString> testUrl;
        QString proxyName;
    } cases[] = {
        {"A", std::nullopt, "leaf"},  // C has no test URL: the last followed one with one is C's, none
        {"Idle", std::nullopt, "Idle"},
        {"leaf", std::nullopt, "leaf"},
        {"Loop1", std::nullopt, "Loop2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SelectedProxyState state = container.read(realSelectedProxyStateProvider(QString::fromLatin1(c.name)));
        EXPECT_EQ(state.proxyName, c.proxyName);
        EXPECT_EQ(state.testUrl, c.testUrl);
    }
    // The test URL is the one of the last group whose selection was followed.
    setGroups({
        group("A", {node("B", "Selector")}, std::nullopt, false, GroupType::Selector, QStringLiteral("http://a.test")),
        group("B", {node("leaf")}, std::nullopt, false, GroupType::Selector, QStringLiteral("http://b.test")),
    });
    setProfiles({profile(1, {{"A", "B"}, {"B", "leaf"}})});
    const SelectedProxyState nested = container.read(realSelectedProxyStateProvider(QStringLiteral("A")));
    EXPECT_EQ(nested.proxyName, QStringLiteral("leaf"));
    EXPECT_EQ(nested.testUrl, QStringLiteral("http://b.test"));
}

TEST_F(GroupCellsTest, descriptions) {
    setGroups({
        group("A", {node("B", "Selector")}),
        group("B", {node("n1")}),
        group("Idle", {node("n2")}),
    });
    setProfiles({profile(1, {{"A", "B"}, {"B", "n1"}})});
    // The proxy's type decides first: B passed as Shadowsocks shows only its type although a group
    // B exists. A Selector naming a known group adds the final node, so A gives n1 by way of B,
    // and Idle, without a selection, gives its own name. A Selector matching no group shows the
    // bare type.
    const struct {
        Proxy proxy;
        QString desc;
    } cases[] = {
        {node("NotAGroup", "Selector"), "Selector"},
        {node("Idle", "Selector"), "Selector(Idle)"},
        {node("A", "Selector"), "Selector(n1)"},
        {node("n1", "Vmess"), "Vmess"},
        {node("B", "Shadowsocks"), "Shadowsocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy.name.toStdString());
        EXPECT_EQ(container.read(getProxyDescProvider(c.proxy)), c.desc);
    }
    // A known group whose selection is blank shows an asterisk in its place.
    EXPECT_EQ(StateRules::proxyDesc(node("G", "Selector"), true, QString()), QStringLiteral("Selector(*)"));
}

}  // namespace
