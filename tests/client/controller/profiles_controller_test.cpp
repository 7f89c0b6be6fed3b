/*
 * Drives the profile controller and the store controller against a real core, database and
 * preferences, with the neighbouring controller groups replaced by stubs. The stubs append one
 * text line per call to a shared list, so a test reads both the effects and their order from that
 * list. Served files come from a local test server, and picked files from scripted dialog answers.
 * Time stands on a manual clock, so debounce and age rules are tested by advancing it. Results
 * that reach the disk or the database later than the call are polled for instead of read once.
 */
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "backup_world.h"
#include "client/core/core_controller_fixture.h"
#include "system/connectivity.h"
#include "common/debouncer.h"
#include "shell/picker.h"
#include "common/snowflake.h"
#include "controller/profiles_controller_ext.h"
#include "controller/store_controller_ext.h"
#include "models/profile_downloader.h"
#include "support/request_rig.h"
#include "providers/app_cells.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "support/test_backend/test_backend.h"
#include "support/fake_dialog_service.h"
#include "support/group_stubs.h"
#include "support/recording_log_sink.h"

namespace {

using namespace std::chrono_literals;

const QByteArray CONFIG = "mixed-port: 7890\nproxies: []\n";
// The bracket is left open, so this is not valid YAML and the core's validation turns it down,
// while CONFIG passes.
const QByteArray BROKEN = "proxies: [unclosed\n";

// Keeps the input order, so a comparison with a list of ids checks the order of the profiles as
// well as which ones are there.
std::vector<qint64> ids(const std::vector<Profile>& profiles) {
    std::vector<qint64> out;
    for (const auto& p : profiles) {
        out.push_back(p.id);
    }
    return out;
}

}  // namespace

// The profile and store operations over the real test core (validation, file deletion), a
// test back end's file server, a real database and preferences in a temporary support folder, and
// stand-ins of the other controller groups that record what reached them.
class ProfilesControllerTest : public CoreControllerTest {
protected:
    // The order matters: the container gets its database before the controllers are built on it,
    // and the stub callbacks are set before the first test call can reach them. Starting the core
    // comes last; if that assertion fails, GoogleTest skips the test body and still runs TearDown.
    void SetUp() override {
        CoreControllerTest::SetUp();
        world = std::make_unique<BackupWorld>(clock, *controller, Config{});
        world->container.notifier(databaseProvider).setValue(&world->database);
        watches.push_back(world->container.watch(profilesProvider, [] {}));
        global.attachShell(&dialogs, &world->texts);
        dialogs.navigator = true;

        // QString prints the two flags as 1 or 0, which is why the tests expect texts such as
        // "applyProfile force=1 silence=0".
        setup.onApplyProfile = [this](bool force, bool silence) {
            calls << QStringLiteral("applyProfile force=%1 silence=%2").arg(force).arg(silence);
            return done();
        };
        setup.onApplyProfileDebounce = [this] { calls << QStringLiteral("applyProfileDebounce"); };
        proxySwitch.onUpdateStatus = [this](bool isStart) {
            calls << QStringLiteral("updateStatus %1").arg(isStart);
            return done();
        };
        // The loading run as the common operations do it: a failure is logged and shown titled.
        runs.onLoadingRun = [this](ProfilesControllerExt::Action action, QString title) {
            return loadingRun(std::move(action), std::move(title));
        };
        // A safe run shares the loading run's path with the catalogue's tip as title, so it too
        // leaves a "loading ..." entry in the calls.
        runs.onSafeRun = [this](ProfilesControllerExt::Action action) { return loadingRun(std::move(action), world->texts.tip()); };
        common.onToProfiles = [this] { calls << QStringLiteral("toProfiles"); };
        profiles = std::make_unique<ProfilesControllerExt>(
            ProfilesControllerExt::Services{world->container, *controller, world->preferences,
                                            ProfileServices{world->paths, downloader, *controller, clock}, snowflake, picker,
                                            world->texts, log},
            ProfilesControllerExt::Operations{setup, proxySwitch, runs, common});
        clientExit.onHandleExit = [this](bool) {
            calls << QStringLiteral("handleExit");
            return done();
        };
        store = std::make_unique<StoreControllerExt>(
            StoreControllerExt::Services{world->container, world->preferences, world->database, *controller, world->paths,
                                         debouncer, log},
            clientExit);
        ASSERT_TRUE(startCoreAndWaitAttached());
    }

