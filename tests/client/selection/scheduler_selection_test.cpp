/*
 * Checks which proxies are preferred, avoided or excluded, and which source answers. While the
 * session has no v2 authority the legacy hint does; once a policy is taken, its rules do, and the
 * hint is no longer asked. The fixture ties a SchedulerSelection to a hint, a session and a lookup
 * callback, so a test moves the answers by ingesting a hint, accepting a reply or clearing
 * `installed`. Later tests drive SchedulerHint directly for its validation, lifetime and revision
 * counting, and the last one passes a hint through the session's ticket check.
 */
#include <gtest/gtest.h>

#include <QtCore/QHash>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "selection/network_observation.h"
#include "selection/scheduler_hint.h"
#include "selection/scheduler_selection.h"
#include "selection/scheduler_session.h"
#include "scheduler_blocks.h"

using namespace std::chrono_literals;
// Named, not anonymous: the unity batch shares one anonymous namespace, where another file
// names Json otherwise.
namespace scheduler_selection_tests {

using Json = ::Json;
using namespace scheduler_blocks;

// The scheduler's objects as the AppContext makes them. The rule lookup answers from the current
// policy through a fixed binding of proxy names to node and route ids, as the runtime's installed
// rules would.
class SchedulerSelectionTest : public SchedulerSessionFixture {
protected:
    // Authority with the fixture's active policy: "A" on the excluded node, "B" on the avoided
    // one, "C" on the plain node's route.
    void takePolicy(Json v2 = Json()) {
        // Assignment and policy share one reply, both at revision 1. A test that replaces the
        // policy afterwards can repeat the assignment but sends a higher policy revision, as the
        // disabled policy does with 2.
        Json data{{"scheduler_assignment", assignment(session.context(), 1, now())}};
        data["scheduler_v2"] = v2.is_null() ? activeV2(session.context(), 1, now()) : std::move(v2);
        ASSERT_TRUE(acceptNow(data));
    }
    // Reads the session's policy at each call, so a replaced policy is seen without rewiring. An
    // unbound name such as "D" gets no rule even while a policy is active.
    std::optional<SchedulerNodeRule> lookup(const QString& proxy) {
        SchedulerPolicyState* policy = session.currentPolicy();
        const auto binding = bindings.constFind(proxy);
        if (!installed || !policy || binding == bindings.cend()) {
            return std::nullopt;
        }
        // A zero second id means the proxy has no route: "A" {2, 0} is looked up by node id alone,
        // while "C" {1, 0x101} also passes its route id.
        return policy->ruleForProxy(QString::fromStdString(hexId(binding->first)),
                                    binding->second ? std::optional(QString::fromStdString(hexId(binding->second)))
                                                    : std::nullopt);
    }

