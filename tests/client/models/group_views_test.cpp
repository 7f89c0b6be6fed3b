/*
 * Checks the value semantics of the view-state records: equality, a std::hash that has to agree
 * with it, and the printed text. Records are copied and then altered in a single field, so a
 * failed comparison points at that field. Group lists compare in order, while the unfold set and
 * the nested delay maps compare by content alone.
 */
#include "models/group_views.h"

#include <gtest/gtest.h>

namespace {

Group group(const char* name) { return Group{.name = QString::fromUtf8(name)}; }

TEST(GroupViews, ListsCompareInOrderSetsAndMapsByContent) {
    const GroupsState ab{{group("a"), group("b")}};
    const GroupsState abAgain{{group("a"), group("b")}};
    const GroupsState ba{{group("b"), group("a")}};
    EXPECT_EQ(ab, abAgain);
    EXPECT_NE(ab, ba);

    ProxiesListState list{{group("a")}, {QStringLiteral("x"), QStringLiteral("y")}, ProxyCardType::shrink, 2};
    ProxiesListState reordered = list;
    // The same two entries go in the opposite order. Records that compare equal must also hash
    // alike, or a hash container would keep both.
    reordered.currentUnfoldSet = {QStringLiteral("y"), QStringLiteral("x")};
    EXPECT_EQ(list, reordered);
    EXPECT_EQ(std::hash<ProxiesListState>{}(list), std::hash<ProxiesListState>{}(reordered));

    ComputeGroupsState compute;
    compute.delayMap = {{QStringLiteral("u1"), {{QStringLiteral("n1"), 10}, {QStringLiteral("n2"), std::nullopt}}},
                        {QStringLiteral("u2"), {{QStringLiteral("n1"), 20}}}};
    ComputeGroupsState other = compute;
    other.delayMap = {{QStringLiteral("u2"), {{QStringLiteral("n1"), 20}}},
                      {QStringLiteral("u1"), {{QStringLiteral("n2"), std::nullopt}, {QStringLiteral("n1"), 10}}}};
    EXPECT_EQ(compute, other);
    EXPECT_EQ(std::hash<ComputeGroupsState>{}(compute), std::hash<ComputeGroupsState>{}(other));
    // No delay and a delay of 0 are different values, so n2 going from std::nullopt to 0 is enough
    // to break the equality. Both keys already exist, so nothing is inserted here.
    other.delayMap[QStringLiteral("u1")][QStringLiteral("n2")] = 0;
    EXPECT_NE(compute, other);
}

TEST(GroupViews, TabStateDependsOnTheOpenGroupAndSelectionDefaults) {
    const ProxiesTabState tab{{group("a")}, QStringLiteral("a"), ProxyCardType::expand, 1};
    ProxiesTabState none = tab;
    none.currentGroupName.reset();
    ProxiesTabState other = tab;
    other.currentGroupName = QStringLiteral("b");
    EXPECT_NE(tab, none);
    EXPECT_NE(tab, other);

    const SelectedProxyState selected{QStringLiteral("x")};
    EXPECT_FALSE(selected.group);
    EXPECT_FALSE(selected.testUrl);
    EXPECT_EQ(record::textOf(selected), QStringLiteral("SelectedProxyState(proxyName: x, group: false, testUrl: null)"));
    EXPECT_EQ(record::textOf(ProxiesListHeaderSelectorState{12.5, 3}),
              QStringLiteral("ProxiesListHeaderSelectorState(offset: 12.5, currentIndex: 3)"));
}

}  // namespace
