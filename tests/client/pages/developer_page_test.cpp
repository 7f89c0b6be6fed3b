// The developer page's view model over the real test core, a real support folder (preferences,
// database, profile files) and the real store and backup operations: the switch, the message
// and log tests, the confirmed crash and clear, prune, and a clear that no pending or later
// save of the configuration undoes.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <deque>
#include <memory>

#include "client/controller/backup_world.h"
#include "client/core/core_controller_fixture.h"
#include "common/debouncer.h"
#include "common/random.h"
#include "common/utils.h"
#include "controller/store_controller_ext.h"
#include "pages/developer/developer_view_model.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "support/fake_dialog_service.h"
#include "support/group_stubs.h"
#include "support/recording_log_sink.h"

namespace developer_page_test {

using namespace std::chrono_literals;

// Decodes UTF-8 in spite of its name. The log test's pattern holds Chinese characters, which a
// Latin-1 conversion would break.
QString latin(const char* text) { return QString::fromUtf8(text); }

// Wires the view model's callbacks to the real controller and store, while confirmations, notices
// and the exit go to recorders. Tests queue replies in "answers" before they start an action.
class DeveloperPage : public CoreControllerTest {
protected:
    // The order matters: the world needs the base's clock and controller, the store needs the
    // world, and the model's callbacks need both. The core starts last, once everything is
    // connected.
    void SetUp() override {
        CoreControllerTest::SetUp();
        world = std::make_unique<BackupWorld>(clock, *controller, Config{});
        // The exit that follows a successful clear is only counted, so the test can go on and look
        // at what is left.
        exits.onHandleExit = [this](bool) {
            ++exitsRun;
            return done();
        };
        store = std::make_unique<StoreControllerExt>(
            StoreControllerExt::Services{world->container, world->preferences, world->database, *controller, world->paths,
                                         debouncer, log},
            exits);
        // What the application state manager does: every change of the configuration saves it.
        watches.push_back(world->container.watch(configProvider, [this] { store->savePreferencesDebounce(); }));
        // randomText keeps a copy of each generated text, so the logs test can compare every entry
        // with the text it was made from. The confirm callback takes its reply from answer().
        model = std::make_unique<DeveloperViewModel>(DeveloperViewModel::Services{
            .cells = world->container,
            .texts = world->texts,
            .clock = clock,
            .log = log,
            .crashTestEnabled = true,
            .showNotifier = [this](const QString& text) { notices << text; },
            .confirm = [this](QString text) { return answer(std::move(text)); },
            .randomText = [this] { return randomTexts.emplace_back(utils.generateRandomString()); },
            .crashCore = [this] { return controller->crash(); },
            .clearData = [this] { return store->handleClear(); },
            .pruneCache = [this] { return world->app.shakingStore(); },
            .dialogs = dialogs,
        });
        ASSERT_TRUE(startCoreAndWaitAttached());
    }
    // Takes things down in reverse: the model calls into the store and the world, the watches call
    // the store, and the store uses the world's parts. The base, with the clock and the
    // controller, goes last.
    void TearDown() override {
        model.reset();
        watches.clear();
        store.reset();
        world.reset();
        CoreControllerTest::TearDown();
    }

    static QCoro::Task<void> done() { co_return; }
    // Records the question and gives the next queued reply. With an empty queue it returns
    // nullopt, the same as a dismissed dialog, so a test that forgets to queue an answer confirms
    // nothing.
    QCoro::Task<std::optional<bool>> answer(QString text) {
        asked << text;
        std::optional<bool> next;
        if (!answers.empty()) {
            next = answers.front();
            answers.pop_front();
        }
        co_return next;
    }
    // Flips a flag instead of setting it, so each call is a real change and starts the debounced
    // save through the watch on configProvider.
    void changeSetting() {
        world->container.notifier(appSettingProvider).update([](AppSettingProps props) {
            props.openLogs = !props.openLogs;
            return props;
        });
    }
    // The dereference unwraps the result of runTask; the optional that is returned belongs to the
    // preferences and is nullopt when no configuration is stored.
    std::optional<Json> storedConfig() { return *runTask(world->preferences.getConfigMap()); }

