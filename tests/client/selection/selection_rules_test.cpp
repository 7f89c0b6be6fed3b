/*
 * Pins down the rules that pick which proxy the "GLOBAL" selector should follow, and the
 * coroutines that carry that choice out. The first tests call the pure functions directly: find
 * the main selector, derive its target, compare it with the current state. The later ones drive
 * whole sequences through runTask against in-memory recorders, whose lambdas hold a pointer to the
 * recorder, so a recorder must stay in place until its task ends. Assertions then compare the
 * returned result with the recorded calls, log lines and stored choices.
 */
#include "selection/selection_rules.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "support/harness.h"

namespace {

// Gives all members the same proxy type, even one such as "Auto" that names another group; the
// tests here tell members apart by name. Leaving out `now` builds a group with no current choice.
Group group(const QString& name, GroupType type, const QStringList& members, std::optional<QString> now = std::nullopt) {
    Group g;
    g.name = name;
    g.type = type;
    g.now = std::move(now);
    for (const QString& member : members) {
        g.all.push_back(Proxy{member, QStringLiteral("Shadowsocks"), std::nullopt});
    }
    return g;
}

// "Proxy" on M, "Auto", and "GLOBAL" on `globalNow` offering N and M.
std::vector<Group> standardGroups(const QString& globalNow = QStringLiteral("M")) {
    // "Proxy" is the main selector of this set, since "Auto" is a URLTest and "GLOBAL" is the
    // group being steered. "X" is in no group, which is what the missing-target case relies on.
    return {group("Proxy", GroupType::Selector, {"N", "M", "Auto"}, QStringLiteral("M")),
            group("Auto", GroupType::URLTest, {"N", "M"}, QStringLiteral("N")),
            group("GLOBAL", GroupType::Selector, {"Proxy", "Auto", "N", "M"}, globalNow)};
}

// The plan moves nothing itself: `synced` here means that a change to the target is due. With no
// explicit target and {"Proxy": "N"} stored, "Proxy" yields "N", "GLOBAL" is on "M", so the plan
// is {synced, "N", false}.
TEST(PlanGlobalSelection, Table) {
    using S = GlobalSyncStatus;
    const std::vector<Group> onlyGlobal = {group("GLOBAL", GroupType::Selector, {"N"}, QStringLiteral("N"))};
    const std::vector<Group> noGlobal = {group("Proxy", GroupType::Selector, {"N"}, QStringLiteral("N"))};
    struct Case {
        const char* name;
        // Null asks for the target to be derived from the main selector. A present but blank
        // string counts as given and does not fall back to that: "  " ends in
        // skippedNoPrimaryTarget although "Proxy" has a usable choice.
        std::optional<QString> target;
        std::vector<Group> groups;
        Mode mode;
        SelectedMap selected;
        // The last field says that the stored map needs a "GLOBAL" entry written. It is true in
        // the two rows where the group already sits on the target but the map lacks that entry or
        // holds another name.
        GlobalSyncPlan expected;
    };
    // An empty group list reports groups not ready rather than a missing "GLOBAL", so the two
    // situations stay distinguishable. In the last row "Gone" is not a member of "Proxy", so its
    // current "M" becomes the target, and "GLOBAL" on "N" has to move.
    const Case cases[] = {
        {"rule mode without target", std::nullopt, standardGroups(), Mode::rule, {}, {S::skippedNotGlobalMode, "", false}},
        {"explicit target ignores mode", QStringLiteral("N"), standardGroups(), Mode::rule, {}, {S::synced, "N", false}},
        {"no groups", std::nullopt, {}, Mode::global, {}, {S::skippedGroupsNotReady, "", false}},
        {"no GLOBAL", std::nullopt, noGlobal, Mode::global, {}, {S::skippedNoGlobalGroup, "", false}},
        {"GLOBAL the only selector", std::nullopt, onlyGlobal, Mode::global, {}, {S::skippedNoPrimaryTarget, "", false}},
        {"empty target", QStringLiteral("  "), standardGroups(), Mode::global, {}, {S::skippedNoPrimaryTarget, "", false}},
        {"target GLOBAL", QStringLiteral("GLOBAL"), standardGroups(), Mode::global, {}, {S::skippedNoPrimaryTarget, "", false}},
        {"target not offered", QStringLiteral("X"), standardGroups(), Mode::global, {}, {S::skippedTargetMissing, "X", false}},
        {"trimmed target", QStringLiteral(" N "), standardGroups(), Mode::global, {}, {S::synced, "N", false}},
        {"main group's stored choice", std::nullopt, standardGroups(), Mode::global, {{"Proxy", "N"}}, {S::synced, "N", false}},
        {"in sync, map differs", std::nullopt, standardGroups(), Mode::global, {{"GLOBAL", "N"}}, {S::alreadyInSync, "M", true}},
        {"in sync, map missing", std::nullopt, standardGroups(), Mode::global, {}, {S::alreadyInSync, "M", true}},
        {"in sync, map agrees", std::nullopt, standardGroups(), Mode::global, {{"GLOBAL", "M"}}, {S::alreadyInSync, "M", false}},
        {"stale stored choice falls back to current", std::nullopt, standardGroups(QStringLiteral("N")), Mode::global,
         {{"Proxy", "Gone"}}, {S::synced, "M", false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planGlobalSelection(c.target, c.groups, c.mode, c.selected), c.expected) << c.name;
    }
}

TEST(PlanGlobalSelection, PrimaryGroupAndTarget) {
    const std::vector<Group> groups = {group("GLOBAL", GroupType::Selector, {"A"}, QStringLiteral("A")),
                                       group("Auto", GroupType::URLTest, {"A"}, QStringLiteral("A")),
                                       group("Main", GroupType::Selector, {"A", "B"}, QStringLiteral(" B "))};
    // The result is a plain pointer that is read after the call, so the groups live in a named
    // local and not in a temporary.
    const Group* primary = primarySelectorGroup(groups);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->name, "Main");
    // A stored choice wins over the current one if the group offers it, after trimming: " A "
    // gives "A". "Z" is not offered, so the current " B " is used, trimmed to "B".
    EXPECT_EQ(primaryTargetOf(*primary, {{"Main", " A "}}), "A");
    EXPECT_EQ(primaryTargetOf(*primary, {{"Main", "Z"}}), "B");
    EXPECT_EQ(primaryTargetOf(*primary, {}), "B");
    // With no stored choice, no members and no current proxy the answer is an empty string.
    EXPECT_EQ(primaryTargetOf(group("Empty", GroupType::Selector, {}), {}), "");
    EXPECT_EQ(primarySelectorGroup({groups[0], groups[1]}), nullptr);
}

TEST(GlobalSyncResultText, ErrorPartOnlyWhenPresent) {
    EXPECT_EQ((GlobalSyncResult{GlobalSyncStatus::failedNotConfirmed, "N", "M"}).toString(),
              R"(GlobalSyncResult(failedNotConfirmed, target="N", error="M"))");
    EXPECT_EQ((GlobalSyncResult{GlobalSyncStatus::synced, "N", ""}).toString(), R"(GlobalSyncResult(synced, target="N"))");
}

// Records every effect of ensureGlobalSelection; the "core" is a map of group members.
struct RecordingCore {
    // Maps a group to the proxy it is on now, not to the list it offers.
    std::map<QString, QString> members;
    // Returned by the change effect as its error text; empty means the core accepted the change.
    QString refusal;
    // Overrides what a read returns, so a change can be accepted and still not show up. An empty
    // string is a distinct setting from null: the core then reports no proxy at all.
    std::optional<QString> readBackAs;
    bool throwOnChange = false;
    QStringList calls;
    QStringList lines;
    SelectedMap backfilled;

