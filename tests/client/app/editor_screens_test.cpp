// The code editor page and the edit-profile page drawn by the main window on xcb over the test
// application, pushed on its root navigator: highlighted YAML with the gutter and a folded
// block, the find panel wide and narrow, typing, undo, the context menu's items, and the edit
// page with a pending file in light, dark and Persian. Saves each picture where VEMRA_KIT_SHOTS
// points.

#include <QtCore/QVariantMap>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "shot_checks.h"
#include "app/app_context.h"
#include "controller/app_controller.h"
#include "pages/edit_profile/edit_profile_view_model.h"
#include "pages/editor/code_gutter.h"
#include "pages/editor/editor_page_model.h"
#include "storage/app_path.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"
#include "widgets/editor_handlers.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr auto EDITOR_FRAME = milliseconds(16);

const QString YAML = QStringLiteral(
    "# generated for the preview\n"
    "mixed-port: 7890\n"
    "dns:\n"
    "  enable: true\n"
    "  nameserver:\n"
    "    - 1.1.1.1\n"
    "proxies:\n"
    "  - name: \"proxy one\"\n"
    "    port: 443\n"
    "  - name: 'proxy two'\n"
    "    port: 8443\n"
    "rules:\n"
    "  - MATCH,DIRECT\n");

class EditorScreensTest : public QmlBootTest {
protected:
    void enterHome() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(QmlBootTest::enterHome(EDITOR_FRAME));
    }
    // The root navigator's stack: while it moves a page in or out it holds back every press to the
    // pages (a click then is lost, as a user's would be).
    QQuickItem* rootStack() { return findNamedItem(part("rootNavigator"), QStringLiteral("navigatorStack")); }
    // Pushes the editor page with `handlers` (none: read-only) and waits until it has come in.
    void pushEditor(const QString& text, QObject* handlers = nullptr) {
        QVariantMap properties{{QStringLiteral("title"), QStringLiteral("Home")},
                               {QStringLiteral("initialText"), text},
                               {QStringLiteral("languages"), QStringList{QStringLiteral("yaml")}}};
        if (handlers != nullptr) {
            properties.insert(QStringLiteral("handlers"), QVariant::fromValue(handlers));
        }
        pushed = std::make_unique<RunningTask<std::optional<QVariant>>>(
            launchTask(app.context().dialogService().push(PageRequest{AppContext::editorPageUrl(), properties, QStringLiteral("/editor")})));
        ASSERT_TRUE(waitUntil([&] { return showing("codeText"); })) << app.logLines().join(u'\n').toStdString();
        ASSERT_TRUE(waitUntil([&] { return !rootStack()->property("busy").toBool(); }));
        ASSERT_TRUE(nextFrame());
    }
    EditorPageModel* editorModel() { return part("editorPage")->property("model").value<EditorPageModel*>(); }
    CodeGutter* gutter() { return qobject_cast<CodeGutter*>(part("gutter")); }
    QVariantList numbers() { return gutter()->visibleNumbers(); }
    QImage codeShot(const char* name) {
        shoot(name);
        const QImage image = window->grabWindow();
        EXPECT_TRUE(notBlank(image)) << name;
        EXPECT_TRUE(holdsColour(image, QColor(0xFA, 0xFA, 0xFA), 0)) << name;
        return image;
    }
    void resizeWindow(int width) {
        window->resize(width, window->height());
        ASSERT_TRUE(waitUntil([&] { return window->width() == width; }));
        ASSERT_TRUE(nextFrame());
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(window, key, modifiers); }

    std::unique_ptr<RunningTask<std::optional<QVariant>>> pushed;
};

QCoro::Task<bool> allowLeave(bool* asked) {
    *asked = true;
    co_return true;
}

