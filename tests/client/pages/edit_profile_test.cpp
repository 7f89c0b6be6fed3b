// The edit-profile page's rules and view model over the whole controller of the test
// application: the test core validates edited texts and pending files, a real database and
// profiles folder lie in its temporary home, a loopback file server answers the download after
// a URL change, and the dialogs (the picker and the pushed editor among them) are answered by
// the dialog fake, the editor by its real page model.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QSignalSpy>
#include <QtCore/QTemporaryDir>

#include <qcoro/qcorosignal.h>

#include "client/pages/controller_page_fixture.h"
#include "controller/app_controller.h"
#include "l10n/app_localizations.h"
#include "pages/edit_profile/edit_profile_rules.h"
#include "pages/edit_profile/edit_profile_view_model.h"
#include "pages/editor/editor_page_model.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "shell/picker.h"
#include "storage/app_path.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "support/test_backend/test_backend.h"
#include "support/test_core/test_core.h"

namespace edit_profile_test {
namespace {

using namespace std::chrono_literals;

// VALID is accepted by the core's check. BROKEN opens a YAML list and never closes it, so parsing
// fails.
const QByteArray VALID = "mixed-port: 7890\nproxies: []\n";
const QByteArray BROKEN = "proxies: [unclosed\n";

TEST(EditProfileRules, ValidatorsAndInterval) {
    AppLocalizations texts;
    using namespace edit_profile_rules;
    // A validator returns the message to show, and an empty string means that the text is
    // accepted.
    struct Case {
        QString (*validate)(const QString&, const AppLocalizations&);
        QString text;
        QString message;
    };
    const Case cases[] = {
        {validateName, QString(), QStringLiteral("Please input the profile name")},
        {validateName, QStringLiteral("   "), QString()},
        {validateUrl, QString(), QStringLiteral("Please input the profile URL")},
        {validateUrl, QStringLiteral("example.com"), QStringLiteral("Please input a valid profile URL")},
        {validateUrl, QStringLiteral("HTTPS://example.com"), QStringLiteral("Please input a valid profile URL")},
        {validateUrl, QStringLiteral("ftp://example.com/a"), QString()},
        {validateInterval, QString(), QStringLiteral("Please enter the auto update interval time")},
        {validateInterval, QStringLiteral("1.5"), QStringLiteral("Please input a valid interval time format")},
        {validateInterval, QStringLiteral("abc"), QStringLiteral("Please input a valid interval time format")},
        {validateInterval, QStringLiteral("0"), QString()},
        {validateInterval, QStringLiteral("-5"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(c.validate(c.text, texts), c.message);
    }
    EXPECT_EQ(minutesText(std::chrono::seconds(86400)), QStringLiteral("1440"));
    // Seconds are cut down to whole minutes: 119 / 60 gives 1, not 2.
    EXPECT_EQ(minutesText(std::chrono::seconds(119)), QStringLiteral("1"));
    EXPECT_EQ(parseMinutes(QStringLiteral("-5")), -5);
    // A number that is too large gives no value instead of a wrapped one.
    EXPECT_EQ(parseMinutes(QStringLiteral("99999999999999999")), std::nullopt);
    Profile p;
    p.id = 42;
    p.label = QStringLiteral("  ");
    // The title is the trimmed label. A label of spaces leaves nothing, so the id is shown
    // instead.
    EXPECT_EQ(editorTitle(p), QStringLiteral("42"));
    p.label = QStringLiteral(" Home ");
    EXPECT_EQ(editorTitle(p), QStringLiteral("Home"));
}

// The pushed editor: a real page model made from the pushed properties; the push ends when it
// closes.
QCoro::Task<std::optional<QVariant>> showEditor(EditorPageModel* page) {
    // Suspends until the page emits closeRequested, whose two arguments are unpacked here. The
    // page has to stay alive until then, which is why the fixture owns it.
    const auto [withResult, text] = co_await qCoro(page, &EditorPageModel::closeRequested);
    // Closing without a result is nullopt, which is not the same as closing with an empty text.
    if (!withResult) {
        co_return std::nullopt;
    }
    co_return QVariant(text);
}

// Each test stores a profile, opens a view model on it and drives its tasks. "closed" counts the
// requests to close the page, "editor" is the last pushed editor, and the dialog fake supplies the
// answers to questions and file choices.
class EditProfileTest : public ControllerPageTest<FakeDialogService> {
protected:
    void SetUp() override {
        ControllerPageTest::SetUp();
        ASSERT_TRUE(testApp.startCoreAndWaitAttached());
        // Stands in for the navigator: it builds the editor from the properties the view model
        // pushed, and the returned task ends when that editor asks to close.
        dialogs.pageHandler = [this](PageRequest request) {
            editor = std::make_unique<EditorPageModel>();
            editor->setTitle(request.properties.value(QStringLiteral("title")).toString());
            editor->setInitialText(request.properties.value(QStringLiteral("initialText")).toString());
            // The text starts equal to the initial text, so an editor nobody typed in counts as
            // unchanged and can leave without a question.
            editor->setText(editor->initialText());
            editor->setHandlers(request.properties.value(QStringLiteral("handlers")).value<QObject*>());
            // The coroutine holds only a raw pointer, so a test may reset "editor" only after the
            // task that opened it has finished.
            return showEditor(editor.get());
        };
    }
    void TearDown() override {
        model.reset();
        editor.reset();
    }

    // Saves through the application and waits until the row can be read back, so a test can rely
    // on the stored profile at once. The update interval is one day, which the form shows as 1440
    // minutes.
    Profile put(qint64 id, const QString& label, const QString& url = {}, bool autoUpdate = false) {
        Profile p;
        p.id = id;
        p.label = label;
        p.url = url;
        p.autoUpdate = autoUpdate;
        p.autoUpdateDuration = std::chrono::seconds(86400);
        app->profiles().putProfile(p);
        // An ASSERT is not possible here, because it needs a function that returns void.
        EXPECT_TRUE(waitUntil([&] { return stored(id).has_value(); }));
        return p;
    }
    QString filePath(qint64 id) { return testApp.context().paths().getProfilePath(QString::number(id)); }
    // Makes the folder first, as a fresh home may not have one. The file is flushed and closed
    // when it leaves the scope, before anything reads it.
    void writeFile(qint64 id, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(filePath(id)).path());
        QFile file(filePath(id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A file that is missing and one that is empty both read as an empty array.
    QByteArray readFile(qint64 id) {
        QFile file(filePath(id));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Replaces the view model, so a test can open the page several times. Pending files and field
    // edits of the previous one are lost with it.
    void open(const Profile& profile) {
        AppContext& context = testApp.context();
        model = std::make_unique<EditProfileViewModel>(
            EditProfileViewModel::Services{
                .texts = context.localizations(),
                .clock = context.clock(),
                .global = context.global(),
                .dialogs = dialogs,
                .runner = app->runner(),
                .core = context.core(),
                .profiles = app->profiles(),
                .setup = app->setup(),
                .picker = picker,
                .files = context.profileServices(),
                .log = context.print(),
                .editorPage = AppContext::editorPageUrl(),
            },
            profile);
        // A new spy for each opened page, so counts of "closed" start from zero after every
        // open().
        closed = std::make_unique<QSignalSpy>(model.get(), &EditProfileViewModel::closeRequested);
    }
    // Writes `bytes` to a file the picker's next dialog answers with.
    void pickNext(const QString& name, const QByteArray& bytes) {
        const QString path = pickDir.path() + u'/' + name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // The path is used by the next file dialog, so this has to run before uploadFileTask().
        dialogs.answers.push_back(path);
    }
    QStringList messageTexts() const {
        QStringList out;
        for (const auto& m : dialogs.messages) {
            // Joins title and message into one string, so a test can compare both at once, as in
            // "Home|Do you want to cache the changes?".
            out << m.title + u'|' + m.message;
        }
        return out;
    }

    TestBackend server{TestBackend::http()};
    // Built from the dialogs and the test application of the base class, which exist before the
    // members here.
    Picker picker{dialogs, testApp.context().paths(), testApp.context().localizations()};
    std::unique_ptr<EditProfileViewModel> model;
    std::unique_ptr<QSignalSpy> closed;
    std::unique_ptr<EditorPageModel> editor;
    QTemporaryDir pickDir;
};

TEST_F(EditProfileTest, FormShowsTheProfileAndTheFileRow) {
    writeFile(1, VALID);
    open(put(1, QStringLiteral("Home"), server.url("/a").toString(), true));
    EXPECT_TRUE(model->hasUrl());
    EXPECT_EQ(model->interval(), QStringLiteral("1440"));
    ASSERT_TRUE(model->hasFileInfo());
    // The size comes from the file written above, in bytes.
    EXPECT_EQ(model->fileInfo()->size, VALID.size());
    EXPECT_TRUE(model->fileInfoText().contains(QStringLiteral("  ·  "))) << model->fileInfoText().toStdString();

    open(put(2, QStringLiteral("Local")));
    EXPECT_FALSE(model->hasUrl());
    EXPECT_TRUE(model->hasFileInfo());  // the file is made empty when missing
    EXPECT_TRUE(QFile::exists(filePath(2)));

    // Invalid fields stop Save; a hidden interval row is not validated.
    open(put(3, QStringLiteral("Sub"), server.url("/a").toString(), true));
    model->setLabel(QString());
    model->setUrl(QStringLiteral("example.com"));
    model->setInterval(QString());
    // All three fields are checked in one attempt, not just up to the first error, and false means
    // that Save stopped at the form.
    EXPECT_EQ(runTask(model->confirmTask()), false);
    EXPECT_EQ(model->labelError(), QStringLiteral("Please input the profile name"));
    EXPECT_EQ(model->urlError(), QStringLiteral("Please input a valid profile URL"));
    EXPECT_EQ(model->intervalError(), QStringLiteral("Please enter the auto update interval time"));
    EXPECT_TRUE(closed->isEmpty());
}

TEST_F(EditProfileTest, SaveWithoutAPendingFile) {
    put(1, QStringLiteral("Home"));
    open(put(2, QStringLiteral("Office")));
    model->setLabel(QStringLiteral("Home"));
    ASSERT_EQ(runTask(model->confirmTask()), true);
    EXPECT_EQ(closed->size(), 1);
    // Profile 1 already has the name "Home", so the second one gets a number appended.
    ASSERT_TRUE(waitUntil([&] { return stored(2)->label == QStringLiteral("Home(1)"); }));

    open(*stored(2));
    model->setLabel(QStringLiteral("   "));
    ASSERT_EQ(runTask(model->confirmTask()), true);
    // Spaces pass the validator, and they are stored as typed, without trimming.
    ASSERT_TRUE(waitUntil([&] { return stored(2)->label == QStringLiteral("   "); }));

    // A changed URL stores nothing until its download, 300 ms after Save, succeeds.
    const Profile sub = put(3, QStringLiteral("Sub"), server.url("/old").toString());
    server.files().setResponse("/new", {.body = VALID});
    open(sub);
    model->setUrl(server.url("/new").toString());
    model->setLabel(QStringLiteral("Renamed"));
    // True arrives and the page closes before the download has started, so the result does not say
    // that the new URL was stored.
    ASSERT_EQ(runTask(model->confirmTask()), true);
    EXPECT_EQ(closed->size(), 1);
    // Gives queued work a chance to run, so that the two checks below would notice a write or a
    // request that came too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(stored(3)->url, sub.url);
    EXPECT_TRUE(server.files().requests().isEmpty());
    // The delay runs on the test's clock, so the download starts only with this step.
    testApp.clock().advance(300ms);
    ASSERT_TRUE(waitUntil([&] { return stored(3)->url == server.url("/new").toString(); }));
    EXPECT_EQ(stored(3)->label, QStringLiteral("Renamed"));
    // The downloaded body has become the profile's file.
    EXPECT_EQ(readFile(3), VALID);

    // A failed download is a status message, and nothing is stored.
    server.files().setResponse("/missing", {.status = 404});
    open(*stored(3));
    model->setUrl(server.url("/missing").toString());
    model->setLabel(QStringLiteral("Lost"));
    ASSERT_EQ(runTask(model->confirmTask()), true);
    testApp.clock().advance(300ms);
    // The page is closed by now, so the failure can only reach the user as a notice.
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); })) << testApp.logLines().join(u'\n').toStdString();
    EXPECT_EQ(notices.last(), QStringLiteral("Network exception, please check your connection and try again"));
    EXPECT_EQ(stored(3)->label, QStringLiteral("Renamed"));
    EXPECT_EQ(stored(3)->url, server.url("/new").toString());
}

TEST_F(EditProfileTest, EditorRoundTripAndUpload) {
    writeFile(1, VALID);
    open(put(1, QStringLiteral(" Home ")));
    // Cancelling the cache question closes the editor and drops the text.
    auto first = launchTask(model->editFileTask());
    ASSERT_TRUE(waitUntil([&] { return editor != nullptr; }));
    EXPECT_EQ(editor->title(), QStringLiteral("Home"));
    EXPECT_EQ(editor->initialText(), QString::fromUtf8(VALID));
    EXPECT_FALSE(editor->readOnly());
    editor->setText(QString::fromUtf8(VALID + "# note\n"));
    // The reply must be ready before requestLeave(), which asks because the text has changed.
    dialogs.messageAnswers = {false};
    editor->requestLeave();
    ASSERT_TRUE(waitUntil([&] { return first.finished(); }));
    EXPECT_EQ(messageTexts(), (QStringList{QStringLiteral("Home|Do you want to cache the changes?")}));
    EXPECT_FALSE(model->hasPendingFile());

    // Confirming text the core rejects keeps the editor open with the core's text as a tip.
    editor.reset();
    dialogs.messages.clear();
    auto second = launchTask(model->editFileTask());
    ASSERT_TRUE(waitUntil([&] { return editor != nullptr; }));
    editor->setText(QString::fromUtf8(BROKEN));
    dialogs.messageAnswers = {true};
    editor->requestLeave();
    // The first message is the question about caching, the second the core's complaint about the
    // text.
    ASSERT_TRUE(waitUntil([&] { return dialogs.messages.size() == 2; }));
    EXPECT_EQ(dialogs.messages[1].title, QStringLiteral("tip"));
    EXPECT_FALSE(dialogs.messages[1].message.isEmpty());
    QCoreApplication::processEvents();
    // The task still runs, so the editor is open and the rejected text can be corrected.
    EXPECT_FALSE(second.finished());
    // Accepted text closes the editor and becomes the pending file.
    const QString accepted = QString::fromUtf8(VALID + "mode: rule\n");
    editor->setText(accepted);
    editor->save();
    ASSERT_TRUE(waitUntil([&] { return second.finished(); }));
    ASSERT_TRUE(model->hasPendingFile());
    EXPECT_EQ(*model->pendingFile(), accepted.toUtf8());
    // The size now describes the pending bytes, not the file on disk.
    EXPECT_EQ(model->fileInfo()->size, accepted.toUtf8().size());
    EXPECT_TRUE(model->fileInfoText().endsWith(QStringLiteral("Just now"))) << model->fileInfoText().toStdString();
    EXPECT_EQ(readFile(1), VALID);  // nothing written before Save

    // An upload makes the picked bytes pending; Edit then opens the previous text.
    ASSERT_NO_FATAL_FAILURE(pickNext(QStringLiteral("picked.yaml"), "uploaded: true\n"));
    ASSERT_TRUE(runTask(model->uploadFileTask()));
    EXPECT_EQ(*model->pendingFile(), QByteArray("uploaded: true\n"));
    // "uploaded: true" has 14 bytes, and the line break makes 15.
    EXPECT_EQ(model->fileInfo()->size, 15);
    editor.reset();
    auto third = launchTask(model->editFileTask());
    ASSERT_TRUE(waitUntil([&] { return editor != nullptr; }));
    // The editor shows the text accepted earlier, not the uploaded bytes, and leaving it unchanged
    // keeps the upload as the pending file.
    EXPECT_EQ(editor->initialText(), accepted);
    editor->requestLeave();  // unchanged: leaves without a question
    ASSERT_TRUE(waitUntil([&] { return third.finished(); }));
    EXPECT_EQ(*model->pendingFile(), QByteArray("uploaded: true\n"));
}

TEST_F(EditProfileTest, SaveWithAPendingFile) {
    writeFile(1, VALID);
    const Profile sub = put(1, QStringLiteral("Sub"), server.url("/a").toString(), true);
    const QByteArray before = readFile(1);

    // The core rejects the upload at Save: a tip with its text, nothing stored, the page stays.
    open(sub);
    ASSERT_NO_FATAL_FAILURE(pickNext(QStringLiteral("broken.yaml"), BROKEN));
    ASSERT_TRUE(runTask(model->uploadFileTask()));
    // Only the question about auto update needs a reply here; the tip that follows has no choice
    // to make.
    dialogs.messageAnswers = {true};
    // True does not mean saved: the form was valid, but the core refused the file. The empty spy
    // and the unchanged profile show the refusal.
    ASSERT_EQ(runTask(model->confirmTask()), true);
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].message, QStringLiteral("The profile has been modified. Do you want to disable auto update?"));
    EXPECT_EQ(dialogs.messages[1].title, QStringLiteral("tip"));
    EXPECT_FALSE(dialogs.messages[1].message.isEmpty());
    EXPECT_TRUE(closed->isEmpty());
    EXPECT_EQ(readFile(1), before);
    // Compares the whole profile, so auto update is still on although the user agreed to switch it
    // off.
    EXPECT_EQ(*stored(1), sub);

