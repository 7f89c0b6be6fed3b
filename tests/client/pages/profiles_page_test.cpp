// The profiles page's rules, its card list and reorder sheet models, and its view model over the
// whole controller of the test application: the test core validates downloaded profiles, a real
// database and profiles folder lie in its temporary home, a loopback file server answers the
// downloads (with their file names and subscription headers, or 404), the dialogs are answered
// by the dialog fake and the clipboard by its fake.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include "client/pages/controller_page_fixture.h"
#include "controller/app_controller.h"
#include "l10n/app_localizations.h"
#include "pages/profiles/profiles_list_model.h"
#include "pages/profiles/profiles_page_model.h"
#include "pages/profiles/profiles_rules.h"
#include "pages/profiles/reorder_sheet_model.h"
#include "platform/fake/fake_clipboard.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/database_cells.h"
#include "shell/picker.h"
#include "database/database.h"
#include "storage/app_path.h"
#include "storage/preferences.h"
#include "widgets/qml_dialog_service.h"
#include "widgets/qr_code.h"
#include "support/fake_dialog_service.h"
#include "support/fake_platform_backends.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "support/test_backend/routes/file_server.h"
#include "support/test_backend/test_backend.h"
#include "support/test_core/test_core.h"

namespace profiles_page_test {
namespace {

using namespace std::chrono_literals;

// A body the core accepts as a profile, in contrast to the unclosed list that the tests use for
// broken files.
const QByteArray VALID = "mixed-port: 7890\nproxies: []\n";

// An empty url makes a file profile and a filled one a subscription; the menu rule and the card
// roles tell the two kinds apart by it. The update interval is 86400 s, one day.
Profile profileOf(qint64 id, const QString& label, const QString& url = {}) {
    Profile p;
    p.id = id;
    p.label = label;
    p.url = url;
    p.autoUpdateDuration = std::chrono::seconds(86400);
    return p;
}

std::vector<qint64> idsOf(const std::vector<Profile>& profiles) {
    std::vector<qint64> out;
    for (const Profile& p : profiles) {
        out.push_back(p.id);
    }
    return out;
}

TEST(ProfilesRules, MenuEntriesByProfileKind) {
    using profiles_rules::menuEntries;
    // A slash marks an entry of the submenu, so more/override sits under more. A file profile has
    // no address to fetch or copy and lacks sync and more/copyLink, which leaves six of the eight
    // entries.
    const QStringList url{QStringLiteral("edit"),          QStringLiteral("preview"),       QStringLiteral("sync"),
                          QStringLiteral("more"),          QStringLiteral("more/override"), QStringLiteral("more/copyLink"),
                          QStringLiteral("more/exportFile"), QStringLiteral("delete")};
    const QStringList file{QStringLiteral("edit"),          QStringLiteral("preview"), QStringLiteral("more"),
                           QStringLiteral("more/override"), QStringLiteral("more/exportFile"), QStringLiteral("delete")};
    EXPECT_EQ(menuEntries(profileOf(1, {}, QStringLiteral("https://a.b/c"))), url);
    EXPECT_EQ(menuEntries(profileOf(1, {})), file);
}

TEST(ProfilesRules, UrlValidatorReorderTargetAndIds) {
    AppLocalizations texts;
    // An empty message means that the address passes. An address without a scheme is refused, ftp
    // passes as well as https, and trailing blanks with a second line after the address do no
    // harm.
    const std::pair<QString, QString> cases[] = {
        {QString(), QStringLiteral("cannot be empty")},
        {QStringLiteral("example.com"), QStringLiteral("must be a url")},
        {QStringLiteral("HTTP://x.y"), QStringLiteral("must be a url")},
        {QStringLiteral("ftp://x.y/p"), QString()},
        {QStringLiteral("https://x.y/p  \nsecond line"), QString()},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(profiles_rules::validateUrl(text, texts), message);
    }
    // The list reports a move down counting the row itself.
    const std::tuple<int, int, int> moves[] = {{0, 3, 2}, {0, 1, 0}, {2, 0, 0}, {1, 1, 1}, {1, 2, 1}};
    for (const auto& [from, to, target] : moves) {
        EXPECT_EQ(profiles_rules::reorderTarget(from, to), target) << from << " → " << to;
    }
    // 2^53 + 1 is the first whole number a double cannot hold, and QML numbers are doubles: passed
    // as a number, this id would come back as 9007199254740992. Text keeps it exact, and text that
    // is no number gives no id.
    const qint64 big = (qint64{1} << 53) + 1;
    EXPECT_EQ(profiles_rules::idText(big), QStringLiteral("9007199254740993"));
    EXPECT_EQ(profiles_rules::idOf(profiles_rules::idText(big)), big);
    EXPECT_EQ(profiles_rules::idOf(QStringLiteral("x")), std::nullopt);
}

std::vector<qint64> rowIds(const ProfilesListModel& model) {
    std::vector<qint64> out;
    for (int i = 0; i < model.rowCount(); ++i) {
        out.push_back(model.data(model.index(i), ProfilesListModel::ProfileIdRole).toString().toLongLong());
    }
    return out;
}

// New lists arrive as inserts, moves, removals and changed rows: never a reset.
TEST(ProfilesListModel, AppliesChangesWithoutReset) {
    ProfilesListModel model;
    // In Fatal mode a change that the model announces wrongly ends the program at once instead of
    // only logging a warning.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    const auto rows = [](std::initializer_list<qint64> ids, qint64 selected = 0) {
        std::vector<ProfilesListModel::Row> out;
        for (qint64 id : ids) {
            out.push_back({.profile = profileOf(id, QStringLiteral("p%1").arg(id)), .selected = id == selected});
        }
        return out;
    };
    model.setRows(rows({1, 2, 3}));
    EXPECT_EQ(rowIds(model), (std::vector<qint64>{1, 2, 3}));
    model.setRows(rows({3, 1, 2}));
    EXPECT_EQ(rowIds(model), (std::vector<qint64>{3, 1, 2}));
    // Taking 3 to the front turns 1, 2, 3 into 3, 1, 2 with a single move, not one for each row
    // that shifts.
    EXPECT_EQ(moves.size(), 1);
    // From 3, 1, 2 to 4, 3, 2: row 4 is inserted, 1 is removed and 2 becomes selected. Only 2 has
    // new content, so one dataChanged is expected; a row that merely shifts must not report one.
    model.setRows(rows({4, 3, 2}, 2));
    EXPECT_EQ(rowIds(model), (std::vector<qint64>{4, 3, 2}));
    EXPECT_TRUE(model.data(model.index(2), ProfilesListModel::SelectedRole).toBool());
    EXPECT_EQ(changes.size(), 1);
    model.setRows({});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(resets.size(), 0);
}

TEST(ProfilesListModel, CardRolesOfUrlAndFileProfiles) {
    ProfilesListModel model;
    // A label of blanks counts as no label, so the card falls back to the id. The id above 2^53
    // also checks that both roles hand it out as text without loss.
    Profile url = profileOf((qint64{1} << 53) + 1, QStringLiteral("  "), QStringLiteral("https://a.b/c"));
    url.subscriptionInfo = SubscriptionInfo{1, 2, 10, 0};
    Profile file = profileOf(7, QStringLiteral("Local"));
    file.subscriptionInfo = SubscriptionInfo{1, 2, 10, 0};  // a file profile shows no strip
    model.setRows({{.profile = url, .updating = true, .lastUpdate = QStringLiteral("Just now")}, {.profile = file}});
    const auto at = [&](int row, int role) { return model.data(model.index(row), role); };
    EXPECT_EQ(at(0, ProfilesListModel::ProfileIdRole).toString(), QStringLiteral("9007199254740993"));
    EXPECT_EQ(at(0, ProfilesListModel::LabelRole).toString(), QStringLiteral("9007199254740993"));
    EXPECT_TRUE(at(0, ProfilesListModel::UpdatingRole).toBool());
    EXPECT_EQ(at(0, ProfilesListModel::LastUpdateRole).toString(), QStringLiteral("Just now"));
    EXPECT_EQ(at(0, ProfilesListModel::SubscriptionRole).toMap().value(QStringLiteral("total")).toLongLong(), 10);
    EXPECT_TRUE(at(1, ProfilesListModel::SubscriptionRole).isNull());
    EXPECT_EQ(at(1, ProfilesListModel::LastUpdateRole).toString(), QString());
    EXPECT_EQ(at(1, ProfilesListModel::MenuRole).toStringList().size(), 6);
}

TEST(ReorderSheetModel, MovesTheCopyAndSavesAfterClosing) {
    std::vector<std::vector<qint64>> saved;
    QStringList steps;
    // The moves below change the sheet's own copy, and the callback gets the result when save is
    // called. Both closing and saving are logged in steps, so that their order can be compared.
    ReorderSheetModel model({profileOf(1, QStringLiteral("a")), profileOf(2, QStringLiteral("b")), profileOf(3, QStringLiteral("c"))},
                            [&](std::vector<Profile> list) {
                                steps << QStringLiteral("save");
                                saved.push_back(idsOf(list));
                            });
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QObject::connect(&model, &ReorderSheetModel::closeRequested, [&] { steps << QStringLiteral("close"); });
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    // The target is an insert position counted with the row still in place: 0 to 3 puts the first
    // row behind the last.
    model.move(0, 3);
    ASSERT_EQ(moved.size(), 1);
    // The arguments of rowsMoved are source parent, first row, last row, target parent and target
    // row. Argument 4 is therefore the insert position 3, not the index 2 where the row ends up.
    EXPECT_EQ(moved[0][1].toInt(), 0);
    EXPECT_EQ(moved[0][4].toInt(), 3);
    EXPECT_EQ(idsOf(model.profiles()), (std::vector<qint64>{2, 3, 1}));
    model.dropAt(2, 0);  // the handle's drag reports where the row lands
    EXPECT_EQ(idsOf(model.profiles()), (std::vector<qint64>{1, 2, 3}));
    // Here the target is the final index, and one past the end is brought back to the last row: 9
    // becomes 2 in a list of three.
    model.dropAt(0, 9);
    EXPECT_EQ(idsOf(model.profiles()), (std::vector<qint64>{2, 3, 1}));
    EXPECT_TRUE(saved.empty());
    model.save();
    EXPECT_EQ(steps, (QStringList{QStringLiteral("close"), QStringLiteral("save")}));
    EXPECT_EQ(saved, (std::vector<std::vector<qint64>>{{2, 3, 1}}));
}

// The fake with the URL dialog, the extend view and the sheet answered from queues.
class PageDialogs : public FakeDialogService {
public:
    // Records the request, then gives the next queued answer; an empty queue acts like a dismissed
    // dialog. Nothing is awaited, so the answer is there as soon as the caller asks for it.
    QCoro::Task<std::optional<QString>> showInput(InputRequest request) override {
        inputs.push_back(request);
        if (inputAnswers.empty()) {
            co_return std::nullopt;
        }
        std::optional<QString> answer = inputAnswers.front();
        inputAnswers.pop_front();
        co_return answer;
    }
    QCoro::Task<std::optional<QVariant>> showExtend(ExtendRequest request) override {
        extends.push_back(request);
        co_return std::nullopt;
    }
    // Ends as dismissed at once, which lets the page drop the sheet's model right after opening
    // it; the reorder test relies on this.
    QCoro::Task<std::optional<QVariant>> showSheet(SheetRequest request) override {
        sheets.push_back(request);
        co_return std::nullopt;
    }
    std::vector<InputRequest> inputs;
    std::deque<std::optional<QString>> inputAnswers;
    std::vector<ExtendRequest> extends;
    std::vector<SheetRequest> sheets;
};

// Builds the page's view model over the fixture's controller and an attached core. What the page
// does to the outside can be read from the dialog fake, the file server and the two lists of ids
// sent to the edit and override pages.
class ProfilesPageTest : public ControllerPageTest<PageDialogs> {
protected:
    void SetUp() override {
        ControllerPageTest::SetUp();
        // A fatal failure here ends SetUp, and gtest then skips the test body but still runs
        // TearDown, where resetting pointers that are still empty does no harm.
        ASSERT_TRUE(testApp.startCoreAndWaitAttached());
        AppContext& context = testApp.context();
        model = std::make_unique<ProfilesPageModel>(ProfilesPageModel::Services{
            .cells = container,
            .texts = context.localizations(),
            .clock = context.clock(),
            .global = context.global(),
            .dialogs = dialogs,
            .runner = app->runner(),
            .profiles = app->profiles(),
            .setup = app->setup(),
            .picker = picker,
            .clipboard = context.clipboard(),
            .paths = context.paths(),
            .log = context.print(),
            .editorPage = AppContext::editorPageUrl(),
            .openEdit = [this](Profile p) -> QCoro::Task<void> {
                edited.push_back(p.id);
                co_return;
            },
            .openOverride = [this](qint64 id) -> QCoro::Task<void> {
                overridden.push_back(id);
                co_return;
            },
        });
        tester = std::make_unique<QAbstractItemModelTester>(model->cards(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override {
        // The tester goes before the model whose cards it watches, and both go while the fixture's
        // other objects are still alive.
        tester.reset();
        model.reset();
    }

    std::vector<qint64> cardIds() { return rowIds(*model->cards()); }
    QString filePath(qint64 id) { return testApp.context().paths().getProfilePath(QString::number(id)); }
    // Reads the stored rows instead of the cells, to tell when a change has reached the database.
    // A query that yields no value counts as an empty list.
    std::vector<Profile> database() { return runTask(testApp.context().database().profilesDao().all().get()).value_or(std::vector<Profile>{}); }
    // Sets a 200 answer for the path. The file name must come percent-encoded, as the filename*
    // form needs: my%20sub.yaml is read as "my sub.yaml". Without userinfo the subscription header
    // is left out altogether.
    void serve(const QByteArray& path, const QByteArray& fileName, const QByteArray& userinfo = {}) {
        test_backend::Headers headers{{"Content-Disposition", "attachment; filename*=UTF-8''" + fileName}};
        if (!userinfo.isEmpty()) {
            headers.push_back({"Subscription-Userinfo", userinfo});
        }
        server.files().setResponse(path, {200, headers, VALID, {}});
    }
    QString url(const QByteArray& path) { return server.url(path).toString(); }
    // The updating mark lives in a cell of its own, keyed by the profile, so it is read apart from
    // the profile list.
    bool flag(const Profile& p) { return container.read(isUpdatingProvider(ProfileExtension::updatingKey(p))); }

    TestBackend server{TestBackend::http()};
    Picker picker{dialogs, testApp.context().paths(), testApp.context().localizations()};
    std::unique_ptr<ProfilesPageModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::vector<qint64> edited;
    std::vector<qint64> overridden;
};

TEST_F(ProfilesPageTest, CardsFollowTheListTheCurrentIdAndTheWidth) {
    EXPECT_TRUE(model->empty());
    const qint64 big = (qint64{1} << 53) + 1;
    put(profileOf(1, QStringLiteral("One")));
    put(profileOf(big, QStringLiteral("Big")));
    EXPECT_FALSE(model->empty());
    EXPECT_EQ(cardIds(), (std::vector<qint64>{1, big}));
    // Nothing was selected by hand: the first profile became the current one, and the second did
    // not take its place.
    EXPECT_TRUE(model->cards()->data(model->cards()->index(0), ProfilesListModel::SelectedRole).toBool());

    // The id as QML holds it comes back unchanged and becomes current.
    const QString text = model->cards()->data(model->cards()->index(1), ProfilesListModel::ProfileIdRole).toString();
    // A conversion to double on the way would turn the id into 9007199254740992, which no card
    // has, and the selection would miss.
    model->select(text);
    EXPECT_EQ(container.read(currentProfileIdProvider), big);
    EXPECT_TRUE(model->cards()->data(model->cards()->index(1), ProfilesListModel::SelectedRole).toBool());
    EXPECT_FALSE(model->cards()->data(model->cards()->index(0), ProfilesListModel::SelectedRole).toBool());

    // The side width is set to 0 so that it does not enter the result. The widths then fit 280 per
    // column: 560 gives 2 and 840 gives 3, 559 falls short of two, and 100 still gets the minimum
    // of one.
    container.notifier(sideWidthProvider).setValue(0);
    for (const auto& [width, columns] : {std::pair{560.0, 2}, {559.0, 1}, {100.0, 1}, {840.0, 3}}) {
        container.notifier(viewSizeProvider).setValue(ViewSize{width, 600});
        EXPECT_EQ(model->columns(), columns) << width;
    }

    // The card menu's edit and override reach the pages handed in.
    model->runMenu(text, QStringLiteral("edit"));
    model->runMenu(text, QStringLiteral("more/override"));
    EXPECT_EQ(edited, std::vector<qint64>{big});
    EXPECT_EQ(overridden, std::vector<qint64>{big});

    model->openAdd();
    ASSERT_EQ(dialogs.extends.size(), 1u);
    EXPECT_EQ(dialogs.extends[0].content, ProfilesPageModel::ADD_SHEET);
}

TEST_F(ProfilesPageTest, CopyLinkExportAndDelete) {
    const Profile sub = put(profileOf(1, QStringLiteral("Office"), url("/office")));
    put(profileOf(2, QStringLiteral("Local")));

    // The task itself is run, not the menu entry, so the copy has ended by the time the clipboard
    // and the notice are checked.
    ASSERT_TRUE(runTask(model->copyLinkTask(1)));
    EXPECT_EQ(testApp.fakes().clipboard->texts, QStringList{sub.url});
    EXPECT_EQ(notices.last(), QStringLiteral("Copy success"));

    // Export: the missing file is made empty and offered under the label.
    QFile::remove(filePath(1));
    QTemporaryDir out;
    // This is the path the save dialog will return. It is used up by the first export, so the
    // second one below finds the dialog closed.
    dialogs.answers.push_back(out.path() + QStringLiteral("/saved.yaml"));
    ASSERT_TRUE(runTask(model->exportTask(1)));
    EXPECT_TRUE(dialogs.asked.last().endsWith(QStringLiteral(" Office"))) << dialogs.asked.last().toStdString();
    EXPECT_TRUE(QFile::exists(filePath(1)));
    EXPECT_TRUE(QFile::exists(out.path() + QStringLiteral("/saved.yaml")));
    EXPECT_EQ(notices.last(), QStringLiteral("Export Success"));
    // Closing the save dialog shows nothing; a failed write shows its text.
    const qsizetype shown = notices.size();
    ASSERT_TRUE(runTask(model->exportTask(1)));
    EXPECT_EQ(notices.size(), shown);
    dialogs.answers.push_back(out.path() + QStringLiteral("/saved.yaml/x.yaml"));  // under a file
    ASSERT_TRUE(runTask(model->exportTask(1)));
    ASSERT_EQ(notices.size(), shown + 1);
    EXPECT_NE(notices.last(), QStringLiteral("Export Success"));

    // Delete asks; cancel and dismissal keep the profile, confirm removes row and file.
    dialogs.messageAnswers = {false, std::nullopt, true};
    // The answers are used in order: false and a dismissal for profile 2, then true for profile 1,
    // which makes three dialogs in all.
    ASSERT_TRUE(runTask(model->deleteTask(2)));
    ASSERT_TRUE(runTask(model->deleteTask(2)));
    EXPECT_EQ(cardIds(), (std::vector<qint64>{1, 2}));
    ASSERT_TRUE(runTask(model->deleteTask(1)));
    ASSERT_EQ(dialogs.messages.size(), 3u);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("tip"));
    EXPECT_EQ(dialogs.messages[0].message, QStringLiteral("Are you sure you want to delete the current Profile?"));
    EXPECT_EQ(cardIds(), std::vector<qint64>{2});
    // The card is gone when the task ends, but the file and the database row may follow later,
    // hence the waits.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(filePath(1)); }));
    EXPECT_TRUE(waitUntil([&] { return idsOf(database()) == std::vector<qint64>{2}; }));
}

TEST_F(ProfilesPageTest, PreviewShowsTheConfigurationOrAnEmptyMap) {
    // The ASSERT inside returns from the lambda alone: a file that cannot be opened fails the
    // test, but the lines after the call still run.
    const auto write = [&](qint64 id, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(filePath(id)).path());
        QFile file(filePath(id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    put(profileOf(1, QStringLiteral("Local")));
    put(profileOf(2, QStringLiteral("Broken")));
    write(1, VALID);
    write(2, "proxies: [unclosed\n");
    ASSERT_TRUE(runTask(model->previewTask(1), 20s));
    ASSERT_EQ(dialogs.pages.size(), 1u);
    const QVariantMap shown = dialogs.pages[0].properties;
    EXPECT_EQ(dialogs.pages[0].content, AppContext::editorPageUrl());
    EXPECT_EQ(shown.value(QStringLiteral("title")).toString(), QStringLiteral("Local"));
    EXPECT_TRUE(shown.value(QStringLiteral("initialText")).toString().contains(QStringLiteral("mixed-port")));
    EXPECT_EQ(shown.value(QStringLiteral("languages")).toStringList(), QStringList{QStringLiteral("yaml")});
    EXPECT_FALSE(shown.contains(QStringLiteral("handlers")));  // read-only

    const qsizetype before = notices.size();
    ASSERT_TRUE(runTask(model->previewTask(2), 20s));
    ASSERT_EQ(dialogs.pages.size(), 2u);
    // The text of the broken file is not shown: the preview falls back to an empty map, and a
    // notice reports the failure.
    EXPECT_EQ(dialogs.pages[1].properties.value(QStringLiteral("initialText")).toString().trimmed(), QStringLiteral("{}"));
    EXPECT_GT(notices.size(), before);
}

TEST_F(ProfilesPageTest, SyncAndUpdateAllShowFailuresTogether) {
    const Profile a = put(profileOf(1, QStringLiteral("A"), url("/missing-a")));
    const Profile b = put(profileOf(2, QStringLiteral("B"), url("/missing-b")));
    put(profileOf(3, QStringLiteral("File")));

    ASSERT_TRUE(runTask(model->syncTask(1)));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("tip"));
    // The mark has to fall on the failure path as well, or the card would go on showing an update
    // that has ended.
    EXPECT_FALSE(flag(a));

    // Two presses run once: one dialog with both failures.
    model->updateAll();
    // The run started just before is still going, so this call ends without work of its own. The
    // dialog belongs to that first run, which is why it is waited for separately.
    ASSERT_TRUE(runTask(model->updateAllTask()));
    ASSERT_TRUE(waitUntil([&] { return !dialogs.updatingMessages.empty(); }));
    ASSERT_EQ(dialogs.updatingMessages.size(), 1u);
    const auto& rows = dialogs.updatingMessages[0].messages;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE((rows[0].label == QStringLiteral("A") && rows[1].label == QStringLiteral("B")) ||
                (rows[0].label == QStringLiteral("B") && rows[1].label == QStringLiteral("A")));
    EXPECT_FALSE(rows[0].message.isEmpty());
    EXPECT_EQ(dialogs.updatingMessages[0].confirmText, QStringLiteral("Confirm"));
    EXPECT_FALSE(flag(a));
    EXPECT_FALSE(flag(b));

    // Only file profiles: nothing sent, no dialog.
    app->profiles().deleteProfile(1);
    app->profiles().deleteProfile(2);
    ASSERT_TRUE(waitUntil([&] { return cardIds() == std::vector<qint64>{3}; }));
    // Taken after the deletions, so that an equal count later shows that no request was sent for
    // the remaining file profile.
    const auto served = server.files().requests().size();
    ASSERT_TRUE(runTask(model->updateAllTask()));
    EXPECT_EQ(server.files().requests().size(), served);
    EXPECT_EQ(dialogs.updatingMessages.size(), 1u);
}

TEST_F(ProfilesPageTest, UpdateAllIsFreeAgainWhenItsDialogCannotShow) {
    put(profileOf(1, QStringLiteral("A"), url("/missing-a")));
    // Without a navigator the fake cannot show the dialog, and nothing is recorded. The guard that
    // makes a second press do nothing must be released on this path too, or the next run would
    // return at once.
    dialogs.navigator = false;
    ASSERT_TRUE(runTask(model->updateAllTask()));
    EXPECT_TRUE(dialogs.updatingMessages.empty());
    dialogs.navigator = true;
    ASSERT_TRUE(runTask(model->updateAllTask()));
    EXPECT_EQ(dialogs.updatingMessages.size(), 1u) << "a second update-all runs";
}

TEST_F(ProfilesPageTest, AddFromUrlChecksTheTextAndNamesTheProfile) {
    put(profileOf(1, QStringLiteral("First")));
    // The profile just stored may already be current; clearing the id lets the import show that a
    // new profile fills the empty place.
    container.notifier(currentProfileIdProvider).setValue(std::nullopt);
    serve("/my", "my%20sub.yaml", "upload=1; download=2; total=10; expire=0");
    dialogs.inputAnswers = {std::nullopt, url("/my")};
    ASSERT_TRUE(runTask(model->addFromUrlTask()));  // dismissed: nothing
    ASSERT_TRUE(runTask(model->addFromUrlTask()));
    ASSERT_EQ(dialogs.inputs.size(), 2u);
    EXPECT_EQ(dialogs.inputs[0].title, QStringLiteral("Import from URL"));
    EXPECT_EQ(dialogs.inputs[0].label, QStringLiteral("URL"));
    // The fake returns its queued answers unchecked, so the validator given to the dialog is
    // called directly here.
    EXPECT_EQ(dialogs.inputs[0].validator(QString()), QStringLiteral("cannot be empty"));
    ASSERT_TRUE(waitUntil([&] { return cardIds().size() == 2u; }, 10s));
    const QModelIndex last = model->cards()->index(1);
    // No label was entered, so the card takes the file name the server sent, with %20 decoded to a
    // blank.
    EXPECT_EQ(model->cards()->data(last, ProfilesListModel::LabelRole).toString(), QStringLiteral("my sub.yaml"));
    EXPECT_EQ(model->cards()->data(last, ProfilesListModel::SubscriptionRole).toMap().value(QStringLiteral("download")).toInt(), 2);
    EXPECT_NE(model->cards()->data(last, ProfilesListModel::LastUpdateRole).toString(), QString());
    EXPECT_EQ(profiles_rules::idText(*container.read(currentProfileIdProvider)),
              model->cards()->data(last, ProfilesListModel::ProfileIdRole).toString());

    // A 404 shows "Add Profile" and stores nothing.
    dialogs.inputAnswers = {url("/nothing-here")};
    ASSERT_TRUE(runTask(model->addFromUrlTask()));
    ASSERT_TRUE(waitUntil([&] { return !dialogs.messages.empty(); }, 10s));
    EXPECT_EQ(dialogs.messages.back().title, QStringLiteral("Add Profile"));
    EXPECT_EQ(cardIds().size(), 2u);
}

TEST_F(ProfilesPageTest, QrCodesAndFilesAdd) {
    // The controller's pickers ask the application's dialog service: its file dialogs are
    // answered here, in order.
    QStringList picked;
    QmlDialogService& service = testApp.context().dialogService();
    // The queued connection answers on a later turn of the event loop; a direct one would call
    // finish while the request is still being emitted. With no path left the answer is an empty
    // URL, as when the dialog is closed.
    QObject::connect(
        &service, &QmlDialogService::dialogRequested, &service,
        [&service, &picked](int id, QmlDialogService::Kind, const QUrl&, const QString&) {
            service.finish(id, picked.isEmpty() ? QUrl() : QUrl::fromLocalFile(picked.takeFirst()));
        },
        Qt::QueuedConnection);
    QTemporaryDir picks;
    // Saves the image and queues its path as the next file dialog answer, so it has to run before
    // the call that opens the dialog.
    const auto pick = [&](const QString& name, const QImage& image) {
        const QString path = picks.path() + u'/' + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        picked << path;
    };
    serve("/qr", "from%20qr.yaml");
    // The code holds the address served just above, so reading it leads to a download whose file
    // name becomes the label.
    pick(QStringLiteral("url.png"), qrCodeImage(url("/qr"), 300));
    model->addFromQrCode();
    ASSERT_TRUE(waitUntil([&] { return cardIds().size() == 1u; }, 10s));
    EXPECT_EQ(model->cards()->data(model->cards()->index(0), ProfilesListModel::LabelRole).toString(), QStringLiteral("from qr.yaml"));

    // No code, or a code that holds no address: the status message, nothing stored.
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    pick(QStringLiteral("blank.png"), blank);
    model->addFromQrCode();
    ASSERT_TRUE(waitUntil([&] { return notices.contains(QStringLiteral("Please upload a valid QR code")); }, 10s));
    // The next case expects the same text; left in the list, the first notice would satisfy the
    // second wait at once.
    notices.clear();
    pick(QStringLiteral("hello.png"), qrCodeImage(QStringLiteral("hello"), 300));
    model->addFromQrCode();
    ASSERT_TRUE(waitUntil([&] { return notices.contains(QStringLiteral("Please upload a valid QR code")); }, 10s));

    // A file the core refuses: "Add Profile" with the core's text.
    const QString broken = picks.path() + QStringLiteral("/broken.yaml");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("proxies: [unclosed\n");
    }
    picked << broken;
    model->addFromFile();
    ASSERT_TRUE(waitUntil([&] { return !dialogs.messages.empty(); }, 10s));
    EXPECT_EQ(dialogs.messages.back().title, QStringLiteral("Add Profile"));
    EXPECT_FALSE(dialogs.messages.back().message.isEmpty());
    EXPECT_EQ(cardIds().size(), 1u);
}

TEST_F(ProfilesPageTest, ReorderSheetStoresOnlyMovedPositions) {
    for (qint64 id : {1, 2, 3}) {
        put(profileOf(id, QString::number(id)));
    }
    model->openReorder();
    ASSERT_EQ(dialogs.sheets.size(), 1u);
    // A QPointer turns null when its object is deleted, so the test can watch the sheet's model go
    // without owning it.
    QPointer<QObject> sheet = dialogs.sheets[0].properties.value(QStringLiteral("sheetModel")).value<QObject*>();
    // The sheet went (the fake dismissed it): its copy went with it and nothing was stored.
    EXPECT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(cardIds(), (std::vector<qint64>{1, 2, 3}));

    // A sheet model is built by hand because the one the page opens is gone as soon as the fake
    // dismisses it. Its callback passes the list on to the controller.
    auto kept = std::make_unique<ReorderSheetModel>(container.read(profilesProvider),
                                                    [this](std::vector<Profile> list) { app->profiles().reorder(std::move(list)); });
    kept->move(0, 3);
    EXPECT_EQ(cardIds(), (std::vector<qint64>{1, 2, 3}));
    kept->save();
    // The cards show the new order as soon as save returns, while the database may follow later
    // and is waited for.
    EXPECT_EQ(cardIds(), (std::vector<qint64>{2, 3, 1}));
    EXPECT_TRUE(waitUntil([&] { return idsOf(database()) == std::vector<qint64>{2, 3, 1}; }));
}

}  // namespace
}  // namespace profiles_page_test
