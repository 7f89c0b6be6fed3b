/*
 * Checks the rules of node forcing as plain functions, with no clock, store or event loop. Two
 * helpers build one profile and one directive whose node lists overlap just in part, and the tests
 * read routes, candidates, restore records, events and log lines off them. Events and log lines
 * are compared as whole text, so key order and spacing count too.
 */
#include "connect/node_force.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

using namespace std::chrono;

namespace {

// A stands in both node lists, B and C in the first alone, X in the last alone. The routing and
// presence results below depend on this overlap.
NodeForceProfile forceProfile() {
    return NodeForceProfile{"Proxy", "Auto", {"A", "B", "C", "Auto"}, QString("Auto"), {"A", "X"}};
}

// Z is in neither list of the profile, so it must drop out of the present nodes. The result of
// tryParse is dereferenced unchecked, so the literal has to stay a valid directive.
NodeForceDirective forceDirective(bool overridesLock) {
    return *NodeForceDirective::tryParse(Json{{"v", 1}, {"id", "d1"}, {"nodes", {"X", "B", "Z", "C"}}, {"override_lock", overridesLock}});
}

}  // namespace

TEST(NodeForceRulesTest, RoutesPresenceAndCandidates) {
    const NodeForceProfile profile = forceProfile();
    // A could be reached by both ways; the auto group wins over the selector.
    EXPECT_EQ(nodeForceRouteFor("A", profile), (NodeForceRoute{NodeForcePath::autoGroup, "Auto"}));
    EXPECT_EQ(nodeForceRouteFor("B", profile), (NodeForceRoute{NodeForcePath::selector, "Proxy"}));
    EXPECT_FALSE(nodeForceRouteFor("Z", profile));
    EXPECT_EQ(NodeForceRoute({NodeForcePath::autoGroup, "Auto"}).toString(), "NodeForceRoute(autoGroup, Auto)");

    const QStringList present = nodeForcePresent(forceDirective(false), profile);
    EXPECT_EQ(present, QStringList({"X", "B", "C"}));
    auto cooling = [](const QString& node) { return node == "C"; };
    // C is cooling, which leaves X and B. Naming X leaves B, while naming a node outside the list
    // gives nothing rather than the full list.
    EXPECT_EQ(nodeForceCandidates(std::nullopt, cooling, present), QStringList({"X", "B"}));
    EXPECT_EQ(nodeForceCandidates(QString("X"), cooling, present), QStringList({"B"}));
    EXPECT_TRUE(nodeForceCandidates(QString("Q"), cooling, present).isEmpty());
}

TEST(NodeForceRulesTest, RestoreRecordsAndTheirUse) {
    NodeForceProfile profile = forceProfile();
    const NodeForceRoute selector{NodeForcePath::selector, "Proxy"};
    // The record is group, previous choice, forced node and whether a lock was set. No record is
    // made for the auto group route, nor when the forced name equals the selection to go back to.
    EXPECT_EQ(nodeForceRestoreFor("", profile, selector, "B"), (NodeForceRestore{"Proxy", "Auto", "B", false}));
    EXPECT_EQ(nodeForceRestoreFor("C", profile, selector, "B")->lock, true);
    EXPECT_FALSE(nodeForceRestoreFor("", profile, {NodeForcePath::autoGroup, "Auto"}, "A"));
    EXPECT_FALSE(nodeForceRestoreFor("", profile, selector, "Auto"));

    const NodeForceRestore record{"Proxy", "A", "B", true};
    struct Case {
        const char* locked;
        const char* now;
        bool restore;
    };
    // Going back needs the forced node B to be still selected, and a lock that is empty or names
    // the previous node A.
    for (const Case& c : {Case{"", "B", true}, Case{"A", "B", true}, Case{"C", "B", false}, Case{"", "C", false}}) {
        EXPECT_EQ(nodeForceShouldRestore(record, c.locked, c.now), c.restore) << c.locked << " " << c.now;
    }
    // A record made under a lock passes on just to a directive that overrides locks; one made
    // without a lock also passes to a plain directive.
    EXPECT_FALSE(nodeForceCarryRestore(record, std::nullopt, ""));
    EXPECT_TRUE(nodeForceCarryRestore(record, forceDirective(true), "A"));
    EXPECT_FALSE(nodeForceCarryRestore(record, forceDirective(false), ""));
    EXPECT_FALSE(nodeForceCarryRestore(record, forceDirective(false), "A"));
    EXPECT_TRUE(nodeForceCarryRestore({"Proxy", "A", "B", false}, forceDirective(false), ""));

    EXPECT_TRUE(nodeForceKeepsConnections(NodeForceSwitchCause::ingest));
    EXPECT_TRUE(nodeForceKeepsConnections(NodeForceSwitchCause::revokeRestore));
    EXPECT_FALSE(nodeForceKeepsConnections(NodeForceSwitchCause::continuation));
    EXPECT_FALSE(nodeForceKeepsConnections(NodeForceSwitchCause::fallbackRestore));
}

TEST(NodeForceRulesTest, EventsCarryErrOnlyWhenGiven) {
    EXPECT_EQ(nodeForceEvent("", "d1", "B", NodeForceResult::applied).dump(),
              R"({"e":"node_force","id":"d1","node":"B","result":"applied"})");
    // The error text comes last, after the result.
    EXPECT_EQ(nodeForceEvent("frozen", "d1", "B", NodeForceResult::skippedLocked).dump(),
              R"({"e":"node_force","id":"d1","node":"B","result":"skipped_locked","err":"frozen"})");
}

TEST(NodeForceRulesTest, LogLinesQuoteAndEscapeTexts) {
    // Texts are quoted, numbers stand bare, true becomes 1, and a monostate value drops its key as
    // well.
    const WallTime at = WallTime{sys_days{2024y / May / 1} + 8h} + 123ms;
    EXPECT_EQ(nodeForceLogLine(at, "probe_result",
                               {{"id", QString("d1")},
                                {"node", QString("A")},
                                {"attempt", qint64(1)},
                                {"verdict", QString("pass")},
                                {"ok", true},
                                {"ms", qint64(240)},
                                {"why", std::monostate{}}}),
              R"([node-force] 2024-05-01T08:00:00.123Z step=probe_result id="d1" node="A" attempt=1 verdict="pass" ok=1 ms=240)");
    // The time shows three decimals for whole milliseconds and six once microseconds are present:
    // 123 ms + 456 us gives .123456.
    EXPECT_EQ(nodeForceLogLine(at + 456us, "result", {{"ok", false}}), "[node-force] 2024-05-01T08:00:00.123456Z step=result ok=0");
    // A line break inside an id must come out as a backslash and an n, so that one event stays one
    // log line.
    const QString forged = nodeForceLogLine(at, "result", {{"id", QString("d1\nstep=x \"q\" \\ \x01")}});
    EXPECT_FALSE(forged.contains('\n'));
    EXPECT_TRUE(forged.endsWith(R"(id="d1\nstep=x \"q\" \\ \u0001")")) << forged.toStdString();
    EXPECT_EQ(nodeForceJoinNodes({"A", "B"}), "A | B");
}
