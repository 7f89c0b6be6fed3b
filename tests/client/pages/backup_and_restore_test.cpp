// The backup page's model over a real installation (preferences, secure store, database file),
// the archive work of the controller, the WebDAV stub of the test back end on 127.0.0.1 and
// 127.0.0.2, the picker over the fake dialogs and the manual clock: the remote rows and their
// dot, the form, the file name, the backups and restores with their messages, the strategy, the
// one-at-a-time runs and the password that stays with its server.

#include <gtest/gtest.h>

#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtNetwork/QTcpServer>

#include <memory>

#include <sys/stat.h>

#include "account/dav_client.h"
#include "client/controller/backup_world.h"
#include "client/core/core_controller_fixture.h"
#include "controller/safe_run.h"
#include "pages/backup_and_restore/backup_and_restore_view_model.h"
#include "providers/app_cells.h"
#include "providers/global_state.h"
#include "shell/picker.h"
#include "support/fake_dialog_service.h"
#include "support/fixtures.h"
#include "support/qt_printers.h"
#include "support/test_backend/routes/webdav_stub.h"
#include "support/test_backend/test_backend.h"
#include "support/test_zip.h"

namespace backup_and_restore_test {

using namespace std::chrono_literals;
using test_backend::WebDavStub;

constexpr auto USER = "alice";
constexpr auto PASSWORD = "pw";

// Builds the page model over real parts, with fakes only at the edges. SetUp wires the world,
// runner, picker and model in that order. A test scripts the answers in `dialogs`, drives a page
// step through run(), and reads back what the model, the container and the WebDAV stub hold. The
// clock is manual, so time-based states such as the loading line change only when a test advances
// it.
class BackupPageTest : public CoreControllerTest {
protected:
    void SetUp() override {
        CoreControllerTest::SetUp();
        // A fatal failure inside the base SetUp returns only from that function. Without this
        // check the lines below would go on to use `controller` after a setup that did not
        // complete.
        if (HasFatalFailure()) {
            return;
        }
        second = backend.listen(TestBackend::http({QStringLiteral("127.0.0.2")}));
        // The stub accepts this pair alone, so a bind with another password, or a request with
        // none, ends in the "failed" state.
        stub().setCredentials(QPair<QByteArray, QByteArray>(USER, PASSWORD));
        world = std::make_unique<BackupWorld>(clock, *controller, Config{});
        world->texts.load(QStringLiteral("en"));
        dialogs.navigator = true;
        // Connects the installation's global state to the fake dialogs. The model's showMessage
        // and showCommonDialog go through global(), and the tests then find the requests in
        // `dialogs`.
        world->installation.attachShell(dialogs);
        runner = std::make_unique<SafeRunner>(global(), world->container, clock, logSink);
        picker = std::make_unique<Picker>(dialogs, world->paths, world->texts);
        // The services lead back to the world, the runner, the picker and this fixture, and the
        // lambdas capture `this`. All of them must therefore exist before the model and stay alive
        // as long as it does.
        model = std::make_unique<BackupAndRestoreViewModel>(BackupAndRestoreViewModel::Services{
            .cells = world->container,
            .texts = world->texts,
            .dialogs = dialogs,
            .runner = *runner,
            .backups = world->app,
            .picker = *picker,
            .clock = clock,
            .makeDavClient = [this](const DAVProps& props) { return std::make_unique<DAVClient>(props, clock, world->paths); },
            .showMessage = [this](QString message, MessageOptions options) { return global().showMessage(message, options); },
            .showCommonDialog = [this](CommonDialogRequest request) { return global().showCommonDialog(request); },
            .stagingFile = world->paths.backupFilePath(),
        });
        model->open();
    }
    // Takes things down in the reverse order of their use: the model first, then the runner it was
    // given, then the world under both. The base TearDown comes last because the world was built
    // over the base's controller and clock. Leaving the resets to the member destructors would be
    // too late, as gtest runs TearDown before those.
    void TearDown() override {
        model.reset();
        runner.reset();
        world.reset();
        CoreControllerTest::TearDown();
    }

