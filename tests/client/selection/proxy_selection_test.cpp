/*
 * Checks how ProxiesControllerExt moves the groups of a scripted core to a node and records the
 * choice in the current profile. A test scripts the core, loads the groups, makes a change and
 * compares the requests the core received, the node it reads back, the stored selection map and
 * the log. A choice is recorded once the core confirms it; a refused, unconfirmed or stale change
 * leaves the map as it was. Debounced changes and group refreshes wait on the manual clock, so
 * they run when a test advances it.
 */
#include "selection_fixture.h"
#include "scheduler_blocks.h"

#include <stdexcept>

#include "selection/network_observation.h"
#include "selection/scheduler_hint.h"
#include "selection/scheduler_session.h"

namespace {

using Json = TestCore::Json;

// levelOf looks these up in the recorded log, so they must match the controller's wording exactly.
const QString UNIFIED_REJECTED = QStringLiteral("changeProxyUnified: rejected; selection not committed");
const QString UNCONFIRMED = QStringLiteral("changeProxy: selection unconfirmed; retained previous selection");

TEST_F(SelectionTest, UnifiedChangeCommitsBothGroupsAndRecordsThem) {
    struct Case {
        bool closeConnections;
        bool keepConnections;
        std::size_t closes;
        std::size_t resets;
    };
    // Closing asks the core for one close, not closing asks for one reset, and keepConnections
    // overrides the setting so that neither is sent.
    const Case cases[] = {{true, false, 1, 0}, {false, false, 0, 1}, {true, true, 0, 0}};
    for (const Case& c : cases) {
        core.setScenario(scenario());  // fresh core state: both selectors on M
        ASSERT_TRUE(runTask(controller->changeProxy({QStringLiteral("Proxy"), QStringLiteral("M")})));
        ASSERT_TRUE(runTask(controller->changeProxy({QStringLiteral("GLOBAL"), QStringLiteral("M")})));
        loadGroups();
        setCloseConnections(c.closeConnections);
        // The counts grow over the whole test, so each case compares against its own start. They
        // are taken after the two direct changes to M, which are requests too.
        const std::size_t closesBefore = requestCount("closeConnections");
        const std::size_t resetsBefore = requestCount("resetConnections");
        const std::size_t changesBefore = changes().size();
        const int checkIp = state.read(checkIpNumProvider);

        const auto answer = runTask(ext->changeProxyUnified(QStringLiteral("Proxy"), QStringLiteral("N"), {}, c.keepConnections));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(*answer);
        // The chosen group goes first and "GLOBAL" second; the rollback test below relies on the
        // same order.
        EXPECT_EQ(changes().mid(static_cast<qsizetype>(changesBefore)), (QStringList{"Proxy=N", "GLOBAL=N"}));
        EXPECT_EQ(coreNow("Proxy"), "N");
        EXPECT_EQ(coreNow("GLOBAL"), "N");
        EXPECT_EQ(storedMap(), (SelectedMap{{"Proxy", "N"}, {"GLOBAL", "N"}}));
        // The close or reset is not awaited: a later request that got its reply has passed it.
        ASSERT_TRUE(runTask(controller->getMemory()));
        EXPECT_EQ(requestCount("closeConnections"), closesBefore + c.closes);
        EXPECT_EQ(requestCount("resetConnections"), resetsBefore + c.resets);
        // Two groups changed, but the IP check is asked for once.
        EXPECT_EQ(state.read(checkIpNumProvider), checkIp + 1);
        showSelectedMap({});
    }
}

TEST_F(SelectionTest, SelectionContextFollowsTheCoreAndTheProfile) {
    bool wanted = true;
    // The guard combines three conditions: the caller's own check, the profile current at the
    // capture, and the core setup of that moment. The steps below break them one at a time.
    const auto guard = ext->_captureSelectionContext([&] { return wanted; });
    EXPECT_TRUE(guard());
    wanted = false;
    EXPECT_FALSE(guard());
    wanted = true;
    setCurrent(PROFILE_B);
    EXPECT_FALSE(guard());
    setCurrent(PROFILE_A);
    // Leaving the profile does not spoil the guard for good: it compares profiles on each call, so
    // coming back to A makes it true again.
    EXPECT_TRUE(guard());
    ASSERT_TRUE(runTask(controller->setupConfig({}, {}, SetupParams{})));
    // Profile A is current and the caller still agrees, so the new setup alone makes the guard
    // false.
    EXPECT_FALSE(guard());

    setCurrent(std::nullopt);
    // A guard captured with no current profile is false from the start.
    EXPECT_FALSE(ext->_captureSelectionContext()());
}

TEST_F(SelectionTest, UnifiedChangeOfGlobalItselfHasOneTarget) {
    loadGroups();
    // The chosen group and "GLOBAL" are the same here, so a second request would only repeat the
    // first.
    EXPECT_EQ(runTask(ext->changeProxyUnified(QStringLiteral("GLOBAL"), QStringLiteral("N"))), true);
    EXPECT_EQ(changes(), QStringList{"GLOBAL=N"});
    EXPECT_EQ(storedMap(), (SelectedMap{{"GLOBAL", "N"}}));
}

TEST_F(SelectionTest, UnifiedChangeNeedsAGlobalGroupOfferingTheNode) {
    // "X" is a node "GLOBAL" does not offer.
    loadGroups();
    EXPECT_EQ(runTask(ext->changeProxyUnified(QStringLiteral("Proxy"), QStringLiteral("X"))), false);
    // A profile whose core has no "GLOBAL" group.
    Json without = scenario();
    without["groups"]["proxies"].erase("GLOBAL");
    core.setScenario(without);
    // The controller decides from the groups it has loaded, so the changed scenario needs a new
    // load.
    loadGroups();
    EXPECT_EQ(runTask(ext->changeProxyUnified(QStringLiteral("Proxy"), QStringLiteral("N"))), false);
    // Covers both refusals: they come before the first request, so "Proxy" is not moved and
    // nothing needs a rollback.
    EXPECT_TRUE(changes().isEmpty());
    EXPECT_EQ(puts, 0);
}

TEST_F(SelectionTest, UnifiedChangeRollsBackARefusalOrAWrongReadBack) {
    struct Case {
        const char* key;
        Json value;
        QStringList changes;
    };
    // In the first case "Proxy" moves to N, the core refuses "GLOBAL", and "Proxy" goes back to M.
    // In the second the core takes both requests but reads "GLOBAL" back as M, which counts as a
    // failure as well.
    const Case cases[] = {
        {"refuseChange", {{"GLOBAL", "busy"}}, {"Proxy=N", "GLOBAL=N", "Proxy=M"}},
        // The rollback reads "GLOBAL" as its old node, so only "Proxy" is changed back.
        {"readBackAs", {{"GLOBAL", "M"}}, {"Proxy=N", "GLOBAL=N", "Proxy=M"}},
    };
    for (const Case& c : cases) {
        core.setScenario(scenario());
        loadGroups();
        // Loading the groups logs a refresh of its own; without this the counts below would
        // include it, along with the previous case's lines.
        logs.clear();
        const std::size_t before = changes().size();
        // The fault is set after the groups are loaded, so it meets the change itself.
        setScenarioKey(c.key, c.value);
        const int checkIp = state.read(checkIpNumProvider);

        EXPECT_EQ(runTask(ext->changeProxyUnified(QStringLiteral("Proxy"), QStringLiteral("N"))), false) << c.key;
        EXPECT_EQ(changes().mid(static_cast<qsizetype>(before)), c.changes) << c.key;
        EXPECT_EQ(coreNow("Proxy"), "M") << c.key;
        EXPECT_EQ(levelOf(UNIFIED_REJECTED), LogLevel::warning) << c.key;
        EXPECT_EQ(puts, 0) << c.key;
        EXPECT_TRUE(storedMap().empty()) << c.key;
        // A change rolled back leaves the exit address as it was, so no new IP check is asked for.
        EXPECT_EQ(state.read(checkIpNumProvider), checkIp) << c.key;

        // The debounced refresh follows 600 ms later.
        clock.advance(599ms);
        // 599 ms is the last moment before the delay runs out; one more millisecond starts the
        // refresh.
        EXPECT_EQ(logCount(QStringLiteral("updateGroups start")), 0) << c.key;
        clock.advance(1ms);
        EXPECT_TRUE(waitUntil([&] { return logCount(QStringLiteral("updateGroups done, groups count: 3")) == 1; }))
            << c.key;
    }
}

TEST_F(SelectionTest, SingleChangesRecordOnlyWhenAsked) {
    loadGroups();
    setCloseConnections(false);
    const int checkIp = state.read(checkIpNumProvider);

    // The core-only change moves the group but leaves the profile and the IP check alone.
    EXPECT_EQ(runTask(ext->changeProxyCoreOnly(QStringLiteral("Proxy"), QStringLiteral("N"))), true);
    EXPECT_EQ(coreNow("Proxy"), "N");
    EXPECT_EQ(puts, 0);
    EXPECT_EQ(state.read(checkIpNumProvider), checkIp);

    EXPECT_EQ(runTask(ext->changeProxy(QStringLiteral("Proxy"), QStringLiteral("M"))), true);
    EXPECT_EQ(storedMap(), (SelectedMap{{"Proxy", "M"}}));
    EXPECT_EQ(state.read(checkIpNumProvider), checkIp + 1);
    // The reset is not awaited, so a later request that has its reply shows that the reset was
    // seen. The count of 1 spans both changes: the core-only one sent no reset.
    ASSERT_TRUE(runTask(controller->getMemory()));
    EXPECT_EQ(requestCount("resetConnections"), 1U);
    EXPECT_EQ(requestCount("closeConnections"), 0U);

    // The core now reports M whatever it is told, so the change to N is not confirmed: the map
    // keeps M and the IP check counter does not move.
    setScenarioKey("readBackAs", {{"Proxy", "M"}});
    EXPECT_EQ(runTask(ext->changeProxy(QStringLiteral("Proxy"), QStringLiteral("N"))), false);
    EXPECT_EQ(levelOf(UNCONFIRMED), LogLevel::warning);
    EXPECT_EQ(storedMap(), (SelectedMap{{"Proxy", "M"}}));
    EXPECT_EQ(state.read(checkIpNumProvider), checkIp + 1);
}

TEST_F(SelectionTest, HardExcludedProxyIsNeverCommitted) {
    loadGroups();
    // A v2 policy whose installed rules exclude "N".
    ScriptedSecureRandom secure;
    // This policy is separate from the fixture's own scheduler, and the controller under test is
    // built on it. The objects refer to each other, so they are declared in order of use and
    // `guarded` is destroyed first.
    NetworkObservation observation{clock};
    SchedulerSession session{clock, secure, observation};
    SchedulerHint hint{clock};
    const ::Json reply{{"scheduler_v2", scheduler_blocks::activeV2(session.context(), 1, scheduler_blocks::wallSeconds(clock))}};
    ASSERT_TRUE(session.accept(reply, session.beginRequest(session.context())));
    const QString excludedNode = QString::fromStdString(scheduler_blocks::hexId(2));
    // The installed rules are keyed by node id and not by proxy name, so the lookup maps "N" to
    // the excluded node's rule and gives other names no rule.
    SchedulerSelection excluding{hint, session, [&](const QString& proxy) {
                                     return proxy == QStringLiteral("N") ? session.currentPolicy()->ruleFor(excludedNode)
                                                                         : std::nullopt;
                                 }};
    ProxiesControllerExt guarded(*controller, state, clock, debouncer, access, recovery, excluding, logSink);

    EXPECT_EQ(runTask(guarded.changeProxy(QStringLiteral("Proxy"), QStringLiteral("N"))), false);
    EXPECT_EQ(runTask(guarded.changeProxyUnified(QStringLiteral("Proxy"), QStringLiteral("N"))), false);
    EXPECT_EQ(coreNow("Proxy"), "M");
    // The unified change is stopped too, before its first request, so there is nothing to undo in
    // the core.
    EXPECT_TRUE(changes().isEmpty());
    EXPECT_EQ(puts, 0);
}

TEST_F(SelectionTest, ProfileFieldsAreStoredOnlyWhenTheyChange) {
    ext->updateCurrentSelectedMap(QStringLiteral("Proxy"), QStringLiteral("N"));
    ext->updateCurrentSelectedMap(QStringLiteral("Proxy"), QStringLiteral("N"));
    ext->updateCurrentGroupName(QStringLiteral("Proxy"));
    ext->updateCurrentGroupName(QStringLiteral("Proxy"));
    // Four calls, two writes: repeating the same map entry or group name stores nothing.
    EXPECT_EQ(puts, 2);
    ext->updateCurrentUnfoldSet({QStringLiteral("Proxy")});
    ext->updateCurrentUnfoldSet({QStringLiteral("Proxy")});
    // The unfold set differs: the two equal calls add two writes, from 2 to 4.
    EXPECT_EQ(puts, 4);
    const auto row = stored(PROFILE_A);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->selectedMap, (SelectedMap{{"Proxy", "N"}}));
    EXPECT_EQ(row->currentGroupName, QStringLiteral("Proxy"));
    EXPECT_EQ(row->unfoldSet, (OrderedSet<QString>{QStringLiteral("Proxy")}));

