/*
 * Runs the group commit, the single-selection commit and the connection clean-up against in-memory
 * steps, and checks both the answer and which changes were sent. For groups, MemoryCore supplies
 * the steps and counts reads and changes; these counters are the clock for its scripted faults, so
 * a case can place a stale guard, an invalid node or an outside change at a precise point. The
 * group commit reads a snapshot, sends the changes needed, reads back and verifies, and on failure
 * tries to put back what it changed.
 */
#include "selection/commit_proxy_groups.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "support/harness.h"

namespace {

// An in-memory core of group members with scripted refusals, read-back overrides, guard and
// validity turns, and changes made from outside at a given read or change.
struct MemoryCore {
    // Both triggers start at -1, which no counter reaches, so a case sets just the one it wants.
    struct Outside {
        int atRead = -1;    // before this read (counted from 1)
        int atChange = -1;  // when this change (counted from 1) is sent
        QString group;
        QString node;
    };

    std::map<QString, QString> members{{"Proxy", "M"}, {"GLOBAL", "M"}};
    std::map<QString, QString> refuse;        // group → refusal text
    std::map<QString, QString> readBackAs;    // group → what reading answers
    std::set<QString> refuseRestoreOf;        // groups whose change back is refused
    int staleAfterChanges = -1;               // the guard fails once this many changes were sent
    int staleAfterReads = -1;                 // the guard fails once this many reads were made
    std::map<QString, int> invalidAfterChanges;  // node → fails the validity test from this many changes
    std::optional<Outside> outside;
    int changes = 0;
    int reads = 0;
    std::map<QString, int> readsOf;
    int dispatched = 0;
    // -1 means onDispatched never ran; 0 means it ran before the first change was sent.
    int changesBeforeDispatch = -1;
    std::optional<SelectedMap> committed;
    QStringList calls;

    // The steps do their bookkeeping in plain functions and pass only the answer to these
    // coroutines. Taking it by value keeps it in the coroutine frame for as long as the task needs
    // it.
    static QCoro::Task<QString> text(QString value) { co_return value; }
    static QCoro::Task<std::optional<QString>> optional(std::optional<QString> value) { co_return value; }

    // A negative limit switches that condition off. With staleAfterChanges 0 the guard fails at
    // once, since 0 < 0 is false; with 1 it holds until the first change has been sent.
    bool current() const {
        return (staleAfterChanges < 0 || changes < staleAfterChanges) && (staleAfterReads < 0 || reads < staleAfterReads);
    }
    // Nodes not listed stay valid. An entry {N, 1} makes N valid at 0 changes and invalid from the
    // first one on, while M stays valid for the way back.
    bool valid(const QString& node) const {
        const auto found = invalidAfterChanges.find(node);
        return found == invalidAfterChanges.end() || changes < found->second;
    }

