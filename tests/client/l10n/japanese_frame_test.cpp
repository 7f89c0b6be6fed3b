// The main window's frame in Japanese, drawn on xcb over the test application: the side bar's
// labels, a settings-style list page in the page area and a side sheet over it, each text in
// the catalogue's Japanese and drawn without a missing glyph, and every text of the catalogue
// drawable with the frame's font. Saves the pictures where VEMRA_KIT_SHOTS points, for a look.

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtGui/QFontDatabase>
#include <QtGui/QGlyphRun>
#include <QtGui/QTextLayout>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <optional>

#include "catalogue_files.h"
#include "common/dialog_service.h"
#include "l10n/app_localizations.h"
#include "language_frame.h"
#include "support/harness.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"
#include "widgets/qml_dialog_service.h"

namespace boot_test {
namespace {

// Whether `font` or one of its fallbacks draws a missing-glyph box somewhere in `text`.
bool japaneseDrawsBoxes(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        if (run.glyphIndexes().contains(0u)) {
            return true;
        }
    }
    return false;
}

// The characters of `text` drawn as the missing-glyph box; empty when every one has a glyph.
QString japaneseMissingGlyphs(const QString& text, const QFont& font) {
    QString missing;
    if (!japaneseDrawsBoxes(QString(text).replace(u'\n', u' '), font)) {
        return missing;
    }
    for (const uint code : text.toUcs4()) {
        const char32_t c = code;
        const QString character = QString::fromUcs4(&c, 1);
        if (c != u'\n' && japaneseDrawsBoxes(character, font)) {
            missing += character;
        }
    }
    return missing;
}

QUrl japaneseQml(const char* file) {
    return QUrl::fromLocalFile(QStringLiteral(VEMRA_L10N_QML_TESTS_DIR "/../qml_japanese/") + QString::fromLatin1(file));
}

class JapaneseFrameTest : public LanguageFrameTest {
protected:
    // A side sheet with `file` opened through the dialog service, slid in until its whole width
    // is inside the window; the sheet's item.
    QQuickItem* openSideSheet(const char* file) {
        ExtendRequest request;
        request.content = japaneseQml(file);
        request.name = QStringLiteral("japaneseSheet");
        sheetAnswer.emplace(launchTask(app.context().dialogService().showExtend(request)));
        QQuickItem* sheet = nullptr;
        const QRectF windowRect(0, 0, window->width(), window->height());
        EXPECT_TRUE(waitUntil([&] {
            QQuickItem* surface = part("sideSheetSurface");
            sheet = surface != nullptr ? surface->parentItem() : nullptr;
            return sheet != nullptr && sheet->width() > 0 && windowRect.contains(sceneRect(sheet)) &&
                   findNamedItem(sheet, QStringLiteral("japaneseSheetBody")) != nullptr;
        }));
        return sheet;
    }

    // Closes the sheet with its close button and waits for its answer.
    void TearDown() override {
        if (sheetAnswer && !sheetAnswer->finished()) {
            if (QQuickItem* button = part("sheetCloseButton")) {
                QMetaObject::invokeMethod(button, "clicked");
            }
            EXPECT_TRUE(waitUntil([&] { return sheetAnswer->finished(); }));
        }
        LanguageFrameTest::TearDown();
    }

    // The text items below `root` that are drawn within `bounds` (a list's rows past its edge
    // are not): each shows Japanese (kana or kanji), stays between the sides of `bounds` and
    // draws no missing glyph.
    void expectJapaneseTexts(QQuickItem* root, const QRectF& bounds) {
        static const QRegularExpression japanese(QStringLiteral("[\\p{Hiragana}\\p{Katakana}\\p{Han}]"));
        QList<QQuickItem*> items;
        collectTexts(root, items);
        ASSERT_FALSE(items.isEmpty());
        for (QQuickItem* item : items) {
            const QString text = item->property("text").toString();
            const QRectF drawn = sceneRect(item);
            if (text.isEmpty() || !drawn.intersects(bounds)) {
                continue;
            }
            EXPECT_TRUE(text.contains(japanese)) << text.toStdString();
            EXPECT_TRUE(drawn.left() >= bounds.left() && drawn.right() <= bounds.right()) << text.toStdString();
            EXPECT_EQ(japaneseMissingGlyphs(text, item->property("font").value<QFont>()), QString()) << text.toStdString();
        }
    }

