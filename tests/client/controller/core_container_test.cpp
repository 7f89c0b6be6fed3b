/*
 * Tests how the core container reacts to core events and to changed settings. Events sent by the
 * test core go through the real link to the event manager and from there to the container, which
 * updates cells, shows notices, shuts the core down or asks for a groups refresh. A test places
 * the container itself, once its starting state is ready, and then waits for real messages while
 * moving the manual clock for the delays.
 */
#include "controller/core_container.h"

#include <QtCore/QStringList>

#include "client/selection/selection_fixture.h"
#include "core/core_event_manager.h"
#include "l10n/app_localizations.h"
#include "providers/state/core_state_cells.h"
#include "providers/global_state.h"
#include "support/fake_dialog_service.h"
#include "support/recording_log_sink.h"

namespace {

using Json = TestCore::Json;

// The core container over the selection fixture's test core: the core's events travel the
// real link into the event manager and on to the container. Notices reach `notices` (the
// dialog host is a fake that has a navigator); the set-up operations are counted.
class CoreContainerTest : public SelectionTest {
protected:
    void SetUp() override {
        SelectionTest::SetUp();
        // A fatal assertion in the base set-up only leaves that function, so this one has to stop
        // by itself.
        if (HasFatalFailure()) {
            return;
        }
        events.next = &manager;
        dialogs.navigator = true;
        global.attachShell(&dialogs, &texts);
        global.setNotifierSink([this](QString text) { notices << text; });
        _keptSetup = state.watch(currentSetupStateProvider, [] {});
        // Profile A must have finished loading before a container is placed; otherwise the load
        // itself could be mistaken for a switch.
        ASSERT_TRUE(waitUntil([&] {
            const auto setup = state.read(currentSetupStateProvider);
            return setup && setup->profileId == PROFILE_A;
        }));
    }

    void TearDown() override {
        // The container goes first, as it refers to the manager and to other members. The base
        // fixture's event link is then cut from the manager, which is destroyed before the base's
        // own members.
        container.reset();
        events.next = nullptr;
        _keptSetup = {};
        SelectionTest::TearDown();
    }

    // Kept out of SetUp so that a test can choose the settings in force at placement, or place a
    // second container after removing the first.
    void place() {
        container = std::make_unique<CoreContainer>(
            manager, *controller, *ext, state, global, debouncer,
            CoreContainerOps{[this] { ++fullSetups; }, [this] { ++configUpdates; }, [this] { return foreground; }},
            logSink);
    }

    void setOpenLogs(bool open) {
        state.notifier(appSettingProvider).update([open](AppSettingProps props) {
            props.openLogs = open;
            return props;
        });
    }

    // Sends an event from the core and waits until the container has been handed it. The
    // link's marker is a "loaded" event, which the container also receives.
    bool emitAndDrain(const std::string& type, Json data) {
        // The marker is sent after the event on the same link, so its arrival means the event has
        // come through as well.
        if (!core.emitEvent(type, std::move(data)) || !drain()) {
            return false;
        }
        QCoreApplication::processEvents();  // the manager's dispatch, queued before the marker arrived
        return true;
    }

