// The main window's frame switched to Persian while it runs, drawn on xcb over the test
// application: the application's layout direction turns right to left and the frame mirrors
// with it (the side bar at the right, a list page's row icons at the right and its scroll bar at
// the left, the status messages at the right, a side sheet from the left edge), and switching
// back to English mirrors it back in the same frame. Saves the pictures where VEMRA_KIT_SHOTS
// points, for a look.

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QColor>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "l10n/app_localizations.h"
#include "models/config.h"
#include "platform/fake/fake_native_window.h"
#include "storage/preferences.h"
#include "language_frame.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "shell/status_manager.h"
#include "support/fake_platform_backends.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"
#include "widgets/qml_dialog_service.h"

namespace boot_test {
namespace {

// A settings-style list page in the side bar's page area, longer than the window so its scroll
// bar shows.
constexpr auto FA_FRAME_PAGE = R"(
import QtQuick
import Vemra.L10n
import Vemra.Widgets
CommonScaffold {
    objectName: "persianListPage"
    anchors.fill: parent
    title: L10n.settings
    BaseListView {
        objectName: "persianRows"
        anchors.fill: parent
        thumbVisibility: true
        model: [
            {icon: "settings", title: L10n.systemProxy, subtitle: L10n.systemProxyDesc},
            {icon: "widgets", title: L10n.tun, subtitle: L10n.tunDesc},
            {icon: "lock", title: L10n.autoLaunch, subtitle: L10n.autoLaunchDesc},
            {icon: "refresh", title: L10n.backupAndRestore, subtitle: L10n.backupAndRestoreDesc},
            {icon: "dashboard", title: L10n.hotkeyManagement, subtitle: L10n.hotkeyManagementDesc},
            {icon: "account_circle", title: L10n.deviceManagement, subtitle: L10n.deviceManagementDesc},
            {icon: "image", title: L10n.theme, subtitle: L10n.themeDesc},
            {icon: "error", title: L10n.emergencyRescue, subtitle: L10n.rescueDesc},
            {icon: "store", title: L10n.logs, subtitle: L10n.runtimeLogDesc},
            {icon: "more", title: L10n.about, subtitle: L10n.appBrand}
        ]
        delegate: ListItem {
            required property var modelData
            objectName: "persianRow"
            width: ListView.view.width
            leadingIcon: modelData.icon
            title: modelData.title
            subtitle: modelData.subtitle
        }
    }
}
)";

// One of each kit part that places a start part and an end part, with their parts named.
constexpr auto FA_KIT_PAGE = R"(
import QtQuick
import QtQuick.Controls
import Vemra.L10n
import Vemra.Widgets
Column {
    objectName: "persianKitPage"
    width: parent.width
    spacing: 8
    property alias menu: menu
    ListHeader {
        objectName: "kitListHeader"
        width: parent.width
        title: L10n.settings
        actions: [IconButton { objectName: "kitHeaderAction"; iconName: "more" }]
    }
    InfoHeader {
        objectName: "kitInfoHeader"
        width: parent.width
        info: ({label: L10n.systemProxy, icon: "settings"})
        IconButton { iconName: "add" }
    }
    CommonInputListItem {
        objectName: "kitInputRow"
        width: parent.width
        isFirst: true
        isLast: true
        title: L10n.tun
    }
    CommonSelectedListItem {
        objectName: "kitSelectedRow"
        width: parent.width
        title: L10n.autoLaunch
    }
    CommonFloatingActionButton {
        objectName: "kitFab"
        text: L10n.backupAndRestore
        iconName: "forward"
    }
    Item {
        objectName: "kitMenuAnchor"
        width: parent.width
        height: 40
        CommonPopupMenu {
            id: menu
            x: parent.width - implicitWidth - 16
            items: [
                PopupMenuItemData { icon: "refresh"; label: "kitMenuRefresh" },
                PopupMenuItemData { icon: "back"; label: "kitMenuBack" }
            ]
        }
    }
}
)";

using PersianFrameTest = LanguageFrameTest;

// LayoutMirroring is an attached property, so its name is resolved through the imports of the
// item's own QML context. Without that context the lookup finds no property and the result reads
// as false.
bool mirroredAt(QQuickItem* item) {
    return QQmlProperty(item, QStringLiteral("LayoutMirroring.enabled"), qmlContext(item)).read().toBool();
}

