// The main window's frame switched to Persian while it runs, drawn on xcb over the test
// application: the application's layout direction turns right to left and the frame mirrors
// with it (the side bar at the right, a list page's row icons at the right and its scroll bar at
// the left, the status messages at the right, a side sheet from the left edge), and switching
// back to English mirrors it back in the same frame. Saves the pictures where VEMRA_KIT_SHOTS
// points, for a look.

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "l10n/app_localizations.h"
#include "language_frame.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "shell/status_manager.h"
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

using PersianFrameTest = LanguageFrameTest;

bool mirroredAt(QQuickItem* item) {
    return QQmlProperty(item, QStringLiteral("LayoutMirroring.enabled"), qmlContext(item)).read().toBool();
}

TEST_F(PersianFrameTest, TheFrameMirrorsInPersianAndBackInEnglish) {
    VEMRA_RUN_ON_XCB();
    // Without a font for the Arabic script the screens draw empty boxes.
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::Arabic).isEmpty());
    ASSERT_NO_FATAL_FAILURE(enterHome());

    setLanguage("en");
    QQuickItem* area = part("sidebarArea");
    ASSERT_NE(area, nullptr);
    QPointer<QQuickItem> page = makeInside(FA_FRAME_PAGE, area);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return findNamedItem(page, QStringLiteral("persianRow")) != nullptr; }));
    QPointer<QQuickItem> frame = part("rootApplication");
    QPointer<QQuickItem> navigator = part("rootNavigator");
    ASSERT_TRUE(frame && navigator);
    const int depth = navigator->property("depth").toInt();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);

    // Where things stand, in window coordinates.
    const qreal width = window->width();
    QQuickItem* rows = findNamedItem(page, QStringLiteral("persianRows"));
    ASSERT_NE(rows, nullptr);
    const auto rowIconRight = [&] {
        // The first row's icon against its title.
        QQuickItem* row = findNamedItem(rows, QStringLiteral("persianRow"));
        QQuickItem* title = findNamedItem(row, QStringLiteral("rowTitle"));
        QQuickItem* icon = nullptr;
        for (QQuickItem* child : title->parentItem()->parentItem()->childItems()) {
            if (child->isVisible() && QString::fromLatin1(child->metaObject()->className()).startsWith(u"KitIcon")) {
                icon = child;
            }
        }
        EXPECT_NE(icon, nullptr);
        return icon != nullptr && sceneRect(icon).left() > sceneRect(title).left();
    };
    const auto barAtLeft = [&] {
        QQuickItem* bar = findNamedItem(rows, QStringLiteral("commonScrollBar"));
        return bar != nullptr && bar->isVisible() && sceneRect(bar).center().x() < sceneRect(rows).center().x();
    };
    const auto sidebarAtRight = [&] { return sceneRect(part("sidebar")).right() == width; };
    EXPECT_FALSE(rowIconRight());
    EXPECT_FALSE(barAtLeft());
    EXPECT_FALSE(sidebarAtRight());

    setLanguage("fa");
    AppLocalizations& texts = context().localizations();
    const QString persianTitle = texts.settings();
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* title = findNamedItem(page, QStringLiteral("appBarTitle"));
        return title && title->property("text").toString() == persianTitle;
    }));
    EXPECT_EQ(persianTitle, QStringLiteral("تنظیمات"));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(window->property("locale").value<QLocale>().textDirection(), Qt::RightToLeft);
    EXPECT_TRUE(mirroredAt(frame));
    EXPECT_TRUE(mirroredAt(page));
    // The same frame and page stack, mirrored.
    EXPECT_EQ(part("rootApplication"), frame.data());
    EXPECT_EQ(part("rootNavigator"), navigator.data());
    EXPECT_EQ(navigator->property("depth").toInt(), depth);
    // Positioners place their children on the next polish.
    EXPECT_TRUE(waitUntil([&] { return sidebarAtRight() && rowIconRight() && barAtLeft(); }));
    EXPECT_TRUE(sidebarAtRight());
    EXPECT_TRUE(rowIconRight());
    EXPECT_TRUE(barAtLeft());
    QList<QQuickItem*> labels;
    collectTexts(part("sidebarRail"), labels);
    ASSERT_FALSE(labels.isEmpty());
    for (QQuickItem* label : labels) {
        const QString text = label->property("text").toString();
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\\p{Arabic}")))) << text.toStdString();
        EXPECT_TRUE(sceneRect(part("sidebar")).contains(sceneRect(label))) << text.toStdString();
    }

    // A status message stands at the right.
    StatusManager* status = context().statusManager();
    ASSERT_NE(status, nullptr);
    status->message(texts.nodeListUpdatedAt(QStringLiteral("12:30")));
    QQuickItem* layer = part("statusLayer");
    ASSERT_NE(layer, nullptr);
    QQuickItem* card = findNamedItem(layer, QStringLiteral("card"));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitUntil([&] { return card->isVisible() && card->opacity() == 1.0; }));
    EXPECT_EQ(sceneRect(card).right(), width);
    shoot("frame-fa-list.png");

    // A side sheet comes in from the left edge, its close button at its left.
    SheetRequest request;
    request.content = QUrl::fromLocalFile(QStringLiteral(VEMRA_L10N_QML_TESTS_DIR "/../qml_persian/PersianSheet.qml"));
    request.name = QStringLiteral("persianSheet");
    auto sheet = launchTask(context().dialogService().showSheet(request));
    QQuickItem* surface = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (surface = findNamedItem(window->contentItem(), QStringLiteral("sideSheetSurface"))) != nullptr; }));
    // The surface is the background of the popup's item; the popup owns that item.
    QQuickItem* sheetItem = surface->parentItem();
    QObject* popup = sheetItem->parent();
    ASSERT_TRUE(waitUntil([&] { return popup->property("progress").toDouble() == 1.0; }));
    EXPECT_EQ(sceneRect(surface).left(), 0);
    QQuickItem* close = findNamedItem(sheetItem, QStringLiteral("sheetCloseButton"));
    QQuickItem* sheetTitle = findNamedItem(sheetItem, QStringLiteral("appBarTitle"));
    ASSERT_TRUE(close && sheetTitle);
    EXPECT_EQ(sheetTitle->property("text").toString(), texts.currentNode());
    EXPECT_LT(sceneRect(close).center().x(), sceneRect(sheetTitle).center().x());
    shoot("frame-fa-list-side-sheet.png");
    QMetaObject::invokeMethod(close, "clicked");
    ASSERT_TRUE(waitUntil([&] { return sheet.finished(); }));

    // Back to English: unmirrored at once, in the same frame with the same page.
    setLanguage("en");
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_FALSE(mirroredAt(frame));
    ASSERT_TRUE(page);
    EXPECT_EQ(part("rootNavigator"), navigator.data());
    EXPECT_EQ(navigator->property("depth").toInt(), depth);
    EXPECT_TRUE(waitUntil([&] { return !sidebarAtRight() && !rowIconRight() && !barAtLeft(); }));
    EXPECT_FALSE(sidebarAtRight());
    EXPECT_FALSE(rowIconRight());
    EXPECT_FALSE(barAtLeft());
    EXPECT_EQ(sceneRect(card).left(), 0);
    shoot("frame-fa-back-to-en.png");
}

}  // namespace
}  // namespace boot_test