    GlobalState& global() { return world->installation.context().global(); }
    WebDavStub& stub() { return backend.webdav(); }
    QString davUri(const char* host = "127.0.0.1") const {
        const quint16 port = QString::fromLatin1(host) == u"127.0.0.1" ? backend.port(0) : backend.port(1);
        return QStringLiteral("http://%1:%2/dav").arg(QString::fromLatin1(host)).arg(port);
    }
    // Binds through the same form call the page uses, so the connectivity check starts as well. An
    // ASSERT in a helper ends only the helper, so callers wrap this in ASSERT_NO_FATAL_FAILURE to
    // stop the test too.
    void bind(const char* host = "127.0.0.1", const char* password = PASSWORD) {
        const QVariantMap errors = model->submitForm(davUri(host), QString::fromLatin1(USER), QString::fromLatin1(password));
        // A missing key gives an invalid QVariant whose text is empty, so a map without "address"
        // and one with an empty message both count as accepted.
        ASSERT_EQ(errors.value(QStringLiteral("address")).toString(), QString());
    }
    // Waits for the end of the check that a submit starts. The submit puts the state to "checking"
    // at once, so a final state seen afterwards belongs to the new settings and not to the ones
    // before.
    bool settled(const char* connectivity) {
        return waitUntil([&] { return model->connectivity() == QString::fromLatin1(connectivity); }, 20s);
    }
    // The messages shown so far as "title: text".
    QStringList shown() const {
        QStringList out;
        // The fake keeps messages for the whole test, so comparing this list with a single entry
        // also proves that no other message came before or after it.
        for (const MessageDialogRequest& m : dialogs.messages) {
            out << m.title + QStringLiteral(": ") + m.message;
        }
        return out;
    }
    // Runs a page step to its end, the loading line's second included.
    void run(QCoro::Task<void> step) {
        auto running = launchTask(std::move(step));
        // The step needs the event loop and worker threads, so the loop is kept turning until the
        // task ends. A step that hangs fails here after 30 seconds instead of blocking the test.
        ASSERT_TRUE(waitUntil([&] { return running.finished(); }, 30s));
        // The loading line stays on for a second of the manual clock. Without this advance,
        // loading() would still be true after run() and a check that the line is off would fail.
        clock.advance(1s);
        // The task keeps an exception rather than throwing it into the loop. Rethrowing it here
        // makes a failed step fail the test that started it.
        if (*running.error) {
            std::rethrow_exception(*running.error);
        }
    }
    // The zip archives left in the private temporary folder.
    QStringList temporaryArchives() const {
        QStringList found;
        // tempFilePath() supplies only its folder here. The iterator gets no subdirectory flag, so
        // archives in nested folders are not counted.
        QDirIterator it(QFileInfo(world->paths.tempFilePath()).path(), {QStringLiteral("*.zip")}, QDir::Files);
        while (it.hasNext()) {
            found << it.next();
        }
        return found;
    }
    // Counts only requests the stub marked as authorized, so a refused request of the same method
    // does not disturb checks such as "exactly one PUT".
    QList<WebDavStub::Request> authorizedOf(const char* method) {
        QList<WebDavStub::Request> found;
        for (const auto& request : backend.webdav().requests()) {
            if (request.method == method && request.authorized) {
                found << request;
            }
        }
        return found;
    }
    // An archive whose settings bind `uri` without a password, with one profile.
    QString archiveNaming(const QString& uri) {
        Config config;
        config.davProps = DAVProps{.uri = uri, .user = QString::fromLatin1(USER), .password = {}, .fileName = QStringLiteral("backup.zip")};
        // The strategy starts as "Compatible", so storing override gives the tests a visible mark:
        // it shows up in the world's settings only when a restore really applied the archive's
        // config.json.
        config.appSettingProps.restoreStrategy = RestoreStrategy::override;
        Json settings = config.toJson();
        settings["version"] = 1;
        // The path is the same on every call, so two archives made here cannot be used side by
        // side. A test that needs the same archive twice passes one path twice.
        const QString path = QDir(root.path()).filePath(QStringLiteral("picked.zip"));
        writeTestZip(path, {{"config.json", settings.dump(), {}, {}}});
        return path;
    }