// The positions are read by lambdas that measure afresh on each call, so the same three questions
// are asked in English, in Persian and in English again, of one page that lives through both
// switches.
TEST_F(PersianFrameTest, TheFrameMirrorsInPersianAndBackInEnglish) {
    VEMRA_RUN_ON_XCB();
    // Without a font for the Arabic script the screens draw empty boxes.
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::Arabic).isEmpty());
    // A failed ASSERT inside a helper only returns from that helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(enterHome());

    // Fixes the starting language, so the left-to-right baseline does not depend on what the start
    // chose.
    setLanguage("en");
    QQuickItem* area = part("sidebarArea");
    ASSERT_NE(area, nullptr);
    QPointer<QQuickItem> page = makeInside(FA_FRAME_PAGE, area);
    ASSERT_TRUE(page);
    // The list view creates its rows after the page itself exists, so wait for one before
    // measuring.
    ASSERT_TRUE(waitUntil([&] { return findNamedItem(page, QStringLiteral("persianRow")) != nullptr; }));
    // A QPointer turns null when its item is destroyed. If a language switch rebuilt the frame or
    // the navigator, the comparisons with part() below would fail instead of reading a dead
    // pointer.
    QPointer<QQuickItem> frame = part("rootApplication");
    QPointer<QQuickItem> navigator = part("rootNavigator");
    ASSERT_TRUE(frame && navigator);
    // The depth is kept as well as the pointer: the same navigator could still have pushed or
    // dropped a page during the switch.
    const int depth = navigator->property("depth").toInt();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);

    // Where things stand, in window coordinates.
    const qreal width = window->width();
    QQuickItem* rows = findNamedItem(page, QStringLiteral("persianRows"));
    ASSERT_NE(rows, nullptr);
    // True when the icon starts to the right of the title. The row is looked up on each call, so
    // rows recreated by the list do not leave a stale pointer here.
    const auto rowIconRight = [&] {
        // The first row's icon against its title.
        QQuickItem* row = findNamedItem(rows, QStringLiteral("persianRow"));
        QQuickItem* title = findNamedItem(row, QStringLiteral("rowTitle"));
        QQuickItem* icon = nullptr;
        // The icon has no object name to search for, so it is found two levels above the title,
        // among the visible children there. The class name of a QML type can carry a generated
        // suffix, which is why only its beginning is compared.
        for (QQuickItem* child : title->parentItem()->parentItem()->childItems()) {
            if (child->isVisible() && QString::fromLatin1(child->metaObject()->className()).startsWith(u"KitIcon")) {
                icon = child;
            }
        }
        // This runs inside the polling below too, so a row without an icon records a failure on
        // each try and does not merely delay the answer.
        EXPECT_NE(icon, nullptr);
        return icon != nullptr && sceneRect(icon).left() > sceneRect(title).left();
    };
    // Compares centres, so the bar needs only to lie in the left half of the list. A bar that is
    // missing or hidden gives false.
    const auto barAtLeft = [&] {
        QQuickItem* bar = findNamedItem(rows, QStringLiteral("commonScrollBar"));
        return bar != nullptr && bar->isVisible() && sceneRect(bar).center().x() < sceneRect(rows).center().x();
    };
    // An exact comparison: the side bar must touch the window's right edge, with no gap allowed.
    const auto sidebarAtRight = [&] { return sceneRect(part("sidebar")).right() == width; };
    // The baseline: all three are false in English, so a true answer later comes from the switch
    // and not from the page's normal layout.
    EXPECT_FALSE(rowIconRight());
    EXPECT_FALSE(barAtLeft());
    EXPECT_FALSE(sidebarAtRight());

    setLanguage("fa");
    // The reference stays valid across switches and reads the current language, so settings() is
    // already Persian on the next line.
    AppLocalizations& texts = app.context().localizations();
    const QString persianTitle = texts.settings();
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* title = findNamedItem(page, QStringLiteral("appBarTitle"));
        return title && title->property("text").toString() == persianTitle;
    }));
    // The wait above only shows that the title equals settings(). Comparing with the literal text
    // proves that settings() itself is Persian.
    EXPECT_EQ(persianTitle, QStringLiteral("تنظیمات"));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    // The window's own locale must follow as well as the application's direction; the two are read
    // from different places.
    EXPECT_EQ(window->property("locale").value<QLocale>().textDirection(), Qt::RightToLeft);
    EXPECT_TRUE(mirroredAt(frame));
    EXPECT_TRUE(mirroredAt(page));
    // The same frame and page stack, mirrored.
    EXPECT_EQ(part("rootApplication"), frame.data());
    EXPECT_EQ(part("rootNavigator"), navigator.data());
    EXPECT_EQ(navigator->property("depth").toInt(), depth);
    // Positioners place their children on the next polish.
    EXPECT_TRUE(waitUntil([&] { return sidebarAtRight() && rowIconRight() && barAtLeft(); }));
    // Repeats the three conditions of the wait one by one, so a failure names the part that did
    // not move.
    EXPECT_TRUE(sidebarAtRight());
    EXPECT_TRUE(rowIconRight());
    EXPECT_TRUE(barAtLeft());
    QList<QQuickItem*> labels;
    collectTexts(part("sidebarRail"), labels);
    // An empty list would let the loop below pass without checking a single label.
    ASSERT_FALSE(labels.isEmpty());
    for (QQuickItem* label : labels) {
        const QString text = label->property("text").toString();
        // Persian letters belong to the Arabic script, so one such letter is enough. A label left
        // in English has none and is printed by the failure.
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\\p{Arabic}")))) << text.toStdString();
        // The whole label must lie within the side bar, so a longer translation that spills over
        // its edge fails too.
        EXPECT_TRUE(sceneRect(part("sidebar")).contains(sceneRect(label))) << text.toStdString();
    }

    // A status message stands at the right, 8 beside the rail rather than over it.
    StatusManager* status = app.context().statusManager();
    ASSERT_NE(status, nullptr);
    status->message(texts.nodeListUpdatedAt(QStringLiteral("12:30")));
    QQuickItem* layer = part("statusLayer");
    ASSERT_NE(layer, nullptr);
    QQuickItem* card = findNamedItem(layer, QStringLiteral("card"));
    ASSERT_NE(card, nullptr);
    // The position is measured only when the card is fully opaque, so that it is not read while
    // the card is still appearing.
    ASSERT_TRUE(waitUntil([&] { return card->isVisible() && card->opacity() == 1.0; }));
    EXPECT_EQ(sceneRect(card).right(), sceneRect(part("sidebar")).left() - 8);
    shoot("frame-fa-list.png");

    // A side sheet comes in from the left edge, its close button at its left.
    SheetRequest request;
    request.content = QUrl::fromLocalFile(QStringLiteral(VEMRA_L10N_QML_TESTS_DIR "/../qml_persian/PersianSheet.qml"));
    request.name = QStringLiteral("persianSheet");
    // The task stays open as long as the sheet does, so it is started here without waiting for its
    // result; its end is awaited after the close button has been used.
    auto sheet = launchTask(app.context().dialogService().showSheet(request));
    QQuickItem* surface = nullptr;
    // The condition also stores the surface it finds, so the pointer is set once the wait
    // succeeds.
    ASSERT_TRUE(waitUntil([&] { return (surface = findNamedItem(window->contentItem(), QStringLiteral("sideSheetSurface"))) != nullptr; }));
    // The surface is the background of the popup's item; the popup owns that item.
    QQuickItem* sheetItem = surface->parentItem();
    // This is the owning QObject, not the visual parent that parentItem() gives. The popup is no
    // item itself, and the progress read below is its property.
    QObject* popup = sheetItem->parent();
    // At progress 1.0 the sheet has finished coming in. Measured earlier, its left edge could
    // still be on the way to 0.
    ASSERT_TRUE(waitUntil([&] { return popup->property("progress").toDouble() == 1.0; }));
    EXPECT_EQ(sceneRect(surface).left(), 0);
    QQuickItem* close = findNamedItem(sheetItem, QStringLiteral("sheetCloseButton"));
    QQuickItem* sheetTitle = findNamedItem(sheetItem, QStringLiteral("appBarTitle"));
    ASSERT_TRUE(close && sheetTitle);
    EXPECT_EQ(sheetTitle->property("text").toString(), texts.currentNode());
    EXPECT_LT(sceneRect(close).center().x(), sceneRect(sheetTitle).center().x());
    shoot("frame-fa-list-side-sheet.png");
    // Emits the button's signal by name, so no pointer event is involved and the button's place
    // does not matter.
    QMetaObject::invokeMethod(close, "clicked");
    // The sheet must be gone before the language changes, since the rest of the test is about the
    // frame alone.
    ASSERT_TRUE(waitUntil([&] { return sheet.finished(); }));

    // Back to English: unmirrored at once, in the same frame with the same page.
    setLanguage("en");
    // Direction and mirroring are checked without a wait, because they change within
    // setLanguage(). The positions further down get a wait, since items are moved only by a later
    // layout pass.
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_FALSE(mirroredAt(frame));
    // The QPointer is still set, so the page built in the first English phase has survived both
    // switches.
    ASSERT_TRUE(page);
    EXPECT_EQ(part("rootNavigator"), navigator.data());
    EXPECT_EQ(navigator->property("depth").toInt(), depth);
    EXPECT_TRUE(waitUntil([&] { return !sidebarAtRight() && !rowIconRight() && !barAtLeft(); }));
    EXPECT_FALSE(sidebarAtRight());
    EXPECT_FALSE(rowIconRight());
    EXPECT_FALSE(barAtLeft());
    // The message shown in Persian is still up and has changed sides with the rail: its left edge
    // now stands 8 past the rail's right edge.
    EXPECT_EQ(sceneRect(card).left(), sceneRect(part("sidebar")).right() + 8);
    shoot("frame-fa-back-to-en.png");
}

