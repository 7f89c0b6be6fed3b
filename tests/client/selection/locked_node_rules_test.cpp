/*
 * Checks two rules for a node the user pins: which members of the main group may be offered, and
 * when a pin has to be dropped. Groups and names are passed in directly, so no core is needed.
 */
#include "selection/locked_node_rules.h"

#include <gtest/gtest.h>

namespace {

Group pinGroup(const char* name, std::vector<Proxy> members) {
    Group group;
    group.name = QString::fromUtf8(name);
    group.all = std::move(members);
    return group;
}

Proxy pinNode(const char* name, const char* type = "Shadowsocks") {
    return Proxy{QString::fromUtf8(name), QString::fromUtf8(type), std::nullopt};
}

TEST(LockedNodeRules, MainGroupOffersOnlyWhatAUserMayPin) {
    const Group global = pinGroup("GLOBAL", {pinNode("G")});
    // "Logical" is a logical node: a Selector group with wrapped routes.
    const Group logical = pinGroup("Logical", {pinNode("__wr:route-1")});
    // The traffic notice, the wrapped route, the URLTest group and the Direct member drop out,
    // leaving A, Logical, B in member order.
    const Group main = pinGroup("Main", {pinNode("A"), pinNode("剩余流量：10 GB"), pinNode("__wr:route-2"), pinNode("Auto", "URLTest"),
                                              pinNode("DIRECT", "Direct"), pinNode("Logical", "Selector"), pinNode("B")});
    EXPECT_EQ(mainGroupCandidateNames({global, main, logical}), (QStringList{"A", "Logical", "B"}));
    EXPECT_EQ(mainGroupCandidateNames({global, main, logical}, QStringLiteral("A")), (QStringList{"Logical", "B"}));
    EXPECT_TRUE(mainGroupCandidateNames({global}).isEmpty());
    EXPECT_TRUE(mainGroupCandidateNames({}).isEmpty());
}

TEST(LockedNodeRules, ClearsOnlyAPinTheMainGroupLost) {
    EXPECT_FALSE(shouldClearLockedNode({"A", "B"}, ""));
    // An empty candidate list keeps the pin; only a non-empty list without X clears it.
    EXPECT_FALSE(shouldClearLockedNode({}, "X"));
    EXPECT_FALSE(shouldClearLockedNode({"A", "X"}, "X"));
    EXPECT_TRUE(shouldClearLockedNode({"A", "B"}, "X"));
}

}  // namespace