    // Declared before the other members and so destroyed after them: the stub is still there while
    // anything that may talk to it goes away.
    TestBackend backend{TestBackend::http({QStringLiteral("127.0.0.1")})};
    quint16 second = 0;
    // Held by pointer, like the runner, picker and model, because it needs the controller, which
    // is dereferenced only once the base SetUp has run.
    std::unique_ptr<BackupWorld> world;
    // Answers are queued per kind of dialog and used up in order. A dialog with no answer left
    // counts as dismissed, which several tests use for their cancelled step.
    FakeDialogService dialogs;
    std::unique_ptr<SafeRunner> runner;
    std::unique_ptr<Picker> picker;
    std::unique_ptr<BackupAndRestoreViewModel> model;
};

// Goes through a good server, refused credentials, a closed port and the delete. The rows follow
// the stored settings alone, so a failed check changes the dot but leaves the page bound.
TEST_F(BackupPageTest, RemoteRowsFollowTheSettingsAndTheDotTheLatestCheck) {
    EXPECT_FALSE(model->bound());
    EXPECT_EQ(model->connectivity(), QString());

    ASSERT_NO_FATAL_FAILURE(bind());
    EXPECT_TRUE(model->bound());
    EXPECT_EQ(model->user(), QStringLiteral("alice"));
    EXPECT_EQ(model->fileName(), QStringLiteral("backup.zip"));
    // Read before the event loop runs again, so this sees the state the submit itself sets and not
    // the outcome of the check.
    EXPECT_EQ(model->connectivity(), QStringLiteral("checking"));
    EXPECT_TRUE(settled("reachable"));

    // Refused credentials, then a closed port: red, the rows still there.
    ASSERT_NO_FATAL_FAILURE(bind("127.0.0.1", "wrong"));
    EXPECT_TRUE(settled("failed"));
    // Listening first makes the system pick a free port; closing it again leaves a port number
    // where a connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    model->submitForm(QStringLiteral("http://127.0.0.1:%1/dav").arg(port), QStringLiteral("alice"), QStringLiteral("pw"));
    EXPECT_EQ(model->connectivity(), QStringLiteral("checking"));
    EXPECT_TRUE(settled("failed"));
    EXPECT_TRUE(model->bound());

    model->deleteWebDAV();
    EXPECT_FALSE(model->bound());
    EXPECT_EQ(world->container.read(davSettingProvider), std::nullopt);
}

// Covers the form's rules, the warning for an unencrypted address, and the split made on saving:
// the settings go to the preferences and the password to the secure store.
TEST_F(BackupPageTest, TheFormChecksOnSaveAndStoresThePasswordOnlyInTheSecureStore) {
    struct Case {
        const char* address;
        const char* account;
        const char* password;
        const char* addressError;
        const char* accountError;
        const char* passwordError;
    };
    const Case cases[] = {
        {"HTTPS://h", "a", "p", "Please enter a valid WebDAV address", "", ""},
        {"", "a", "p", "Please enter a valid WebDAV address", "", ""},
        {"h", "a", "p", "Please enter a valid WebDAV address", "", ""},
        {"ftp://h", "", "p", "", "Account cannot be empty", ""},
        {"https://h", "a", "", "", "", "Password cannot be empty"},
    };
    for (const Case& c : cases) {
        const QVariantMap errors = model->submitForm(QString::fromLatin1(c.address), QString::fromLatin1(c.account),
                                                     QString::fromLatin1(c.password));
        EXPECT_EQ(errors.value(QStringLiteral("address")).toString(), QString::fromLatin1(c.addressError)) << c.address;
        EXPECT_EQ(errors.value(QStringLiteral("account")).toString(), QString::fromLatin1(c.accountError)) << c.address;
        EXPECT_EQ(errors.value(QStringLiteral("password")).toString(), QString::fromLatin1(c.passwordError)) << c.address;
        // A refused form must store nothing, otherwise the rows would appear for settings the user
        // was told are wrong.
        EXPECT_FALSE(model->bound()) << c.address;
    }

    // The warning beside the address: a password over plain http:// would travel in the clear.
    const struct {
        const char* address;
        const char* password;
        bool warned;
    } clear[] = {
        {"http://h/dav", "p", true}, {" HTTP://h", "p", true}, {"http://h", "", false}, {"https://h", "p", false}, {"h", "p", false},
    };
    for (const auto& c : clear) {
        EXPECT_EQ(model->passwordInClear(QString::fromLatin1(c.address), QString::fromLatin1(c.password)), c.warned) << c.address;
    }

    // Accepted as typed, spaces and ftp included; a chosen file name goes back to the default.
    ASSERT_TRUE(model->submitForm(QStringLiteral("ftp://h "), QStringLiteral(" bob"), QStringLiteral("s3cret")).value(QStringLiteral("address")).toString().isEmpty());
    runTask(model->handleChange(QStringLiteral("mine.zip")));
    EXPECT_EQ(model->fileName(), QStringLiteral("mine.zip"));
    // The same values are submitted again after the name was changed to "mine.zip". The comparison
    // below then shows that a submit writes the whole settings anew, file name included, instead
    // of keeping the earlier name.
    model->submitForm(QStringLiteral("ftp://h "), QStringLiteral(" bob"), QStringLiteral("s3cret"));
    EXPECT_EQ(world->container.read(davSettingProvider),
              (DAVProps{QStringLiteral("ftp://h "), QStringLiteral(" bob"), QStringLiteral("s3cret"), QStringLiteral("backup.zip")}));

    ASSERT_TRUE(runTask(world->preferences.saveConfig(world->config())));
    const Json stored = Json::parse(world->preferences.getString(QStringLiteral("config"))->toStdString());
    // Compares the whole object, so a "password" key in the stored preferences would fail the test
    // whatever its value.
    EXPECT_EQ(stored["davProps"], Json::parse(R"({"uri": "ftp://h ", "user": " bob", "fileName": "backup.zip"})"));
    SecureStore& secure = world->installation.context().secureStore();
    EXPECT_EQ(runTask(secure.read(QString::fromLatin1(Preferences::DAV_PASSWORD_KEY)))->value, QStringLiteral("s3cret"));

    // Delete: no settings, no password, no question.
    model->deleteWebDAV();
    // The config is saved again before the secure store is read, so the check covers what a save
    // without WebDAV settings leaves behind: the old password must be gone.
    ASSERT_TRUE(runTask(world->preferences.saveConfig(world->config())));
    EXPECT_EQ(runTask(secure.read(QString::fromLatin1(Preferences::DAV_PASSWORD_KEY)))->value, std::nullopt);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(BackupPageTest, TheFileNameDialogTakesAnyTextAndOffersTheDefault) {
    ASSERT_NO_FATAL_FAILURE(bind());
    // Two different outcomes: an empty text that the user confirmed, then nullopt for a dismissed
    // dialog. The first is stored, the second leaves the name as it was.
    dialogs.inputAnswers = {QString(), std::nullopt};
    runTask(model->handleChangeFileName());
    ASSERT_EQ(dialogs.inputRequests.size(), 1u);
    EXPECT_EQ(dialogs.inputRequests[0].title, QStringLiteral("File"));
    EXPECT_EQ(dialogs.inputRequests[0].value, QStringLiteral("backup.zip"));
    EXPECT_EQ(dialogs.inputRequests[0].resetValue, QStringLiteral("backup.zip"));
    EXPECT_EQ(model->fileName(), QString()) << "the empty text is taken as it is";
    runTask(model->handleChangeFileName());  // dismissed
    EXPECT_EQ(model->fileName(), QString());
}

TEST_F(BackupPageTest, WebDavBackupMakesTheFolderUploadsAndReports) {
    ASSERT_NO_FATAL_FAILURE(bind());
    // Lets the check started by bind() finish first, so that its requests do not overlap with
    // those of the backup.
    ASSERT_TRUE(settled("reachable"));
    ASSERT_NO_FATAL_FAILURE(run(model->handleBackupOnWebDAV()));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("Backup: Backup success")});
    const auto mkcols = authorizedOf("MKCOL");
    const auto puts = authorizedOf("PUT");
    ASSERT_EQ(mkcols.size(), 1);
    EXPECT_EQ(mkcols[0].path, QStringLiteral("/Vemra VPN"));
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts[0].path, QStringLiteral("/Vemra VPN/backup.zip"));
    // readTestZip takes a path, so the uploaded body is written to a file before its entries can
    // be read.
    const QString uploaded = QDir(root.path()).filePath(QStringLiteral("uploaded.zip"));
    {
        QFile file(uploaded);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(puts[0].body);
    }
    std::map<std::string, std::string> entries;
    for (const auto& [name, bytes] : readTestZip(uploaded)) {
        entries[name] = bytes;
    }
    ASSERT_TRUE(entries.contains("database.sqlite"));
    ASSERT_TRUE(entries.contains("config.json"));
    const Json archived = Json::parse(entries["config.json"]);
    EXPECT_TRUE(archived.contains("version"));
    // An exact comparison of the settings inside the archive: the password is left out of what is
    // uploaded, so a backup does not carry the credentials for its own server.
    EXPECT_EQ(archived["davProps"], Json::parse(R"({"uri": ")" + davUri().toStdString() + R"(", "user": "alice", "fileName": "backup.zip"})"));
    EXPECT_TRUE(temporaryArchives().isEmpty());

    // The folder refused: the failure in a dialog titled "Backup", no success, no line, no archive.
    stub().scriptNext("MKCOL", 500);
    // The scripted 500 stops the run at the folder. The count of two messages below includes the
    // success of the first run, so index 1 is the failure.
    ASSERT_NO_FATAL_FAILURE(run(model->handleBackupOnWebDAV()));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].title, QStringLiteral("Backup"));
    EXPECT_NE(dialogs.messages[1].message, QStringLiteral("Backup success"));
    EXPECT_FALSE(model->loading());
    EXPECT_TRUE(temporaryArchives().isEmpty());
}