    // Takes the value by copy so that the coroutine owns it after the calling lambda has returned.
    static QCoro::Task<QString> text(QString value) { co_return value; }

    GlobalSyncEffects effects() {
        GlobalSyncEffects e;
        // This lambda is not a coroutine, so its exception leaves the call itself before any task
        // exists. ensureGlobalSelection has to catch it there as well as around the await.
        e.change = [this](QString group, QString proxy) {
            calls << QStringLiteral("change %1 %2").arg(group, proxy);
            if (throwOnChange) {
                throw std::runtime_error("link down");
            }
            // A refused change leaves the group where it was.
            if (refusal.isEmpty()) {
                members[group] = proxy;
            }
            return text(refusal);
        };
        e.read = [this](QString group) {
            calls << QStringLiteral("read %1").arg(group);
            // A group not in the map reads as an empty string, because operator[] inserts a
            // default entry.
            return text(readBackAs.value_or(members[group]));
        };
        e.backfill = [this](QString group, QString proxy) { backfilled[group] = proxy; };
        e.log = [this](const QString& line) { lines << line; };
        return e;
    }
};

// The stored map may be written once the core itself has confirmed the target; every failing row
// therefore expects an empty `backfilled`. The result's error carries the refusal text or the name
// read back.
TEST(EnsureGlobalSelection, Outcomes) {
    using S = GlobalSyncStatus;
    struct Case {
        const char* name;
        // Seeds both the group list given to the planner and the fake core, so the two agree at
        // the start unless `readBackAs` makes them differ.
        QString globalNow;
        SelectedMap selected;
        QString refusal;
        std::optional<QString> readBackAs;
        GlobalSyncResult expected;
        QString line;
        SelectedMap backfilled;
    };
    // In the last row the group list says "N", so no move is planned, but the core reads "M": the
    // result is a failure with an empty error, no log line and no backfill. A plan that is already
    // in sync is thus still checked against the core before the map is written.
    const Case cases[] = {
        {"moved and confirmed", "M", {{"Proxy", "N"}}, "", std::nullopt, {S::synced, "N", ""},
         R"(globalSync: GLOBAL → "N" (core confirmed))", {{"GLOBAL", "N"}}},
        {"read back as another", "M", {{"Proxy", "N"}}, "", QStringLiteral("M"), {S::failedNotConfirmed, "N", "M"},
         R"(globalSync: NOT confirmed — GLOBAL reads back as "M", expected "N"; selectedMap left untouched)", {}},
        {"read back nothing", "M", {{"Proxy", "N"}}, "", QStringLiteral(""), {S::failedNotConfirmed, "N", ""},
         R"(globalSync: NOT confirmed — GLOBAL reads back as "<unknown>", expected "N"; selectedMap left untouched)", {}},
        {"refused", "M", {{"Proxy", "N"}}, "no", std::nullopt, {S::failedCoreRejected, "N", "no"},
         R"(globalSync: core rejected GLOBAL → "N": no)", {}},
        {"already there, map differs", "N", {{"Proxy", "N"}, {"GLOBAL", "M"}}, "", std::nullopt, {S::alreadyInSync, "N", ""},
         R"(globalSync: core already on "N", selectedMap backfilled)", {{"GLOBAL", "N"}}},
        {"already there, map agrees", "N", {{"Proxy", "N"}, {"GLOBAL", "N"}}, "", std::nullopt, {S::alreadyInSync, "N", ""},
         "", {}},
        {"plan in sync but core reads otherwise", "N", {{"Proxy", "N"}}, "", QStringLiteral("M"),
         {S::failedNotConfirmed, "N", ""}, "", {}},
    };
    for (const Case& c : cases) {
        std::vector<Group> groups = standardGroups(c.globalNow);
        RecordingCore core;
        core.members = {{"GLOBAL", c.globalNow}};
        core.refusal = c.refusal;
        core.readBackAs = c.readBackAs;
        const auto result = runTask(ensureGlobalSelection(core.effects(), groups, Mode::global, c.selected));
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, c.expected) << c.name;
        // An empty expected line stands for no logging at all, not for one blank line.
        EXPECT_EQ(core.lines, c.line.isEmpty() ? QStringList{} : QStringList{c.line}) << c.name;
        EXPECT_EQ(core.backfilled, c.backfilled) << c.name;
    }
}