// Each kit part is reduced to two named pieces, one at its start and one at its end. The page is
// built once in English; the same pieces are then measured in English, in Persian and in English
// again.
TEST_F(PersianFrameTest, TheKitsPartsPutTheirStartAtTheRightInPersianWithoutOverlap) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    setLanguage("en");
    QQuickItem* area = part("sidebarArea");
    ASSERT_NE(area, nullptr);
    QPointer<QQuickItem> page = makeInside(FA_KIT_PAGE, area);
    ASSERT_TRUE(page);
    QObject* menu = page->property("menu").value<QObject*>();
    ASSERT_NE(menu, nullptr);
    // The menu is opened first because its entries are among the pairs and have to be laid out to
    // be measured.
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    // An open popup draws its content in the window's overlay rather than below the page, so the
    // menu's entries need a second root to search from.
    QQuickItem* menuItem = menu->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(menuItem, nullptr);

    // Each part's start and end pieces, found below it.
    struct Pair {
        const char* owner;
        const char* start;
        const char* end;
    };
    // The menu entry's name ends in the label given to it in the page above, so a changed label
    // must be changed here too.
    const Pair pairs[] = {
        {"kitListHeader", "headerTitle", "headerActions"},
        {"kitInfoHeader", "infoHeaderIcon", "infoHeaderActions"},
        {"kitInputRow", "inputTitle", "dragHandle"},
        {"kitSelectedRow", "selectedTitle", "selectBox"},
        {"kitFab", "fabIcon", "fabLabel"},
        {"menuEntry_kitMenuRefresh", "menuIcon", "menuLabel"},
    };
    // Finds the owner first and the piece below it, since both menu entries hold a "menuIcon" and
    // a search from the root could return the wrong one. Null when either is not found.
    const auto piece = [&](const char* owner, const char* name) -> QQuickItem* {
        QQuickItem* holder = findNamedItem(page, QString::fromLatin1(owner));
        if (holder == nullptr) {
            holder = findNamedItem(menuItem, QString::fromLatin1(owner));
        }
        return holder == nullptr ? nullptr : findNamedItem(holder, QString::fromLatin1(name));
    };
    // Start before end in reading order, apart, both inside their part.
    const auto laidOut = [&](bool rightToLeft) {
        for (const Pair& p : pairs) {
            QQuickItem* start = piece(p.owner, p.start);
            QQuickItem* end = piece(p.owner, p.end);
            // A piece that does not exist yet counts as not laid out, so the waits go on polling
            // for it.
            if (start == nullptr || end == nullptr) {
                return false;
            }
            const QRectF a = sceneRect(start);
            const QRectF b = sceneRect(end);
            // Touching is allowed, overlapping is not. A start piece from 100 to 140 and an end
            // piece from 40 to 90 pass right to left, as 100 is not below 90, and fail left to
            // right, as 140 is above 40.
            const bool ordered = rightToLeft ? a.left() >= b.right() : a.right() <= b.left();
            if (!ordered) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(waitUntil([&] { return laidOut(false); }));
    // A back arrow points to the start side.
    QQuickItem* backIcon = piece("menuEntry_kitMenuBack", "menuIcon");
    ASSERT_NE(backIcon, nullptr);
    // Maps the icon's own left and right edges into the window. An icon 24 wide at 100 gives 100
    // and 124; drawn mirrored it gives 124 and 100, and the result is true. Merely moving the icon
    // keeps the order, so this tells a flipped picture from a moved one.
    const auto flipped = [&](QQuickItem* icon) { return icon->mapToScene(QPointF(0, 0)).x() > icon->mapToScene(QPointF(icon->width(), 0)).x(); };
    EXPECT_FALSE(flipped(backIcon));

    setLanguage("fa");
    ASSERT_TRUE(waitUntil([&] { return mirroredAt(page); }));
    EXPECT_TRUE(waitUntil([&] { return laidOut(true); }));
    // Checks the same order as laidOut(true), but pair by pair, so a failure names the part and
    // its two pieces.
    for (const Pair& p : pairs) {
        EXPECT_GE(sceneRect(piece(p.owner, p.start)).left(), sceneRect(piece(p.owner, p.end)).right())
            << p.owner << " " << p.start << " against " << p.end;
    }
    // The start pieces sit at the right edge of their rows.
    const QRectF header = sceneRect(findNamedItem(page, QStringLiteral("kitListHeader")));
    // The order alone would also hold if both pieces stood together at one side. These two lines
    // make them reach into opposite halves of the header.
    EXPECT_GT(sceneRect(piece("kitListHeader", "headerTitle")).right(), header.center().x());
    EXPECT_LT(sceneRect(piece("kitListHeader", "headerActions")).left(), header.center().x());
    EXPECT_TRUE(flipped(backIcon));
    EXPECT_TRUE(flipped(piece("kitFab", "fabIcon")));  // the forward arrow too
    shoot("kit-parts-fa.png");
    setLanguage("en");
    EXPECT_TRUE(waitUntil([&] { return laidOut(false); }));
    EXPECT_FALSE(flipped(backIcon));
}

// The whole window in each look, from the boot's loading view to a sheet and a dialog over the
// home page, with the title bar on top: its buttons at the end side, mirrored in Persian.
struct Look {
    // Used in the names of the saved pictures and of the tests, so it has to be unique among the
    // looks and made of characters that suit both.
    const char* name;
    ThemeMode mode;
    // The language code as it is stored in the configuration; the tests compare it with "fa" to
    // decide which side to expect.
    const char* locale;
};

class WholeWindowTest : public LanguageFrameTest, public ::testing::WithParamInterface<Look> {};

TEST_P(WholeWindowTest, TheWindowKeepsItsTitleBarThroughBootHomeASheetAndADialog) {
    VEMRA_RUN_ON_XCB();
    const Look look = GetParam();
    // The look is stored before the start, as a previous run would have left it.
    Preferences& preferences = app.context().preferences();
    ASSERT_FALSE(preferences.open());
    preferences.setVersion();
    // All other settings keep their defaults. The whole configuration is stored as one JSON text
    // under a single key, and it must be there before runQmlEntry().
    Config config;
    config.themeProps.themeMode = look.mode;
    config.appSettingProps.locale = QString::fromLatin1(look.locale);
    ASSERT_TRUE(preferences.setString(QStringLiteral("config"), QString::fromStdString(config.toJson().dump())));
    const QString prefix = QStringLiteral("window-") + QString::fromLatin1(look.name) + u'-';
    // The look "fa" with "boot" gives "window-fa-boot.png", so the looks do not overwrite each
    // other's pictures.
    const auto shootAs = [&](const char* what) { shoot((prefix + QString::fromLatin1(what) + QStringLiteral(".png")).toLatin1().constData()); };

    // The import path has to be known before the entry is loaded, since imports are resolved
    // during loading.
    engine.addImportPath(QStringLiteral("qrc:/"));
    ASSERT_NO_FATAL_FAILURE(runQmlEntry());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const bool rightToLeft = QString::fromLatin1(look.locale) == u"fa";
    const auto barInPlace = [&] {
        QQuickItem* header = part("windowHeader");
        QQuickItem* close = part("closeButton");
        QQuickItem* pin = part("pinButton");
        QQuickItem* title = part("windowTitle");
        if (!header || !header->isVisible() || !close || !pin || !title) {
            return false;
        }
        // The close button must come within 8 of the end edge, with the pin button on its inner
        // side. In a window 1000 wide that means a right edge beyond 992 in English and a left
        // edge below 8 in Persian.
        const bool endSide = rightToLeft ? sceneRect(close).left() < 8 && sceneRect(pin).left() > sceneRect(close).right()
                                         : sceneRect(close).right() > window->width() - 8 && sceneRect(pin).right() < sceneRect(close).left();
        // The bar starts at 0 and the body at 40, so no content lies under the title bar.
        return sceneRect(header).top() == 0 && endSide && sceneRect(part("headerContainerBody")).top() == 40;
    };
    // The loading view is caught before advanceUntil() carries the boot past it.
    ASSERT_TRUE(waitUntil([&] { return showing("bootLoadingView"); }));
    EXPECT_TRUE(waitUntil(barInPlace));
    shootAs("boot");

    ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return !state().booting(); }, std::chrono::milliseconds(16)));
    EXPECT_TRUE(waitUntil([&] { return app.context().dialogService().hasNavigator(); }));
    const auto entered = runTask(app.context().gateway().guest(), std::chrono::seconds(10));
    // Two things can go wrong here: the task may give no result within its 10 seconds, or the
    // result may report no success.
    ASSERT_TRUE(entered && entered->success);
    // Calls the step that follows a login directly, so the home page is reached without going
    // through a login form.
    state()._handleLoginSuccess();
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return showing("homePage"); }, std::chrono::milliseconds(16)));
    EXPECT_TRUE(waitUntil(barInPlace));
    shootAs("home");

    SheetRequest request;
    request.content = QUrl::fromLocalFile(QStringLiteral(VEMRA_L10N_QML_TESTS_DIR "/../qml_persian/PersianSheet.qml"));
    request.name = QStringLiteral("lookSheet");
    auto sheet = launchTask(app.context().dialogService().showSheet(request));
    QQuickItem* surface = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (surface = findNamedItem(window->contentItem(), QStringLiteral("sideSheetSurface"))) != nullptr; }));
    QObject* popup = surface->parentItem()->parent();
    ASSERT_TRUE(waitUntil([&] { return popup->property("progress").toDouble() == 1.0; }));
    shootAs("sheet");
    // The sheet and its barrier lie below the bar, which stays usable: pinning leaves the
    // sheet open. A resized window keeps them there. (The barrier may reach past the bottom.)
    const auto belowBar = [&](const QQuickItem* item) {
        return sceneRect(item).top() == 40 && sceneRect(item).bottom() >= window->height();
    };
    QQuickItem* barrier = findNamedItem(window->contentItem(), QStringLiteral("barrier"));
    ASSERT_NE(barrier, nullptr);
    EXPECT_TRUE(belowBar(surface));
    EXPECT_TRUE(belowBar(barrier));
    FakeNativeWindow& native = *app.fakes().nativeWindow;
    // A real mouse event at the button's place, unlike the signals emitted by name elsewhere: a
    // barrier lying over the bar would take this click and the pin would not change.
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(part("pinButton")).center().toPoint());
    EXPECT_EQ(native.alwaysOnTop, true);
    EXPECT_TRUE(popup->property("opened").toBool());
    // The 20 extra pixels force a new layout; a surface or barrier that kept its old height would
    // now end above the bottom edge.
    window->resize(window->width(), window->height() + 20);
    EXPECT_TRUE(waitUntil([&] { return belowBar(surface) && belowBar(barrier); }));
    QMetaObject::invokeMethod(findNamedItem(surface->parentItem(), QStringLiteral("sheetCloseButton")), "clicked");
    ASSERT_TRUE(waitUntil([&] { return sheet.finished(); }));

    MessageDialogRequest message;
    // The texts come from the running application, so the dialog appears in the look's language
    // without a case for each one.
    message.title = app.context().localizations().tip();
    message.message = app.context().localizations().logoutConfirm();
    message.cancelText = app.context().localizations().cancel();
    message.confirmText = app.context().localizations().confirm();
    // Like the sheet, the question stays open until the dialog is closed, so it is started without
    // waiting for an answer.
    auto asking = launchTask(app.context().dialogService().showMessage(message));
    QObject* dialog = part("dialogHost")->property("messageDialog").value<QObject*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    shootAs("dialog");
    // The dialog stands in the middle of the space below the bar, and the bar still works.
    auto* frame = qobject_cast<QQuickItem*>(dialog->property("background").value<QObject*>());
    ASSERT_NE(frame, nullptr);
    // In a window 800 high the space below the bar is 760, so the centre is expected at 40 + 380 =
    // 420. The tolerance of 1 allows for rounding.
    EXPECT_NEAR(sceneRect(frame).center().y(), 40 + (window->height() - 40) / 2.0, 1);
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(part("pinButton")).center().toPoint());
    // The second click undoes the first, so this expects the pin to be still set from the sheet's
    // part of the test.
    EXPECT_EQ(native.alwaysOnTop, false);
    EXPECT_TRUE(dialog->property("opened").toBool());
    QMetaObject::invokeMethod(dialog, "close");
    // Waits for the task to end, so that nothing is left running when the test's locals go away.
    ASSERT_TRUE(waitUntil([&] { return asking.finished(); }));
}