TEST_F(EditorScreensTest, HighlightedYamlFoldsAndSearches) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    ASSERT_NO_FATAL_FAILURE(pushEditor(YAML));
    EditorPageModel* model = editorModel();
    ASSERT_NE(model, nullptr);
    // Read-only: no save button, undo and redo disabled.
    EXPECT_FALSE(showing("saveButton"));
    EXPECT_TRUE(model->readOnly());
    EXPECT_EQ(part("titleField")->property("text").toString(), QStringLiteral("Home"));
    const QFont font = part("codeText")->property("font").value<QFont>();
    EXPECT_EQ(font.pixelSize(), 16);
    EXPECT_EQ(font.family(), QStringLiteral("JetBrains Mono"));
    EXPECT_EQ(numbers().mid(0, 4), (QVariantList{1, 2, 3, 4}));

    // Folding the "dns" mapping hides its child lines; unfolding shows them again.
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setTheme(mode);
        model->toggleFold(2);
        ASSERT_TRUE(nextFrame());
        EXPECT_EQ(numbers().mid(0, 5), (QVariantList{1, 2, 3, 7, 8}));
        const QImage folded = codeShot(mode == ThemeMode::light ? "editor-yaml-folded-light.png" : "editor-yaml-folded-dark.png");
        for (const char* token : {"#E45649", "#50A14F", "#986801", "#A0A1A7"}) {
            EXPECT_TRUE(holdsColour(folded, QColor(QString::fromLatin1(token)), 40)) << token;
        }
        model->toggleFold(2);
        ASSERT_TRUE(nextFrame());
        EXPECT_EQ(numbers().mid(0, 5), (QVariantList{1, 2, 3, 4, 5}));
    }
    setTheme(ThemeMode::light);

    // Search opens the panel, which pushes the text down by its height.
    QQuickItem* flick = part("codeFlickable");
    QQuickItem* area = part("codeText");
    const double top = flick->y();
    // A window shortcut needs its window to be the focused one.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return showing("findPanel"); }));
    EXPECT_EQ(part("findPanel")->height(), 60);
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(flick->y(), top + 60);
    FindController* find = model->find();
    find->setQuery(QStringLiteral("port"));
    ASSERT_EQ(find->matchCount(), 3);  // "mixed-port" and the two ports
    find->previous();
    EXPECT_EQ(find->currentIndex(), 2);
    click("findNext");
    EXPECT_EQ(find->currentIndex(), 0);
    EXPECT_EQ(part("findCount")->property("text").toString(), QStringLiteral("1/3"));
    // Enter in the query moves to the next match and keeps the focus there.
    part("findQuery")->forceActiveFocus();
    press(Qt::Key_Return);
    EXPECT_EQ(find->currentIndex(), 1);
    EXPECT_TRUE(part("findQuery")->hasActiveFocus());
    click("caseSensitiveToggle");
    EXPECT_TRUE(find->caseSensitive());
    EXPECT_EQ(find->matchCount(), 3);
    // The search again keeps the selected match current: count and selection agree.
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(part("findCount")->property("text").toString(), QStringLiteral("2/3"));
    EXPECT_EQ(area->property("selectionStart").toInt(), find->currentStart());
    EXPECT_EQ(area->property("selectionEnd").toInt(), find->currentEnd());
    // A query the selection does not match selects the match the count names.
    find->setQuery(QStringLiteral("port: 8"));
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(part("findCount")->property("text").toString(), QStringLiteral("1/1"));
    EXPECT_EQ(area->property("selectionStart").toInt(), find->currentStart());
    find->setQuery(QStringLiteral("port"));
    codeShot("editor-find-wide.png");
    find->setQuery(QStringLiteral("absent"));
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(part("findCount")->property("text").toString(), QStringLiteral("none"));
    EXPECT_FALSE(part("findNext")->isEnabled());
    EXPECT_FALSE(part("findPrevious")->isEnabled());
    // Narrow: the buttons row above the query, 112 high.
    const int wide = window->width();
    ASSERT_NO_FATAL_FAILURE(resizeWindow(420));
    // The page reads the window's width as the display reports it, which may come a turn later.
    EXPECT_TRUE(waitUntil([&] { return part("findPanel")->height() == 112; })) << part("findPanel")->height();
    EXPECT_EQ(flick->y(), top + 112);
    EXPECT_LT(part("findNext")->mapToScene(QPointF(0, 0)).y(), part("findQuery")->mapToScene(QPointF(0, 0)).y());
    codeShot("editor-find-narrow.png");
    ASSERT_NO_FATAL_FAILURE(resizeWindow(wide));
    click("findClose");
    ASSERT_TRUE(waitUntil([&] { return !showing("findPanel"); }));

    // The context menu of a read-only page.
    QMetaObject::invokeMethod(area, "select", Q_ARG(int, 2), Q_ARG(int, 8));
    EXPECT_EQ(model->contextMenuItems(2, 8), (QStringList{QStringLiteral("copy"), QStringLiteral("selectAll")}));
    QMetaObject::invokeMethod(part("editorPage"), "openContextMenu", Q_ARG(QVariant, 10), Q_ARG(QVariant, 10));
    ASSERT_TRUE(waitUntil([&] { return showing("context_copy"); }));
    EXPECT_TRUE(showing("context_selectAll"));
    EXPECT_FALSE(showing("context_paste"));

    // Leaving without a leave handler closes the page at once with no result.
    QQuickItem* back = findNamedItem(part("editorAppBar"), QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, back->mapRectToScene(back->boundingRect()).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return pushed->finished(); }));
    EXPECT_FALSE(pushed->value().has_value());
}