    // Accepted: auto update off as confirmed, the file written, the date now, a changed URL
    // stored but not downloaded.
    open(sub);
    const QByteArray good = VALID + "mode: global\n";
    ASSERT_NO_FATAL_FAILURE(pickNext(QStringLiteral("good.yaml"), good));
    ASSERT_TRUE(runTask(model->uploadFileTask()));
    // The URL changes together with a pending file. The file wins: the new URL is stored, and its
    // content is not fetched over the upload.
    model->setUrl(server.url("/changed").toString());
    dialogs.messages.clear();
    dialogs.messageAnswers = {true};
    ASSERT_EQ(runTask(model->confirmTask()), true);
    EXPECT_EQ(closed->size(), 1);
    ASSERT_TRUE(waitUntil([&] { return stored(1)->url == server.url("/changed").toString(); }));
    const Profile saved = *stored(1);
    EXPECT_FALSE(saved.autoUpdate);
    // The clock stands still unless a test moves it, so the date can be compared exactly.
    EXPECT_EQ(saved.lastUpdateDate, testApp.clock().now());
    EXPECT_EQ(readFile(1), good);
    // Well past the 300 ms after which a changed URL would otherwise be downloaded.
    testApp.clock().advance(1s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.files().requests().isEmpty());
}

TEST_F(EditProfileTest, ClosingReappliesOnlyAChangedSetup) {
    AppContext& context = testApp.context();
    ASSERT_TRUE(runTask(context.core().init(1)));
    writeFile(1, VALID);
    const Profile home = put(1, QStringLiteral("Home"));
    container.notifier(currentProfileIdProvider).setValue(home.id);
    // Forces a first apply, so the application has a set-up state to compare with later. This is
    // the one setupConfig request counted below.
    ASSERT_TRUE(runTask(app->setup().applyProfile({.force = true})));
    TestCore& core = testApp.core();
    ASSERT_EQ(core.requests("setupConfig").size(), 1u);
    // Counts the log lines of skipped applies. Waiting for one more proves that the check ran and
    // decided against it, which a mere lack of requests would not.
    const auto unchanged = [&] {
        return testApp.logLines().filter(QStringLiteral("auto apply: the set-up state is unchanged")).size();
    };

    // A new name leaves the set-up state as it was: nothing reaches the core.
    open(home);
    model->setLabel(QStringLiteral("Renamed"));
    ASSERT_EQ(runTask(model->confirmTask()), true);
    ASSERT_TRUE(waitUntil([&] { return stored(1)->label == QStringLiteral("Renamed"); }));
    // Read just before the page goes, so skips logged earlier do not count as this one.
    const qsizetype skipped = unchanged();
    model->pageGone();
    ASSERT_TRUE(waitUntil([&] { return unchanged() == skipped + 1; })) << testApp.logLines().join(u'\n').toStdString();
    EXPECT_EQ(core.requests("setupConfig").size(), 1u);

    // A saved file stamps a new update time: closing hands the core the configuration once.
    open(*stored(1));
    ASSERT_NO_FATAL_FAILURE(pickNext(QStringLiteral("next.yaml"), VALID + "mode: global\n"));
    ASSERT_TRUE(runTask(model->uploadFileTask()));
    ASSERT_EQ(runTask(model->confirmTask()), true);
    ASSERT_EQ(closed->size(), 1);
    // The new date must be stored before the page goes, since it is what makes the set-up state
    // differ.
    ASSERT_TRUE(waitUntil([&] { return stored(1)->lastUpdateDate == testApp.clock().now(); }));
    model->pageGone();
    ASSERT_TRUE(core.waitForRequests("setupConfig", 2)) << testApp.logLines().join(u'\n').toStdString();
    // The second close applied the configuration and did not log another skip.
    EXPECT_EQ(unchanged(), skipped + 1);
}

TEST_F(EditProfileTest, BackAndHiddenInterval) {
    const Profile sub = put(1, QStringLiteral("Sub"), server.url("/a").toString(), true);
    // Without a pending file back closes at once and drops the edits.
    open(sub);
    model->setLabel(QStringLiteral("Other"));
    // Back saves nothing: the new label lives only in the view model and goes away with it.
    ASSERT_TRUE(runTask(model->backTask()));
    EXPECT_EQ(closed->size(), 1);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(stored(1)->label, QStringLiteral("Sub"));

    // An interval that does not parse behind the switched-off row: a tip, nothing stored.
    open(sub);
    model->setInterval(QStringLiteral("1.5"));
    // Switching auto update off hides the interval row, so its validator no longer runs. The text
    // is still parsed on Save, and "1.5" fails there, which is why the message comes as a dialog
    // and not under the field.
    model->setAutoUpdate(false);
    model->setLabel(QStringLiteral("Changed"));
    EXPECT_EQ(runTask(model->confirmTask()), false);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("tip"));
    EXPECT_EQ(dialogs.messages[0].message, QStringLiteral("Please input a valid interval time format"));
    EXPECT_TRUE(closed->isEmpty());
    // Lets a write that was wrongly queued come through before the stored label is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(stored(1)->label, QStringLiteral("Sub"));

    // With a pending file back asks; cancel closes and drops everything.
    open(sub);
    ASSERT_NO_FATAL_FAILURE(pickNext(QStringLiteral("p.yaml"), VALID));
    ASSERT_TRUE(runTask(model->uploadFileTask()));
    dialogs.messages.clear();
    // False means that the changes are not saved, yet the page still closes; it does not mean
    // staying on the page.
    dialogs.messageAnswers = {false};
    ASSERT_TRUE(runTask(model->backTask()));
    EXPECT_EQ(messageTexts(), (QStringList{QStringLiteral("tip|The file has been modified. Do you want to save the changes?")}));
    // The spy is new since the last open(), so this is the close that the answered question
    // caused.
    EXPECT_EQ(closed->size(), 1);
}

}  // namespace
}  // namespace edit_profile_test
