/*
 * Runs the group refresh, the sync of the core's GLOBAL group and the provider update against a
 * scripted core, and checks results, core state and log lines. A test sets the mode, puts the
 * core's groups on known nodes, loads them into client state and empties the log, so that later
 * counts cover its own step. Pauses and debounce delays run on a manual clock, so a test must
 * advance it for a waiting task to go on. Changes to the scenario have to be in place before the
 * task that should meet them starts.
 */
#include "selection_fixture.h"

#include "core/core_controller.h"

namespace {

using Json = TestCore::Json;

class GroupSyncTest : public SelectionTest {
protected:
    // Runs updateGroups, moving the manual clock past each 500 ms pause once the attempt before
    // it has logged its result.
    bool refreshThroughPauses() {
        // The task is launched, not run to its end, because it sleeps on the manual clock and this
        // function has to move that clock meanwhile.
        auto refresh = launch(ext->updateGroups());
        for (int attempt = 1; attempt <= 20 && !refresh.finished(); ++attempt) {
            // The word after the number keeps attempts apart: the prefix "updateGroups attempt 1"
            // alone would also match attempts 10 to 19.
            const QString got = QStringLiteral("updateGroups attempt %1 got ").arg(attempt);
            // finished() belongs in the condition because a refresh that has succeeded logs no
            // further attempt, and waiting for that line alone would run into the timeout.
            if (!waitUntil([&] { return refresh.finished() || loggedPrefix(got); })) {
                return false;
            }
            if (!refresh.finished()) {
                clock.advance(500ms);
            }
        }
        // The loop can end right after the twentieth result was logged, with the task still on its
        // way out, so its end is awaited separately.
        return waitUntil([&] { return refresh.finished(); });
    }

    bool loggedPrefix(const QString& prefix) const { return levelOf(prefix).has_value(); }

    // Puts the core's "Proxy" on `proxyNow` and "GLOBAL" on `globalNow`, and loads the groups.
    void coreOn(const char* proxyNow, const char* globalNow) {
        ASSERT_TRUE(runTask(controller->changeProxy({QStringLiteral("Proxy"), QString::fromLatin1(proxyNow)})));
        ASSERT_TRUE(runTask(controller->changeProxy({QStringLiteral("GLOBAL"), QString::fromLatin1(globalNow)})));
        // The groups are loaded after both changes so that the client sees the new selections, and
        // the log is emptied last so that setup lines don't enter a test's counts.
        loadGroups();
        logs.clear();
    }

    GlobalSyncResult sync() {
        const auto result = runTask(ext->syncGlobalSelection());
        return result.value_or(GlobalSyncResult{});
    }
};

TEST_F(GroupSyncTest, RefreshWaitsForACoreThatIsStillLoading) {
    // The first six reads come back empty and the seventh has the groups, so attempt 6 logs 0,
    // attempt 7 logs the count, and no eighth attempt may follow.
    setScenarioKey("groupsAfter", 6);
    ASSERT_TRUE(refreshThroughPauses());
    const auto count = static_cast<int>(state.read(groupsProvider).size());
    EXPECT_GT(count, 0);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups attempt 6 got 0 groups")), 1);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups attempt 7 got %1 groups").arg(count)), 1);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups done, groups count: %1").arg(count)), 1);
    EXPECT_FALSE(loggedPrefix(QStringLiteral("updateGroups attempt 8")));
}

TEST_F(GroupSyncTest, RefreshGivesUpAfterTwentyAttempts) {
    // Groups are loaded first so that the empty list at the end shows the failed refresh replaced
    // them, not that none were ever there.
    loadGroups();
    logs.clear();
    setScenarioKey("groupsAfter", 1000);
    ASSERT_TRUE(refreshThroughPauses());
    EXPECT_TRUE(state.read(groupsProvider).empty());
    EXPECT_EQ(logCount(QStringLiteral("updateGroups attempt 20 got 0 groups")), 1);
    EXPECT_FALSE(loggedPrefix(QStringLiteral("updateGroups attempt 21")));
    EXPECT_EQ(logCount(QStringLiteral("updateGroups error: retry error")), 1);
}