    // With no current profile there is no row to write to, so the calls leave the count at 4.
    setCurrent(std::nullopt);
    ext->updateCurrentSelectedMap(QStringLiteral("Proxy"), QStringLiteral("M"));
    ext->updateCurrentGroupName(QStringLiteral("Auto"));
    ext->updateCurrentUnfoldSet({});
    EXPECT_EQ(puts, 4);
}

TEST_F(SelectionTest, DebouncedChangesShareOneTag) {
    loadGroups();
    logs.clear();
    // The second call at 100 ms replaces this one and starts the 600 ms again: nothing has run at
    // 699 ms, and at 700 ms only N is sent.
    ext->changeProxyDebounce(QStringLiteral("Proxy"), QStringLiteral("X"));
    clock.advance(100ms);
    ext->changeProxyDebounce(QStringLiteral("Proxy"), QStringLiteral("N"));
    clock.advance(599ms);
    EXPECT_EQ(puts, 0);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return puts == 1; }));
    EXPECT_EQ(changes(), QStringList{"Proxy=N"});
    EXPECT_EQ(storedMap(), (SelectedMap{{"Proxy", "N"}}));
    EXPECT_EQ(repairNotices, 1);
    // The groups are refreshed 600 ms after the change.
    clock.advance(600ms);
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("updateGroups done, groups count: 3")) == 1; }));

    // A pending unified change is replaced by a later plain one, and the other way round.
    ext->changeProxyUnifiedDebounce(QStringLiteral("Proxy"), QStringLiteral("M"));
    ext->changeProxyDebounce(QStringLiteral("Proxy"), QStringLiteral("M"));
    ext->changeProxyDebounce(QStringLiteral("Auto"), QStringLiteral("M"));
    ext->changeProxyUnifiedDebounce(QStringLiteral("GLOBAL"), QStringLiteral("N"));
    clock.advance(600ms);
    ASSERT_TRUE(waitUntil([&] { return puts == 2; }));
    EXPECT_EQ(changes(), (QStringList{"Proxy=N", "GLOBAL=N"}));
    EXPECT_EQ(repairNotices, 2);
    // The refresh has its own delay after the change; waiting for it here lets it end before the
    // fixture goes away.
    clock.advance(600ms);
    EXPECT_TRUE(waitUntil([&] { return logCount(QStringLiteral("updateGroups done, groups count: 3")) == 2; }));
}