// Dark is drawn in English only and Persian in light only. The last argument puts the look's name
// at the end of each test's name instead of a number.
INSTANTIATE_TEST_SUITE_P(Looks, WholeWindowTest,
                         ::testing::Values(Look{"light", ThemeMode::light, "en"}, Look{"dark", ThemeMode::dark, "en"},
                                           Look{"fa", ThemeMode::light, "fa"}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

// The region page in each look, as a denied start leaves it: the look's surface under the page
// and its language in the title, the retry's icon at the start side of its label.
class RegionPageLookTest : public LanguageFrameTest, public ::testing::WithParamInterface<Look> {};

// Stores the look, prepares an answer that denies the region and then starts the application, so
// the page is reached through the real boot and not built by hand.
TEST_P(RegionPageLookTest, TheRegionPageTakesTheLooksSurfaceAndLanguage) {
    VEMRA_RUN_ON_XCB();
    const Look look = GetParam();
    Preferences& preferences = app.context().preferences();
    ASSERT_FALSE(preferences.open());
    preferences.setVersion();
    Config config;
    config.themeProps.themeMode = look.mode;
    config.appSettingProps.locale = QString::fromLatin1(look.locale);
    ASSERT_TRUE(preferences.setString(QStringLiteral("config"), QString::fromStdString(config.toJson().dump())));
    ASSERT_NO_FATAL_FAILURE(storeSession(false));
    // The country given here is the one that must appear in brackets in the title expected below.
    const Json deny{{"verdict", "deny"}, {"observed_country", "DE"}, {"checked_at_ms", 1}};
    // The answer has to be in place before runQmlEntry(), because the boot asks for it on its own.
    backendGateway().setAnswer(
        "/config", {.body = QByteArray::fromStdString(
                        Json{{"code", 0}, {"msg", "ok"}, {"data", {{"guest_mode", false}, {"region_access", deny}}}}.dump())});

    engine.addImportPath(QStringLiteral("qrc:/"));
    ASSERT_NO_FATAL_FAILURE(runQmlEntry());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return showing("regionUnavailableView"); }, std::chrono::milliseconds(16)));
    const bool rightToLeft = QString::fromLatin1(look.locale) == u"fa";
    // The expected title is written out in each language instead of being read from the
    // application, so a wrong translation or a lost country code would fail.
    const QString title = rightToLeft ? QStringLiteral("این سرویس در این منطقه در دسترس نیست (DE)")
                                      : QStringLiteral("Service unavailable in this region (DE)");
    EXPECT_TRUE(waitUntil([&] { return part("regionTitle")->property("text").toString() == title; }));
    const QColor surface = part("regionUnavailableView")->property("color").value<QColor>();
    // Holds in both directions: a dark look needs a lightness below 0.5 and a light look must not
    // have one. The failure prints the colour.
    EXPECT_EQ(surface.lightnessF() < 0.5, look.mode == ThemeMode::dark) << surface.name().toStdString();
    QQuickItem* icon = part("regionRetryIcon");
    QQuickItem* button = part("regionRetry");
    ASSERT_TRUE(icon != nullptr && button != nullptr);
    const QPointF middle = sceneRect(button).center();
    // One comparison covers both directions: the icon's centre lies right of the button's middle
    // exactly when the language is read right to left.
    EXPECT_EQ(sceneRect(icon).center().x() > middle.x(), rightToLeft);
    shoot((QStringLiteral("region-page-") + QString::fromLatin1(look.name) + QStringLiteral(".png")).toLatin1().constData());
}

INSTANTIATE_TEST_SUITE_P(Looks, RegionPageLookTest,
                         ::testing::Values(Look{"light", ThemeMode::light, "en"}, Look{"dark", ThemeMode::dark, "en"},
                                           Look{"fa", ThemeMode::light, "fa"}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boot_test