TEST_F(EditorScreensTest, TypingEnablesSaveAndUndoDisablesItAgain) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    bool asked = false;
    EditorHandlers handlers([](QPointer<EditorSession> page, QString, QString text) { page->closeWith(text); },
                            [&asked](QPointer<EditorSession>, QString, QString) { return allowLeave(&asked); });
    ASSERT_NO_FATAL_FAILURE(pushEditor(YAML, &handlers));
    EditorPageModel* model = editorModel();
    EXPECT_TRUE(showing("saveButton"));
    EXPECT_FALSE(part("saveButton")->isEnabled());
    QQuickItem* area = part("codeText");
    area->forceActiveFocus();
    QMetaObject::invokeMethod(area, "select", Q_ARG(int, 0), Q_ARG(int, 0));
    press(Qt::Key_X);
    ASSERT_TRUE(waitUntil([&] { return model->saveEnabled(); }));
    EXPECT_TRUE(part("saveButton")->isEnabled());
    EXPECT_TRUE(model->canUndo());
    EXPECT_EQ(model->contextMenuItems(0, 0), (QStringList{QStringLiteral("paste")}));
    press(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !model->saveEnabled(); }));
    EXPECT_EQ(model->text(), YAML);
    EXPECT_FALSE(model->menuEntries()[1].toMap()[QStringLiteral("enabled")].toBool());
    EXPECT_TRUE(model->menuEntries()[2].toMap()[QStringLiteral("enabled")].toBool());  // the undone letter
    // A handler closing the page with a text is the page's result.
    area->forceActiveFocus();
    press(Qt::Key_Y);
    click("saveButton");
    ASSERT_TRUE(waitUntil([&] { return pushed->finished(); }));
    ASSERT_TRUE(pushed->value().has_value());
    EXPECT_TRUE(pushed->value()->toString().startsWith(u'y'));
    EXPECT_FALSE(asked);
}

TEST_F(EditorScreensTest, EditPageWithAPendingFile) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    Profile profile;
    profile.id = 77;
    profile.label = QStringLiteral("Office");
    profile.url = QStringLiteral("http://127.0.0.1:9/sub");
    profile.autoUpdate = true;
    profile.autoUpdateDuration = seconds(86400);
    app.context().controller()->profiles().putProfile(profile);
    auto opened = launchTask(app.context().openEditProfile(profile));
    ASSERT_TRUE(waitUntil([&] { return showing("editProfilePage") && showing("fileRow"); })) << app.logLines().join(u'\n').toStdString();
    auto* vm = part("editProfilePage")->property("viewModel").value<EditProfileViewModel*>();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->interval(), QStringLiteral("1440"));
    // The editor's text becomes pending once the core accepts it.
    ASSERT_TRUE(app.startCoreAndWaitAttached());
    vm->editFile();
    ASSERT_TRUE(waitUntil([&] { return showing("codeText"); }));
    QMetaObject::invokeMethod(part("codeText"), "insert", Q_ARG(int, 0), Q_ARG(QString, QStringLiteral("mixed-port: 7890\n")));
    editorModel()->save();
    ASSERT_TRUE(waitUntil([&] { return vm->hasPendingFile() && !showing("codeText"); })) << app.logLines().join(u'\n').toStdString();
    EXPECT_TRUE(part("fileInfoText")->property("text").toString().endsWith(QStringLiteral("Just now")));
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setTheme(mode);
        shoot(mode == ThemeMode::light ? "edit-profile-pending-light.png" : "edit-profile-pending-dark.png");
        EXPECT_TRUE(notBlank(window->grabWindow()));
    }
    setTheme(ThemeMode::light);
    setLocale(QStringLiteral("fa"));
    // The file row's texts and chips start on the right.
    ASSERT_TRUE(waitUntil([&] { return part("fileInfoText")->property("effectiveHorizontalAlignment").toInt() == Qt::AlignRight; }));
    QQuickItem* fileRow = part("fileRow");
    const double middle = fileRow->mapToScene(QPointF(fileRow->width() / 2, 0)).x();
    EXPECT_GT(part("editChip")->mapToScene(QPointF(0, 0)).x(), middle);
    EXPECT_EQ(findNamedItem(part("nameField"), QStringLiteral("label"))->property("text").toString().isEmpty(), false);
    // The file row's age follows the language too.
    EXPECT_TRUE(part("fileInfoText")->property("text").toString().endsWith(QStringLiteral("همین الان")))
        << part("fileInfoText")->property("text").toString().toStdString();
    shoot("edit-profile-pending-fa.png");
    EXPECT_TRUE(notBlank(window->grabWindow()));
    setLocale(std::nullopt);
}

}  // namespace
}  // namespace boot_test