// Has one answer for two runs: the first saves to the chosen path, the second finds no answer and
// is the cancelled one.
TEST_F(BackupPageTest, LocalBackupOffersTheDatedNameAndLeavesNothingWhenCancelled) {
    const QString chosen = QDir(root.path()).filePath(QStringLiteral("mine.zip"));
    dialogs.answers = {chosen};
    ASSERT_NO_FATAL_FAILURE(run(model->handleBackupOnLocal()));
    // The expected date comes from the manual clock in local time, as yyyy-MM-dd. The system's
    // date would give a different name whenever the two clocks differ.
    const QString date = QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            clock.now().time_since_epoch()).count())
                             .toString(QStringLiteral("yyyy-MM-dd"));
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_TRUE(dialogs.asked[0].endsWith(QStringLiteral(" VemraClient_backup_") + date + QStringLiteral(".zip"))) << dialogs.asked[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(chosen));
    EXPECT_FALSE(readTestZip(chosen).empty());
    EXPECT_EQ(shown(), QStringList{QStringLiteral("Backup: Backup success")});

    ASSERT_NO_FATAL_FAILURE(run(model->handleBackupOnLocal()));  // cancelled
    // Still the one message of the first run: a cancelled backup reports neither success nor
    // failure, and its archive is not left in the temporary folder.
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(temporaryArchives().isEmpty());
}