    // The returned steps capture this, so the MemoryCore must stay alive and in place until the
    // run has ended.
    ProxyGroupCommitSteps steps() {
        ProxyGroupCommitSteps s;
        s.isEligible = [this](const QString& node) { return valid(node); };
        s.isCurrent = [this] { return current(); };
        s.onDispatched = [this] {
            ++dispatched;
            changesBeforeDispatch = changes;
            // Thrown on each dispatch to show that a failing notification neither stops the commit
            // nor alters its answer.
            throw std::runtime_error("ignored");
        };
        s.onCommit = [this](SelectedMap targets) { committed = std::move(targets); };
        s.read = [this](QString group) {
            // Counting comes first, so atRead 1 is the first read, and an outside change is in
            // place before this same read is answered.
            ++reads;
            ++readsOf[group];
            if (outside && outside->atRead == reads) {
                members[outside->group] = outside->node;
            }
            // Alters only what is read; members keeps the real node, so the two can differ on
            // purpose.
            if (const auto forced = readBackAs.find(group); forced != readBackAs.end()) {
                return optional(forced->second);
            }
            const auto found = members.find(group);
            // A group missing from members answers nullopt, the unreadable case, unlike a group
            // whose node is an empty string.
            return optional(found == members.end() ? std::nullopt : std::optional(found->second));
        };
        s.change = [this](QString group, QString proxy) {
            // The call is logged and counted before its result is known, so refused changes show
            // up in calls and move the counters too.
            calls << group + u'=' + proxy;
            ++changes;
            if (outside && outside->atChange == changes) {
                members[outside->group] = outside->node;
            }
            // Recognises a change back by its target M, the node the groups start on by default.
            // This call is already in the list, so size() > 1 means at least one change went
            // before it.
            const bool restoring = calls.size() > 1 && refuseRestoreOf.count(group) > 0 && proxy == QStringLiteral("M");
            // A non-empty text is a refusal and leaves members untouched; the empty text further
            // down means accepted. refusal->second is reached only when restoring is false, and
            // then refusal points at an entry.
            if (const auto refusal = refuse.find(group); refusal != refuse.end() || restoring) {
                return text(restoring ? QStringLiteral("busy") : refusal->second);
            }
            members[group] = proxy;
            return text({});
        };
        return s;
    }
};

SelectedMap unified() { return {{"Proxy", "N"}, {"GLOBAL", "N"}}; }

TEST(CommitProxyGroups, CommitsAndConfirmsEveryGroup) {
    struct Case {
        const char* name;
        QString proxyNow;
        QStringList calls;
        int dispatched;
    };
    const Case cases[] = {
        {"both already there", "N", {}, 0},
        {"one to change", "M", {"Proxy=N"}, 1},
    };
    for (const Case& c : cases) {
        MemoryCore core;
        // GLOBAL is on N from the start, so only Proxy decides whether something has to be sent.
        core.members = {{"Proxy", c.proxyNow}, {"GLOBAL", "N"}};
        const auto outcome = runTask(commitProxyGroups(core.steps(), unified()));
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(*outcome, ProxyGroupCommit::committed) << c.name;
        EXPECT_EQ(core.calls, c.calls) << c.name;
        EXPECT_EQ(core.dispatched, c.dispatched) << c.name;
        // With something to change, the notification comes before the first send; with nothing to
        // change it does not come at all.
        EXPECT_EQ(core.changesBeforeDispatch, c.dispatched == 0 ? -1 : 0) << c.name;
        // Snapshot, read-back and verification.
        EXPECT_EQ(core.readsOf, (std::map<QString, int>{{"Proxy", 3}, {"GLOBAL", 3}})) << c.name;
        // The whole target map is committed, including groups that needed no change.
        EXPECT_EQ(core.committed, unified()) << c.name;
    }
}

TEST(CommitProxyGroups, RejectsUpFrontWithoutSending) {
    struct Case {
        const char* name;
        SelectedMap targets;
        std::map<QString, int> invalid;
        int staleAfterChanges;
        int staleAfterReads;
        std::map<QString, QString> members;
    };
    const std::map<QString, QString> both{{"Proxy", "M"}, {"GLOBAL", "M"}};
    // Each row fails before a change is sent, so there is nothing to roll back. An empty map is
    // refused rather than counted as done, N is invalid from 0 changes on, GLOBAL is missing or
    // has an empty node, and staleAfterReads 1 lets the guard hold until the first snapshot read
    // has been made.
    const Case cases[] = {
        {"empty map", {}, {}, -1, -1, both},
        {"failed guard", unified(), {}, 0, -1, both},
        {"invalid target", unified(), {{"N", 0}}, -1, -1, both},
        {"unreadable group", unified(), {}, -1, -1, {{"Proxy", "M"}}},
        {"group without a selection", unified(), {}, -1, -1, {{"Proxy", "M"}, {"GLOBAL", ""}}},
        {"guard fails after a snapshot read", unified(), {}, -1, 1, both},
    };
    for (const Case& c : cases) {
        MemoryCore core;
        core.members = c.members;
        core.invalidAfterChanges = c.invalid;
        core.staleAfterChanges = c.staleAfterChanges;
        core.staleAfterReads = c.staleAfterReads;
        const auto outcome = runTask(commitProxyGroups(core.steps(), c.targets));
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(*outcome, ProxyGroupCommit::rejected) << c.name;
        EXPECT_TRUE(core.calls.isEmpty()) << c.name;
        EXPECT_EQ(core.dispatched, 0) << c.name;
        EXPECT_FALSE(core.committed) << c.name;
    }
}

TEST(CommitProxyGroups, RollsBackWhatItChangedAndLeavesOutsideChangesAlone) {
    struct Case {
        const char* name;
        std::map<QString, QString> refuse;
        std::map<QString, QString> readBackAs;
        int staleAfterChanges;
        std::set<QString> refuseRestoreOf;
        std::map<QString, int> invalid;
        std::optional<MemoryCore::Outside> outside;
        QString globalNow;
        // In these rows rejected goes with every changed group reading as its old node again, and
        // recoveryIncomplete with one that does not.
        ProxyGroupCommit expected;
        QStringList calls;
        std::map<QString, QString> members;
    };
    // With N invalid from the first change, GLOBAL is not even sent. With the guard stale after
    // one change nothing more is sent, not even the way back, so Proxy stays on N. When Proxy is
    // set to X during the second change, it holds neither N nor M, and the rollback leaves it
    // alone. In the last row GLOBAL was on N from the start, so its move to X is not undone and
    // only Proxy goes back.
    const Case cases[] = {
        {"second change refused", {{"GLOBAL", "no"}}, {}, -1, {}, {}, {}, "M", ProxyGroupCommit::rejected,
         {"Proxy=N", "GLOBAL=N", "Proxy=M"}, {{"Proxy", "M"}, {"GLOBAL", "M"}}},
        // The rollback reads "GLOBAL" as its old node and changes only "Proxy" back.
        {"read back as another node", {}, {{"GLOBAL", "M"}}, -1, {}, {}, {}, "M", ProxyGroupCommit::rejected,
         {"Proxy=N", "GLOBAL=N", "Proxy=M"}, {{"Proxy", "M"}, {"GLOBAL", "N"}}},
        {"target invalid during the apply", {}, {}, -1, {}, {{"N", 1}}, {}, "M", ProxyGroupCommit::rejected,
         {"Proxy=N", "Proxy=M"}, {{"Proxy", "M"}, {"GLOBAL", "M"}}},
        {"guard stale between change and read-back", {}, {}, 1, {}, {}, {}, "M",
         ProxyGroupCommit::recoveryIncomplete, {"Proxy=N"}, {{"Proxy", "N"}, {"GLOBAL", "M"}}},
        {"change back refused", {{"GLOBAL", "no"}}, {}, -1, {"Proxy"}, {}, {}, "M",
         ProxyGroupCommit::recoveryIncomplete, {"Proxy=N", "GLOBAL=N", "Proxy=M"}, {{"Proxy", "N"}, {"GLOBAL", "M"}}},
        {"a third node set from outside", {{"GLOBAL", "no"}}, {}, -1, {}, {},
         MemoryCore::Outside{-1, 2, "Proxy", "X"}, "M", ProxyGroupCommit::recoveryIncomplete,
         {"Proxy=N", "GLOBAL=N"}, {{"Proxy", "X"}, {"GLOBAL", "M"}}},
        // Reads: snapshot 1-2, read-backs 3-4, verification 5-6.
        {"unchanged group moved before verification", {}, {}, -1, {}, {}, MemoryCore::Outside{6, -1, "GLOBAL", "X"},
         "N", ProxyGroupCommit::rejected, {"Proxy=N", "Proxy=M"}, {{"Proxy", "M"}, {"GLOBAL", "X"}}},
    };
    for (const Case& c : cases) {
        MemoryCore core;
        core.members["GLOBAL"] = c.globalNow;
        core.refuse = c.refuse;
        core.readBackAs = c.readBackAs;
        core.staleAfterChanges = c.staleAfterChanges;
        core.refuseRestoreOf = c.refuseRestoreOf;
        core.invalidAfterChanges = c.invalid;
        core.outside = c.outside;
        const auto outcome = runTask(commitProxyGroups(core.steps(), unified()));
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(*outcome, c.expected) << c.name;
        EXPECT_EQ(core.calls, c.calls) << c.name;
        // Compares the real nodes, not the read-backs, so an override in readBackAs cannot hide
        // where a group ended up.
        EXPECT_EQ(core.members, c.members) << c.name;
        EXPECT_FALSE(core.committed) << c.name;
    }
}

TEST(CommitProxySelection, AnswersTrueOnlyWhenConfirmed) {
    struct Case {
        const char* name;
        bool eligible;
        QString refusal;
        std::optional<QString> readBack;
        bool expected;
        int changes;
        bool invalidOnceRead = false;
    };
    // A refusal outweighs a read-back of N, and an accepted change counts for nothing until the
    // read gives N. The change count is 1 in each row but the ineligible one, so a failure after
    // sending is not followed by a second change.
    const Case cases[] = {
        {"confirmed", true, "", QStringLiteral("N"), true, 1},
        {"not eligible", false, "", QStringLiteral("N"), false, 0},
        {"refused", true, " no ", QStringLiteral("N"), false, 1},
        {"reads back another", true, "", QStringLiteral("M"), false, 1},
        {"unreadable", true, "", std::nullopt, false, 1},
        {"invalid during its read-back", true, "", QStringLiteral("N"), false, 1, true},
    };
    for (const Case& c : cases) {
        int changes = 0;
        int commits = 0;
        bool read = false;
        ProxySelectionSteps steps;
        // Turns false once read has run, so the last row passes only if eligibility is tested
        // again after the read-back.
        steps.isEligible = [&](const QString&) { return c.eligible && !(c.invalidOnceRead && read); };
        // The confirmed row still answers true, so an exception from this notification must be
        // swallowed.
        steps.onDispatched = [] { throw std::runtime_error("ignored"); };
        steps.onCommit = [&] { ++commits; };
        steps.read = [&] {
            read = true;
            return MemoryCore::optional(c.readBack);
        };
        steps.change = [&](QString) {
            ++changes;
            return MemoryCore::text(c.refusal);
        };
        const auto answer = runTask(commitProxySelection(std::move(steps), QStringLiteral("N")));
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(*answer, c.expected) << c.name;
        EXPECT_EQ(changes, c.changes) << c.name;
        EXPECT_EQ(commits, c.expected ? 1 : 0) << c.name;
    }
}

TEST(FinalizeProxySwitchConnections, KeepCloseOrReset) {
    // One list gathers all three runs, so the expected value fixes the order and allows one close
    // and one reset in total; the flags pick the action.
    QStringList calls;
    const auto close = [&] { calls << "close"; };
    const auto reset = [&] { calls << "reset"; };
    finalizeProxySwitchConnections(close, true, true, reset);
    finalizeProxySwitchConnections(close, true, false, reset);
    finalizeProxySwitchConnections(close, false, false, reset);
    EXPECT_EQ(calls, (QStringList{"close", "reset"}));
}

}  // namespace
