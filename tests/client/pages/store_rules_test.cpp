/*
 * Pins down the text and number rules behind the store pages, then the paged order list. The rule
 * tests are mostly tables that pair an input with its exact output, and SCOPED_TRACE names the row
 * that failed. The list tests set a count, turn pages and read the rows back through the model's
 * own role, so they depend on the state left by the steps before. Time is a hand-moved clock, so
 * nothing here really waits.
 */
#include <gtest/gtest.h>

#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtTest/QAbstractItemModelTester>

#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "pages/store/shop_order_list.h"
#include "pages/store/store_rules.h"
#include "support/qt_printers.h"
#include "widgets/message_bar_queue.h"

namespace store_rules_test {

using namespace store_rules;

QString utf8(const char* text) { return QString::fromUtf8(text); }

// Passes run one after another over the whole text, so an early result can feed a later pass:
// "&amp;lt;" becomes "&lt;" and then "<". The ampersand pass isn't repeated, so "&amp;amp;" loses
// one level and stops. Matching is case-sensitive ("&NBSP;" and "&#X42;" stay), and what can't be
// decoded is left as written, not dropped.
TEST(StoreRules, DecodesReferencesOnePassEachInTheirOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"Fish &amp;amp; chips", "Fish &amp; chips"},
        {"&amp;lt;", "<"},
        {"&amp;#39;", "'"},
        {"&#65;&#x42;", "AB"},
        {"&#X42;", "&#X42;"},
        {"&foo;", "&foo;"},
        {"&NBSP;", "&NBSP;"},
        {"&hellip;", "..."},
        {"a&nbsp;b", "a b"},
        {"&mdash;&ndash;&bull;&copy;&reg;&trade;&times;&divide;&laquo;&raquo;", "—–•©®™×÷«»"},
        {"&quot;&apos;&gt;", "\"'>"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        // No character: beyond Unicode, a surrogate, a number too long to read.
        {"&#1114112;", "&#1114112;"},
        {"&#55296;", "&#55296;"},
        {"&#xD800;", "&#xD800;"},
        {"&#123456789012345678901234567890;", "&#123456789012345678901234567890;"},
        {"&#x110000;", "&#x110000;"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(_decodeHtmlEntities(utf8(input)), utf8(expected));
    }
}

// Bold is tied to the bare tag: a <b> with an attribute is stripped like other markup and its text
// stays plain. Closing block tags and lower-case <br> forms give a newline, upper-case <BR> gives
// none. Tags go before entities are decoded, which is why "&lt;img src=x&gt;" survives as text.
TEST(StoreRules, ParsesDescriptionsIntoRuns) {
    using Runs = QList<StoreTextRun>;
    const std::pair<const char*, Runs> cases[] = {
        {"<p>Fast <b>and</b> safe</p><ul><li>A</li></ul>",
         {{utf8("Fast "), false}, {utf8("and"), true}, {utf8(" safe\n  • A\n"), false}}},
        {"<span></span>", {}},
        {"<p></p>", {{utf8("\n"), false}}},
        {"a<BR>b", {{utf8("ab"), false}}},
        {"a<br />b<br>c<br/>", {{utf8("a\nb\nc\n"), false}}},
        {"x<b>y", {{utf8("x"), false}, {utf8("y"), true}}},
        {"<strong>S</strong><b class=\"k\">T</b>", {{utf8("S"), true}, {utf8("T"), false}}},
        {"<h2>Title</h2><div>Body</div>", {{utf8("Title\nBody\n"), false}}},
        {"<b>&lt;img src=x&gt;</b>", {{utf8("<img src=x>"), true}}},
        // An empty bold segment keeps its number.
        {"<b></b>plain", {{utf8("plain"), false}}},
    };
    for (const auto& [input, runs] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(_parseHtmlToSpans(utf8(input)), runs);
    }
}

// The description reaches the document as text with formats: markup from the server shows as
// written and loads nothing.
TEST(StoreRules, BuildsAPlainTextDocumentWithBoldRuns) {
    // One document serves both calls: the first finds no runs, returns false and must leave it
    // empty, or the text compared below would have something in front of it.
    QTextDocument document;
    EXPECT_FALSE(_buildHtmlContent(utf8("<span></span>"), document));
    EXPECT_TRUE(document.isEmpty());
    ASSERT_TRUE(_buildHtmlContent(utf8("Get <b>&lt;img src=x&gt;</b> now"), document));
    EXPECT_EQ(document.toPlainText(), utf8("Get <img src=x> now"));
    EXPECT_TRUE(document.allFormats().size() > 0);
    QList<std::pair<QString, int>> fragments;
    // Walks the fragments of the first block. Qt keeps neighbouring text of one format in one
    // fragment, so three fragments mean the format changes exactly at the edges of the bold run;
    // 400 and 700 are the normal and bold font weights.
    for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
        fragments.append({it.fragment().text(), it.fragment().charFormat().fontWeight()});
    }
    const QList<std::pair<QString, int>> expected{{utf8("Get "), 400}, {utf8("<img src=x>"), 700}, {utf8(" now"), 400}};
    EXPECT_EQ(fragments, expected);
    // toHtml() escapes a literal "<", so "<img" could turn up here only if the text had become a
    // real image.
    EXPECT_EQ(document.toHtml().count(utf8("<img")), 0);
}