TEST_F(BackupPageTest, RestoreAsksTheScopeAndReportsTheArchivesFaults) {
    // Dismissed: nothing.
    ASSERT_NO_FATAL_FAILURE(run(model->handleRestoreOnLocal()));
    // The scope question was asked once and the file picker not at all, so dismissing the first
    // dialog ends the restore before a file is chosen.
    EXPECT_EQ(dialogs.commonDialogs.size(), 1u);
    EXPECT_TRUE(dialogs.asked.isEmpty());

    const QString bare = QDir(root.path()).filePath(QStringLiteral("bare.zip"));
    // An archive with a database entry but no config.json. The restore must name it invalid and
    // leave no "restore" entry behind.
    writeTestZip(bare, {{"database.sqlite", "x", {}, {}}});
    dialogs.commonAnswers = {QVariant(QStringLiteral("all"))};
    dialogs.answers = {bare};
    ASSERT_NO_FATAL_FAILURE(run(model->handleRestoreOnLocal()));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("Restore: Invalid backup file")});
    EXPECT_FALSE(world->exists(QStringLiteral("restore")));
}

// A zip bomb of a few hundred bytes: the restore refuses it with one message, and the stored
// settings and the database stay as they were.
TEST_F(BackupPageTest, AZipBombIsRefusedAndTheCurrentDataStays) {
    // Binding first gives the installation settings that a half-applied restore could damage, so
    // the comparison with `before` has something to show.
    ASSERT_NO_FATAL_FAILURE(bind());
    const Config before = world->config();
    // Returns "(none)" when the file cannot be opened, so a database that appears or vanishes
    // during the restore is told apart from an empty one.
    const auto storedRows = [this] {
        QFile database(world->paths.databasePath());
        return database.open(QIODevice::ReadOnly) ? database.readAll() : QByteArray("(none)");
    };
    const QByteArray rowsBefore = storedRows();
    dialogs.commonAnswers = {QVariant(QStringLiteral("all"))};
    dialogs.answers = {QString::fromStdString(fixturePath("backup/zip_bomb_600_mib.zip"))};
    ASSERT_NO_FATAL_FAILURE(run(model->handleRestoreOnLocal()));
    ASSERT_EQ(shown().size(), 1);
    EXPECT_TRUE(shown().front().startsWith(QStringLiteral("Restore: "))) << shown().front().toStdString();
    // The message must name the limit of 512 MiB, so the user learns why the archive was refused
    // and not just that it was.
    EXPECT_TRUE(shown().front().contains(QStringLiteral("512 MiB"))) << shown().front().toStdString();
    EXPECT_EQ(world->config(), before);
    EXPECT_EQ(storedRows(), rowsBefore);
    EXPECT_FALSE(world->exists(QStringLiteral("restore")));
}