    std::optional<RunningTask<std::optional<QVariant>>> sheetAnswer;
};

TEST_F(JapaneseFrameTest, TheFrameItsListPageAndASideSheetDrawInJapanese) {
    VEMRA_RUN_ON_XCB();
    // Kana and kanji need a font of their own; without one the screens draw empty boxes.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    ASSERT_NO_FATAL_FAILURE(enterHome());
    AppLocalizations& texts = app.context().localizations();
    setLanguage("ja");
    ASSERT_TRUE(waitUntil([&] { return texts.locale() == QStringLiteral("ja"); }));
    const QRectF windowRect(0, 0, window->width(), window->height());

    // The side bar's labels, inside the bar.
    ASSERT_NO_FATAL_FAILURE(expectJapaneseTexts(part("sidebarRail"), sceneRect(part("sidebar"))));
    shoot("frame-ja-home.png");

    // Every text of the catalogue, with the font the frame draws with.
    const QFont font = part("destinationLabel")->property("font").value<QFont>();
    const auto japanese = catalogue_files::compiled(QStringLiteral("ja"));
    ASSERT_NE(japanese, nullptr);
    for (const MessageEntry& entry : japanese->entries()) {
        for (const QString& text : catalogue_files::forms(entry)) {
            EXPECT_EQ(japaneseMissingGlyphs(text, font), QString()) << entry.key.toStdString();
        }
    }

    // The list page in the page area: its title and rows in Japanese, the titles whole.
    const QByteArray pageLoader = "import QtQuick\nLoader { anchors.fill: parent; source: \"" +
                                  japaneseQml("JapaneseListPage.qml").toString().toUtf8() + "\" }";
    QQuickItem* loader = makeInside(pageLoader.constData(), part("sidebarArea"));
    ASSERT_NE(loader, nullptr);
    auto* page = loader->property("item").value<QQuickItem*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return findNamedItem(page, QStringLiteral("japaneseListRow")) != nullptr; }));
    QQuickItem* title = findNamedItem(page, QStringLiteral("appBarTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), texts.settings());
    QQuickItem* rows = findNamedItem(page, QStringLiteral("japaneseListRows"));
    ASSERT_NE(rows, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectJapaneseTexts(page, sceneRect(part("sidebarArea"))));
    QList<QQuickItem*> rowTexts;
    collectTexts(rows, rowTexts);
    for (QQuickItem* text : rowTexts) {
        if (text->objectName() == QStringLiteral("rowTitle")) {
            EXPECT_FALSE(text->property("truncated").toBool()) << text->property("text").toString().toStdString();
        }
    }

    shoot("frame-ja-list.png");

    // A side sheet over it: its texts in Japanese inside the sheet, the steps on their seven
    // lines and the quota sentences joined with their no-break spaces.
    QQuickItem* sheet = openSideSheet("JapaneseSheet.qml");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(windowRect.contains(sceneRect(sheet)));
    ASSERT_NO_FATAL_FAILURE(expectJapaneseTexts(sheet, sceneRect(sheet)));
    QQuickItem* steps = findNamedItem(sheet, QStringLiteral("japaneseSheetSteps"));
    QQuickItem* quota = findNamedItem(sheet, QStringLiteral("japaneseSheetQuota"));
    ASSERT_TRUE(steps && quota);
    EXPECT_EQ(steps->property("text").toString(), texts.rescueWhenBody());
    EXPECT_GE(steps->property("lineCount").toInt(), 7);
    EXPECT_EQ(quota->property("text").toString(),
              QStringLiteral("初月は最低 5\u00a0GB。毎月1回、残り 300\u00a0MB 未満で 1\u00a0GB を自動追加。今期は未使用。"));
    EXPECT_EQ(findNamedItem(sheet, QStringLiteral("japaneseSheetAction"))->property("text").toString(), texts.rescueAutoBtn());
    shoot("frame-ja-list-sheet.png");
}

}  // namespace
}  // namespace boot_test