TEST_F(SelectionTest, FailedDebouncedUnifiedChangeIsLoggedAndStillRefreshes) {
    loadGroups();
    logs.clear();
    // Reading the current profile throws, so the change fails before a request is sent. The write
    // function does nothing because it is not reached in a useful way here.
    const auto unavailable = []() -> std::optional<Profile> { throw std::runtime_error("profiles unavailable"); };
    ProxiesControllerExt failing(*controller, state, clock, debouncer, CurrentProfileAccess{unavailable, [](Profile) {}},
                                 recovery, scheduler,
                                 logSink);
    failing.changeProxyUnifiedDebounce(QStringLiteral("Proxy"), QStringLiteral("N"));
    clock.advance(600ms);
    // Checked without a wait: the failure happens while the clock advances, as no reply from the
    // core is involved.
    EXPECT_EQ(levelOf(QStringLiteral(R"(changeProxyUnified("Proxy" → "N") failed: profiles unavailable)") + u'\n'),
              LogLevel::warning);
    clock.advance(600ms);
    // The refresh follows the failed change as it would a successful one, and then fails itself on
    // the same profile source.
    EXPECT_TRUE(waitUntil([&] { return logCount(QStringLiteral("updateGroups start")) == 1; }));
    EXPECT_TRUE(waitUntil([&] { return logCount(QStringLiteral("updateGroups error: profiles unavailable")) == 1; }));
    EXPECT_TRUE(changes().isEmpty());
}