    // Members are built in declaration order, so the hint must stay above `selection`, which is
    // given it. The callback captures `this` and reads `bindings` and `installed` only when it is
    // called.
    SchedulerHint hint{clock};
    QHash<QString, std::pair<int, int>> bindings{{"A", {2, 0}}, {"B", {3, 0}}, {"C", {1, 0x101}}};
    // Cleared to imitate a policy the session holds while its rules are not in force: authority
    // stays, but every lookup comes back empty.
    bool installed = true;
    SchedulerSelection selection{hint, session, [this](const QString& proxy) { return lookup(proxy); }};
};

TEST_F(SchedulerSelectionTest, WithoutAuthorityTheLegacyHintAnswersAndNothingIsExcluded) {
    Json block = legacyHint(Json{{"A", 0.5}, {"X", 1}}, Json::array({"B"}));
    block["full"] = Json::array({"C", "A"});
    hint.ingest(Json{{"scheduler", block}});

    EXPECT_TRUE(selection.hasHint());
    EXPECT_EQ(selection.weightOf("A"), 0.5);
    // An avoided name has no weight at all, which differs from a weight of 0.
    EXPECT_FALSE(selection.weightOf("B"));
    EXPECT_TRUE(selection.isAvoided("B"));
    EXPECT_TRUE(selection.isFull("C"));
    EXPECT_TRUE(selection.weightedMode());
    EXPECT_FALSE(selection.isHardExcluded("A"));
    EXPECT_EQ(selection.firstAllowed({"A", "B"}), QStringLiteral("A"));
    // A and X count through their weights, B through the avoid list and C through the full list. A
    // is also full but counts once, and D is named nowhere, which gives 4.
    EXPECT_EQ(selection.matchCount({"A", "B", "C", "D", "X"}), 4);
}

TEST_F(SchedulerSelectionTest, WithAuthorityTheInstalledRulesAnswer) {
    // This hint is still alive when the policy arrives, so the missing weight of "D" below shows
    // that the policy replaces the hint and is not merged with it.
    hint.ingest(Json{{"scheduler", legacyHint(Json{{"D", 0.5}}, Json::array({"D"}))}});
    takePolicy();
    ASSERT_TRUE(session.hasV2Authority());

    EXPECT_TRUE(selection.hasHint());
    EXPECT_FALSE(selection.weightedMode());
    EXPECT_FALSE(selection.weightOf("D"));
    EXPECT_TRUE(selection.isHardExcluded("A"));
    // An excluded proxy reports weight 0.0, not an empty value, so callers can tell it from a
    // proxy without a rule.
    EXPECT_EQ(selection.weightOf("A"), 0.0);
    EXPECT_TRUE(selection.isAvoided("B"));
    EXPECT_EQ(selection.weightOf("C"), 0.4);
    EXPECT_FALSE(selection.isFull("C"));
    EXPECT_EQ(selection.firstAllowed({"A", "B"}), QStringLiteral("B"));
    // With only excluded names, as with an empty list, the result is empty; there is no fallback
    // to an excluded proxy.
    EXPECT_FALSE(selection.firstAllowed({"A"}));
    EXPECT_FALSE(selection.firstAllowed({}));
    EXPECT_EQ(selection.matchCount({"A", "B", "C", "D"}), 3);

    installed = false;
    // Without installed rules nothing is excluded, so "A" comes first again.
    EXPECT_EQ(selection.firstAllowed({"A", "B"}), QStringLiteral("A"));
    EXPECT_TRUE(selection.hasHint());
}

TEST_F(SchedulerSelectionTest, DisabledPolicyWeighsAvoidsAndExcludesNothing) {
    takePolicy();
    ASSERT_TRUE(acceptNow(Json{{"scheduler_assignment", assignment(session.context(), 1, now())},
                               {"scheduler_v2", disabledV2(session.context(), 2, now())}}));
    // No legacy hint was ingested here, so this answer comes from the session alone: a disabled
    // policy still counts as a hint.
    EXPECT_TRUE(selection.hasHint());
    for (const QString proxy : {"A", "B", "C"}) {
        EXPECT_FALSE(selection.weightOf(proxy));
        EXPECT_FALSE(selection.isAvoided(proxy));
        EXPECT_FALSE(selection.isHardExcluded(proxy));
    }
    EXPECT_EQ(selection.matchCount({"A", "B", "C"}), 0);
}

TEST_F(SchedulerSelectionTest, ChangedRaisesTheCounterAndTellsListeners) {
    std::vector<qint64> told;
    QObject::connect(&selection, &SchedulerSelection::changeCountChanged, [&](qint64 count) { told.push_back(count); });
    selection.changed();
    selection.changed();
    EXPECT_EQ(selection.changeCount(), 2);
    EXPECT_EQ(told, (std::vector<qint64>{1, 2}));
}

struct HintRow {
    const char* name;
    std::function<void(Json&)> change;
};

TEST_F(SchedulerSelectionTest, MalformedLegacyHintIsIgnored) {
    // Each row breaks one field of an otherwise valid block, and the whole block must then be
    // dropped.
    const std::vector<HintRow> rows = {
        {"no avoid", [](Json& b) { b.erase("avoid"); }},
        {"no weights", [](Json& b) { b.erase("weights"); }},
        {"weights a non-empty list", [](Json& b) { b["weights"] = Json::array({1}); }},
        {"v 2", [](Json& b) { b["v"] = 2; }},
        {"ttl null", [](Json& b) { b["ttl"] = nullptr; }},
        {"ttl text", [](Json& b) { b["ttl"] = "60"; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SchedulerHint fresh{clock};
        Json block = legacyHint();
        row.change(block);
        fresh.ingest(Json{{"scheduler", block}});
        EXPECT_FALSE(fresh.hasHint());
        // A refused block must not count as a change, so the revision stays at its starting 0.
        EXPECT_EQ(fresh.revision(), 0);
    }
}

TEST_F(SchedulerSelectionTest, LegacyHintKeepsOnlyValidWeightsAndNames) {
    // The empty name, the number and the second "n0" use up no room: n0 to n255 make the 256 names
    // kept, and n256 is the first one dropped.
    Json full = Json::array({"", 7, "n0", "n0"});
    for (int i = 1; i < 300; ++i) {
        full.push_back("n" + std::to_string(i));
    }
    // Weights outside 0 to 1 are dropped one by one, and "C" survives beside them.
    Json block = legacyHint(Json{{"A", 1.2}, {"B", -0.1}, {"C", 0.3}, {"", 0.5}}, Json::array({"", "D", 3}));
    block["full"] = full;
    hint.ingest(Json{{"scheduler", block}});
    EXPECT_FALSE(hint.weightOf("A"));
    EXPECT_FALSE(hint.weightOf("B"));
    EXPECT_EQ(hint.weightOf("C"), 0.3);
    EXPECT_TRUE(hint.isAvoided("D"));
    EXPECT_TRUE(hint.isFull("n255"));
    EXPECT_FALSE(hint.isFull("n256"));

    SchedulerHint onlyFull{clock};
    // An empty list is accepted as "no weights", unlike the non-empty list refused in the test
    // above.
    Json fullOnly = legacyHint(Json::array(), Json::array());
    fullOnly["full"] = Json::array({"A"});
    onlyFull.ingest(Json{{"scheduler", fullOnly}});
    EXPECT_TRUE(onlyFull.isFull("A"));
    // Full names alone are remembered but do not make a hint.
    EXPECT_FALSE(onlyFull.hasHint());
    EXPECT_FALSE(onlyFull.weightedMode());
}

TEST_F(SchedulerSelectionTest, LegacyHintLivesForItsBoundedTimeToLive) {
    // Lifetimes are held between 30 s and 3600 s and lose their fraction: 5 and -4 give 30 s, 7200
    // gives 3600 s, 90.9 gives 90 s. The null row stands for a missing field, which gives 300 s; a
    // field that is present but null is refused.
    const std::vector<std::pair<Json, Millis>> rows = {
        {5, 30s}, {7200, 3600s}, {90.9, 90s}, {Json(), 300s}, {-4, 30s},
    };
    for (const auto& [ttl, life] : rows) {
        SCOPED_TRACE(ttl.dump());
        SchedulerHint fresh{clock};
        Json block = legacyHint();
        if (ttl.is_null()) {
            block.erase("ttl");
        } else {
            block["ttl"] = ttl;
        }
        fresh.ingest(Json{{"scheduler", block}});
        clock.advance(life - 1ms);
        EXPECT_TRUE(fresh.hasHint());
        // The end is exclusive: alive 1 ms before it, gone exactly on it.
        clock.advance(1ms);
        EXPECT_FALSE(fresh.hasHint());
        EXPECT_FALSE(fresh.weightOf("A"));
    }
}

TEST_F(SchedulerSelectionTest, LegacyHintRevisionRisesOnChangeAndLapse) {
    std::vector<qint64> told;
    QObject::connect(&hint, &SchedulerHint::revisionChanged, [&](qint64 revision) { told.push_back(revision); });
    const Json data{{"scheduler", legacyHint()}};
    hint.ingest(data);
    EXPECT_EQ(hint.revision(), 1);

    clock.advance(500s);
    hint.ingest(data);  // the same while fresh: a longer life, no new revision
    EXPECT_EQ(hint.revision(), 1);
    clock.advance(500s);
    // This is 1000 s after the first ingest, and 600 s are enough to end a hint below, so only the
    // renewal at 500 s keeps it alive.
    EXPECT_TRUE(hint.hasHint());

    hint.ingest(Json{{"scheduler", legacyHint(Json{{"A", 0.6}})}});
    EXPECT_EQ(hint.revision(), 2);

    clock.advance(600s);
    hint.pruneExpired();
    EXPECT_EQ(hint.revision(), 3);
    EXPECT_FALSE(hint.hasHint());
    // A lapse is counted once; pruning again finds nothing to drop.
    hint.pruneExpired();
    EXPECT_EQ(hint.revision(), 3);

    // After the lapse the same block counts as new, whereas clear() below empties the hint without
    // raising the revision or telling listeners.
    hint.ingest(data);
    EXPECT_EQ(hint.revision(), 4);
    hint.clear();
    EXPECT_FALSE(hint.hasHint());
    EXPECT_EQ(hint.revision(), 4);
    EXPECT_EQ(told, (std::vector<qint64>{1, 2, 3, 4}));
}

TEST_F(SchedulerSelectionTest, LegacyHintIsTakenOnlyWithAnAcceptedTicket) {
    const Json data{{"scheduler", legacyHint()}};
    const SchedulerRequestTicket stale = session.beginRequest(session.context());
    const SchedulerRequestTicket current = session.beginRequest(session.context());
    // Accepting the later ticket is what makes the earlier one stale; both carry the same context.
    ASSERT_TRUE(session.acceptLegacyTicket(current));

    ingestLegacySchedulerHint(session, hint, selection, data, stale);
    EXPECT_FALSE(hint.hasHint());
    // A refused hint must not raise the change counter, or listeners would react to nothing.
    EXPECT_EQ(selection.changeCount(), 0);

    ingestLegacySchedulerHint(session, hint, selection, data, current);
    EXPECT_TRUE(hint.hasHint());
    EXPECT_EQ(selection.changeCount(), 1);
}

}  // namespace scheduler_selection_tests