// The picked file is copied on a worker while the loading line shows: a file that comes slowly
// (here a pipe that the test fills only once the line is on) leaves the loop answering.
TEST_F(BackupPageTest, ThePickedFileCopiesOnAWorkerWhileTheLoadingLineShows) {
    QFile archive(archiveNaming(davUri()));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    const QByteArray bytes = archive.readAll();
    const QString pipe = QDir(root.path()).filePath(QStringLiteral("slow.zip"));
    // Opening a named pipe for reading blocks until someone opens it for writing. A copy on the
    // loop's own thread would therefore hang here, and the wait for the loading line would not get
    // its turn.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    dialogs.commonAnswers = {QVariant(QStringLiteral("onlyProfiles"))};
    dialogs.answers = {pipe};
    // Started with launchTask and not with run(), because run() waits for the end, and this
    // restore cannot end before the test has written to the pipe.
    auto restoring = launchTask(model->handleRestoreOnLocal());
    ASSERT_TRUE(waitUntil([&] { return model->loading(); }, 30s)) << "the loop answers while the copy waits for its data";
    EXPECT_FALSE(restoring.finished());
    QFile writer(pipe);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    ASSERT_EQ(writer.write(bytes), bytes.size());
    // Closing the write end is what gives the reader its end of file. While it stays open the copy
    // would go on waiting for more data.
    writer.close();
    ASSERT_TRUE(waitUntil([&] { return restoring.finished(); }, 30s));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("Restore: Restore success")});
}