TEST_F(SelectionTest, AControllerGoneWhileItsGroupReadsWaitIsNotCalledBackInto) {
    // A core with no groups yet: the reads go on after a pause.
    setScenarioKey("groups", {{"proxies", TestCore::Json::object()}, {"all", TestCore::Json::array()}});
    auto gone =
        std::make_unique<ProxiesControllerExt>(*controller, state, clock, debouncer, access, recovery, scheduler, logSink);
    auto updating = launch(gone->updateGroups());
    // The first attempt's line shows that the coroutine has reached its pause, which is the moment
    // the controller must disappear.
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("updateGroups attempt 1 got 0 groups")) == 1; }));
    gone.reset();
    // The pause ends with the controller gone: the coroutine has to finish without a second
    // attempt and without touching the destroyed object.
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return updating.finished(); }));
    EXPECT_EQ(logCount(QStringLiteral("updateGroups attempt 2")), 0);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups error")), 0);
}

TEST_F(SelectionTest, QueuedSelectionsRunInOrderAndStaleOnesSendNothing) {
    loadGroups();
    // The delay keeps the first change running while the next one queues behind it.
    setScenarioKey("methods", {{"changeProxy", {{"delayMs", 200}}}});
    auto first = launch(ext->changeProxyCoreOnly(QStringLiteral("Proxy"), QStringLiteral("N")));
    auto second = launch(ext->changeProxyCoreOnly(QStringLiteral("Auto"), QStringLiteral("M")));
    ASSERT_TRUE(waitUntil([&] { return first.finished() && second.finished(); }));
    EXPECT_EQ(changes(), (QStringList{"Proxy=N", "Auto=M"}));

    // Queued for profile A, run after the switch to profile B.
    auto blocker = launch(ext->changeProxyCoreOnly(QStringLiteral("Proxy"), QStringLiteral("M")));
    auto forA = launch(ext->changeProxy(QStringLiteral("Proxy"), QStringLiteral("N")));
    auto syncForA = launch(ext->syncGlobalSelection());
    setCurrent(PROFILE_B);
    ASSERT_TRUE(waitUntil([&] { return blocker.finished() && forA.finished() && syncForA.finished(); }));
    EXPECT_FALSE(forA.value());
    EXPECT_EQ(syncForA.value(), (GlobalSyncResult{GlobalSyncStatus::failedNotConfirmed, "", ""}));
    // Two changes from before plus the blocker: neither stale selection sent a request.
    EXPECT_EQ(changes().size(), 3);

    // Queued before a configuration load that started before its turn.
    auto blocker2 = launch(ext->changeProxyCoreOnly(QStringLiteral("Proxy"), QStringLiteral("N")));
    auto beforeSetup = launch(ext->changeProxyUnified(QStringLiteral("Proxy"), QStringLiteral("M")));
    // The load starts while the unified change still waits behind the blocker, which makes its
    // captured context stale.
    auto setup = launch(controller->setupConfig({}, {}, SetupParams{}));
    ASSERT_TRUE(waitUntil([&] { return blocker2.finished() && beforeSetup.finished() && setup.finished(); }));
    EXPECT_FALSE(beforeSetup.value());
    EXPECT_EQ(changes().size(), 4);

    // A caller guard that answers false.
    auto refused = launch(ext->changeProxyCoreOnly(QStringLiteral("Proxy"), QStringLiteral("M"), [] { return false; }));
    ASSERT_TRUE(waitUntil([&] { return refused.finished(); }));
    EXPECT_FALSE(refused.value());
    EXPECT_EQ(changes().size(), 4);
    EXPECT_EQ(puts, 0);
}