TEST_F(GroupSyncTest, DebouncedRefreshRunsOnceAfterABurst) {
    // The calls fall at 0, 200, 400 and 600 ms and the loop ends at 800 ms. Another 399 ms gives
    // 1199 with nothing started, and 1 ms more reaches 1200, which is 600 ms after the last call.
    // Each call therefore restarts the delay.
    for (int i = 0; i < 4; ++i) {
        ext->updateGroupsDebounce();
        clock.advance(200ms);
    }
    clock.advance(399ms);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups start")), 0);
    clock.advance(1ms);
    EXPECT_TRUE(waitUntil([&] { return loggedPrefix(QStringLiteral("updateGroups done")); }));
    // Five more seconds would bring out a timer left over from one of the earlier calls.
    clock.advance(5s);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups start")), 1);
}

TEST_F(GroupSyncTest, GlobalFollowsTheMainGroupInGlobalMode) {
    setMode(Mode::global);

    // The two groups start on different nodes, so the sync has to change GLOBAL, confirm it with
    // the core and only then record N in the profile.
    coreOn("N", "M");
    EXPECT_EQ(sync(), (GlobalSyncResult{GlobalSyncStatus::synced, "N", ""}));
    EXPECT_EQ(coreNow("GLOBAL"), "N");
    EXPECT_EQ(logCount(QStringLiteral(R"(globalSync: GLOBAL → "N" (core confirmed))")), 1);
    EXPECT_EQ(storedMap(), (SelectedMap{{"GLOBAL", "N"}}));

    // Already on the node while the profile records another one: back-filled.
    showSelectedMap({{"GLOBAL", "M"}});
    coreOn("N", "N");
    EXPECT_EQ(sync(), (GlobalSyncResult{GlobalSyncStatus::alreadyInSync, "N", ""}));
    EXPECT_EQ(logCount(QStringLiteral(R"(globalSync: core already on "N", selectedMap backfilled)")), 1);
    EXPECT_EQ(storedMap(), (SelectedMap{{"GLOBAL", "N"}}));
}

TEST_F(GroupSyncTest, UnconfirmedOrRefusedSyncLeavesTheProfileAlone) {
    setMode(Mode::global);
    struct Case {
        const char* key;
        Json value;
        GlobalSyncResult expected;
        QString line;
    };
    // In the first row the core takes the change but still reports M, in the second it refuses.
    // The last field of the result follows the case: the node read back, or the core's own
    // message.
    const Case cases[] = {
        {"readBackAs", {{"GLOBAL", "M"}}, {GlobalSyncStatus::failedNotConfirmed, "N", "M"},
         R"(globalSync: NOT confirmed — GLOBAL reads back as "M", expected "N"; selectedMap left untouched)"},
        {"refuseChange", {{"GLOBAL", "no"}}, {GlobalSyncStatus::failedCoreRejected, "N", "no"},
         R"(globalSync: core rejected GLOBAL → "N": no)"},
    };
    for (const Case& c : cases) {
        // Each row starts from the plain scenario so that the fault of the row before is gone.
        // coreOn must come before the new fault is set, because its own changeProxy calls would
        // meet that fault too.
        core.setScenario(scenario());
        coreOn("N", "M");
        setScenarioKey(c.key, c.value);
        EXPECT_EQ(sync(), c.expected) << c.key;
        EXPECT_EQ(logCount(c.line), 1) << c.key;
        EXPECT_EQ(puts, 0) << c.key;
        EXPECT_TRUE(storedMap().empty()) << c.key;
    }
}