    SilentLogSink quiet;
    CoreEventManager manager{clock, quiet};
    GlobalState global{clock, [] { return []() -> QCoro::Task<bool> { co_return true; }(); }};
    FakeDialogService dialogs;
    AppLocalizations texts;
    QStringList notices;
    bool foreground = true;
    int fullSetups = 0;
    int configUpdates = 0;
    std::unique_ptr<CoreContainer> container;

private:
    Subscription _keptSetup;
};

TEST_F(CoreContainerTest, TheLogStreamFollowsTheOpenLogsSettingFromTheStart) {
    // Switched on before the container exists, so the first request can come only from placement
    // and not from a change.
    setOpenLogs(true);
    place();
    ASSERT_TRUE(core.waitForRequests("startLog"));
    setOpenLogs(false);
    ASSERT_TRUE(core.waitForRequests("stopLog"));
    EXPECT_EQ(requestCount("startLog"), 1);

    container.reset();
    setOpenLogs(true);
    place();
    EXPECT_TRUE(core.waitForRequests("startLog", 2)) << "each placement sends the setting again";
}

TEST_F(CoreContainerTest, AProfileSwitchRunsTheFullSetUpAndChangedLiveOptionsTheCoreUpdate) {
    place();
    setCurrent(PROFILE_B);
    // The set-up state of the new profile loads in the background, so the switch counts as
    // finished only when the cell carries that profile's id.
    const auto settledOn = [&](qint64 id) {
        return waitUntil([&] {
            const auto setup = state.read(currentSetupStateProvider);
            return setup && setup->profileId == id;
        });
    };
    ASSERT_TRUE(settledOn(PROFILE_B));
    EXPECT_EQ(fullSetups, 1) << "once, not again for the moment B's state was loading";
    setCurrent(PROFILE_A);
    ASSERT_TRUE(settledOn(PROFILE_A));
    EXPECT_EQ(fullSetups, 2);
    state.notifier(patchClashConfigProvider).update([](ClashConfig patch) {
        patch.mixedPort = 7999;
        return patch;
    });
    EXPECT_EQ(configUpdates, 1);
    // An update that returns an equal configuration must trigger neither operation.
    state.notifier(patchClashConfigProvider).update([](ClashConfig patch) { return patch; });
    EXPECT_EQ(configUpdates, 1);
    EXPECT_EQ(fullSetups, 2);
}

TEST_F(CoreContainerTest, ACrashActsOnlyWhileConnected) {
    place();
    for (const CoreStatus status : {CoreStatus::connecting, CoreStatus::disconnected}) {
        state.notifier(coreStatusProvider).setValue(status);
        ASSERT_TRUE(emitAndDrain("crash", "boom"));
        EXPECT_EQ(state.read(coreStatusProvider), status);
        // The service still counts as completed, so the core was not shut down.
        EXPECT_TRUE(service->isCompleted());
    }
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(CoreContainerTest, SocketDoneWhileConnectedShutsTheCoreDownSilently) {
    place();
    state.notifier(coreStatusProvider).setValue(CoreStatus::connected);
    // Sent without draining: the shutdown it causes ends the connection on which the marker would
    // have to come back.
    ASSERT_TRUE(core.emitEvent("crash", "socket done"));
    EXPECT_TRUE(waitUntil([&] { return !service->isCompleted(); })) << "the core was not shut down";
    EXPECT_EQ(state.read(coreStatusProvider), CoreStatus::disconnected);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(CoreContainerTest, AnotherCrashMessageIsShownOnlyInTheForeground) {
    for (const bool inForeground : {false, true}) {
        SCOPED_TRACE(inForeground);
        foreground = inForeground;
        // The previous pass left the core shut down and the status disconnected, so each pass gets
        // a new container and is set to connected again.
        container.reset();
        place();
        state.notifier(coreStatusProvider).setValue(CoreStatus::connected);
        // The crash itself is delivered directly: the shutdown ends the test core's connection.
        container->onCrash(QStringLiteral("core panicked"));
        EXPECT_EQ(state.read(coreStatusProvider), CoreStatus::disconnected);
        // Notices are not cleared between passes; the background pass must leave none, so the
        // foreground pass ends with exactly one.
        EXPECT_EQ(notices, inForeground ? QStringList{"core panicked"} : QStringList{});
    }
}

TEST_F(CoreContainerTest, ABurstOfDelaysIsStoredAndRefreshesTheGroupsOnce) {
    place();
    logs.clear();
    // Counts the nodes stored for the test address, with zero while the address has no entry yet.
    const auto stored = [&] {
        const DelayMap delays = state.read(delayDataSourceProvider);
        const auto found = delays.find(QStringLiteral("http://t"));
        return found == delays.end() ? 0 : static_cast<int>(found->second.size());
    };
    for (int i = 0; i < 10; ++i) {
        if (i > 0) {
            clock.advance(100ms);
        }
        const std::string node = "n" + std::to_string(i);
        ASSERT_TRUE(core.emitEvent("delay", Json{{"name", node}, {"url", "http://t"}, {"value", 100 + i}}));
        // Each delay must be stored before the clock moves on, so that the next one arrives 100 ms
        // later in the container's time too.
        ASSERT_TRUE(waitUntil([&] { return stored() == i + 1; }));
    }
    clock.advance(5s);  // quiet after the last delay: the groups refresh is asked for
    // The refresh then waits in a second debounce of 600 ms: nothing may start at 599 ms, and the
    // one further millisecond starts it.
    clock.advance(599ms);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups start")), 0);
    clock.advance(1ms);  // the groups debounce ran out
    EXPECT_TRUE(waitUntil([&] { return levelOf(QStringLiteral("updateGroups done")).has_value(); }));
    // Ten more seconds prove that the ten delays led to one refresh and left no other pending.
    clock.advance(10s);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups start")), 1);
}

TEST_F(CoreContainerTest, ARemovedContainerGetsNoEventsAndItsPendingRefreshesLapse) {
    place();
    // Both calls ask for a delayed refresh, and the container is removed before either is due.
    container->onDelay(Delay{QStringLiteral("n"), QStringLiteral("http://t"), 80});
    container->onLoaded(QStringLiteral("sub"));
    container.reset();
    logs.clear();
    ASSERT_TRUE(emitAndDrain("log", Json{{"LogLevel", "error"}, {"Payload", "after"}}));
    EXPECT_EQ(state.read(logsProvider)->size(), 0);
    // Well past the 5 s and 600 ms waits, so a refresh that had survived the removal would show
    // here.
    clock.advance(10s);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups start")), 0);
}

TEST_F(CoreContainerTest, ALoadedProviderIsReplacedWhenKnownAndTheRefreshFollowsEitherWay) {
    const Json known = {
        {"name", "sub"}, {"type", "Proxy"}, {"vehicle-type", "HTTP"}, {"count", 7}, {"update-at", "2025-03-04T05:06:07Z"}};
    setScenarioKey("providers", Json::array({known}));
    // Shares only name and type with the core's entry, so taking over the count and update time
    // makes it differ.
    ExternalProvider stale;
    stale.name = QStringLiteral("sub");
    stale.type = QStringLiteral("Proxy");
    state.notifier(providersProvider).setValue({stale});
    place();
    logs.clear();

    // The core has no provider of this name. It is still asked, but the list must gain no entry,
    // as the size check below confirms.
    ASSERT_TRUE(emitAndDrain("loaded", "gone"));
    ASSERT_TRUE(core.waitForRequests("getExternalProvider"));
    ASSERT_TRUE(emitAndDrain("loaded", "sub"));
    EXPECT_TRUE(waitUntil([&] { return state.read(providersProvider).front() != stale; }));
    EXPECT_EQ(state.read(providersProvider).size(), 1);

    // The refresh is due 5 s after the last loaded event. Unlike the one after delays, it starts
    // right then, without a further 600 ms.
    clock.advance(4999ms);
    EXPECT_EQ(logCount(QStringLiteral("updateGroups start")), 0);
    clock.advance(1ms);
    EXPECT_TRUE(waitUntil([&] {
        return logCount(QStringLiteral("updateGroups start")) == 1 && levelOf(QStringLiteral("globalSync:"));
    }));
}

TEST_F(CoreContainerTest, ErrorLogLinesAreStoredAndShownWhenTheyCarryText) {
    place();
    // All three lines are stored, but only the last is shown: the first is an error without text
    // and the second is no error.
    for (const auto& [level, payload] : {std::pair{"error", ""}, std::pair{"info", "fine"}, std::pair{"error", "broken"}}) {
        ASSERT_TRUE(emitAndDrain("log", Json{{"LogLevel", level}, {"Payload", payload}}));
    }
    const auto stored = state.read(logsProvider)->list();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0].logLevel, LogLevel::error);
    EXPECT_EQ(stored[0].payload, QString());
    EXPECT_EQ(notices, QStringList{"broken"});
}

}  // namespace
