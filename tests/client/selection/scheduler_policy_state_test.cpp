/*
 * Drives the policy state through the blocks a server might send and checks what it then answers
 * about status, rules and remaining life. ingest takes a block whole or leaves the state as it
 * was; what is accepted feeds ruleFor, ruleForProxy and coversRouteBinding while the policy is
 * active. Two rules run through the tests: a revision may not go back, even after a disabled block
 * or an invalidation, and a policy's life may not grow when a block is repeated or the wall clock
 * is moved. The fixture's manual clock is shared with the state, so moving it changes the answers
 * at once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "selection/scheduler_policy_state.h"
#include "scheduler_blocks.h"

using namespace std::chrono_literals;
// Named, not anonymous: the unity batch shares one anonymous namespace, where another file
// names Json otherwise.
namespace scheduler_policy_state_tests {

using Json = ::Json;
using namespace scheduler_blocks;

const QString POLICY_CONTEXT = QString::fromStdString(hexId(0xc1));
// Has to agree with what scope() puts into the blocks, since a block for another scope is refused.
const SchedulerScope POLICY_SCOPE{"de", "as3320", "windows", "vemra", "c1"};

QString policyId(int n) { return QString::fromStdString(hexId(n)); }

class SchedulerPolicyStateTest : public ::testing::Test {
protected:
    qint64 now() { return wallSeconds(clock); }
    // The times are taken from the clock at the moment of the call. A test that needs the very
    // same block later must keep the object, because a second call after the clock has moved gives
    // different content.
    Json active(qint64 revision = 1, qint64 lifetime = 300) { return activeV2(POLICY_CONTEXT, revision, now(), scope(), lifetime); }

    // Stands before the state because members are built in the order of their declaration and the
    // state is given this clock.
    ManualClock clock;
    SchedulerPolicyState state{clock, POLICY_SCOPE};
};

TEST_F(SchedulerPolicyStateTest, BlockAlreadyPastItsExpiryIsStoredExpiredWithoutRules) {
    Json block = active();
    // The expiry is one second gone, and generated_at is moved to a second earlier so that the
    // block was not generated after its own expiry.
    block["expires_at"] = now() - 1;
    block["generated_at"] = now() - 2;
    // Acceptance does not mean that rules apply: the block is stored, yet it has no life left and
    // gives neither a rule nor an expiry for the core.
    ASSERT_TRUE(state.ingest(block));
    EXPECT_EQ(state.status(), SchedulerPolicyStatus::expired);
    EXPECT_EQ(state.remainingMilliseconds(), 0);
    EXPECT_FALSE(state.ruleFor(policyId(1)));
    EXPECT_FALSE(state.coreExpiresAtMs());
}

TEST_F(SchedulerPolicyStateTest, LifetimeIsBoundedByTheEvidenceAndTheServerClock) {
    Json late = active();
    // 601 seconds after the evidence is one too many. The block further down runs from server - 5
    // to server + 595, exactly 600 seconds, and is taken.
    late["expires_at"] = late["evidence_at"].get<qint64>() + 601;
    EXPECT_FALSE(state.ingest(late));
    // The refusal leaves nothing behind, which is why the same state can take a block of revision
    // 1 below.
    EXPECT_EQ(state.status(), SchedulerPolicyStatus::missing);

    // Our clock 100 s behind the server: the life is counted from the server's time.
    const qint64 server = now();
    clock.setWall(WallTime{std::chrono::seconds{server - 100}});
    Json block = activeV2(POLICY_CONTEXT, 1, server);
    block["evidence_at"] = server - 5;
    block["expires_at"] = server + 595;
    ASSERT_TRUE(state.ingest(block));
    // The life is expires_at less the server's time, 595 seconds. Measured against our own slow
    // clock it would have come out as 695.
    EXPECT_EQ(state.remainingMilliseconds(), 595'000);
    // The expiry for the core is expressed on our own wall clock: our time when the block came,
    // plus the 595 seconds, in milliseconds.
    EXPECT_EQ(state.coreExpiresAtMs(), (server - 100 + 595) * 1000);
    // One millisecond of life is left here and the policy is still active; with the next step
    // nothing is left and it is expired, so the end itself no longer belongs to the life.
    clock.advance(594'999ms);
    EXPECT_EQ(state.status(), SchedulerPolicyStatus::active);
    clock.advance(1ms);
    EXPECT_EQ(state.status(), SchedulerPolicyStatus::expired);
}

TEST_F(SchedulerPolicyStateTest, RepeatedBlockNeverLengthensThePolicy) {
    const qint64 start = now();
    const Json block = active(3, 300);
    ASSERT_TRUE(state.ingest(block));
    const auto coreExpiry = state.coreExpiresAtMs();
    ASSERT_EQ(coreExpiry, (start + 300) * 1000);

    // The content under a revision is fixed: a block with revision 3 again but another
    // policy_version is refused instead of replacing the first.
    Json other = block;
    other["policy_version"] = "p2";
    EXPECT_FALSE(state.ingest(other));

    // 100 s later the wall clock is set back: the same block would give the full life again.
    clock.advance(100s);
    clock.setWall(WallTime{std::chrono::seconds{start}});
    // Taking the same block again succeeds but starts nothing anew. Of 300 seconds 100 have
    // passed, so 200 remain although the wall clock shows the starting time again, and the expiry
    // given to the core stays where it was.
    ASSERT_TRUE(state.ingest(block));
    EXPECT_EQ(state.remainingMilliseconds(), 200'000);
    EXPECT_EQ(state.coreExpiresAtMs(), coreExpiry);

    // 100 + 200 seconds use up the life. Setting the wall clock back once more must not revive the
    // policy, so elapsed time has to be counted apart from the wall clock.
    clock.advance(200s);
    clock.setWall(WallTime{std::chrono::seconds{start}});
    EXPECT_EQ(state.status(), SchedulerPolicyStatus::expired);
    EXPECT_FALSE(state.ruleFor(policyId(1)));
}

// The change is applied to a fresh active block, so a row needs to state just the difference.
struct EntryRow {
    const char* name;
    std::function<void(Json&)> change;
};

TEST_F(SchedulerPolicyStateTest, OneBadEntryRefusesTheBlock) {
    Json reasons17 = Json::array();
    for (int i = 0; i < 17; ++i) {
        reasons17.push_back("r" + std::to_string(i));
    }
    Json nodes513 = Json::array();
    // The ids run from 0x1000 upwards without repeats, so the check for repeated node ids is not
    // set off by this list.
    for (int i = 0; i < 513; ++i) {
        nodes513.push_back(node(hexId(0x1000 + i)));
    }
    // The return type is written out because a plain lambda would return a copy, and the changes
    // made through it would be lost.
    const auto firstNode = [](Json& b) -> Json& { return b["nodes"][0]; };
    // The rows lean on the layout of the block from active(): the first node is hexId(1) without
    // flags, the second is a hard exclude and the third a soft avoid. The uppercase row uses 0xab
    // because an id made of digits alone would look the same in capitals.
    const std::vector<EntryRow> rows = {
        {"route over a node not in nodes", [](Json& b) { b["routes"][0]["node_id"] = hexId(0x77); }},
        {"weight 1.5", [&](Json& b) { firstNode(b)["weight"] = 1.5; }},
        {"weight -0.1", [&](Json& b) { firstNode(b)["weight"] = -0.1; }},
        {"weight as text", [&](Json& b) { firstNode(b)["weight"] = "0.5"; }},
        {"hard exclude with weight 0.3", [](Json& b) { b["nodes"][1]["weight"] = 0.3; }},
        {"hard exclude without hard reasons", [](Json& b) { b["nodes"][1]["hard_reasons"] = Json::array(); }},
        {"hard reasons without hard exclude", [&](Json& b) { firstNode(b)["hard_reasons"] = Json::array({"blocked"}); }},
        {"hard exclude with soft avoid",
         [](Json& b) {
             // The flag comes with a proper reason, so that the refusal can only be due to the two
             // flags standing together.
             b["nodes"][1]["soft_avoid"] = true;
             b["nodes"][1]["soft_reasons"] = Json::array({"slow"});
         }},
        {"soft avoid with empty soft reasons", [](Json& b) { b["nodes"][2]["soft_reasons"] = Json::array(); }},
        {"soft reasons missing", [&](Json& b) { firstNode(b).erase("soft_reasons"); }},
        {"17 reasons", [&](Json& b) { firstNode(b)["soft_reasons"] = reasons17; }},
        {"reason Bad", [&](Json& b) { firstNode(b)["soft_reasons"] = Json::array({"Bad"}); }},
        {"reason with a line feed", [&](Json& b) { firstNode(b)["soft_reasons"] = Json::array({"slow\n"}); }},
        {"repeated node id", [](Json& b) { b["nodes"][1]["node_id"] = hexId(1); }},
        {"uppercase node id", [&](Json& b) { firstNode(b)["node_id"] = QString::fromStdString(hexId(0xab)).toUpper().toStdString(); }},
        {"513 nodes", [&](Json& b) { b["nodes"] = nodes513; }},
        {"routes without route semantics", [](Json& b) { b.erase("route_semantics"); }},
        {"route semantics without routes", [](Json& b) { b.erase("routes"); }},
        {"a node in a disabled block", [&](Json& b) {
             // Replaces the active block altogether, since the rule under test is that a disabled
             // block may not bring nodes along.
             b = disabledV2(POLICY_CONTEXT, 1, START_S);
             b["nodes"] = Json::array({node(hexId(1))});
         }},
        {"revision 1.0", [](Json& b) { b["revision"] = 1.0; }},
        {"another scope", [](Json& b) { b["scope"]["cohort"] = "c2"; }},
        {"server time 121 s away", [](Json& b) { b["server_time"] = b["server_time"].get<qint64>() + 121; }},
        {"snapshot id of 63 digits", [](Json& b) { b["snapshot_id"] = std::string(63, 'a'); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A state of its own for each row keeps one row from influencing the next. Status missing
        // and revision 0 afterwards show that no part of the refused block was kept.
        SchedulerPolicyState fresh{clock, POLICY_SCOPE};
        Json block = active();
        row.change(block);
        EXPECT_FALSE(fresh.ingest(block));
        EXPECT_EQ(fresh.status(), SchedulerPolicyStatus::missing);
        EXPECT_EQ(fresh.revision(), 0);
    }
}

TEST_F(SchedulerPolicyStateTest, BlockWithoutRoutesIsTakenWithNoRouteRules) {
    Json block = active();
    // Both members have to go: either one without the other is refused. Without them a route named
    // by the caller changes nothing, and the node's own rule is the answer.
    block.erase("routes");
    block.erase("route_semantics");
    ASSERT_TRUE(state.ingest(block));
    EXPECT_EQ(state.ruleForProxy(policyId(1), policyId(0x101)), state.ruleFor(policyId(1)));
    EXPECT_TRUE(state.coversRouteBinding(policyId(1), std::nullopt));
}

TEST_F(SchedulerPolicyStateTest, DisabledBlockNeedsAHigherRevisionThanTheActiveOne) {
    ASSERT_TRUE(state.ingest(active(5)));
    ASSERT_TRUE(state.ruleFor(policyId(1)));
    // At equal revision the active block stays; turning the policy off takes a higher one, here 6
    // against 5.
    EXPECT_FALSE(state.ingest(disabledV2(POLICY_CONTEXT, 5, now())));
    EXPECT_EQ(state.status(), SchedulerPolicyStatus::active);
    ASSERT_TRUE(state.ingest(disabledV2(POLICY_CONTEXT, 6, now())));
    EXPECT_EQ(state.status(), SchedulerPolicyStatus::disabled);
    EXPECT_FALSE(state.ruleFor(policyId(1)));
    EXPECT_FALSE(state.snapshotId());
    // The disabled block's revision still counts although it has no rules, so an older active
    // block cannot bring the policy back.
    EXPECT_FALSE(state.ingest(active(5)));
}

TEST_F(SchedulerPolicyStateTest, InvalidatedPolicyWaitsForABlockOfTheSameOrAHigherRevision) {
    ASSERT_TRUE(state.ingest(active(4)));
    // Raises the epoch and withholds rules, snapshot id and route coverage at once, but keeps the
    // revision as a lower bound. That is why revision 3 is refused below while the very revision 4
    // that was invalidated is welcome again.
    state.invalidate();
    EXPECT_EQ(state.epoch(), 1);
    EXPECT_EQ(state.status(), SchedulerPolicyStatus::pendingContext);
    EXPECT_FALSE(state.ruleFor(policyId(1)));
    EXPECT_FALSE(state.snapshotId());
    EXPECT_FALSE(state.coversRouteBinding(policyId(1), policyId(0x101)));
    EXPECT_FALSE(state.ingest(active(3)));
    EXPECT_EQ(state.status(), SchedulerPolicyStatus::pendingContext);
    ASSERT_TRUE(state.ingest(active(4)));
    EXPECT_EQ(state.status(), SchedulerPolicyStatus::active);
    EXPECT_TRUE(state.ruleFor(policyId(1)));
}

TEST_F(SchedulerPolicyStateTest, RouteRuleMergesWithItsNodesRule) {
    // Node 1 has weight 0.8 and the soft reason "a"; its two routes add a lower weight and an
    // exclusion. Route 0x201 belongs to node 2 and is there to show that it does not leak into
    // answers about node 1.
    Json block = active();
    block["nodes"] = Json::array({node(hexId(1), BlockRule{0.8, false, false, Json::array(), Json::array({"a"})}),
                                  node(hexId(2))});
    block["routes"] = Json::array({route(hexId(0x101), hexId(1), BlockRule{0.4, false, true, Json::array(), Json::array({"a", "b"})}),
                                   route(hexId(0x102), hexId(1), EXCLUDED), route(hexId(0x201), hexId(2), BlockRule{0.1})});
    ASSERT_TRUE(state.ingest(block));

    const auto merged = state.ruleForProxy(policyId(1), policyId(0x101));
    ASSERT_TRUE(merged);
    // The weight is 0.4, not the product 0.32; the route's soft avoid is taken over and the shared
    // reason "a" appears once. With the excluded route the weight falls to 0, but the node's own
    // soft reason is still reported.
    EXPECT_EQ(*merged, (SchedulerNodeRule{0.4, false, true, {}, {"a", "b"}}));
    EXPECT_EQ(state.ruleForProxy(policyId(1), policyId(0x102)), (SchedulerNodeRule{0, true, false, {"blocked"}, {"a"}}));
    // A route of another node and a missing route both fall back to the node's own rule. An
    // unknown node gives none, even with a route the block does know.
    EXPECT_EQ(state.ruleForProxy(policyId(1), policyId(0x201)), state.ruleFor(policyId(1)));
    EXPECT_EQ(state.ruleForProxy(policyId(1), std::nullopt), state.ruleFor(policyId(1)));
    EXPECT_FALSE(state.ruleForProxy(policyId(9), policyId(0x101)));
}

TEST_F(SchedulerPolicyStateTest, RouteBindingIsCoveredByTheNodesOwnRoutes) {
    Json block = active();
    block["nodes"] = Json::array({node(hexId(1)), node(hexId(2))});
    block["routes"] = Json::array({route(hexId(0x101), hexId(1))});
    EXPECT_FALSE(state.coversRouteBinding(policyId(1), policyId(0x101)));  // not active yet
    ASSERT_TRUE(state.ingest(block));

    struct Binding {
        int node;
        std::optional<int> route;
        bool covered;
    };
    // Node 1 has a listed route, so it is covered by that route and by nothing else. Node 2 has
    // none listed and is covered with no route or an unknown one, but not with 0x101, which is
    // node 1's. Node 3 is not in the block and, without a route, leaves nothing uncovered.
    for (const Binding& b : {Binding{1, 0x101, true}, Binding{1, std::nullopt, false}, Binding{1, 0x999, false},
                             Binding{2, std::nullopt, true}, Binding{2, 0x999, true}, Binding{2, 0x101, false},
                             Binding{3, std::nullopt, true}}) {
        const auto route = b.route ? std::optional(policyId(*b.route)) : std::nullopt;
        EXPECT_EQ(state.coversRouteBinding(policyId(b.node), route), b.covered) << b.node << " " << b.route.value_or(0);
    }
}

}  // namespace scheduler_policy_state_tests
