/*
 * Checks the weighted choice of nodes from scoring to telemetry. Weights, marks, verdicts and
 * family histories become a weight and factors per node, these give its score, and the draw orders
 * the nodes by score and random integers. The plan joins these steps and sets failed nodes aside,
 * and the race tests shape a node list from such an order. Signals come in as lookup functions,
 * and scripted random values make exact orders predictable.
 */
#include "selection/weighted_pick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "common/random.h"
#include "support/qt_printers.h"

namespace {

// Bounds of the two integers behind each draw, 53 bits together with the high part first: u =
// (high * 2^27 + low) / 2^53, so (2^25, 0) is 1/2 and (1, 0) is 2^-26.
constexpr std::uint64_t HIGH = std::uint64_t{1} << 26;
constexpr std::uint64_t LOW = std::uint64_t{1} << 27;

// Answers the scripted values in order and records the bounds it was asked with.
class ScriptedSource final : public RandomSource {
public:
    explicit ScriptedSource(std::deque<std::uint64_t> values) : _values(std::move(values)) {}
    // An exhausted script answers 0. Values are not checked against the bound, so each script must
    // keep them below it.
    std::uint64_t nextInt(std::uint64_t bound) override {
        bounds.push_back(bound);
        const std::uint64_t value = _values.empty() ? 0 : _values.front();
        if (!_values.empty()) {
            _values.pop_front();
        }
        return value;
    }
    std::vector<std::uint64_t> bounds;

private:
    std::deque<std::uint64_t> _values;
};

// The returned function owns its table. A node without an entry gives nullopt, which keeps a
// missing signal apart from a stored 0.
template <typename T>
std::function<std::optional<T>(const QString&)> lookup(QHash<QString, T> table) {
    return [table = std::move(table)](const QString& node) -> std::optional<T> {
        const auto found = table.constFind(node);
        return found == table.cend() ? std::nullopt : std::optional<T>(*found);
    };
}

std::function<bool(const QString&)> among(QStringList nodes) {
    return [nodes = std::move(nodes)](const QString& node) { return nodes.contains(node); };
}

TEST(WeightedPick, ScoresFromWeightsMarksVerdictsAndFamilies) {
    ScriptedSource random({});
    WeightedSignals inputs;
    inputs.random = &random;
    const QStringList plain = {"a", "b", "c"};
    for (const WeightedFacts& facts : scoreWeightedCandidates(plain, inputs)) {
        EXPECT_EQ(facts.weight, 0.5) << "no weights at all";
    }
    EXPECT_EQ(scoreWeightedCandidates(plain, inputs).size(), 3);

    // Among the candidates scored below only 0.2 and 0.8 are usable weights, so the median is 0.5
    // and nodes without a usable weight get 0.25. f is not in that list, so its 0.001 does not
    // shift the median.
    inputs.weightOf = lookup<double>({{"a", 0.2}, {"b", 0.8}, {"c", 1.5}, {"d", -0.1}, {"f", 0.001}, {"n", NAN}});
    inputs.isAvoided = among({"f"});
    inputs.isFull = among({"f"});
    // The latency factor is the root of fastest / own time, at least 0.6. The reference is a's 100
    // ms, not d's 0 ms, as c's factor of √(100 / 150) shows.
    inputs.freshVerdict = lookup<FreshVerdict>({{"a", {100, true}}, {"b", {400, true}}, {"c", {150, true}}, {"d", {0, true}}});
    inputs.familyOf = lookup<QString>({{"a", "udp"}, {"b", "udp"}, {"c", "tcp"}});
    inputs.familyHistory = {{"udp", {false, false, false}}, {"tcp", {false, true}}};
    const QHash<QString, WeightedFacts> facts = scoreWeightedCandidates({"a", "b", "c", "d", "e", "n"}, inputs);
    const struct {
        QString node;
        double weight, ok, latency, transport;
    } expected[] = {
        {"a", 0.2, 1, 1, 0.2},                      // the fastest
        {"b", 0.8, 1, 0.6, 0.2},                    // 400 ms against 100: √0.25 raised to 0.6
        {"c", 0.25, 1, std::sqrt(100.0 / 150), 1},  // 1.5 is no weight: half the median 0.5
        {"d", 0.25, 1, 1, 1},                       // -0.1 neither; 0 ms has no latency factor
        {"e", 0.25, 0.6, 1, 1},                     // no verdict
        {"n", 0.25, 0.6, 1, 1},                     // not a number
    };
    ASSERT_EQ(facts.size(), std::ssize(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.node.toStdString());
        const WeightedFacts fact = facts.value(e.node);
        EXPECT_EQ(fact.node, e.node);
        EXPECT_DOUBLE_EQ(fact.weight, e.weight);
        EXPECT_DOUBLE_EQ(fact.okFactor, e.ok);
        EXPECT_DOUBLE_EQ(fact.latencyFactor, e.latency);
        EXPECT_DOUBLE_EQ(fact.transportFactor, e.transport);
        EXPECT_FALSE(fact.full);
    }
    EXPECT_NEAR(facts.value("c").latencyFactor, 0.8165, 1e-4);
    const WeightedFacts least = scoreWeightedCandidates({"f"}, inputs).value("f");  // avoided and full
    // Being avoided and full cuts the 0.001 to 0.005 of itself; the 0.6 in the score is the factor
    // for a missing verdict.
    EXPECT_DOUBLE_EQ(least.weight, 0.000005);
    EXPECT_TRUE(least.full);
    EXPECT_DOUBLE_EQ(least.score(), 0.000005 * 0.6);
    EXPECT_EQ((WeightedFacts{.node = "z", .weight = 0}.score()), 1e-9);
}

TEST(WeightedPick, AFamilyIsDampedOnlyWhileAnotherWorks) {
    using History = std::map<QString, std::vector<bool>>;
    // Damping needs the family's newest three results, at the end of its list, to be failures and
    // another family to have a success among its newest three. In the third case tcp's success is
    // four results back, so udp keeps 1.0; in the fourth it is three back and udp gets 0.2.
    const struct {
        QString family;
        History history;
        double factor;
    } cases[] = {
        {"udp", {{"udp", {false, false, false}}, {"tcp", {false, true}}}, 0.2},
        {"udp", {{"udp", {false, false, false}}, {"tcp", {false, false}}}, 1.0},
        {"udp", {{"udp", {true, false, false, false}}, {"tcp", {true, false, false, false}}}, 1.0},
        {"udp", {{"udp", {true, false, false, false}}, {"tcp", {true, false, false}}}, 0.2},
        {"udp", {{"udp", {false, true, false}}, {"tcp", {true}}}, 1.0},
        {"udp", {{"udp", {false, false}}, {"tcp", {true}}}, 1.0},
        {"quic", {{"udp", {false, false, false}}, {"tcp", {true}}}, 1.0},
        {"", {{"", {false, false, false}}, {"tcp", {true}}}, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transportFamilyFactor(c.family, c.history), c.factor);
    }
}

TEST(WeightedPick, ThePlanFreezesFailedNodesAndDrawsTheRest) {
    // "x": u tiny, "y": u 2^-26, just above; "e" (frozen) draws nothing.
    ScriptedSource random({0, LOW - 1, 1, 0});
    WeightedSignals inputs;
    inputs.random = &random;
    inputs.freshVerdict = lookup<FreshVerdict>({{"e", {-1, false}}, {"x", {90, true}}});
    inputs.weightOf = lookup<double>({{"x", 0.5}, {"y", 0.5}});
    // The empty name and the second y are dropped and e is frozen for its failed verdict, so two
    // nodes remain and four bounds are recorded, two per node.
    const WeightedPlan plan = planWeightedPick({"", "y", "e", "y", "x"}, inputs);
    EXPECT_EQ(random.bounds, (std::vector<std::uint64_t>{HIGH, LOW, HIGH, LOW}));
    EXPECT_EQ(plan.frozen, QStringList{"e"});
    EXPECT_EQ(plan.facts.size(), 2);
    // y drew the smaller u, but without a verdict it scores 0.3 against x's 0.5.
    EXPECT_EQ(plan.order, (QStringList{"x", "y"}));
    EXPECT_EQ(plan.rankOf("y"), 1);
    EXPECT_EQ(plan.rankOf("e"), -1);
}

// The expected orders fit ranking by ln(1 - u) / score, largest first. In the last case the
// largest u gives "last" about -36.7, while u = 1/2 with score 1e-9 gives "zero" about -6.9e8, so
// it still comes behind.
TEST(WeightedPick, TheDrawTakesTwoIntegersPerNodeAndTiesGoByName) {
    const struct {
        std::deque<std::uint64_t> values;
        std::vector<ScoredNode> scores;
        QStringList order;
    } cases[] = {
        // Equal scores: the smaller u wins; "z" draws (0, 2^27 - 1), "a" draws (1, 0).
        {{0, LOW - 1, 1, 0}, {{"z", 1}, {"a", 1}}, {"z", "a"}},
        // Equal draws and scores: by name.
        {{HIGH / 2, 0, HIGH / 2, 0}, {{"n2", 2}, {"n1", 2}}, {"n1", "n2"}},
        // u = 1/2 for both: ln(1/2)/1 against ln(1/2)/2.
        {{HIGH / 2, 0, HIGH / 2, 0}, {{"low", 1}, {"high", 2}}, {"high", "low"}},
        // The largest u still gives a finite key; a score of 0 counts as 1e-9.
        {{HIGH - 1, LOW - 1, HIGH / 2, 0, 0, 1}, {{"last", 1}, {"zero", 0}, {"first", 1}}, {"first", "last", "zero"}},
    };
    for (const auto& c : cases) {
        ScriptedSource random(c.values);
        EXPECT_EQ(weightedSampleOrder(c.scores, random), c.order);
    }
}

TEST(WeightedPick, TheFirstNodeIsDrawnInProportionToItsScore) {
    SeededRandom seeded(20240601);
    RandomBelow random(seeded);
    const std::vector<ScoredNode> scores = {{"one", 1}, {"three", 3}};
    constexpr int DRAWS = 20000;
    int threeFirst = 0;
    for (int i = 0; i < DRAWS; ++i) {
        threeFirst += weightedSampleOrder(scores, random).first() == QLatin1String("three") ? 1 : 0;
    }
    // The expected share is 3 / (1 + 3). Over 20000 draws its standard deviation is about 0.003,
    // so 0.02 leaves wide room, and the fixed seed repeats the same draws.
    EXPECT_NEAR(static_cast<double>(threeFirst) / DRAWS, 0.75, 0.02);
}

TEST(WeightedPick, RaceShaping) {
    const auto familyOf = lookup<QString>({{"t1", "tcp"}, {"t2", "tcp"}, {"t3", "tcp"}, {"t4", "tcp"}, {"u1", "udp"}, {"u2", "udp"}});
    const QStringList order = {"t1", "t2", "t3", "t4", "u1", "u2"};
    // A race without the preferred family gets u1, that family's first node in the order: it
    // replaces the last of four entries but is appended to two. A race that has the family, or a
    // family without nodes, changes nothing.
    const struct {
        std::optional<QString> preferred;
        QStringList race;
        QStringList shaped;
    } cases[] = {
        {"udp", {"t1", "t2", "t3", "t4"}, {"t1", "t2", "t3", "u1"}},
        {"udp", {"t1", "t2"}, {"t1", "t2", "u1"}},
        {"udp", {"t1", "u2"}, {"t1", "u2"}},
        {"quic", {"t1", "t2", "t3", "t4"}, {"t1", "t2", "t3", "t4"}},
        {std::nullopt, {"t1", "t2", "t3", "t4"}, {"t1", "t2", "t3", "t4"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ensureFamilyInRace(c.preferred, familyOf, order, c.race), c.shaped) << c.preferred.value_or("none").toStdString();
    }

    // The slots end at the first race node that has passed, so t2 leaves t3 without one. If only a
    // node outside the race has passed, it is appended; if none has, the race stays whole.
    const struct {
        QStringList passed;
        QStringList race;
        QStringList probes;
    } slotCases[] = {
        {{"t2", "t3"}, {"t1", "t2", "t3"}, {"t1", "t2"}},
        {{"u1"}, {"t1", "t2"}, {"t1", "t2", "u1"}},
        {{}, {"t1", "t2"}, {"t1", "t2"}},
    };
    for (const auto& c : slotCases) {
        EXPECT_EQ(weightedRaceSlots(among(c.passed), order, c.race), c.probes) << c.passed.join(u',').toStdString();
    }
}

TEST(WeightedPick, TelemetryNamesThePickedNodeOnly) {
    // The weight is rounded to three decimals, and comparing the dumped text fixes the key order
    // too.
    const WeightedPickMeta meta = WeightedPickMeta::of({.node = "n", .weight = 0.12345, .full = true}, 2);
    EXPECT_EQ(meta.telemetryFor("n").dump(), R"({"wm":"w1","sw":0.123,"sr":2,"full":true})");
    EXPECT_EQ(meta.telemetryFor("m").dump(), R"({"wm":"w1"})");
    // A NaN weight and a missing rank leave out sw and sr, while full is still reported.
    EXPECT_EQ(WeightedPickMeta::of({.node = "n", .weight = NAN}, std::nullopt).telemetryFor("n").dump(),
              R"({"wm":"w1","full":false})");
    EXPECT_EQ(WeightedPickMeta{}.telemetryFor("n").dump(), R"({"wm":"w1"})");
}

}  // namespace