    // Runs against the order of construction. The controllers hold references into the world's
    // container, preferences and database, and the subscriptions come from that container, so they
    // go before the world; the world was built on the base fixture's core controller, so the base
    // is torn down last.
    void TearDown() override {
        store.reset();
        profiles.reset();
        watches.clear();
        world.reset();
        CoreControllerTest::TearDown();
    }

    // A task that finishes without suspending, for stubs that must return something awaitable but
    // have no work to wait for.
    static QCoro::Task<void> done() { co_return; }

    // Notes the title before the action starts, so the entry is there even when the action fails.
    // The error text is copied out of the handler because C++ forbids co_await inside a catch
    // block, and showing the message needs one. An exception that is caught here does not reach
    // the caller.
    QCoro::Task<void> loadingRun(ProfilesControllerExt::Action action, QString title) {
        calls << QStringLiteral("loading ") + title;
        std::optional<QString> failure;
        try {
            co_await action();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (failure) {
            log.warning(title + QStringLiteral(" ===> ") + *failure);
            MessageOptions options;
            options.title = title;
            co_await global.showMessage(*failure, options);
        }
    }

    // The label is the id in decimal and the update interval one day. With no address given the
    // url stays empty, which makes it a local profile for the automatic update.
    Profile stored(qint64 id, const QString& url = {}) {
        Profile p;
        p.id = id;
        p.label = QString::number(id);
        p.url = url;
        p.autoUpdateDuration = std::chrono::days{1};
        return p;
    }
    // Answers with status 200 and names the file in the Content-Disposition header, from which an
    // added profile takes its label. A second response set for the same path takes the place of
    // this one.
    void serve(const QByteArray& path, const QByteArray& body = CONFIG, QByteArray fileName = "office.yaml") {
        server.files().setResponse(path, {200, {{"Content-Disposition", "attachment; filename=" + fileName}}, body, {}});
    }
    std::vector<Profile> list() { return world->container.read(profilesProvider); }
    std::optional<qint64> current() { return world->container.read(currentProfileIdProvider); }
    // Goes through the key derived from the profile, so it must be asked with the same profile
    // identity that the update ran on.
    bool updating(const Profile& p) {
        return world->container.read(isUpdatingProvider(ProfileExtension::updatingKey(p)));
    }

    std::unique_ptr<BackupWorld> world;
    std::vector<Subscription> watches;
    GlobalState global{clock, []() -> QCoro::Task<bool> { co_return true; }};
    FakeDialogService dialogs;
    TestBackend server{TestBackend::http()};
    RequestRig downloads{PackageInfoExtension::ua(QStringLiteral("1.0.0"))};
    // Binds to a member of downloads, so it has to be declared after it; members are initialised
    // in declaration order.
    Request& downloader = downloads.request;
    Snowflake snowflake{clock};
    AppLocalizations texts;
    Picker picker{dialogs, paths, texts};
    Debouncer debouncer{clock};
    RecordingLogSink log;
    QStringList calls;
    StubProfileApplication setup;
    StubProxySwitch proxySwitch;
    StubActionRuns runs;
    StubCommonActions common;
    StubClientExit clientExit;
    std::unique_ptr<ProfilesControllerExt> profiles;
    std::unique_ptr<StoreControllerExt> store;
};

TEST_F(ProfilesControllerTest, PutMakesTheFirstProfileCurrentAndApplyForcesIt) {
    // With no current profile, the first put selects it; the second put finds one selected and
    // leaves it alone. Neither put applies anything, as the single entry in the calls further down
    // shows.
    profiles->putProfile(stored(1));
    EXPECT_EQ(current(), 1);
    profiles->putProfile(stored(2));
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(ids(list()), (std::vector<qint64>{1, 2}));

    // Unlike a plain put, this moves the selection from 1 to 3 and asks for a forced apply that is
    // not silent.
    ASSERT_TRUE(runTask(profiles->putAndApplyProfile(stored(3))));
    EXPECT_EQ(current(), 3);
    EXPECT_EQ(calls, QStringList{QStringLiteral("applyProfile force=1 silence=0")});
    // The list in memory changes at once, but the rows are written in the background, so the
    // database is polled until it holds all three.
    ASSERT_TRUE(waitUntil([&] { return ids(*runTask(world->database.profilesDao().all().get())).size() == 3; }));
}

TEST_F(ProfilesControllerTest, DeletingRemovesFilesAndMovesTheCurrentProfile) {
    // Gives each of the three profiles both a configuration file and a nested provider cache,
    // because deletion has to remove the two separately.
    for (qint64 id : {1, 2, 3}) {
        profiles->putProfile(stored(id));
        world->writeFile(QStringLiteral("profiles/%1.yaml").arg(id), CONFIG);
        world->writeFile(QStringLiteral("profiles/providers/%1/proxies/cache").arg(id), "cache");
    }
    // Selecting the middle profile makes the choice of successor visible: after 2 is gone the
    // selection must fall on 1, the head of the list, and not on its later neighbour 3.
    world->container.notifier(currentProfileIdProvider).setValue(2);

    ASSERT_TRUE(runTask(profiles->deleteProfile(2)));
    EXPECT_EQ(ids(list()), (std::vector<qint64>{1, 3}));
    EXPECT_EQ(current(), 1);  // the first that remains
    EXPECT_FALSE(world->exists(QStringLiteral("profiles/2.yaml")));
    // The configuration file is already gone when the task ends, whereas the provider folder is
    // given time to disappear.
    EXPECT_TRUE(waitUntil([&] { return !world->exists(QStringLiteral("profiles/providers/2")); }));
    EXPECT_TRUE(world->exists(QStringLiteral("profiles/providers/1/proxies/cache")));

    ASSERT_TRUE(runTask(profiles->deleteProfile(3)));  // not current: the current one stays
    EXPECT_EQ(current(), 1);
    // No profile is left to take over, so the selection becomes empty and the proxy is switched
    // off. That is the only call from all three deletions: moving the selection from 2 to 1
    // earlier recorded no apply.
    ASSERT_TRUE(runTask(profiles->deleteProfile(1)));
    EXPECT_EQ(current(), std::nullopt);
    EXPECT_EQ(calls, QStringList{QStringLiteral("updateStatus 0")});
    EXPECT_TRUE(waitUntil([&] { return !world->exists(QStringLiteral("profiles/providers/1")); }));
}

TEST_F(ProfilesControllerTest, ReorderStoresTheNewOrder) {
    for (qint64 id : {1, 2, 3}) {
        profiles->putProfile(stored(id));
    }
    auto reversed = list();
    std::reverse(reversed.begin(), reversed.end());
    profiles->reorder(reversed);
    EXPECT_EQ(ids(list()), (std::vector<qint64>{3, 2, 1}));
    // Compares the ids in the order the query returns them, so this passes only once the new order
    // itself is stored. A read that yields no result counts as not yet done and is tried again.
    ASSERT_TRUE(waitUntil([&] {
        const auto rows = runTask(world->database.profilesDao().all().get());
        return rows && ids(*rows) == std::vector<qint64>{3, 2, 1};
    }));
}

TEST_F(ProfilesControllerTest, AddFromUrlStoresTheServedProfileUnderItsFileName) {
    serve("/sub");
    ASSERT_TRUE(runTask(profiles->addProfileFormURL(server.url("/sub").toString()), 10s));
    ASSERT_EQ(list().size(), 1u);
    const Profile added = list()[0];
    // The label is the server's file name and not the last part of the address, which is "sub".
    EXPECT_EQ(added.label, QStringLiteral("office.yaml"));
    EXPECT_EQ(added.url, server.url("/sub").toString());
    EXPECT_EQ(current(), added.id);
    EXPECT_EQ(world->readFile(QStringLiteral("profiles/%1.yaml").arg(added.id)), CONFIG);
    // The page change comes first, so the user is already on the profile list while the download
    // runs inside the titled loading run.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("toProfiles"), QStringLiteral("loading Add Profile")}));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ProfilesControllerTest, ARejectedUrlOrPickedFileLeavesNoProfileAndShowsTheCoresText) {
    serve("/broken", BROKEN);
    // The file is written in its own scope so that QFile closes and flushes it before the
    // controller reads it.
    const QString picked = QDir(world->installation.root()).filePath(QStringLiteral("mine.yaml"));
    {
        QFile file(picked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(BROKEN);
    }
    dialogs.answers = {picked};
    // Round 0 takes the download path and round 1 the picker path, which consumes the one scripted
    // answer. Messages are cleared per round, so exactly one is expected each time.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        dialogs.messages.clear();
        if (round == 0) {
            ASSERT_TRUE(runTask(profiles->addProfileFormURL(server.url("/broken").toString()), 10s));
        } else {
            ASSERT_TRUE(runTask(profiles->addProfileFormFile(), 10s));
        }
        EXPECT_TRUE(list().empty());
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Add Profile"));
        EXPECT_FALSE(dialogs.messages[0].message.isEmpty());
        // The list alone would not show a configuration file left behind by the rejected attempt,
        // so the folder is checked too.
        EXPECT_EQ(QDir(world->paths.profilesPath()).entryList(QDir::Files), QStringList{});
    }
}

TEST_F(ProfilesControllerTest, APickedFileIsStoredUnderItsName) {
    const QString picked = QDir(world->installation.root()).filePath(QStringLiteral("home.yaml"));
    {
        QFile file(picked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(CONFIG);
    }
    dialogs.answers = {picked};
    ASSERT_TRUE(runTask(profiles->addProfileFormFile(), 10s));
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].label, QStringLiteral("home.yaml"));
    EXPECT_EQ(world->readFile(QStringLiteral("profiles/%1.yaml").arg(list()[0].id)), CONFIG);