// The narrow scope is tried first, because "all" replaces the settings and would spoil the
// comparison with `before`. The same archive serves both runs, so the scope alone makes the
// difference.
TEST_F(BackupPageTest, TheScopeDecidesWhetherTheSettingsChange) {
    ASSERT_NO_FATAL_FAILURE(bind());
    const Config before = world->config();
    const QString archive = archiveNaming(davUri());

    dialogs.commonAnswers = {QVariant(QStringLiteral("onlyProfiles"))};
    dialogs.answers = {archive};
    ASSERT_NO_FATAL_FAILURE(run(model->handleRestoreOnLocal()));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("Restore: Restore success")});
    EXPECT_EQ(world->config(), before) << "configuration files only: every setting stays";

    dialogs.commonAnswers = {QVariant(QStringLiteral("all"))};
    dialogs.answers = {archive};
    ASSERT_NO_FATAL_FAILURE(run(model->handleRestoreOnLocal()));
    EXPECT_EQ(world->config().appSettingProps.restoreStrategy, RestoreStrategy::override);
    EXPECT_EQ(model->restoreStrategyLabel(), QStringLiteral("Override"));
}

TEST_F(BackupPageTest, WebDavRestoreDownloadsTheArchiveFirst) {
    ASSERT_NO_FATAL_FAILURE(bind());
    ASSERT_TRUE(settled("reachable"));
    QFile archive(archiveNaming(davUri()));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    // The path joins the folder and the default file name that a backup uploads to. The changed
    // strategy at the end proves that the downloaded bytes were the ones restored.
    stub().putFile(QStringLiteral("/Vemra VPN/backup.zip"), archive.readAll());
    dialogs.commonAnswers = {QVariant(QStringLiteral("all"))};
    ASSERT_NO_FATAL_FAILURE(run(model->handleRestoreOnWebDAV()));
    const auto gets = authorizedOf("GET");
    ASSERT_EQ(gets.size(), 1);
    EXPECT_EQ(gets[0].path, QStringLiteral("/Vemra VPN/backup.zip"));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("Restore: Restore success")});
    EXPECT_EQ(world->config().appSettingProps.restoreStrategy, RestoreStrategy::override);
}

// Both restores start before the loop turns again. Two success messages show that the second
// waited for its turn and was not dropped; each run uses one scope answer and one path.
TEST_F(BackupPageTest, TheLoadingLineStaysASecondAndTwoRestoresRunInTurn) {
    const QString archive = archiveNaming(davUri());
    dialogs.commonAnswers = {QVariant(QStringLiteral("onlyProfiles")), QVariant(QStringLiteral("onlyProfiles"))};
    dialogs.answers = {archive, archive};
    auto first = launchTask(model->handleRestoreOnLocal());
    auto second = launchTask(model->handleRestoreOnLocal());
    ASSERT_TRUE(waitUntil([&] { return first.finished() && second.finished(); }, 30s));
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("Restore: Restore success"), QStringLiteral("Restore: Restore success")}));
    EXPECT_TRUE(model->loading()) << "on for a second after the start, though the runs took less";
    // The line goes off after exactly 1000 ms of the manual clock: at 999 ms it is still on, and
    // one more millisecond ends it.
    clock.advance(999ms);
    EXPECT_TRUE(model->loading());
    clock.advance(1ms);
    EXPECT_TRUE(waitUntil([&] { return !model->loading(); }, 5s));
}