    std::unique_ptr<BackupWorld> world;
    Debouncer debouncer{clock};
    RecordingLogSink log;
    StubClientExit exits;
    int exitsRun = 0;
    std::unique_ptr<StoreControllerExt> store;
    std::vector<Subscription> watches;
    // Must come before utils, which is built from it. The fixed seed makes the generated texts
    // repeat from run to run.
    SeededRandom random{7};
    Utils utils{clock, random};
    FakeDialogService dialogs;
    QStringList notices;
    QStringList asked;
    std::deque<std::optional<bool>> answers;
    std::vector<QString> randomTexts;
    std::unique_ptr<DeveloperViewModel> model;
};

TEST_F(DeveloperPage, TheSwitchWritesTheModeAndThePageKeepsWorking) {
    EXPECT_FALSE(model->developerMode());
    model->setDeveloperMode(true);
    EXPECT_TRUE(world->container.read(appSettingProvider).developerMode);
    EXPECT_TRUE(model->developerMode());
    model->setDeveloperMode(false);
    EXPECT_FALSE(model->developerMode());
    // The crash test stays visible with developer mode off, as the fixture sets crashTestEnabled.
    EXPECT_TRUE(model->crashTestShown());
    model->messageTest();
    EXPECT_EQ(notices, QStringList{latin("This is a message.")});
}

TEST_F(DeveloperPage, TheLogsTestFillsTheListInPlaceWithItsOwnEntries) {
    world->container.notifier(logsProvider).addLog(Log{.payload = latin("before")});
    // The list is filled in place, so the watcher is not told, not even after two runs of 1000
    // entries.
    int told = 0;
    watches.push_back(world->container.watch(logsProvider, [&told] { ++told; }));
    const QRegularExpression rest(QRegularExpression::anchoredPattern(latin("[A-Za-z0-9\u4E00-\u9FA5]+")));
    for (int run = 0; run < 2; ++run) {
        // Without this, the second run's texts would start at index 1000 and entry i would no
        // longer match text i.
        randomTexts.clear();
        model->logsTest();
        const QList<Log> logs = world->container.read(logsProvider)->list();
        // The size is 1000 after the second run too, so a run replaces the earlier entries,
        // "before" included, and does not append to them.
        ASSERT_EQ(logs.size(), 1000);
        for (int i = 0; i < logs.size(); ++i) {
            const QString head = u'[' + QString::number(i) + u']';
            const Log& entry = logs[i];
            EXPECT_EQ(entry.payload, head + randomTexts[size_t(i)]);
            // The head has 3 characters for "[0]" and 5 for "[999]", so the bounds 23 and 205
            // leave 20 to 200 characters for the random text.
            EXPECT_GE(entry.payload.size(), 23);
            EXPECT_LE(entry.payload.size(), 205);
            EXPECT_TRUE(rest.match(entry.payload.mid(head.size())).hasMatch()) << entry.payload.toStdString();
            EXPECT_EQ(entry.logLevel, LogLevel::info);
            EXPECT_EQ(entry.dateTime.size(), 19);
        }
    }
    EXPECT_EQ(told, 0);
}

TEST_F(DeveloperPage, OnlyAConfirmationCrashesTheCore) {
    // One dismissed and one refused dialog: both ask, and neither sends the request.
    answers = {std::nullopt, false};
    ASSERT_TRUE(runTask(model->runCrashTest()));
    ASSERT_TRUE(runTask(model->runCrashTest()));
    EXPECT_EQ(asked, (QStringList{latin("Are you sure you want to force crash the core?"),
                                  latin("Are you sure you want to force crash the core?")}));
    EXPECT_TRUE(core.requests("crash").empty());
    EXPECT_TRUE(core.isRunning());

    // The core crashes on the request (exit code 2) and can no longer be asked what it received.
    answers = {true};
    // The task is launched and not awaited, because the core dies before it can reply and the call
    // stays pending.
    auto crashed = launch(model->runCrashTest());
    ASSERT_TRUE(core.waitForExit());
    EXPECT_EQ(core.exitCode(), 2);
    // The link's end is the client's crash handling: the connection is over and reported.
    ASSERT_TRUE(waitUntil([&] { return service->connectionEnded().isCompleted(); }));
    // The clock is driven by the test, so the call that lost its reply ends only when the full
    // reply wait is stepped over.
    clock.advance(CoreHandlerInterface::REPLY_WAIT);
    EXPECT_TRUE(crashed.finished());
}

TEST_F(DeveloperPage, ClearDataWipesEverythingOnlyOnConfirmAndNoSaveBringsItBack) {
    // A marker outside the configuration, to show later that the clear empties all preferences.
    world->preferences.setString(latin("kept"), latin("yes"));
    for (const char* file : {"profiles/1.yaml", "profiles/providers/1/proxies/cache"}) {
        world->writeFile(latin(file), "x");
    }
    // Running a query makes sure that the database file exists on disk before the test looks for
    // it.
    ASSERT_TRUE(runTask(world->database.profilesDao().all().get()));
    ASSERT_TRUE(QFile::exists(world->paths.databasePath()));
    qsizetype entries = 0;
    for (QDirIterator it(world->paths.profilesPath(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext(); it.next()) {
        // Counts folders as well as files, since the clear sends one delete request for each. The
        // two files above give at least five entries: 1.yaml, providers, 1, proxies and cache.
        ++entries;
    }
    ASSERT_GE(entries, 5);

    answers = {std::nullopt, false};
    ASSERT_TRUE(runTask(model->runClearData()));
    ASSERT_TRUE(runTask(model->runClearData()));
    EXPECT_EQ(world->preferences.getString(latin("kept")), latin("yes"));
    EXPECT_TRUE(QFile::exists(world->paths.databasePath()));
    EXPECT_TRUE(core.requests("deleteFile").empty());
    EXPECT_EQ(exitsRun, 0);

    // A change 100 ms before the confirmation: its save is pending when the clear begins.
    changeSetting();
    // Shorter than the save's delay, so the save is still waiting when the clear starts and must
    // not write afterwards.
    clock.advance(100ms);
    answers = {true};
    ASSERT_TRUE(runTask(model->runClearData(), 10s));
    EXPECT_EQ(asked.last(), latin("Are you sure you want to clear all data?"));
    EXPECT_EQ(world->preferences.getString(latin("kept")), std::nullopt);
    EXPECT_FALSE(QFile::exists(world->paths.databasePath()));
    EXPECT_EQ(qsizetype(core.requests("deleteFile").size()), entries);
    EXPECT_EQ(exitsRun, 1);

    changeSetting();
    // Long enough for a debounced save to fire, so an empty store shows that saving stays off
    // after the clear.
    clock.advance(1s);
    EXPECT_EQ(storedConfig(), std::nullopt);
    EXPECT_TRUE(log.warnings.isEmpty()) << log.warnings.join(u'\n').toStdString();
}

TEST_F(DeveloperPage, AClearThatFailsIsLoggedEndsThereAndStillSavesNothing) {
    // A folder where the database file would be cannot be deleted as a file.
    ASSERT_TRUE(QDir().mkpath(world->paths.databasePath() + latin("/held")));
    changeSetting();
    clock.advance(100ms);
    answers = {true};
    ASSERT_TRUE(runTask(model->runClearData(), 10s));
    ASSERT_EQ(log.warnings.size(), 1);
    EXPECT_TRUE(log.warnings[0].startsWith(latin("[Developer] clear data failed: "))) << log.warnings[0].toStdString();
    // The database file is deleted before the core is asked to remove the profile files, so a
    // failure there leaves both the delete requests and the exit undone.
    EXPECT_TRUE(core.requests("deleteFile").empty());
    EXPECT_EQ(exitsRun, 0);
    changeSetting();
    clock.advance(1s);
    // Covers both saves, the one pending when the clear began and the one from the change after it
    // failed.
    EXPECT_EQ(storedConfig(), std::nullopt);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(DeveloperPage, PruneDeletesTheUnownedFilesAndShowsNothing) {
    // No profile or script with these ids is in the database, so the prune treats the files as
    // unowned and sends one delete request for each.
    for (const char* file : {"profiles/13.yaml", "profiles/providers/13.yaml", "scripts/9.js"}) {
        world->writeFile(latin(file), "x");
    }
    ASSERT_TRUE(runTask(model->runPruneCache(), 10s));
    EXPECT_EQ(core.requests("deleteFile").size(), 3u);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(notices.isEmpty());

    // Its failure stays on the page, in the log.
    world->writeFile(latin("profiles/14.yaml"), "x");
    // A non-empty text in "data" counts as the core's error message, and it ends up in the log
    // line unchanged.
    core.setAnswer("deleteFile", {{"data", "remove refused"}});
    ASSERT_TRUE(runTask(model->runPruneCache(), 10s));
    EXPECT_EQ(log.warnings, QStringList{latin("[Developer] prune cache failed: remove refused")});
}

}  // namespace developer_page_test
