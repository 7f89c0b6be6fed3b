#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "common/async/detached.h"
#include "common/clock.h"
#include "common/debouncer.h"
#include "controller/proxies_controller_ext.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "core/core_service.h"
#include "telemetry/windows_recovery_actions.h"
#include "database/database.h"
#include "database/profiles_dao.h"
#include "models/profiles_ext.h"
#include "platform/fake/fake_folders.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "selection/scheduler_selection.h"
#include "storage/app_path.h"
#include "support/harness.h"
#include "support/recording_core_events.h"
#include "support/recording_log_sink.h"
#include "support/test_app.h"

// Hands each event the application's event manager dispatches on to a sink, in the form the
// core sent it, so a test can wait for a marker and pass the events to a manager of its own.
class CoreEventTap final : public CoreEventListener {
public:
    explicit CoreEventTap(CoreEventSink& sink) : _sink(sink) {}
    void onLog(const Log& entry) override { pass(CoreEventType::log, record::toJson(entry)); }
    void onDelay(const Delay& delay) override { pass(CoreEventType::delay, record::toJson(delay)); }
    void onRequest(const TrackerInfo& connection) override { pass(CoreEventType::request, record::toJson(connection)); }
    void onLoaded(const QString& providerName) override { pass(CoreEventType::loaded, providerName.toStdString()); }
    void onCrash(const QString& message) override { pass(CoreEventType::crash, message.toStdString()); }

private:
    void pass(CoreEventType type, Json data) { _sink.sendEvent(CoreEvent{type, JsonValue(std::move(data))}); }

    CoreEventSink& _sink;
};

// The proxy-selection operations over the test application's core controller and test core,
// with the groups "Proxy" (Selector on "M"), "Auto" (URLTest) and "GLOBAL" (Selector on "M"),
// both selectors offering "N" and "M"; the profiles A (id 1, current) and B (id 2) in the
// profiles cell over the application's database; the settings cells kept watched. `logs`
// holds the groups' lines and the application's, with their levels, in order.
class SelectionTest : public ::testing::Test {
protected:
    SelectionTest() = default;
    explicit SelectionTest(TestApp::Backend backend) : testApp(backend) {}

    static constexpr qint64 PROFILE_A = 1;
    static constexpr qint64 PROFILE_B = 2;

    template <typename T>
    using Running = RunningTask<T>;

    void SetUp() override {
        testApp.copyLogTo(&logSink);
        testApp.context().events().addListener(&_eventTap);
        core.setScenario(scenario());
        ASSERT_TRUE(testApp.startCoreAndWaitAttached());
        _kept.push_back(state.watch(appSettingProvider, [] {}));
        _kept.push_back(state.watch(patchClashConfigProvider, [] {}));
        _kept.push_back(state.watch(currentProfileIdProvider, [] {}));
        state.notifier(profilesProvider);  // kept: it watches the profiles stream from now on
        ASSERT_TRUE(waitUntil([&] { return state.read(profilesStreamProvider).value.has_value(); }));
        for (const auto& [id, label] : {std::pair{PROFILE_A, "A"}, std::pair{PROFILE_B, "B"}}) {
            Profile profile;
            profile.id = id;
            profile.label = QString::fromLatin1(label);
            state.notifier(profilesProvider).put(profile);
        }
        ASSERT_TRUE(waitUntil([&] { return rows().size() == 2; }));
        setCurrent(PROFILE_A);
        CurrentProfileAccess cells = profileCellsAccess(state);
        access = {cells.current, [this, put = cells.put](Profile profile) {
                      ++puts;
                      put(std::move(profile));
                  }};
        recovery.setRepairDispatched([this] { ++repairNotices; });
        ext = std::make_unique<ProxiesControllerExt>(
            *controller, state, clock, debouncer, access, recovery, scheduler,
            logSink);
    }

    void TearDown() override {
        ext.reset();
        _kept.clear();
        testApp.context().events().removeListener(&_eventTap);
        testApp.copyLogTo(nullptr);
    }

    template <typename T>
    static Running<T> launch(QCoro::Task<T> task) {
        return launchTask(std::move(task));
    }

    // Starts the test core as the client's own core again: its connections are attached.
    bool startCore() { return testApp.startCore(); }

    bool drain() { return events.drain(core); }

    bool logged(const QString& prefix) const { return levelOf(prefix).has_value(); }