TEST(StoreRules, ReadsIntegersLabelsAndPeriods) {
    // Whole numbers and strings that hold one are accepted. A JSON float is refused even when its
    // value is whole (1250.0), and a string too large for 64 bits gives nullopt instead of a
    // wrapped number.
    const std::pair<Json, std::optional<qint64>> integers[] = {
        {Json("42"), 42}, {Json(7), 7},        {Json("4.2"), std::nullopt}, {Json("abc"), std::nullopt},
        {Json(12.5), std::nullopt}, {Json(1250.0), std::nullopt}, {Json(), std::nullopt}, {Json("-3"), -3},
        {Json(true), std::nullopt}, {Json("99999999999999999999"), std::nullopt},
    };
    for (const auto& [value, expected] : integers) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(_toIntSafe(value), expected);
    }
    AppLocalizations texts;
    const std::pair<Json, const char*> labels[] = {
        {Json("year_price"), "Yearly"},      {Json("onetime_price"), "One-time"}, {Json("month_price"), "Monthly"},
        {Json("two_year_price"), "2 years"}, {Json("week_price"), "week_price"},  {Json(), ""},
        {Json(12), "12"},
    };
    for (const auto& [value, expected] : labels) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(_formatPeriodLabel(value, texts), utf8(expected));
    }
    // The periods come out in the rule's own order, not the input's: the year is listed before the
    // one-time price. A price of 0 still counts as offered, while null doesn't.
    EXPECT_EQ(availablePeriods(Json{{"onetime_price", 0}, {"year_price", 1500}, {"month_price", nullptr}}),
              (QStringList{utf8("year_price"), utf8("onetime_price")}));
    EXPECT_EQ(textForm(Json(1250)), utf8("1250"));
    EXPECT_EQ(textForm(Json("1250")), utf8("1250"));
    EXPECT_NE(textForm(Json(1250.0)), utf8("1250"));
}

// A shop message shows only for a screen still shown and a text that says something, and
// closes by itself.
TEST(StoreRules, ShowsShopMessagesOnlyForAShownScreen) {
    ManualClock clock;
    MessageBarQueue bars(clock);
    bars.setHostAttached(true);
    QObject screen;
    _showShopMessage(nullptr, bars, utf8("gone"));
    _showShopMessage(&screen, bars, QString());
    EXPECT_FALSE(bars.showing());
    _showShopMessage(&screen, bars, utf8("Order cancelled"));
    ASSERT_TRUE(bars.showing());
    EXPECT_EQ(bars.current().value(QStringLiteral("text")).toString(), utf8("Order cancelled"));
    // The message was showing before the clock moved, so it closed within these three seconds; its
    // exact lifetime isn't pinned.
    clock.advance(std::chrono::seconds(3));
    EXPECT_FALSE(bars.showing());
}

// Collects the entry numbers behind the rows of the current page. They index the whole list, so
// the second page starts at 10 although its first row is 0.
QList<int> shownEntries(const ShopOrderList& list) {
    QList<int> entries;
    for (int row = 0; row < list.rowCount(); ++row) {
        entries << list.data(list.index(row), ShopOrderList::EntryIndexRole).toInt();
    }
    return entries;
}

TEST(ShopOrderList, PagesTenEntriesAndClampsWhenTheListShrinks) {
    AppLocalizations texts;
    ShopOrderList list(texts);
    // Attached before the first change, so that wrong row signals from any later count or page
    // change abort the test at once.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int pagesShown = 0;
    QObject::connect(&list, &ShopOrderList::pageShown, [&] { ++pagesShown; });

    list.setCount(12);
    EXPECT_EQ(shownEntries(list), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(list.pagingVisible());
    EXPECT_FALSE(list.previousEnabled());
    list.nextPage();
    EXPECT_EQ(shownEntries(list), (QList<int>{10, 11}));
    EXPECT_EQ(list.rangeText(), utf8("11–12 of 12"));
    EXPECT_EQ(pagesShown, 1);

    // Growing the list keeps the current page: index 1 stays, and 23 entries need three pages. Of
    // the two nextPage() calls only the first moves, so pageShown rises by one.
    list.setCount(23);
    EXPECT_EQ(list.pageCount(), 3);
    list.nextPage();
    list.nextPage();  // beyond the last page: nothing
    EXPECT_EQ(list.pageIndex(), 2);
    EXPECT_EQ(shownEntries(list), (QList<int>{20, 21, 22}));
    EXPECT_EQ(list.rangeText(), utf8("21–23 of 23"));
    EXPECT_TRUE(list.previousEnabled());
    EXPECT_FALSE(list.nextEnabled());
    EXPECT_EQ(pagesShown, 2);

    // Five entries fit on one page, so index 2 falls back to 0. That forced move emits pageShown
    // too, just like a turn by the user.
    list.setCount(5);
    EXPECT_EQ(list.pageIndex(), 0);
    EXPECT_EQ(shownEntries(list), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(list.pagingVisible());
    EXPECT_EQ(pagesShown, 3);

    list.setCount(0);
    EXPECT_EQ(list.pageCount(), 1);
    EXPECT_EQ(list.rowCount(), 0);
}

TEST(ShopOrderList, SpeaksTheMessageLocaleWithAsciiDigits) {
    AppLocalizations texts;
    ShopOrderList list(texts);
    list.setCount(23);
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"en", "1–10 of 23", "Previous page"},
        {"zh_CN", "第 1–10 条，共 23 条", "上一页"},
        {"zh_TW", "第 1–10 筆，共 23 筆", "上一頁"},
        {"ja", "23 件中 1–10 件", "前のページ"},
        {"ru", "1–10 из 23", "Предыдущая страница"},
        {"fa", "1–10 از 23", "صفحهٔ قبل"},
    };
    for (const auto& [locale, range, previous] : cases) {
        SCOPED_TRACE(locale);
        // The locale changes after the list was filled, and no call tells the list: it must look
        // its texts up on each request instead of keeping them.
        texts.load(QString::fromLatin1(locale));
        EXPECT_EQ(list.rangeText(), utf8(range));
        EXPECT_EQ(list.previousTooltip(), utf8(previous));
    }
}

}  // namespace store_rules_test
