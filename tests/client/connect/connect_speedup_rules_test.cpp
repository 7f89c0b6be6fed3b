/*
 * Checks the speedup rules with tables of cases: which node to try first, how weights order nodes,
 * when to retry, which tier a wait has reached, and what is reported when an attempt is abandoned.
 * The rules take values and callbacks and return values, so no clock or coroutine is needed and
 * each row stands alone. weightsOf and oneOf turn a map or a list into the callbacks the rules ask
 * about a node.
 */
#include "connect/connect_flow_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "support/qt_printers.h"

using namespace std::chrono_literals;

namespace {

using Weights = std::map<QString, double>;

// A node missing from the map gives no value, which the rules can tell apart from a weight of 0.
// The map is captured by copy, so the callback stays valid after a temporary argument is gone.
SpeedupWeightOf weightsOf(Weights weights) {
    return [weights](const QString& node) -> std::optional<double> {
        const auto found = weights.find(node);
        return found == weights.end() ? std::nullopt : std::optional<double>(found->second);
    };
}

// Copies the list for the same reason; an empty list answers false for each node.
SpeedupNodeTest oneOf(QStringList names) {
    return [names](const QString& node) { return names.contains(node); };
}

}  // namespace

TEST(SpeedupRules, FirstPick) {
    // The order matters: of two equal weights, the node that stands earlier here wins.
    const QStringList candidates{"A", "B", "C"};
    struct Case {
        const char* name;
        std::optional<QString> current;
        std::optional<QString> lastGood;
        QStringList avoided, excluded, frozen;
        std::optional<Weights> weights;  // none: the scheduler has no hint
        std::optional<FirstPick> expected;
    };
    // The last good node is judged first, and being the current node ends the search, even with B
    // at 9. If it is avoided, excluded or frozen, the weights decide. The heaviest node must then
    // beat the current one: 2.0 against 2.0 gives nothing, 2.0 against 1.5 gives B. A current node
    // without weight counts as 0, so 0.1 is enough, and an avoided one loses its weight, so B with
    // 1 beats A with 5.
    const std::vector<Case> cases{
        {"last good is the current node: nothing, no fall-through", "A", "A", {}, {}, {}, Weights{{"B", 9}}, std::nullopt},
        {"last good elsewhere", "A", "B", {}, {}, {}, Weights{{"C", 9}}, FirstPick{"B", FirstPickSource::lastGood}},
        {"last good avoided or full: the weights", "A", "B", {"B"}, {}, {}, Weights{{"C", 2}},
         FirstPick{"C", FirstPickSource::gateway}},
        {"last good hard-excluded: the weights", "A", "B", {}, {"B"}, {}, Weights{{"C", 2}},
         FirstPick{"C", FirstPickSource::gateway}},
        {"last good known frozen: the weights", "A", "B", {}, {}, {"B"}, Weights{{"C", 2}},
         FirstPick{"C", FirstPickSource::gateway}},
        {"last good not a candidate", "A", "Z", {}, {}, {}, std::nullopt, std::nullopt},
        {"no hint, no usable last good", "A", std::nullopt, {}, {}, {}, std::nullopt, std::nullopt},
        {"best 2.0 against the current 2.0", "A", std::nullopt, {}, {}, {}, Weights{{"A", 2}, {"B", 2}}, std::nullopt},
        {"best 2.0 against the current 1.5", "A", std::nullopt, {}, {}, {}, Weights{{"A", 1.5}, {"B", 2}},
         FirstPick{"B", FirstPickSource::gateway}},
        {"a current node without weight counts 0", "A", std::nullopt, {}, {}, {}, Weights{{"C", 0.1}},
         FirstPick{"C", FirstPickSource::gateway}},
        {"an unusable current node is outweighed by anything", "A", std::nullopt, {"A"}, {}, {}, Weights{{"A", 5}, {"B", 1}},
         FirstPick{"B", FirstPickSource::gateway}},
        {"the heaviest is the current node", "A", std::nullopt, {}, {}, {}, Weights{{"A", 3}, {"B", 2}}, std::nullopt},
        {"equal weights keep the earlier", std::nullopt, std::nullopt, {}, {}, {}, Weights{{"C", 2}, {"B", 2}},
         FirstPick{"B", FirstPickSource::gateway}},
        {"weights 0, negative or not finite do not count", "A", std::nullopt, {}, {}, {},
         Weights{{"B", 0}, {"C", -1}, {"A", 0}}, std::nullopt},
        {"an infinite weight does not count", "A", std::nullopt, {}, {}, {},
         Weights{{"B", std::numeric_limits<double>::infinity()}, {"C", std::nan("")}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // An empty callback means there is no hint at all, unlike a callback that knows no weight
        // for a node.
        const SpeedupWeightOf weight = c.weights ? weightsOf(*c.weights) : SpeedupWeightOf();
        EXPECT_EQ(pickFirstConnectNode(candidates, c.current, oneOf(c.avoided), oneOf(c.excluded), oneOf(c.frozen), c.lastGood,
                                       weight),
                  c.expected)
            << c.name;
    }
}

TEST(SpeedupRules, OrderByWeight) {
    const SpeedupWeightOf weight = weightsOf({{"B", 2.0}, {"C", -1.0}, {"D", 5.0}});
    // A has no weight and sorts as 0: below D with 5 and B with 2, above C with -1. Unlike the
    // first pick, ordering keeps nodes with a negative weight instead of dropping them.
    EXPECT_EQ(orderByWeight({"A", "B", "C", "D"}, weight), (QStringList{"D", "B", "A", "C"}));
    EXPECT_EQ(orderByWeight({"A", "B", "C"}, {}), (QStringList{"A", "B", "C"})) << "no weights: as given";
    EXPECT_EQ(orderByWeight({"X", "Y"}, weightsOf({{"X", 1}, {"Y", 1}})), (QStringList{"X", "Y"})) << "ties keep their order";
}

TEST(SpeedupRules, RetryDelaysCheckpointsAndTiers) {
    WinConnectSpeedupConfig config;
    // The attempt number indexes the retry list from 0. Past the end, below 0 or with an empty
    // list there is no delay, which tells the caller not to retry.
    EXPECT_EQ(speedupRetryDelay(config, 0), 5s);
    EXPECT_EQ(speedupRetryDelay(config, 3), 90s);
    EXPECT_EQ(speedupRetryDelay(config, 4), std::nullopt);
    EXPECT_EQ(speedupRetryDelay(config, -1), std::nullopt);
    config.retryS.clear();
    EXPECT_EQ(speedupRetryDelay(config, 0), std::nullopt);

    // A fresh config, since the one above has lost its retry list.
    const WinConnectSpeedupConfig defaults;
    EXPECT_EQ(speedupCheckpoints(defaults, std::nullopt), (QList<int>{3500, 6000, 12000, 20000}));
    // The given value replaces the first checkpoint, and later ones are raised where needed so the
    // list never falls: 6000 becomes 7500, while 12000 stays. A negative value is ignored.
    EXPECT_EQ(speedupCheckpoints(defaults, 7500), (QList<int>{7500, 7500, 12000, 20000}));
    EXPECT_EQ(speedupCheckpoints(defaults, 90000), (QList<int>{20000, 20000, 20000, 20000})) << "clamped to the last";
    EXPECT_EQ(speedupCheckpoints(defaults, -5), (QList<int>{3500, 6000, 12000, 20000}));

    struct RoundCase {
        int round, tier, count, expected;
    };
    // Each round after the first adds one to the starting tier, and the result is held between 0
    // and count - 1. Round 3 from tier 0 gives 2, and round 9 would give 8 but stops at 3. With no
    // tiers the answer is 0.
    for (const RoundCase& c : std::vector<RoundCase>{
             {1, 0, 4, 0}, {3, 0, 4, 2}, {9, 0, 4, 3}, {1, 2, 4, 2}, {0, 0, 4, 0}, {2, 0, 0, 0}, {2, 7, 4, 3}}) {
        EXPECT_EQ(speedupRoundTier(c.round, c.tier, c.count), c.expected) << c.round << ' ' << c.tier << ' ' << c.count;
    }
    const QList<int> checkpoints{3500, 6000, 12000, 20000};
    // The tier is the number of checkpoints reached, capped at the last index: 6000 ms has reached
    // two, and 25000 ms has reached all four but gives 3.
    EXPECT_EQ(speedupTierAt(3000, checkpoints), 0);
    EXPECT_EQ(speedupTierAt(6000, checkpoints), 2) << "a checkpoint reached counts as passed";
    EXPECT_EQ(speedupTierAt(25000, checkpoints), 3);
    EXPECT_EQ(speedupTierAt(100, {}), 0);

    EXPECT_EQ(speedupBounded(500ms, 12s), 4s) << "never below 4 s";
    EXPECT_EQ(speedupBounded(-3s, 12s), 4s);
    EXPECT_EQ(speedupBounded(10s, 12s), 10s);
    // The upper bound applies as well: 20 s comes down to the 12 s passed in.
    EXPECT_EQ(speedupBounded(20s, 12s), 12s);
}

// A reason of the account kind makes the attempt a failure with an error code; other reasons count
// as a cancel without one.
TEST(SpeedupRules, AbandonTerminal) {
    struct Case {
        std::optional<QString> reason;
        std::optional<QString> stage;
        qint64 waited;
        std::optional<QString> errCode;
        ReportOutcome outcome;
        const char* event;
        const char* reportedReason;
        const char* reportedStage;
        qint64 reportedWait;
    };
    // Longer than the 40 characters that a reported reason or error code may have.
    const QString longReason(60, u'x');
    // The text after "account:" becomes the end of the code, so "account:blocked" gives
    // account_blocked; with nothing after it the code is account_unusable. A missing or empty
    // reason is reported as "unknown" and such a stage as "pre_core". A negative wait becomes -1,
    // while 0 is kept as a real value.
    const std::vector<Case> cases{
        {"account:blocked", "probe_204", 1200, "account_blocked", ReportOutcome::fail, "conn_failed", "account:blocked",
         "probe_204", 1200},
        {"account", "core_up", 5, "account_unusable", ReportOutcome::fail, "conn_failed", "account", "core_up", 5},
        {"account:", "core_up", 5, "account_unusable", ReportOutcome::fail, "conn_failed", "account:", "core_up", 5},
        {"", std::nullopt, -8, std::nullopt, ReportOutcome::cancel, "conn_unknown", "unknown", "pre_core", -1},
        {std::nullopt, "", 0, std::nullopt, ReportOutcome::cancel, "conn_unknown", "unknown", "pre_core", 0},
        {"user_stop", "tunnel_up", 300, std::nullopt, ReportOutcome::cancel, "conn_unknown", "user_stop", "tunnel_up", 300},
    };
    for (const Case& c : cases) {
        const SpeedupAbandon abandon = speedupAbandonTerminal(c.reason, c.stage, c.waited);
        EXPECT_EQ(abandon.errCode, c.errCode) << c.reason.value_or("none").toStdString();
        EXPECT_EQ(abandon.outcome, c.outcome);
        EXPECT_EQ(abandon.event, QString::fromLatin1(c.event));
        EXPECT_EQ(abandon.fields, (Json{{"waited_ms", c.reportedWait}, {"stage", c.reportedStage}, {"reason", c.reportedReason}}));
    }
    const SpeedupAbandon cut = speedupAbandonTerminal(longReason, "probe_16k", 1);
    EXPECT_EQ(cut.fields["reason"], longReason.left(40).toStdString());
    const SpeedupAbandon longKind = speedupAbandonTerminal(QStringLiteral("account:") + longReason, "probe_16k", 1);
    // The cut comes after the prefix is added: "account_" takes 8 characters, which leaves room
    // for 32 of the 60.
    EXPECT_EQ(longKind.errCode, (QStringLiteral("account_") + longReason).left(40));
}