    // Nothing picked: nothing happens, not even the page change.
    calls.clear();
    // The single scripted answer was used up by the first call, so this one ends as a cancelled
    // pick. The calls were cleared before it, otherwise the earlier page change would still be
    // found.
    ASSERT_TRUE(runTask(profiles->addProfileFormFile()));
    EXPECT_EQ(list().size(), 1u);
    EXPECT_FALSE(calls.contains(QStringLiteral("toProfiles")));
}

TEST_F(ProfilesControllerTest, UpdateAppliesOnlyTheCurrentProfileAndAlwaysLowersItsFlag) {
    serve("/a");
    serve("/b");
    const Profile a = stored(1, server.url("/a").toString());
    const Profile b = stored(2, server.url("/b").toString());
    profiles->putProfile(a);
    profiles->putProfile(b);
    // Held until TearDown, so the updating flag of b stays watched through both of its updates.
    watches.push_back(world->container.watch(isUpdatingProvider(ProfileExtension::updatingKey(b)), [] {}));

    // Profile a was put first and is therefore current, so b is fetched and gets its update date
    // without an apply.
    ASSERT_TRUE(runTask(profiles->updateProfile(b, true), 10s));
    EXPECT_TRUE(calls.isEmpty());  // not current: stored, nothing applied
    ASSERT_EQ(list().size(), 2u);
    EXPECT_TRUE(list()[1].lastUpdateDate.has_value());
    EXPECT_FALSE(updating(b));

    ASSERT_TRUE(runTask(profiles->updateProfile(a), 10s));
    // The current profile is applied through the debounced route, not by a direct apply call.
    EXPECT_EQ(calls, QStringList{QStringLiteral("applyProfileDebounce")});

    server.files().setResponse("/b", {500, {}, {}, {}});
    bool failed = false;
    try {
        // A failed download is thrown to the caller of updateProfile, yet the flag has to be down
        // again, or the profile would look busy for good.
        runTask(profiles->updateProfile(b, true), 10s);
    } catch (const std::exception&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(updating(b));
}

TEST_F(ProfilesControllerTest, AutomaticUpdateTakesDueProfilesInListOrder) {
    for (const QByteArray path : {"/old", "/never", "/recent", "/off", "/failing"}) {
        serve(path);
    }
    // Replaces the good response set in the loop. This profile stands first in the list, so the
    // later fetches prove that one failure does not end the round.
    server.files().setResponse("/failing", {500, {}, {}, {}});
    const WallTime now = clock.now();
    Profile failing = stored(1, server.url("/failing").toString());
    Profile old = stored(2, server.url("/old").toString());
    old.lastUpdateDate = now - std::chrono::days{4};
    Profile never = stored(3, server.url("/never").toString());
    Profile recent = stored(4, server.url("/recent").toString());
    recent.lastUpdateDate = now - std::chrono::days{2};
    Profile off = stored(5, server.url("/off").toString());
    off.autoUpdate = false;
    Profile local = stored(6);
    for (const auto& p : {failing, old, never, recent, off, local}) {
        profiles->putProfile(p);
    }
    // The preference decides what is due: with 3 days, old at 4 days is fetched and recent at 2
    // days is not, although 2 days exceed the one-day interval that stored() writes into the
    // profile. A profile without an update date counts as due; one with updating switched off or
    // with no address is passed over.
    world->preferences.setInt(QStringLiteral("sub_update_interval_days"), 3);

    ASSERT_TRUE(runTask(profiles->autoUpdateProfiles(), 20s));
    QStringList fetched;
    for (const auto& request : server.files().requests()) {
        fetched << QString::fromLatin1(request.target);
    }
    EXPECT_EQ(fetched, (QStringList{QStringLiteral("/failing"), QStringLiteral("/old"), QStringLiteral("/never")}));
    // Only the failing download is logged; the skipped profiles leave no trace.
    EXPECT_EQ(log.warnings.size(), 1);
    EXPECT_TRUE(log.warnings.value(0).startsWith(QStringLiteral("autoUpdateProfiles: ")));

    // Switched off: nothing at all.
    world->preferences.setBool(QStringLiteral("sub_auto_update"), false);
    ASSERT_TRUE(runTask(profiles->autoUpdateProfiles()));
    // Still the three requests of the first round, so the second call fetched nothing.
    EXPECT_EQ(server.files().requests().size(), 3);
}

TEST_F(ProfilesControllerTest, SavesCoalesceIntoOneWithTheLatestConfiguration) {
    auto setMixedPort = [&](int port) {
        world->container.notifier(patchClashConfigProvider).update([port](ClashConfig c) {
            c.mixedPort = port;
            return c;
        });
    };
    // Gives a null value while no configuration map has been stored, which lets the test tell "not
    // saved yet" from a saved port.
    const auto storedPort = [&]() -> Json {
        const auto map = runTask(world->preferences.getConfigMap());
        return map && *map ? (**map)["patchClashConfig"]["mixed-port"] : Json();
    };
    setMixedPort(7001);
    store->savePreferencesDebounce();
    clock.advance(300ms);
    setMixedPort(7002);
    store->savePreferencesDebounce();
    clock.advance(300ms);
    setMixedPort(7003);
    store->savePreferencesDebounce();
    // Each request restarts a 600 ms wait. The saves are asked for at 0, 300 and 600 ms, so
    // nothing is written at 1199 ms and the write falls due at 1200 ms, with the port as it then
    // stands, 7003.
    clock.advance(599ms);
    EXPECT_EQ(storedPort(), Json());
    clock.advance(1ms);
    EXPECT_TRUE(waitUntil([&] { return storedPort() == 7003; }));
}

TEST_F(ProfilesControllerTest, ClearWipesPreferencesDatabaseAndProfileFilesThenExits) {
    world->preferences.setString(QStringLiteral("kept"), QStringLiteral("no"));
    profiles->putProfile(stored(1));
    world->writeFile(QStringLiteral("profiles/1.yaml"), CONFIG);
    world->writeFile(QStringLiteral("profiles/providers/1/proxies/cache"), "cache");
    // Waits for the database file to exist first; otherwise its absence after the clear would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(world->paths.databasePath()); }));

    ASSERT_TRUE(runTask(store->handleClear(), 10s));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("clear preferences")));
    EXPECT_FALSE(QFile::exists(world->paths.databasePath()));
    EXPECT_EQ(world->preferences.getString(QStringLiteral("kept")), std::nullopt);
    EXPECT_EQ(QDir(world->paths.profilesPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    // Shows that the profile files are removed by requests to the core and not by the client
    // alone.
    EXPECT_FALSE(core.requests("deleteFile").empty());
    EXPECT_EQ(calls, QStringList{QStringLiteral("handleExit")});
}

TEST_F(ProfilesControllerTest, ClearStopsAtTheFirstFailure) {
    world->writeFile(QStringLiteral("profiles/1.yaml"), CONFIG);
    world->writeFile(QStringLiteral("profiles/2.yaml"), CONFIG);
    // The core's refusal text comes back in the data field and becomes the message of the
    // exception that handleClear throws. Two files are laid out so that a clear which carried on
    // would send a second request.
    core.setAnswer("deleteFile", {{"data", "remove refused"}});
    std::string failure;
    try {
        runTask(store->handleClear(), 10s);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, "remove refused");
    EXPECT_EQ(core.requests("deleteFile").size(), 1u);  // the next entry is not asked for
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("clear preferences")});
    EXPECT_TRUE(calls.isEmpty());  // no exit
}