    QString home() const { return paths.homeDirPath(); }
    QByteArray homeFile(const QString& relative) const {
        QFile file(QDir(home()).filePath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static TestCore::Json scenario() {
        using Json = TestCore::Json;
        const auto node = [](const char* name) { return Json{{"name", name}, {"type", "Shadowsocks"}}; };
        Json proxies = {
            {"Proxy", {{"name", "Proxy"}, {"type", "Selector"}, {"all", {"N", "M", "Auto"}}, {"now", "M"}}},
            {"Auto", {{"name", "Auto"}, {"type", "URLTest"}, {"all", {"N", "M"}}, {"now", "N"}}},
            {"GLOBAL", {{"name", "GLOBAL"}, {"type", "Selector"}, {"all", {"Proxy", "Auto", "N", "M"}}, {"now", "M"}}},
            {"N", node("N")},
            {"M", node("M")},
            {"X", node("X")},
        };
        return Json{{"groups", {{"form", "wrapped"}, {"proxies", proxies}, {"all", {"Proxy", "Auto", "GLOBAL", "N", "M", "X"}}}}};
    }

    QString profileFile(qint64 id) const { return paths.getProfilePath(QString::number(id)); }
    void writeProfileFile(qint64 id, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(profileFile(id)).path());
        QFile file(profileFile(id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Sets one scenario key, keeping the rest.
    void setScenarioKey(const std::string& key, TestCore::Json value) {
        TestCore::Json next = core.scenario();
        next[key] = std::move(value);
        core.setScenario(std::move(next));
    }

    void setMode(Mode mode) {
        state.notifier(patchClashConfigProvider).update([mode](ClashConfig config) {
            config.mode = mode;
            return config;
        });
    }
    void setCloseConnections(bool close) {
        state.notifier(appSettingProvider).update([close](AppSettingProps props) {
            props.closeConnections = close;
            return props;
        });
    }

    // Refreshes the groups cell from the core.
    void loadGroups() {
        ASSERT_TRUE(runTask(ext->updateGroups()));
        ASSERT_FALSE(state.read(groupsProvider).empty());
    }

    // "group=proxy" of every changeProxy the core received, in order.
    QStringList changes() {
        QStringList out;
        for (const auto& request : core.requests("changeProxy")) {
            TestCore::Json data = request.value("data", TestCore::Json());
            if (data.is_string()) {
                data = TestCore::Json::parse(data.get<std::string>(), nullptr, false);
            }
            out << QString::fromStdString(data.value("group-name", std::string()) + "=" +
                                          data.value("proxy-name", std::string()));
        }
        return out;
    }

    std::size_t requestCount(const std::string& method) { return core.requests(method).size(); }

    std::string coreNow(const std::string& group) {
        const auto proxies = core.state().value("proxies", TestCore::Json::object());
        return proxies.contains(group) ? proxies[group].value("now", std::string()) : std::string();
    }

    void setCurrent(std::optional<qint64> id) { state.notifier(currentProfileIdProvider).setValue(id); }

    std::vector<Profile> rows() { return runTask(database.profilesDao().all().get()).value_or(std::vector<Profile>{}); }

    // The profile as the cell holds it.
    Profile shown(qint64 id) {
        return ProfilesExt::getProfile(state.read(profilesProvider), id).value_or(Profile{});
    }

    // The profile's row once SQLite holds what the cell shows.
    std::optional<Profile> stored(qint64 id = PROFILE_A) {
        std::optional<Profile> row;
        waitUntil([&] {
            row.reset();
            for (const Profile& profile : rows()) {
                if (profile.id == id) {
                    row = profile;
                }
            }
            return row && *row == shown(id);
        });
        return row;
    }
    SelectedMap storedMap(qint64 id = PROFILE_A) {
        const auto profile = stored(id);
        return profile ? profile->selectedMap : SelectedMap{};
    }

    // Changes profile A in the cell and its row, not through the operations.
    void showSelectedMap(SelectedMap map) {
        state.notifier(profilesProvider).updateProfile(PROFILE_A, [&](const Profile& profile) {
            Profile next = profile;
            next.selectedMap = map;
            return next;
        });
        // Settled: the stream's list of an earlier write no longer replaces the change.
        waitUntil([&] { return storedMap() == map && shown(PROFILE_A).selectedMap == map; });
    }

    int logCount(const QString& text) const {
        int count = 0;
        for (const auto& [level, line] : logs) {
            count += line == text ? 1 : 0;
        }
        return count;
    }
    int countPrefix(const QString& prefix) const {
        int count = 0;
        for (const auto& [level, line] : logs) {
            count += line.startsWith(prefix) ? 1 : 0;
        }
        return count;
    }
    std::optional<LogLevel> levelOf(const QString& prefix) const {
        for (const auto& [level, line] : logs) {
            if (line.startsWith(prefix)) {
                return level;
            }
        }
        return std::nullopt;
    }

    TestApp testApp;
    ManualClock& clock = testApp.clock();
    TestCore& core = testApp.core();
    const QTemporaryDir& root = testApp.rootDir();
    FakeFolders& folders = *testApp.fakes().folders;
    AppPath& paths = testApp.context().paths();
    CoreService* service = &testApp.context().coreService();
    CoreController* controller = &testApp.context().core();
    Database& database = testApp.context().database();
    Debouncer& debouncer = testApp.context().debouncer();
    RecordingLogSink logSink;
    std::vector<std::pair<LogLevel, QString>>& logs = logSink.entries;
    RecordingCoreEvents events;
    std::vector<CoreEvent>& seenEvents = events.seen;
    ProviderContainer state{std::vector<Override>{overrideWithValue(databaseProvider, &database)}};
    CurrentProfileAccess access;
    int puts = 0;  // stores through the operations
    WindowsRecoveryActions recovery;
    // Built with no scheduler policy: it excludes nothing.
    SchedulerSelection& scheduler = testApp.context().schedulerSelection();
    int repairNotices = 0;
    std::unique_ptr<ProxiesControllerExt> ext;

private:
    CoreEventTap _eventTap{events};
    std::vector<Subscription> _kept;
};