TEST_F(GroupSyncTest, RuleModeSkipsWithoutAsking) {
    setMode(Mode::rule);
    coreOn("N", "M");
    // Both counts are taken after coreOn, whose setup talks to the core itself. Equal counts
    // afterwards show that the mode alone decided the skip.
    const std::size_t reads = requestCount("getProxies");
    const std::size_t changed = requestCount("changeProxy");
    EXPECT_EQ(sync(), (GlobalSyncResult{GlobalSyncStatus::skippedNotGlobalMode, "", ""}));
    EXPECT_EQ(logCount(QStringLiteral("globalSync: skip (skippedNotGlobalMode)")), 1);
    EXPECT_EQ(requestCount("getProxies"), reads);
    EXPECT_EQ(requestCount("changeProxy"), changed);
}

TEST_F(GroupSyncTest, EnsuredSyncRefreshesOnceAndSyncsAgain) {
    setMode(Mode::global);
    coreOn("N", "M");
    state.notifier(groupsProvider).setValue({});  // the client has not read the groups yet
    auto result = runTask(ext->syncGlobalSelectionEnsured());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (GlobalSyncResult{GlobalSyncStatus::synced, "N", ""}));
    EXPECT_EQ(logCount(QStringLiteral("globalSync: skip (skippedGroupsNotReady)")), 1);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups start")), 1);

    // The second answer is final, also when it is a skip again.
    Json noGlobal = scenario();
    // With GLOBAL gone from the core, the refresh still succeeds but the second sync skips for
    // another reason. One "updateGroups start" shows that this skip doesn't set off a second
    // refresh.
    noGlobal["groups"]["proxies"].erase("GLOBAL");
    core.setScenario(noGlobal);
    state.notifier(groupsProvider).setValue({});
    logs.clear();
    result = runTask(ext->syncGlobalSelectionEnsured());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, GlobalSyncStatus::skippedNoGlobalGroup);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups start")), 1);

    // refreshGroupsAndSyncGlobal reads the groups first.
    core.setScenario(scenario());
    result = runTask(ext->refreshGroupsAndSyncGlobal());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, GlobalSyncStatus::alreadyInSync);
}

TEST_F(GroupSyncTest, ProviderUpdateAnswersTheCoreAndClearsTheFlag) {
    const Json provider = {{"name", "pool"},       {"type", "Proxy"}, {"count", 3},
                           {"vehicle-type", "HTTP"}, {"update-at", "2025-01-01T00:00:00.000"}};
    // The client holds a count of 3 while the core will offer 7, so the count tells whether the
    // new data was taken.
    Json updated = provider;
    updated["count"] = 7;
    setScenarioKey("providers", Json::array({provider}));
    ASSERT_TRUE(runTask(ext->updateProviders()));
    ASSERT_EQ(state.read(providersProvider).size(), 1U);
    const ExternalProvider held = state.read(providersProvider)[0];
    const auto flag = isUpdatingProvider(ExternalProviderExt::updatingKey(held));
    const Subscription keep = state.watch(flag, [] {});

    struct Case {
        const char* name;
        Json methods;
        std::optional<QString> answer;  // none: the failure reaches the caller
        qint64 count;
    };
    // The "updated" row has to stay last: the failing rows expect the count still at 3, and a
    // success before them would leave 7 in the state.
    const Case cases[] = {
        {"core error", {{"updateExternalProvider", {{"data", "unreachable"}}}}, QStringLiteral("unreachable"), 3},
        {"unreadable re-read", {{"getExternalProvider", {{"data", "{not json"}}}}, std::nullopt, 3},
        {"updated", Json::object(), QString(), 7},
    };
    for (const Case& c : cases) {
        Json next = core.scenario();
        next["methods"] = c.methods;
        next["providers"] = Json::array({updated});
        core.setScenario(next);
        // The flag is raised by hand before each update, so finding it false afterwards proves
        // that it was cleared, also when the update throws.
        state.notifier(flag).setValue(true);
        if (c.answer) {
            EXPECT_EQ(runTask(ext->updateProvider(held)), c.answer) << c.name;
        } else {
            EXPECT_ANY_THROW(runTask(ext->updateProvider(held))) << c.name;
        }
        EXPECT_FALSE(state.read(flag)) << c.name;
        EXPECT_EQ(state.read(providersProvider)[0].count, c.count) << c.name;
    }
}

}  // namespace
