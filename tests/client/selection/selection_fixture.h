#pragma once

#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "client/core/core_controller_fixture.h"
#include "common/async/detached.h"
#include "common/debouncer.h"
#include "controller/proxies_controller_ext.h"
#include "controller/windows_recovery_actions.h"
#include "database/database.h"
#include "database/profiles_dao.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "selection/scheduler_selection.h"

// Profiles over a real SQLite file: the list lives in memory as the profiles cell holds it, and
// every stored copy is written to its row, as the cell's put does.
class StoredProfiles {
public:
    explicit StoredProfiles(const QString& folder)
        : _database([path = folder + QStringLiteral("/database.sqlite")] { return path; }) {}

    std::vector<Profile> list;
    std::optional<qint64> currentId;
    int puts = 0;

    void seed(std::vector<Profile> profiles, qint64 current) {
        list = std::move(profiles);
        currentId = current;
        std::vector<ProfilesCompanion> rows;
        for (const Profile& profile : list) {
            rows.push_back(ProfilesCompanionExt::toCompanion(profile));
        }
        runTask(_database.profilesDao().putAll(std::move(rows)));
    }

    CurrentProfileAccess access() {
        return {[this]() -> std::optional<Profile> {
                    for (const Profile& profile : list) {
                        if (currentId && profile.id == *currentId) {
                            return profile;
                        }
                    }
                    return std::nullopt;
                },
                [this](Profile profile) {
                    ++puts;
                    for (Profile& held : list) {
                        if (held.id == profile.id) {
                            held = profile;
                        }
                    }
                    ++_pending;
                    detached(write(this, std::move(profile)));
                }};
    }

    // The row of the profile as SQLite holds it once every write has landed.
    std::optional<Profile> stored(qint64 id) {
        waitUntil([this] { return _pending == 0; });
        const auto all = runTask(_database.profilesDao().all().get());
        if (all) {
            for (const Profile& profile : *all) {
                if (profile.id == id) {
                    return profile;
                }
            }
        }
        return std::nullopt;
    }

private:
    static QCoro::Task<void> write(StoredProfiles* self, Profile profile) {
        std::vector<ProfilesCompanion> rows{ProfilesCompanionExt::toCompanion(profile)};
        auto writing = self->_database.profilesDao().putAll(std::move(rows));
        co_await std::move(writing);
        --self->_pending;
    }

    Database _database;
    int _pending = 0;
};

// The proxy-selection operations over a test core with the groups "Proxy" (Selector on "M"),
// "Auto" (URLTest) and "GLOBAL" (Selector on "M"), both selectors offering "N" and "M"; the
// profiles A (id 1, current) and B (id 2) over SQLite; settings cells kept watched.
class SelectionTest : public CoreControllerTest {
protected:
    static constexpr qint64 PROFILE_A = 1;
    static constexpr qint64 PROFILE_B = 2;

    void SetUp() override {
        CoreControllerTest::SetUp();
        core.setScenario(scenario());
        ASSERT_TRUE(startCoreAndWaitAttached());
        Profile a;
        a.id = PROFILE_A;
        a.label = QStringLiteral("A");
        Profile b;
        b.id = PROFILE_B;
        b.label = QStringLiteral("B");
        profiles.seed({a, b}, PROFILE_A);
        _kept.push_back(state.watch(appSettingProvider, [] {}));
        _kept.push_back(state.watch(patchClashConfigProvider, [] {}));
        recovery.setRepairDispatched([this] { ++repairNotices; });
        ext = std::make_unique<ProxiesControllerExt>(
            *controller, state, clock, debouncer, profiles.access(), recovery, scheduler,
            [this](LogLevel level, const QString& text) { logs.emplace_back(level, text); });
    }

    void TearDown() override {
        ext.reset();
        _kept.clear();
        CoreControllerTest::TearDown();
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

    SelectedMap storedMap(qint64 id = PROFILE_A) {
        const auto profile = profiles.stored(id);
        return profile ? profile->selectedMap : SelectedMap{};
    }

    int logCount(const QString& text) const {
        int count = 0;
        for (const auto& [level, line] : logs) {
            count += line == text ? 1 : 0;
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

    ProviderContainer state;
    Debouncer debouncer{clock};
    StoredProfiles profiles{root.path()};
    WindowsRecoveryActions recovery;
    SchedulerSelection scheduler;
    int repairNotices = 0;
    std::unique_ptr<ProxiesControllerExt> ext;

private:
    std::vector<Subscription> _kept;
};
