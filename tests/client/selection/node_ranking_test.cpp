/*
 * Checks two orderings of nodes: one for choosing candidates and one for showing a list. Both take
 * their facts through callbacks that may answer with nothing, and each table row supplies them
 * from hash maps. Fresh probe results decide the class of a node first; weights and delays order
 * nodes within it.
 */
#include <gtest/gtest.h>

#include <QtCore/QHash>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "selection/node_ranking.h"

namespace node_ranking_tests {

NodeProbeRecord pass(qint64 ms) { return NodeProbeRecord{true, ms, WallTime{}, std::nullopt}; }
NodeProbeRecord fail() { return NodeProbeRecord{false, 5000, WallTime{}, std::nullopt}; }

struct RankCase {
    const char* name;
    NodeDelays delays;
    QHash<QString, NodeProbeRecord> fresh;
    QHash<QString, double> weights;
    QSet<QString> avoided;
    QStringList expected;
};

TEST(NodeRanking, RankCandidates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the classes row, P passed in 300 ms and still precedes Q with 100, because Q is avoided.
    // U and V are untested, V avoided, and F comes last despite its delay of 1. In the row with an
    // unweighted node, the delay order is A, B, C; the weights 0.1 and 0.9 swap A and C in their
    // own places while B stays in the middle.
    const std::vector<RankCase> cases = {
        {"fresh passes by download time whatever their weights",
         {{"A", 50}, {"B", 50}},
         {{"A", pass(120)}, {"B", pass(90)}},
         {{"A", 1.0}, {"B", 0.1}},
         {},
         {"B", "A"}},
        {"untested nodes by weight before delay", {{"A", 50}, {"B", 80}}, {}, {{"A", 0.2}, {"B", 0.9}}, {}, {"B", "A"}},
        {"weights of 1.5 and NaN are ignored", {{"A", 80}, {"B", 50}}, {}, {{"A", 1.5}, {"B", nan}}, {}, {"B", "A"}},
        {"an unweighted node keeps its place among weighted ones",
         {{"A", 10}, {"B", 20}, {"C", 30}},
         {},
         {{"A", 0.1}, {"C", 0.9}},
         {},
         {"C", "B", "A"}},
        {"classes: pass, untested, fail; avoided nodes after the others of their class",
         {{"F", 1}, {"P", 300}, {"U", 40}, {"V", 10}, {"Q", 100}},
         {{"F", fail()}, {"P", pass(300)}, {"Q", pass(100)}},
         {},
         {"V", "Q"},
         {"P", "Q", "U", "V", "F"}},
        {"equal latency among passes: weight breaks the tie, then name",
         {{"A", 1}, {"B", 1}, {"C", 1}},
         {{"A", pass(100)}, {"B", pass(100)}, {"C", pass(100)}},
         {{"A", 0.1}, {"C", 0.5}},
         {},
         {"C", "B", "A"}},
    };
    for (const RankCase& c : cases) {
        const QStringList ranked = rankCandidates(
            c.delays,
            [&](const QString& node) {
                // contains is asked first because QHash::value returns a default-built record for
                // a missing key, which would make an untested node look tested.
                return c.fresh.contains(node) ? std::optional(c.fresh.value(node)) : std::nullopt;
            },
            [&](const QString& node) { return c.avoided.contains(node); },
            [&](const QString& node) {
                return c.weights.contains(node) ? std::optional(c.weights.value(node)) : std::nullopt;
            });
        EXPECT_EQ(ranked, c.expected) << c.name;
    }
}

struct DisplayCase {
    const char* name;
    QStringList items;
    QHash<QString, NodeProbeRecord> fresh;
    QHash<QString, qint64> delays;
    QHash<QString, double> weights;
    QSet<QString> avoided;
    QString current;
    QStringList expected;
};

TEST(NodeRanking, DisplayOrder) {
    // The first row shows the tiers: current, pass, measured delay, no data, avoided, negative
    // delay, failed. In the second, d3 leads its tier through its weight of 0.5, then d2 with 40
    // precedes d1 with 90. Unlike in rankCandidates, a weighted node moves ahead of unweighted
    // ones here. The delay of 0 puts r2 beside r1, which has none, so list position decides.
    const std::vector<DisplayCase> cases = {
        {"the current node first even when it failed; tiers in order",
         {"neg", "rest", "avoid", "fail", "delay", "pass", "cur"},
         {{"fail", fail()}, {"pass", pass(200)}, {"cur", fail()}},
         {{"neg", -1}, {"delay", 80}, {"avoid", 30}},
         {},
         {"avoid"},
         "cur",
         {"cur", "pass", "delay", "rest", "avoid", "neg", "fail"}},
        {"passes by download time, then weight, delay and list position",
         {"p2", "p1", "d1", "d2", "d3", "r1", "r2"},
         {{"p1", pass(100)}, {"p2", pass(300)}},
         {{"d1", 90}, {"d2", 40}, {"d3", 90}, {"r2", 0}},
         {{"d3", 0.5}},
         {},
         "",
         {"p1", "p2", "d3", "d2", "d1", "r1", "r2"}},
    };
    for (const DisplayCase& c : cases) {
        // The function works on any item type and gets the name through its second argument; here
        // the items are the names themselves.
        const QStringList ranked = rankNodeListForDisplay<QString>(
            c.items, [](const QString& item) { return item; },
            [&](const QString& node) { return c.fresh.contains(node) ? std::optional(c.fresh.value(node)) : std::nullopt; },
            [&](const QString& node) { return c.delays.contains(node) ? std::optional(c.delays.value(node)) : std::nullopt; },
            [&](const QString& node) { return c.weights.contains(node) ? std::optional(c.weights.value(node)) : std::nullopt; },
            [&](const QString& node) { return c.avoided.contains(node); }, c.current);
        EXPECT_EQ(ranked, c.expected) << c.name;
    }
}

}  // namespace node_ranking_tests