TEST_F(SelectionTest, PinsAreClearedWithTheirStaleChoices) {
    showSelectedMap({{"Proxy", "X"}, {"GLOBAL", "X"}, {"Auto", "N"}});
    state.notifier(appSettingProvider).update([](AppSettingProps props) {
        props.lockedNode = QStringLiteral("X");
        return props;
    });
    // Without a node the call clears the pin alone and keeps the stored choices, even those of the
    // pinned node.
    ext->clearLockedNode();
    EXPECT_EQ(state.read(appSettingProvider).lockedNode, "");
    EXPECT_EQ(puts, 0);

    // With a node it also drops the choices that point to it: "Proxy" and "GLOBAL" go, while
    // "Auto" stays on N.
    ext->clearLockedNode(QStringLiteral("X"));
    EXPECT_EQ(storedMap(), (SelectedMap{{"Auto", "N"}}));

    // The main group ("Proxy": N, M and the URLTest group Auto) no longer offers the locked node.
    loadGroups();
    state.notifier(appSettingProvider).update([](AppSettingProps props) {
        props.lockedNode = QStringLiteral("X");
        return props;
    });
    showSelectedMap({{"Proxy", "X"}});
    // The candidates are N and M; the nested Auto group is not counted, hence the 2 in the
    // message. X is missing, so both the pin and the "Proxy" choice of X go.
    ext->reconcileLockedNode();
    EXPECT_EQ(levelOf(QStringLiteral(R"([pin] locked node "X" is gone from the main group (2 candidates) → clearing the pin, auto mode resumes)")),
              LogLevel::warning);
    EXPECT_EQ(state.read(appSettingProvider).lockedNode, "");
    EXPECT_TRUE(storedMap().empty());

    // A pin the main group still offers stays.
    state.notifier(appSettingProvider).update([](AppSettingProps props) {
        props.lockedNode = QStringLiteral("N");
        return props;
    });
    ext->reconcileLockedNode();
    EXPECT_EQ(state.read(appSettingProvider).lockedNode, "N");
}