TEST_F(BackupPageTest, TheStrategyDialogWritesTheChoiceAndADismissalNothing) {
    EXPECT_EQ(model->restoreStrategyLabel(), QStringLiteral("Compatible"));
    dialogs.optionsAnswers = {OptionsResult{true, QVariant(QStringLiteral("override"))}};
    runTask(model->handleUpdateRestoreStrategy());
    ASSERT_EQ(dialogs.optionsRequests.size(), 1u);
    EXPECT_EQ(dialogs.optionsRequests[0].title, QStringLiteral("Restore strategy"));
    EXPECT_EQ(dialogs.optionsRequests[0].texts, (QStringList{QStringLiteral("Compatible"), QStringLiteral("Override")}));
    // The dialog shows translated texts but works with the stored values, so the current entry is
    // "compatible" and not the label "Compatible".
    EXPECT_EQ(dialogs.optionsRequests[0].current, QVariant(QStringLiteral("compatible")));
    EXPECT_EQ(world->config().appSettingProps.restoreStrategy, RestoreStrategy::override);
    EXPECT_EQ(model->restoreStrategyLabel(), QStringLiteral("Override"));

    runTask(model->handleUpdateRestoreStrategy());  // dismissed
    EXPECT_EQ(world->config().appSettingProps.restoreStrategy, RestoreStrategy::override);
}

// The archive carries an address and an account but no password. The stored password may be filled
// in only when the address is the one it was entered for; otherwise restoring a foreign archive
// would hand it to another server.
TEST_F(BackupPageTest, ARestoredServerGetsTheStoredPasswordOnlyWhenItIsTheSameServer) {
    ASSERT_NO_FATAL_FAILURE(bind());
    ASSERT_TRUE(settled("reachable"));
    SecureStore& secure = world->installation.context().secureStore();

    // Another server: no password reaches it or stays stored; the form shows its address.
    dialogs.commonAnswers = {QVariant(QStringLiteral("all"))};
    dialogs.answers = {archiveNaming(davUri("127.0.0.2"))};
    ASSERT_NO_FATAL_FAILURE(run(model->handleRestoreOnLocal()));
    // The stub wants credentials on both addresses. A restored server without a password therefore
    // ends as "failed", which also shows that the check for the new address has run before the
    // requests are examined.
    EXPECT_TRUE(settled("failed"));
    for (const auto& request : stub().requests()) {
        if (request.header("Host").startsWith("127.0.0.2")) {
            EXPECT_TRUE(request.header("Authorization").isEmpty()) << request.method.constData();
        }
    }
    ASSERT_TRUE(runTask(world->preferences.saveConfig(world->config())));
    EXPECT_EQ(runTask(secure.read(QString::fromLatin1(Preferences::DAV_PASSWORD_KEY)))->value, std::nullopt);
    runTask(model->handleShowAddWebDAV());
    // Index 0 is the scope question of the restore; index 1 is the address form, filled from the
    // restored settings with the password left empty.
    ASSERT_EQ(dialogs.commonDialogs.size(), 2u);
    EXPECT_EQ(dialogs.commonDialogs[1].properties.value(QStringLiteral("address")).toString(), davUri("127.0.0.2"));
    EXPECT_EQ(dialogs.commonDialogs[1].properties.value(QStringLiteral("password")).toString(), QString());

    // The same server: the password stays and the dot goes green.
    ASSERT_NO_FATAL_FAILURE(bind());
    // The first half left the other server bound without a password, so the known one is bound
    // again before its own archive is restored.
    ASSERT_TRUE(settled("reachable"));
    dialogs.commonAnswers = {QVariant(QStringLiteral("all"))};
    dialogs.answers = {archiveNaming(davUri())};
    ASSERT_NO_FATAL_FAILURE(run(model->handleRestoreOnLocal()));
    EXPECT_TRUE(settled("reachable"));
    EXPECT_EQ(world->container.read(davSettingProvider)->password, QString::fromLatin1(PASSWORD));
}

}  // namespace backup_and_restore_test
