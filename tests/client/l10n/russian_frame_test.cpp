// The main window's frame switched to Russian while it runs, drawn on xcb over the test
// application: the side bar's labels and a text bound to L10n follow the language setting in the
// frame that is already there, and a list-editing page with its input dialog open fits the
// Russian texts. Saves the picture where VEMRA_KIT_SHOTS points, for a look.

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "language_frame.h"
#include "l10n/app_localizations.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"
#include "widgets/qml_dialog_service.h"

namespace boot_test {
namespace {

// Items made inside the running frame: a text bound to L10n and a list-editing page in the side
// bar's page area, as a settings page stands there in the desktop layout.
constexpr auto RU_FRAME_PROBE = R"(
import QtQuick
import Vemra.L10n
Text { objectName: "settingsProbe"; text: L10n.settings }
)";
constexpr auto RU_FRAME_PAGE = R"(
import QtQuick
import Vemra.Widgets
ListInputPage { objectName: "russianListPage"; anchors.fill: parent }
)";

using RussianFrameTest = LanguageFrameTest;

TEST_F(RussianFrameTest, TheRunningFrameSwitchesToRussianAndItsPageAndDialogFit) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());

    // English first; the frame, its page stack and the probe stay while the language changes.
    setLanguage("en");
    QQuickItem* area = part("sidebarArea");
    ASSERT_NE(area, nullptr);
    QPointer<QQuickItem> probe = makeInside(RU_FRAME_PROBE, area);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(waitUntil([&] { return probe->property("text").toString() == QStringLiteral("Settings"); }));
    QPointer<QQuickItem> frame = part("rootApplication");
    QPointer<QQuickItem> sidebar = part("sidebarContainer");
    QPointer<QQuickItem> navigator = part("rootNavigator");
    ASSERT_TRUE(frame && sidebar && navigator);
    const int depth = navigator->property("depth").toInt();

    setLanguage("ru");
    ASSERT_TRUE(waitUntil([&] { return probe && probe->property("text").toString() == QStringLiteral("Настройки"); }));
    EXPECT_EQ(app.context().localizations().locale(), QStringLiteral("ru"));
    EXPECT_EQ(part("rootApplication"), frame.data());
    EXPECT_EQ(part("sidebarContainer"), sidebar.data());
    EXPECT_EQ(part("rootNavigator"), navigator.data());
    EXPECT_EQ(navigator->property("depth").toInt(), depth);
    // The side bar's labels are the catalogue's, inside the bar (a long one elides).
    QList<QQuickItem*> labels;
    collectTexts(part("sidebarRail"), labels);
    ASSERT_FALSE(labels.isEmpty());
    for (QQuickItem* label : labels) {
        const QString text = label->property("text").toString();
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\\p{Cyrillic}")))) << text.toStdString();
        EXPECT_TRUE(sceneRect(part("sidebar")).contains(sceneRect(label))) << text.toStdString();
    }
    delete probe.data();

    // A list-editing page in the page area, one entry far longer than its row, and its editor
    // open with a long text.
    AppLocalizations& texts = app.context().localizations();
    QQuickItem* page = makeInside(RU_FRAME_PAGE, area);
    ASSERT_NE(page, nullptr);
    const QString longEntry = QStringLiteral("очень-длинное-имя-домена-для-проверки-обрезки.%1.example.test").arg(QString(40, u'x'));
    page->setProperty("title", texts.bypassDomain());
    page->setProperty("items", QStringList{QStringLiteral("localhost"), QStringLiteral("*.lan"), longEntry});
    ASSERT_TRUE(waitUntil([&] { return findNamedItem(page, QStringLiteral("listInputRows")) != nullptr; }));
    QMetaObject::invokeMethod(page, "openEditor", Q_ARG(QVariant, QVariant(-1)));
    QObject* editor = page->findChild<QObject*>(QStringLiteral("listEditor"));
    ASSERT_NE(editor, nullptr);
    // Fully faded in before the picture.
    ASSERT_TRUE(waitUntil([&] { return editor->property("opened").toBool(); }));
    auto* dialogTitle = editor->property("header").value<QQuickItem*>();
    auto* footer = editor->property("footer").value<QQuickItem*>();
    auto* fieldItem = editor->property("field").value<QQuickItem*>();
    ASSERT_TRUE(dialogTitle && footer && fieldItem);
    QQuickItem* field = findNamedItem(fieldItem, QStringLiteral("inputField"));
    QQuickItem* submit = findNamedItem(footer, QStringLiteral("inputSubmit"));
    ASSERT_TRUE(field && submit);
    field->setProperty("text", QStringLiteral("ещё-один-домен-с-очень-длинным-именем-для-поля-ввода-диалога.example.test"));
    EXPECT_EQ(dialogTitle->property("text").toString(), QStringLiteral("Добавить"));
    EXPECT_EQ(submit->property("text").toString(), QStringLiteral("Отправить"));
    QQuickItem* pageTitle = findNamedItem(page, QStringLiteral("appBarTitle"));
    ASSERT_NE(pageTitle, nullptr);
    EXPECT_EQ(pageTitle->property("text").toString(), QStringLiteral("Домены в обход"));

    // The long entry elides inside its row; the dialog's parts lie apart, inside the window.
    QQuickItem* rowsView = findNamedItem(page, QStringLiteral("listInputRows"));
    QList<QQuickItem*> rows;
    collectTexts(rowsView, rows);
    bool elided = false;
    for (QQuickItem* row : rows) {
        elided = elided || (row->property("text").toString() == longEntry && row->property("truncated").toBool());
        EXPECT_TRUE(sceneRect(rowsView).contains(sceneRect(row))) << row->property("text").toString().toStdString();
    }
    EXPECT_TRUE(elided);
    ASSERT_TRUE(nextFrame());  // the field grows with its text on the next polish
    const QRectF windowRect(0, 0, window->width(), window->height());
    const QRectF title = sceneRect(dialogTitle);
    const QRectF input = sceneRect(fieldItem);
    const QRectF actions = sceneRect(footer);
    for (const QRectF& r : {title, input, actions}) {
        EXPECT_TRUE(windowRect.contains(r));
    }
    EXPECT_FALSE(title.intersects(input));
    EXPECT_FALSE(input.intersects(actions));
    EXPECT_FALSE(sceneRect(pageTitle).intersects(sceneRect(findNamedItem(page, QStringLiteral("appBarActions")))));

    shoot("frame-ru-list-input.png");
}

}  // namespace
}  // namespace boot_test