TEST(EnsureGlobalSelection, SkipsWithoutTouchingTheCoreAndNeverThrows) {
    RecordingCore core;
    auto result = runTask(ensureGlobalSelection(core.effects(), standardGroups(), Mode::rule, {}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, GlobalSyncStatus::skippedNotGlobalMode);
    EXPECT_TRUE(core.calls.isEmpty());
    EXPECT_EQ(core.lines, QStringList{"globalSync: skip (skippedNotGlobalMode)"});

    RecordingCore failing;
    failing.members = {{"GLOBAL", "M"}};
    failing.throwOnChange = true;
    // The stored "N" differs from the current "M", which forces a change attempt and so reaches
    // the throwing effect. The exception's text ends up in the same status and field as a refusal
    // would.
    result = runTask(ensureGlobalSelection(failing.effects(), standardGroups(), Mode::global, {{"Proxy", "N"}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (GlobalSyncResult{GlobalSyncStatus::failedCoreRejected, "N", "link down"}));
}

// Steps that record their names and fail when asked to.
struct RecordingSteps {
    QStringList order;
    // Name of the step that throws; empty matches no step.
    QString failAt;
    GlobalSyncResult syncResult{GlobalSyncStatus::synced, "N", ""};
    std::vector<QString> reported;

    // Records the name before throwing, so a failing step is the last entry in `order`. Being a
    // static coroutine with its arguments copied in, it does not depend on the lambda that started
    // it; the exception surfaces when the task is awaited.
    static QCoro::Task<void> step(RecordingSteps* self, QString name) {
        self->order << name;
        if (name == self->failAt) {
            throw std::runtime_error(name.toStdString() + " failed");
        }
        co_return;
    }
    static QCoro::Task<GlobalSyncResult> sync(RecordingSteps* self) {
        self->order << QStringLiteral("sync");
        if (self->failAt == QStringLiteral("sync")) {
            throw std::runtime_error("sync failed");
        }
        GlobalSyncResult result = self->syncResult;  // a copy: GCC 12 may move from a co_returned member
        co_return result;
    }
    // The lambda keeps the bare character pointer, so the name must outlive it; string literals
    // do.
    std::function<QCoro::Task<void>()> named(const char* name) {
        return [this, name] { return step(this, QString::fromLatin1(name)); };
    }

    // Filled by position, so this order must match the member order of ProfileApplySteps.
    ProfileApplySteps applySteps() {
        return {named("setup"), named("groups"), named("providers"), [this] { return sync(this); }, named("reconcile")};
    }
    ModeChangeSteps modeSteps() {
        ModeChangeSteps steps;
        steps.setCurrentGroup = named("currentGroup");
        steps.syncGlobal = [this] { return sync(this); };
        steps.reportFailure = [this](std::exception_ptr error) { reported.push_back(failureText(error)); };
        steps.finishConnections = named("connections");
        // A plain call rather than a task, and one that `failAt` does not affect.
        steps.addCheckIp = [this] { order << QStringLiteral("checkIp"); };
        return steps;
    }
};

// A failure here reaches the caller as an exception. With "providers" failing, `order` ends at
// "providers", which shows that neither sync nor reconcile ran.
TEST(ProfileApplySequence, RunsInOrderAndStopsAtTheFirstFailure) {
    RecordingSteps steps;
    const auto result = runTask(runProfileApplySequence(steps.applySteps()));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, steps.syncResult);
    EXPECT_EQ(steps.order, (QStringList{"setup", "groups", "providers", "sync", "reconcile"}));

    for (const char* failing : {"setup", "groups", "providers", "sync", "reconcile"}) {
        RecordingSteps failingSteps;
        failingSteps.failAt = QString::fromLatin1(failing);
        EXPECT_THROW(runTask(runProfileApplySequence(failingSteps.applySteps())), std::runtime_error) << failing;
        EXPECT_EQ(failingSteps.order.last(), failing);
    }
}

// Unlike the profile sequence, a failing step does not throw out of the transaction: it becomes
// failedNotConfirmed with an empty target and the exception's text. If setting the current group
// fails, the sync is skipped, yet connections and the IP check still run. Outside global mode both
// leading steps are left out.
TEST(ModeChangeTransaction, GlobalFailuresAreReportedAndConnectionsStillFinish) {
    struct Case {
        Mode mode;
        const char* failAt;
        GlobalSyncResult expected;
        QStringList order;
    };
    const GlobalSyncResult synced{GlobalSyncStatus::synced, "N", ""};
    const Case cases[] = {
        {Mode::global, "", synced, {"currentGroup", "sync", "connections", "checkIp"}},
        {Mode::global, "currentGroup", {GlobalSyncStatus::failedNotConfirmed, "", "currentGroup failed"},
         {"currentGroup", "connections", "checkIp"}},
        {Mode::global, "sync", {GlobalSyncStatus::failedNotConfirmed, "", "sync failed"},
         {"currentGroup", "sync", "connections", "checkIp"}},
        {Mode::rule, "", {GlobalSyncStatus::skippedNotGlobalMode, "", ""}, {"connections", "checkIp"}},
        {Mode::direct, "", {GlobalSyncStatus::skippedNotGlobalMode, "", ""}, {"connections", "checkIp"}},
    };
    for (const Case& c : cases) {
        RecordingSteps steps;
        steps.failAt = QString::fromLatin1(c.failAt);
        const auto result = runTask(runModeChangeTransaction(c.mode, steps.modeSteps()));
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.expected) << c.failAt;
        EXPECT_EQ(steps.order, c.order) << c.failAt;
        // One report per failed run and none for a skipped or successful one.
        EXPECT_EQ(steps.reported.size(), steps.failAt.isEmpty() ? 0U : 1U) << c.failAt;
    }
}

}  // namespace
