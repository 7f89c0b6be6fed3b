#include "selection/commit_proxy_groups.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "selection/locked_node_rules.h"
#include "support/harness.h"

namespace {

// An in-memory core of group members with per-group refusals, read-back overrides and a
// guard that goes stale after a number of changes.
struct MemoryCore {
    std::map<QString, QString> members{{"Proxy", "M"}, {"GLOBAL", "M"}};
    std::map<QString, QString> refuse;        // group → refusal text
    std::map<QString, QString> readBackAs;    // group → what reading answers
    std::set<QString> refuseRestoreOf;        // groups whose restore is refused
    int staleAfterChanges = -1;               // the guard fails once this many changes were sent
    int changes = 0;
    bool eligible = true;
    int dispatched = 0;
    int changesBeforeDispatch = -1;
    std::optional<SelectedMap> committed;
    QStringList calls;

    static QCoro::Task<QString> text(QString value) { co_return value; }
    static QCoro::Task<std::optional<QString>> optional(std::optional<QString> value) { co_return value; }

    ProxyGroupCommitSteps steps() {
        ProxyGroupCommitSteps s;
        s.isEligible = [this](const QString&) { return eligible; };
        s.isCurrent = [this] { return staleAfterChanges < 0 || changes < staleAfterChanges; };
        s.onDispatched = [this] {
            ++dispatched;
            changesBeforeDispatch = changes;
            throw std::runtime_error("ignored");
        };
        s.onCommit = [this](SelectedMap targets) { committed = std::move(targets); };
        s.read = [this](QString group) {
            if (const auto forced = readBackAs.find(group); forced != readBackAs.end()) {
                return optional(forced->second);
            }
            const auto found = members.find(group);
            return optional(found == members.end() ? std::nullopt : std::optional(found->second));
        };
        s.change = [this](QString group, QString proxy) {
            calls << group + u'=' + proxy;
            ++changes;
            const bool restoring = calls.size() > 1 && refuseRestoreOf.count(group) > 0 && proxy == QStringLiteral("M");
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

TEST(CommitProxyGroups, CommitsChangedGroupsAndConfirmsThem) {
    MemoryCore core;
    core.members["GLOBAL"] = "N";  // already there: not sent again
    const auto outcome = runTask(commitProxyGroups(core.steps(), unified()));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, ProxyGroupCommit::committed);
    EXPECT_EQ(core.calls, QStringList{"Proxy=N"});
    EXPECT_EQ(core.dispatched, 1);
    EXPECT_EQ(core.changesBeforeDispatch, 0);
    EXPECT_EQ(core.committed, unified());
}

TEST(CommitProxyGroups, RejectsUpFrontWithoutSending) {
    struct Case {
        const char* name;
        SelectedMap targets;
        bool eligible;
        int staleAfter;
        std::map<QString, QString> members;
    };
    const Case cases[] = {
        {"empty map", {}, true, -1, {{"Proxy", "M"}, {"GLOBAL", "M"}}},
        {"failed guard", unified(), true, 0, {{"Proxy", "M"}, {"GLOBAL", "M"}}},
        {"ineligible target", unified(), false, -1, {{"Proxy", "M"}, {"GLOBAL", "M"}}},
        {"unreadable group", unified(), true, -1, {{"Proxy", "M"}}},
    };
    for (const Case& c : cases) {
        MemoryCore core;
        core.members = c.members;
        core.eligible = c.eligible;
        core.staleAfterChanges = c.staleAfter;
        const auto outcome = runTask(commitProxyGroups(core.steps(), c.targets));
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(*outcome, ProxyGroupCommit::rejected) << c.name;
        EXPECT_TRUE(core.calls.isEmpty()) << c.name;
        EXPECT_EQ(core.dispatched, 0) << c.name;
        EXPECT_FALSE(core.committed) << c.name;
    }
}

TEST(CommitProxyGroups, RollsBackInReverseOrder) {
    struct Case {
        const char* name;
        std::map<QString, QString> refuse;
        std::map<QString, QString> readBackAs;
        int staleAfter;
        std::set<QString> refuseRestoreOf;
        ProxyGroupCommit expected;
        QStringList calls;
    };
    const Case cases[] = {
        {"second change refused", {{"GLOBAL", "no"}}, {}, -1, {}, ProxyGroupCommit::rejected,
         {"Proxy=N", "GLOBAL=N", "Proxy=M"}},
        {"read back as another node", {}, {{"GLOBAL", "M"}}, -1, {}, ProxyGroupCommit::rejected,
         {"Proxy=N", "GLOBAL=N", "GLOBAL=M", "Proxy=M"}},
        {"guard stale after the first change", {}, {}, 1, {}, ProxyGroupCommit::rejected, {"Proxy=N", "Proxy=M"}},
        {"restore refused", {{"GLOBAL", "no"}}, {}, -1, {"Proxy"}, ProxyGroupCommit::recoveryIncomplete,
         {"Proxy=N", "GLOBAL=N", "Proxy=M"}},
    };
    for (const Case& c : cases) {
        MemoryCore core;
        core.refuse = c.refuse;
        core.readBackAs = c.readBackAs;
        core.staleAfterChanges = c.staleAfter;
        core.refuseRestoreOf = c.refuseRestoreOf;
        const auto outcome = runTask(commitProxyGroups(core.steps(), unified()));
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(*outcome, c.expected) << c.name;
        EXPECT_EQ(core.calls, c.calls) << c.name;
        EXPECT_FALSE(core.committed) << c.name;
        if (c.expected == ProxyGroupCommit::rejected) {
            EXPECT_EQ(core.members["Proxy"], "M") << c.name;
        }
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
    };
    const Case cases[] = {
        {"confirmed", true, "", QStringLiteral("N"), true, 1},
        {"not eligible", false, "", QStringLiteral("N"), false, 0},
        {"refused", true, " no ", QStringLiteral("N"), false, 1},
        {"reads back another", true, "", QStringLiteral("M"), false, 1},
        {"unreadable", true, "", std::nullopt, false, 1},
    };
    for (const Case& c : cases) {
        int changes = 0;
        int commits = 0;
        ProxySelectionSteps steps;
        steps.isEligible = [&](const QString&) { return c.eligible; };
        steps.onDispatched = [] { throw std::runtime_error("ignored"); };
        steps.onCommit = [&] { ++commits; };
        steps.read = [&] { return MemoryCore::optional(c.readBack); };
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

TEST(LockedNodeRules, ClearsOnlyAPinTheMainGroupLost) {
    EXPECT_FALSE(shouldClearLockedNode({"A", "B"}, ""));
    EXPECT_FALSE(shouldClearLockedNode({}, "X"));
    EXPECT_FALSE(shouldClearLockedNode({"A", "X"}, "X"));
    EXPECT_TRUE(shouldClearLockedNode({"A", "B"}, "X"));

    Group global;
    global.name = QStringLiteral("GLOBAL");
    global.all = {Proxy{"G", "Direct", std::nullopt}};
    Group main;
    main.name = QStringLiteral("Main");
    main.all = {Proxy{"A", "Shadowsocks", std::nullopt}, Proxy{"B", "Shadowsocks", std::nullopt}};
    EXPECT_EQ(mainGroupCandidateNames({global, main}), (QStringList{"A", "B"}));
    EXPECT_TRUE(mainGroupCandidateNames({global}).isEmpty());
}

TEST(FinalizeProxySwitchConnections, KeepCloseOrReset) {
    QStringList calls;
    const auto close = [&] { calls << "close"; };
    const auto reset = [&] { calls << "reset"; };
    finalizeProxySwitchConnections(close, true, true, reset);
    finalizeProxySwitchConnections(close, true, false, reset);
    finalizeProxySwitchConnections(close, false, false, reset);
    EXPECT_EQ(calls, (QStringList{"close", "reset"}));
}

}  // namespace
