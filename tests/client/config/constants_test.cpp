/*
 * Checks which proxy nodes a user may pick, what type is shown under them, and how card sizes
 * follow the text scale. The groups are first reduced to the names of the logical nodes, and that
 * set then decides whether a Selector entry can be picked. The subtitle is looked up in the full
 * group list instead, because it needs the members.
 */
#include "config/constants.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_text_scale.h"

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

Proxy node(const char* name, const char* type) { return Proxy{q(name), q(type)}; }

Group selector(const char* name, std::vector<Proxy> members) { return Group{.type = GroupType::Selector, .all = std::move(members), .name = q(name)}; }

TEST(NodeRules, LogicalNodesAreSelectorsWithWrappedMembersButNotGlobal) {
    const std::vector<Group> groups = {
        selector("GLOBAL", {node("__wr:hk-a", "Shadowsocks")}),
        selector("HK", {node("__wr:hk-a", "Shadowsocks"), node("__wr:hk-b", "Trojan")}),
        selector("Plain", {node("JP-1", "Trojan")}),
        Group{.type = GroupType::URLTest, .all = {node("__wr:x", "Trojan")}, .name = q("Auto")},
        selector("JP", {node("JP-1", "Trojan"), node("__wr:jp-a", "Vless")}),
    };
    // GLOBAL is left out by its name, Plain because no member starts with "__wr:", and Auto
    // because it is not a Selector. One wrapped member is enough: JP also holds the plain JP-1.
    const auto logical = logicalNodeGroupNames(groups);
    EXPECT_EQ(std::vector<QString>(logical.begin(), logical.end()), (std::vector<QString>{q("HK"), q("JP")}));

    struct Case {
        Proxy node;
        bool selectable;
    };
    const std::vector<Case> cases = {
        {node("HK", "Selector"), true},             // a logical node
        {node("Plain", "Selector"), false},         // any other group
        {node("Auto", "URLTest"), true},            // URLTest is not among the excluded types
        {node("direct", "Direct"), false},          // built-in names in upper case
        {node("reject-drop", "Shadowsocks"), false},
        {node("Other", "selector"), true},          // the type test is exact
        {node("Other", "Reject"), false},
        {node("__wr:hk-a", "Shadowsocks"), false},  // a route variant
        {node("剩余流量：10GB", "Shadowsocks"), false},
        {node("HK-1", "Shadowsocks"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node.name.toStdString() + " " + c.node.type.toStdString());
        EXPECT_EQ(isUserSelectableProxy(c.node, logical), c.selectable);
    }

    // The type comes from the wrapped member jp-a, not from JP-1, which stands first and is a
    // Trojan. A group that is not logical, an unknown name and an ordinary node keep their own
    // type.
    EXPECT_EQ(nodeSubtitleType(node("JP", "Selector"), groups), q("Vless"));
    EXPECT_EQ(nodeSubtitleType(node("Plain", "Selector"), groups), q("Selector"));
    EXPECT_EQ(nodeSubtitleType(node("Missing", "Selector"), groups), q("Selector"));
    EXPECT_EQ(nodeSubtitleType(node("HK-1", "Shadowsocks"), groups), q("Shadowsocks"));
}

TEST(NodeRules, InformationNodes) {
    for (const char* name : {"剩余流量：10GB", "距离下次重置剩余：3 天", "套餐到期：2025-12-31", "到期时间", "流量重置", "基础套餐"}) {
        EXPECT_TRUE(isInfoNode(q(name))) << name;
    }
    EXPECT_FALSE(isInfoNode(q("香港 01")));
    EXPECT_FALSE(isInfoNode(q("Expire")));
}

TEST(Layout, CardHeightsAndPaddingFollowTheTextScale) {
    // Two units take 2 * 80 plus 14 more, and zero units give 0, not a negative height.
    EXPECT_DOUBLE_EQ(getWidgetHeight(1, 1.0), 80);
    EXPECT_DOUBLE_EQ(getWidgetHeight(2, 1.0), 174);
    EXPECT_DOUBLE_EQ(getWidgetHeight(1, 1.4), 96);
    EXPECT_DOUBLE_EQ(getWidgetHeight(0, 1.0), 0);
    // The insets stay at 16 for a larger text. The header padding does shrink for a smaller one,
    // but at scale 0.8 only by the factor 0.9.
    EXPECT_EQ(baseInfoEdgeInsets(1.4), QMarginsF(16, 16, 16, 16));
    EXPECT_EQ(listHeaderPadding(0.8), QMarginsF(16 * 0.9, 24 * 0.9, 8 * 0.9, 8 * 0.9));

    FakeTextScale system(1.25);
    EXPECT_DOUBLE_EQ(defaultTextScaleFactor(system), 1.25);
}

}  // namespace
