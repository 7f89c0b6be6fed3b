/*
 * Checks what a scheduler session accepts from replies and what it keeps afterwards. A request
 * takes a ticket holding the current context and a rising sequence number, and the reply is judged
 * against that ticket before its assignment and v2 policy are examined. An accepted assignment
 * fixes the scope, and policies are cached by scope, so one can wait and become current again.
 * Rotating the network replaces the context but keeps the assignment and cache, while binding
 * another account drops both. The tests read the session's state after each step, since a refused
 * reply may still have had its assignment taken.
 */
#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "selection/network_observation.h"
#include "selection/scheduler_session.h"
#include "scheduler_blocks.h"

using namespace std::chrono_literals;
// Named, not anonymous: the unity batch shares one anonymous namespace, where another file
// names Json otherwise.
namespace scheduler_session_tests {

using Json = ::Json;
using namespace scheduler_blocks;

// The helpers stamp blocks with the session's context and clock at the moment of the call. A reply
// meant for a new context must therefore be built after the rotation or account change.
class SchedulerSessionTest : public SchedulerSessionFixture {
protected:
    Json assigned(qint64 revision = 5, Json scopeObject = scope()) {
        return Json{{"scheduler_assignment", assignment(session.context(), revision, now(), std::move(scopeObject))}};
    }
    // Both blocks get the same scope, because a policy for a scope other than the assigned one is
    // refused. The scope is copied into the first call since the second still needs it.
    Json assignedWithV2(qint64 revision = 5, Json scopeObject = scope()) {
        Json data = assigned(revision, scopeObject);
        data["scheduler_v2"] = activeV2(session.context(), 1, now(), scopeObject);
        return data;
    }
    // The context is a parameter so that a block can keep naming a ticket's context after the
    // session has moved on.
    Json observationBlock(const QString& context) {
        return Json{{"v", 1}, {"context", context.toStdString()}, {"token", "tok"}, {"server_time", now()},
                    {"expires_at", now() + 600}};
    }
};

TEST_F(SchedulerSessionTest, ContextIsThirtyTwoLowercaseHexDigitsOfTheSecureSource) {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    EXPECT_TRUE(form.match(session.context()).hasMatch()) << session.context().toStdString();
    EXPECT_EQ(observation.context(), session.context());
    // Fixes the bytes behind the next context: sixteen bytes become 32 digits, and the leading 00
    // shows that zeros are not dropped.
    random.push(QByteArray::fromHex("00ff0a0b0c0d0e0f101112131415aaff"));
    session.rotateNetwork();
    EXPECT_EQ(session.context(), QStringLiteral("00ff0a0b0c0d0e0f101112131415aaff"));
    // The observation must move to the new context together with the session, or the two would
    // accept replies for different networks.
    EXPECT_EQ(observation.context(), session.context());
}

TEST_F(SchedulerSessionTest, ReplyToARequestIssuedBeforeANewContextIsRefusedWhole) {
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"network rotation", [&] { session.rotateNetwork(); }},
        {"another user", [&] { session.bindAccount(8); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // The second pass is already bound to 7, so this call changes nothing there, and it is
        // bindAccount(8) that replaces the context.
        session.bindAccount(7);
        const SchedulerRequestTicket ticket = session.beginRequest(session.context());
        // Ticket and reply are both made before the change, so they agree with each other and only
        // the session has moved on.
        Json data = assignedWithV2();
        data["network_observation"] = observationBlock(ticket.context);
        change();
        // Read after the change, so that only the refused reply could still move it.
        const qint64 sequenceBefore = session.lastAcceptedSequence();

        EXPECT_FALSE(session.accept(data, ticket));
        EXPECT_FALSE(session.acceptLegacyTicket(ticket));
        // The observation is fed separately from the session and has to turn down the old context
        // by itself.
        observation.ingest(data, ticket.context, ticket.sequence);
        EXPECT_EQ(observation.requestFields(), Json::object());
        EXPECT_FALSE(session.hasV2Authority());
        EXPECT_FALSE(session.scopeKey());
        // -1 is the revision before any assignment, so nothing of the reply was taken.
        EXPECT_EQ(session.assignmentRevision(), -1);
        EXPECT_EQ(session.lastAcceptedSequence(), sequenceBefore);
    }
}

TEST_F(SchedulerSessionTest, OnceALaterRequestsReplyIsTakenAnEarlierOneIsRefused) {
    const SchedulerRequestTicket earlier = session.beginRequest(session.context());
    const SchedulerRequestTicket later = session.beginRequest(session.context());
    EXPECT_EQ(later.sequence, earlier.sequence + 1);
    EXPECT_TRUE(session.accept(assigned(5), later));
    // Revision 6 would beat 5, but the order of the requests decides first, so a slow reply cannot
    // overwrite a newer one.
    EXPECT_FALSE(session.accept(assigned(6), earlier));
    EXPECT_FALSE(session.acceptLegacyTicket(earlier));
    EXPECT_EQ(session.assignmentRevision(), 5);
    // The ticket last accepted stays valid, which lets one reply pass through both accept() and
    // acceptLegacyTicket(). Only lower sequences are refused.
    EXPECT_TRUE(session.accept(assigned(5), later));
    EXPECT_TRUE(session.acceptLegacyTicket(later));
}

// Each row changes one field of an assignment sent after revision 5 of cohort "c1" was taken now.
struct AssignmentRow {
    const char* name;
    // Receives the clock's seconds so that a row can place the server time relative to now.
    std::function<void(Json&, qint64 now)> change;
    bool taken;
};

TEST_F(SchedulerSessionTest, AssignmentIsTakenOnlyWhenEveryRuleHolds) {
    // One character over the limit; substr(1) below gives the 96 that are still taken.
    const std::string longValue(97, 'x');
    // Limits come in pairs, one value on each side: 120 s ahead is taken and 121 s is not, 2^53 -
    // 1 is taken and 2^53 is not. The row with 6.0 is refused although it exceeds 5, so the
    // revision has to be a JSON integer.
    const std::vector<AssignmentRow> rows = {
        {"same revision and cohort", [](Json&, qint64) {}, true},
        {"lower revision", [](Json& a, qint64) { a["revision"] = 4; }, false},
        {"same revision, other cohort", [](Json& a, qint64) { a["scope"]["cohort"] = "c2"; }, false},
        {"higher revision, other cohort", [](Json& a, qint64) {
             // Raising the revision is what allows another cohort; the row above makes the same
             // change at revision 5 and is refused.
             a["revision"] = 6;
             a["scope"]["cohort"] = "c2";
         }, true},
        {"revision 2^53", [](Json& a, qint64) { a["revision"] = 9007199254740992LL; }, false},
        {"revision 2^53 - 1", [](Json& a, qint64) { a["revision"] = 9007199254740991LL; }, true},
        {"revision -1", [](Json& a, qint64) { a["revision"] = -1; }, false},
        {"revision 6.0", [](Json& a, qint64) { a["revision"] = 6.0; }, false},
        {"v 2", [](Json& a, qint64) { a["v"] = 2; }, false},
        {"another context", [](Json& a, qint64) { a["context"] = hexId(9); }, false},
        {"server time 121 s ahead", [](Json& a, qint64 now) { a["server_time"] = now + 121; }, false},
        {"server time 120 s ahead", [](Json& a, qint64 now) { a["server_time"] = now + 120; }, true},
        {"server time below the last", [](Json& a, qint64 now) { a["server_time"] = now - 1; }, false},
        {"six scope entries", [](Json& a, qint64) { a["scope"]["city"] = "x"; }, false},
        {"scope key missing", [](Json& a, qint64) { a["scope"].erase("asn"); }, false},
        {"scope number value", [](Json& a, qint64) { a["scope"]["asn"] = 3320; }, false},
        {"platform linux", [](Json& a, qint64) { a["scope"]["platform"] = "linux"; }, false},
        {"brand other", [](Json& a, qint64) { a["scope"]["brand"] = "other"; }, false},
        {"scope value of 97 characters", [&](Json& a, qint64) { a["scope"]["geo"] = longValue; }, false},
        {"scope value of 96 characters", [&](Json& a, qint64) { a["scope"]["geo"] = longValue.substr(1); }, true},
        {"scope value with U+0001", [](Json& a, qint64) { a["scope"]["geo"] = "d\u0001e"; }, false},
        {"empty cohort", [](Json& a, qint64) {
             // The revision is raised so that the empty cohort is the only reason left to refuse;
             // at revision 5 a changed cohort would be refused anyway.
             a["revision"] = 6;
             a["scope"]["cohort"] = "";
         }, false},
        {"empty geo and asn", [](Json& a, qint64) {
             // Geo and asn may be empty, and they may change without a higher revision, unlike the
             // cohort.
             a["scope"]["geo"] = "";
             a["scope"]["asn"] = "";
         }, true},
        {"not an object", [](Json& a, qint64) { a = Json::array(); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own observation and session, so an assignment taken by one row cannot
        // affect the next.
        NetworkObservation rowObservation{clock};
        SchedulerSession rowSession{clock, random, rowObservation};
        // Every call takes a new ticket for the current context, so a refusal can only come from
        // the block itself.
        const auto send = [&](Json block) {
            return rowSession.accept(Json{{"scheduler_assignment", std::move(block)}},
                                     rowSession.beginRequest(rowSession.context()));
        };
        ASSERT_TRUE(send(assignment(rowSession.context(), 5, now())));
        const auto key = rowSession.scopeKey();
        const qint64 serverTime = rowSession.lastServerTime();
        const qint64 sequence = rowSession.lastAcceptedSequence();

        // Starts as an exact repeat of the accepted assignment, which the first row shows is
        // taken; the row's edit is thus the only difference.
        Json changed = assignment(rowSession.context(), 5, now());
        row.change(changed, now());
        EXPECT_EQ(send(changed), row.taken);
        // A refusal must leave no trace, the accepted sequence included.
        if (!row.taken) {
            EXPECT_EQ(rowSession.assignmentRevision(), 5);
            EXPECT_EQ(rowSession.cohort(), QStringLiteral("c1"));
            EXPECT_EQ(rowSession.scopeKey(), key);
            EXPECT_EQ(rowSession.lastServerTime(), serverTime);
            EXPECT_EQ(rowSession.lastAcceptedSequence(), sequence);
        }
    }
}

TEST_F(SchedulerSessionTest, InvalidScopeValuesAreRefusedByThePolicyState) {
    // The values stand in the order geo, asn, platform, brand, cohort. The three scopes fail on a
    // geo of 97 characters, a control character in geo and an empty cohort; the empty asn is
    // allowed.
    for (const SchedulerScope& scope : {SchedulerScope{std::string(97, 'x'), "", "windows", "vemra", "c1"},
                                        SchedulerScope{"d\u0001e", "", "windows", "vemra", "c1"},
                                        SchedulerScope{"de", "", "windows", "vemra", ""}}) {
        try {
            SchedulerPolicyState state(clock, scope);
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << "taken: " << scope[0];
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid scheduler scope");
        }
    }
}

TEST_F(SchedulerSessionTest, V2BlockAloneIsTakenUnderItsOwnScopeOnlyBeforeAnAssignment) {
    EXPECT_FALSE(session.hasV2Authority());
    EXPECT_TRUE(acceptNow(Json{{"scheduler_v2", activeV2(session.context(), 1, now(), scope("solo"))}}));
    EXPECT_TRUE(session.hasV2Authority());
    ASSERT_NE(session.currentPolicy(), nullptr);
    EXPECT_EQ(session.currentPolicy()->status(), SchedulerPolicyStatus::active);
    // The cache key is the compact JSON array of the five scope values, in the order geo, asn,
    // platform, brand, cohort. Changing that order or the spacing would break lookups by key.
    EXPECT_EQ(session.currentPolicy(), session.policyFor(R"(["de","as3320","windows","vemra","solo"])"));

    ASSERT_TRUE(acceptNow(assigned()));
    // Once an assignment is held, a policy must come with one, even if its scope matches; an
    // explicit null does not count as one.
    EXPECT_FALSE(acceptNow(Json{{"scheduler_v2", activeV2(session.context(), 2, now(), scope())}}));
    EXPECT_FALSE(acceptNow(Json{{"scheduler_assignment", nullptr}, {"scheduler_v2", activeV2(session.context(), 2, now())}}));
    // Only the policy taken before the assignment is cached; the assigned scope has none yet.
    EXPECT_EQ(session.cachedScopes(), 1u);
}

TEST_F(SchedulerSessionTest, AssignmentStaysTakenWhenItsV2BlockIsRefused) {
    Json data = assigned(7, scope("c7"));
    data["scheduler_v2"] = activeV2(session.context(), 1, now(), scope("c7"));
    // Spoils the policy block alone and leaves the assignment beside it valid.
    data["scheduler_v2"]["v"] = 3;
    // False does not mean that nothing changed: the assignment is already in force, as the next
    // checks show.
    EXPECT_FALSE(acceptNow(data));
    EXPECT_EQ(session.assignmentRevision(), 7);
    EXPECT_EQ(session.cohort(), QStringLiteral("c7"));
    EXPECT_EQ(session.scopeKey(), std::string(R"(["de","as3320","windows","vemra","c7"])"));
    EXPECT_EQ(session.currentPolicy(), nullptr);
    // Authority does not imply a usable policy. Here currentPolicy() is null at the same time, so
    // callers must check the pointer as well.
    EXPECT_TRUE(session.hasV2Authority());

    Json foreign = assigned(7, scope("c7"));
    // A policy for cohort "c8" beside an assignment for "c7" is refused and not cached either.
    foreign["scheduler_v2"] = activeV2(session.context(), 1, now(), scope("c8"));
    EXPECT_FALSE(acceptNow(foreign));
    EXPECT_EQ(session.cachedScopes(), 0u);
}

TEST_F(SchedulerSessionTest, NewAssignmentScopeClearsTheCurrentPolicyAndKeepsTheCache) {
    ASSERT_TRUE(acceptNow(assignedWithV2(5, scope("c1"))));
    SchedulerPolicyState* first = session.currentPolicy();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(acceptNow(assigned(5, scope("c1"))));
    // Repeating the same scope keeps the same policy object, so an assignment without a policy
    // block does not disturb the rules.
    EXPECT_EQ(session.currentPolicy(), first);

    ASSERT_TRUE(acceptNow(assigned(6, scope("c2"))));
    EXPECT_EQ(session.currentPolicy(), nullptr);
    // The old policy stays in the cache, which keeps this pointer valid, but it waits and gives
    // out no rules while another scope is assigned.
    EXPECT_EQ(first->status(), SchedulerPolicyStatus::pendingContext);
    EXPECT_FALSE(first->ruleFor(QString::fromStdString(hexId(1))));
    EXPECT_EQ(session.cachedScopes(), 1u);
}

TEST_F(SchedulerSessionTest, CacheHoldsAtMostOneHundredTwentyEightScopes) {
    // Each index becomes a different geo and therefore a different scope. No assignment is sent,
    // because it would tie the policies to a single scope.
    const auto v2Of = [&](int index, qint64 revision) {
        return Json{{"scheduler_v2", activeV2(session.context(), revision, now(), scope("c1", "g" + std::to_string(index)))}};
    };
    for (int index = 0; index < 128; ++index) {
        ASSERT_TRUE(acceptNow(v2Of(index, 1))) << index;
    }
    // Indexes 0 to 127 fill the cache. A further scope is refused, and no older one is evicted to
    // make room.
    EXPECT_FALSE(acceptNow(v2Of(128, 1)));
    EXPECT_EQ(session.cachedScopes(), 128u);
    // A full cache still accepts a newer revision for a scope it already holds.
    EXPECT_TRUE(acceptNow(v2Of(0, 2)));
    EXPECT_EQ(session.currentPolicy()->revision(), 2);
}

TEST_F(SchedulerSessionTest, BindingAnotherAccountStartsOver) {
    const QString initial = session.context();
    session.bindAccount(0);  // the first call counts, signed out included
    const QString signedOut = session.context();
    EXPECT_NE(signedOut, initial);
    // Binding the same account again must be harmless: it keeps the context and, as shown below,
    // the policy and assignment too.
    session.bindAccount(0);
    EXPECT_EQ(session.context(), signedOut);

    ASSERT_TRUE(acceptNow(assignedWithV2()));
    session.bindAccount(0);
    EXPECT_TRUE(session.hasV2Authority());
    EXPECT_EQ(session.assignmentRevision(), 5);

    session.bindAccount(42);
    EXPECT_NE(session.context(), signedOut);
    EXPECT_FALSE(session.hasV2Authority());
    EXPECT_EQ(session.cachedScopes(), 0u);
    EXPECT_EQ(session.assignmentRevision(), -1);
    EXPECT_FALSE(session.cohort());
    EXPECT_EQ(session.currentPolicy(), nullptr);
}

TEST_F(SchedulerSessionTest, RotationKeepsTheAssignmentAndSendsCachedPoliciesWaiting) {
    Json data = assignedWithV2();
    data["network_observation"] = observationBlock(session.context());
    const SchedulerRequestTicket ticket = session.beginRequest(session.context());
    ASSERT_TRUE(session.accept(data, ticket));
    observation.ingest(data, ticket.context, ticket.sequence);
    ASSERT_NE(observation.requestFields(), Json::object());
    // Kept across the rotation to prove at the end that the cached object itself returns, not a
    // new one.
    SchedulerPolicyState* policy = session.currentPolicy();
    const QString before = session.context();

    session.rotateNetwork();
    EXPECT_NE(session.context(), before);
    EXPECT_EQ(observation.requestFields(), Json::object());
    // Reset because server times are compared within one context; the new one starts without a
    // lower bound from the old.
    EXPECT_EQ(session.lastServerTime(), 0);
    EXPECT_EQ(session.currentPolicy(), nullptr);
    EXPECT_EQ(policy->status(), SchedulerPolicyStatus::pendingContext);
    // The counters do not restart, so tickets issued after the rotation still rank above those
    // issued before it.
    EXPECT_EQ(session.requestCounter(), ticket.sequence);
    EXPECT_EQ(session.lastAcceptedSequence(), ticket.sequence);
    EXPECT_EQ(session.assignmentRevision(), 5);
    EXPECT_EQ(session.cohort(), QStringLiteral("c1"));
    EXPECT_TRUE(session.scopeKey());

    // The same policy for the new context brings the rules back.
    ASSERT_TRUE(acceptNow(assignedWithV2()));
    // The policy arrives with the same revision 1 as before, yet it is accepted, because the new
    // context is what the waiting policy needed.
    EXPECT_EQ(session.currentPolicy(), policy);
    EXPECT_EQ(policy->status(), SchedulerPolicyStatus::active);
}

TEST(SchedulerCapabilities, NamesTheSchedulerFeaturesInOrder) {
    // The list comparison depends on order as well as content, so adding, removing or moving a
    // capability requires a change here.
    EXPECT_EQ(SchedulerCapabilities::forPlatform(),
              (QStringList{"scheduler-v1", "network-observation-v1", "scheduler-v2", "scheduler-cohort-v1",
                           "scheduler-routes-v1"}));
}

}  // namespace scheduler_session_tests