TEST_F(SelectionTest, AutoGroupPinsAreReleased) {
    loadGroups();
    ext->clearAutoGroupPin();
    // The release is not awaited by the call, so the test waits for the request to reach the core.
    ASSERT_TRUE(core.waitForRequests("changeProxy", 1));
    EXPECT_EQ(changes(), QStringList{"Auto="});
    EXPECT_EQ(logCount(QStringLiteral(R"(clearAutoGroupPin: released "Auto")")), 1);
    clock.advance(600ms);
    // The load at the start logged the first refresh; this is the second. The second half adds
    // another load and refresh, which makes 4.
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("updateGroups start")) == 2; }));

    // Without a URLTest group nothing is sent, and the groups are still refreshed.
    Json noAuto = scenario();
    // As a Selector, "Auto" is no longer a URLTest group, so there is no automatic choice to
    // release.
    noAuto["groups"]["proxies"]["Auto"]["type"] = "Selector";
    core.setScenario(noAuto);
    loadGroups();
    ext->clearAutoGroupPin();
    clock.advance(600ms);
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("updateGroups start")) == 4; }));
    EXPECT_EQ(changes().size(), 1);
    EXPECT_EQ(logCount(QStringLiteral(R"(clearAutoGroupPin: released "Auto")")), 1);
    // The last refresh ends before the controller goes away.
    EXPECT_TRUE(waitUntil([&] { return countPrefix(QStringLiteral("updateGroups done")) == 4; }));
}

}  // namespace
