// The code editor's pure rules (token spans, fold ranges, the page's small decisions), its find
// controller over a real document, and the page model's save, menu, leave and fold decisions.

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtGui/QTextDocument>

#include <coroutine>

#include "pages/editor/code_highlighter.h"
#include "pages/editor/code_rules.h"
#include "pages/editor/editor_page_model.h"
#include "pages/editor/find_controller.h"
#include "support/harness.h"

namespace code_editor_test {
namespace {

using code_rules::Language;
using code_rules::Token;

// The spans of `line` as "token:text" words, for readable tables.
QStringList tokens(Language language, const QString& line, int state = code_rules::STATE_NORMAL) {
    // Runs one line through the highlighter and turns each span into a word: for "mixed-port:
    // 7890" the result is "key:mixed-port" and "number:7890". Text without a span gives no word,
    // so uncoloured parts do not show up.
    QStringList out;
    for (const auto& span : code_rules::highlightLine(language, line, state).spans) {
        // Indexed by the numeric value of Token, so the names must stay in the order of that enum.
        // A token added in the middle would shift the names after it.
        static const char* names[] = {"key", "string", "number", "comment", "keyword", "literal", "punct"};
        out << QString::fromLatin1(names[static_cast<int>(span.token)]) + u':' + line.mid(span.start, span.length);
    }
    return out;
}

// Whole lists are compared, so a span too many fails as much as a missing one. Some rows are there
// for what stays plain: keys inside a YAML flow mapping, a comma-separated rule, and "#frag",
// which follows no space and so starts no comment.
TEST(CodeRules, TokensOfEachLanguage) {
    struct Case {
        Language language;
        QString line;
        QStringList expected;
    };
    const Case cases[] = {
        {Language::yaml, QStringLiteral("mixed-port: 7890"), {QStringLiteral("key:mixed-port"), QStringLiteral("number:7890")}},
        {Language::yaml, QStringLiteral("  name: \"Tokyo 01\" # first"),
         {QStringLiteral("key:name"), QStringLiteral("string:\"Tokyo 01\""), QStringLiteral("comment:# first")}},
        {Language::yaml, QStringLiteral("- {name: a, port: 443, udp: true}"),
         {QStringLiteral("punct:-"), QStringLiteral("number:443"), QStringLiteral("literal:true")}},
        {Language::yaml, QStringLiteral("  - DOMAIN-SUFFIX,example.com,Proxy"), {QStringLiteral("punct:-")}},
        {Language::yaml, QStringLiteral("url: http://a.b/c#frag"), {QStringLiteral("key:url")}},
        {Language::yaml, QStringLiteral("'quoted key': off"), {QStringLiteral("key:'quoted key'"), QStringLiteral("literal:off")}},
        {Language::yaml, QStringLiteral("# only a comment"), {QStringLiteral("comment:# only a comment")}},
        {Language::yaml, QStringLiteral("anchor: &base"), {QStringLiteral("key:anchor"), QStringLiteral("punct:&base")}},
        {Language::json, QStringLiteral("{\"port\": 7890, \"tun\": null, \"dns\": \"1.1.1.1\"}"),
         {QStringLiteral("key:\"port\""), QStringLiteral("number:7890"), QStringLiteral("key:\"tun\""), QStringLiteral("literal:null"),
          QStringLiteral("key:\"dns\""), QStringLiteral("string:\"1.1.1.1\"")}},
        {Language::javaScript, QStringLiteral("const main = (config) => { return 1; } // done"),
         {QStringLiteral("keyword:const"), QStringLiteral("keyword:return"), QStringLiteral("number:1"), QStringLiteral("comment:// done")}},
        {Language::javaScript, QStringLiteral("let s = 'a\\'b'; /* open"), {QStringLiteral("keyword:let"), QStringLiteral("string:'a\\'b'"), QStringLiteral("comment:/* open")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(tokens(c.language, c.line), c.expected);
    }
}

TEST(CodeRules, BlockCommentCarriesToTheNextLine) {
    EXPECT_EQ(code_rules::highlightLine(Language::javaScript, u"a /* b", 0).state, code_rules::STATE_BLOCK_COMMENT);
    const auto inside = code_rules::highlightLine(Language::javaScript, u"still", code_rules::STATE_BLOCK_COMMENT);
    EXPECT_EQ(inside.state, code_rules::STATE_BLOCK_COMMENT);
    EXPECT_EQ(tokens(Language::javaScript, QStringLiteral("end */ var"), code_rules::STATE_BLOCK_COMMENT),
              (QStringList{QStringLiteral("comment:end */"), QStringLiteral("keyword:var")}));
}

TEST(CodeRules, TokenColoursAreDistinctOnTheRoot) {
    const Token shown[] = {Token::key, Token::string, Token::number, Token::comment};
    // The set starts with the two root colours and drops duplicates, so a size of 6 means that the
    // four token colours differ from each other and from text and background.
    QSet<QRgb> colours{code_rules::ROOT_TEXT.rgb(), code_rules::ROOT_BACKGROUND.rgb()};
    for (Token token : shown) {
        colours.insert(code_rules::tokenColor(token).rgb());
    }
    EXPECT_EQ(colours.size(), 6);
    EXPECT_EQ(code_rules::ROOT_TEXT, QColor(QStringLiteral("#383A42")));
    EXPECT_EQ(code_rules::ROOT_BACKGROUND, QColor(QStringLiteral("#FAFAFA")));
    EXPECT_EQ(code_rules::languageNamed(u"javascript"), Language::javaScript);
    // An unknown name gives nullopt, so a caller has to decide what to do without a language.
    EXPECT_EQ(code_rules::languageNamed(u"toml"), std::nullopt);
}

TEST(CodeRules, FoldRanges) {
    using R = code_rules::FoldRange;
    struct Case {
        Language language;
        QString text;
        std::vector<R> expected;
    };
    const Case cases[] = {
        // Nested mappings; a blank line inside stays in the fold; the list under a key at its
        // own indent belongs to it.
        {Language::yaml, QStringLiteral("dns:\n  enable: true\n  fallback:\n    - a\n\n    - b\nproxies:\n- name: a\n  port: 1\n- name: b\nrules: []"),
         {R{0, 5}, R{2, 5}, R{6, 9}, R{7, 8}}},
        {Language::yaml, QStringLiteral("a: 1\nb: 2\n"), {}},
        {Language::json, QStringLiteral("{\n  \"a\": [\n    1,\n    \"]\"\n  ],\n  \"b\": {}\n}"), {R{0, 5}, R{1, 3}}},
        {Language::javaScript, QStringLiteral("function f() {\n  /* { */\n  return [\n1];\n}"), {R{0, 3}}},
        {Language::json, QStringLiteral("{\n  \"unclosed\": [\n"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(code_rules::foldRanges(c.language, c.text.split(u'\n')), c.expected);
    }
}

TEST(CodeRules, PageDecisions) {
    struct Menu {
        bool readOnly;
        int from;
        int to;
        QStringList expected;
    };
    const int length = 10;
    const Menu menus[] = {
        {true, 3, 3, {}},
        {true, 2, 5, {QStringLiteral("copy"), QStringLiteral("selectAll")}},
        {true, 0, length, {QStringLiteral("copy")}},
        {false, 3, 3, {QStringLiteral("paste")}},
        {false, 5, 2, {QStringLiteral("copy"), QStringLiteral("paste"), QStringLiteral("cut"), QStringLiteral("selectAll")}},
        {false, length, 0, {QStringLiteral("copy"), QStringLiteral("paste"), QStringLiteral("cut")}},
    };
    // Equal ends mean no selection, which leaves "paste" on an editable page and nothing on a
    // read-only one. A selection made backwards, such as 5 to 2, counts like a forward one, and
    // "selectAll" goes away once all 10 characters are selected.
    for (const Menu& m : menus) {
        SCOPED_TRACE(testing::Message() << m.readOnly << ' ' << m.from << ' ' << m.to);
        EXPECT_EQ(code_rules::contextMenuItems(m.readOnly, m.from, m.to, length), m.expected);
    }
    EXPECT_EQ(code_rules::findPanelHeight(false), 60);
    EXPECT_EQ(code_rules::findPanelHeight(true), 112);
    EXPECT_EQ(code_rules::matchCountText(0, -1, QStringLiteral("none")), QStringLiteral("none"));
    // The index is zero-based and the text one-based: index 0 of 3 matches reads "1/3". Without
    // matches the given text is shown instead.
    EXPECT_EQ(code_rules::matchCountText(3, 0, QStringLiteral("none")), QStringLiteral("1/3"));
    EXPECT_DOUBLE_EQ(code_rules::editorFontSize(16, 1.0), 16);
    // The size follows half of the change in scale: at 2.0 it is 16 * 1.5 = 24, and at 0.8 it is
    // 16 * 0.9 = 14.4.
    EXPECT_DOUBLE_EQ(code_rules::editorFontSize(16, 2.0), 24);
    EXPECT_DOUBLE_EQ(code_rules::editorFontSize(16, 0.8), 14.4);
}

TEST(FindControllerTest, MatchesWrapAndOptionsSearchAgain) {
    // One match per line in three spellings. Each line has 8 characters and a line break, so the
    // matches start at 0, 9 and 18, which the position checks below rely on.
    QTextDocument doc(QStringLiteral("Proxy: a\nproxy: b\nPROXY: c"));
    FindController find;
    find.setDocument(&doc);
    find.setFindMode(true);
    find.setQuery(QStringLiteral("proxy"));
    EXPECT_EQ(find.matchCount(), 3);
    find.previous();  // from the first back to the third
    EXPECT_EQ(find.currentIndex(), 2);
    find.next();
    EXPECT_EQ(find.currentIndex(), 0);
    EXPECT_EQ(find.currentStart(), 0);
    EXPECT_EQ(find.currentEnd(), 5);

    // A new search keeps the current match while it still matches, else takes the next one,
    // and asks the page to select it.
    QSignalSpy searched(&find, &FindController::searched);
    find.next();
    // The current match is the second one here. Plain and regex search find the same three places,
    // so the index stays at 1.
    find.setRegex(true);
    EXPECT_EQ(find.currentIndex(), 1);
    find.setRegex(false);
    find.next();
    find.setCaseSensitive(true);  // "PROXY" no longer matches: the search wraps to "proxy"
    EXPECT_EQ(find.matchCount(), 1);
    EXPECT_EQ(find.currentStart(), 9);
    // One signal for each of the three option changes. The next() calls in between add none, since
    // they move within the matches without searching again.
    EXPECT_EQ(searched.size(), 3);

    find.setRegex(true);
    // Case still matters at this point, so the pattern finds "oxy:" in the first two lines and not
    // "OXY:" in the third.
    find.setQuery(QStringLiteral("o.y:"));
    EXPECT_EQ(find.matchCount(), 2);
    find.setQuery(QStringLiteral("[a-c]$|\\b[a-c]\\n"));
    EXPECT_EQ(find.matchCount(), 3);
    // A pattern that does not compile counts as no match and resets the index to -1; it must not
    // keep the matches of the query before.
    find.setQuery(QStringLiteral("([unclosed"));
    EXPECT_EQ(find.matchCount(), 0);
    EXPECT_EQ(find.currentIndex(), -1);
    find.setQuery(QStringLiteral("z*"));  // only empty matches: nothing to select
    EXPECT_EQ(find.matchCount(), 0);

    // Edits are followed while the find mode is on; off, nothing is searched.
    find.setRegex(false);
    find.setCaseSensitive(false);
    find.setQuery(QStringLiteral("proxy"));
    // No call on the controller follows this edit: the new count of 2 comes from its following the
    // document's changes.
    doc.setPlainText(QStringLiteral("proxy proxy"));
    EXPECT_EQ(find.matchCount(), 2);
    find.setFindMode(false);
    EXPECT_EQ(find.matchCount(), 0);
}

// Records what the handlers were asked and answers the leave question with `leaveAnswer`.
struct HandlerLog {
    QStringList saved;
    int leaveAsked = 0;
    bool leaveAnswer = false;
};

// A free function and not a coroutine lambda: its parameter is copied into the coroutine's frame,
// while the captures of a lambda live in the lambda object and could be gone when the body runs.
// The log itself must outlive the task.
QCoro::Task<bool> answerLeave(HandlerLog* log) {
    ++log->leaveAsked;
    co_return log->leaveAnswer;
}

// Without `withLeave` the leave handler stays empty, which stands for a page that asks no
// question. The log is captured by reference, so it has to outlive the returned handlers.
std::unique_ptr<EditorHandlers> handlers(HandlerLog& log, bool withLeave) {
    EditorHandlers::LeaveHandler leave;
    if (withLeave) {
        leave = [&log](QPointer<EditorSession>, QString, QString) { return answerLeave(&log); };
    }
    return std::make_unique<EditorHandlers>(
        [&log](QPointer<EditorSession> session, QString title, QString text) {
            log.saved << title + u'|' + text;
            // The text decides the outcome: one ending in "ok" closes the session with itself as
            // the result, any other is recorded and the page stays open. The QPointer is tested
            // because it turns null when the session is destroyed.
            if (text.endsWith(u"ok") && session) {
                session->closeWith(text);
            }
        },
        std::move(leave));
}

TEST(EditorPageModelTest, ReadOnlyWithoutASaveHandler) {
    EditorPageModel model;
    model.setInitialText(QStringLiteral("a: 1"));
    model.setText(QStringLiteral("a: 1"));
    model.setCanUndo(true);  // what the text item reports does not matter on a read-only page
    EXPECT_TRUE(model.readOnly());
    EXPECT_FALSE(model.saveEnabled());
    const QVariantList entries = model.menuEntries();
    ASSERT_EQ(entries.size(), 3);
    const char* actions[] = {"search", "undo", "redo"};
    // Undo stays off although setCanUndo(true) was called above: being read-only outranks what the
    // text item reports.
    const bool enabled[] = {true, false, false};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].toMap()[QStringLiteral("action")].toString(), QLatin1String(actions[i]));
        EXPECT_EQ(entries[i].toMap()[QStringLiteral("enabled")].toBool(), enabled[i]);
    }
    QSignalSpy closed(&model, &EditorPageModel::closeRequested);
    model.requestLeave();
    ASSERT_EQ(closed.size(), 1);
    // The first argument of closeRequested tells whether there is a result. With no handler to
    // ask, leaving closes within the call itself, and without a result.
    EXPECT_FALSE(closed[0][0].toBool());
}

TEST(EditorPageModelTest, SaveFollowsTheTextAndResultsComeOnlyFromHandlers) {
    HandlerLog log;
    // The model gets a plain pointer, so the test keeps the ownership. Being declared before the
    // model, the handlers are also destroyed after it.
    auto given = handlers(log, true);
    EditorPageModel model;
    model.setTitle(QStringLiteral("Home"));
    model.setInitialText(QStringLiteral("a: 1"));
    model.setText(QStringLiteral("a: 1"));
    model.setHandlers(given.get());
    EXPECT_FALSE(model.readOnly());
    EXPECT_FALSE(model.saveEnabled());
    model.setText(QStringLiteral("a: 12"));
    model.setCanUndo(true);
    EXPECT_TRUE(model.saveEnabled());
    EXPECT_TRUE(model.menuEntries()[1].toMap()[QStringLiteral("enabled")].toBool());
    // Saving is offered by comparing with the initial text, not by remembering that something was
    // typed: back at "a: 1" it is off again, even with an undo step available.
    model.setText(QStringLiteral("a: 1"));
    EXPECT_FALSE(model.saveEnabled());

    QSignalSpy closed(&model, &EditorPageModel::closeRequested);
    // A leave handler answering no keeps the page.
    model.requestLeave();
    ASSERT_TRUE(waitUntil([&] { return log.leaveAsked == 1; }));
    // The answer comes from a coroutine, so the question being asked does not mean that its result
    // was handled. Turning the loop once more gives a wrong close the chance to show up.
    QCoreApplication::processEvents();
    EXPECT_TRUE(closed.isEmpty());
    // A save the handler does not close with leaves the page; one it closes with ends it.
    model.setText(QStringLiteral("a: 2"));
    model.save();
    EXPECT_TRUE(closed.isEmpty());
    model.setText(QStringLiteral("a: ok"));
    model.save();
    EXPECT_EQ(log.saved, (QStringList{QStringLiteral("Home|a: 2"), QStringLiteral("Home|a: ok")}));
    ASSERT_EQ(closed.size(), 1);
    EXPECT_TRUE(closed[0][0].toBool());
    EXPECT_EQ(closed[0][1].toString(), QStringLiteral("a: ok"));
    // Once closed, nothing closes it again.
    model.closeWith(QStringLiteral("late"));
    // The leave question would now be answered with yes, so a second close signal could come from
    // either call. The count staying at 1 shows that the first close is final.
    log.leaveAnswer = true;
    model.requestLeave();
    QCoreApplication::processEvents();
    EXPECT_EQ(closed.size(), 1);
}

// The counterpart to the refused leave: the close comes once the coroutine has answered yes, hence
// the wait, and it carries no result because nothing was saved.
TEST(EditorPageModelTest, LeaveAllowedClosesWithoutAResult) {
    HandlerLog log;
    log.leaveAnswer = true;
    auto given = handlers(log, true);
    EditorPageModel model;
    model.setHandlers(given.get());
    QSignalSpy closed(&model, &EditorPageModel::closeRequested);
    model.requestLeave();
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));
    EXPECT_FALSE(closed[0][0].toBool());
}

TEST(EditorPageModelTest, FoldingHidesTheChildLinesOfTheDocument) {
    QTextDocument doc;
    const QString text = QStringLiteral("dns:\n  enable: true\n  nameserver:\n    - 1.1.1.1\nmode: rule");
    doc.setPlainText(text);
    EditorPageModel model;
    model.setText(text);
    CodeHighlighter highlighter(Language::yaml, &doc);
    EXPECT_EQ(model.foldStarts(), (QVariantList{0, 2}));
    model.toggleFold(2);
    EXPECT_TRUE(model.isFolded(2));
    // Without a document attached the model still knows what it hides only through the
    // highlighter; attach the real document through its own highlighter here.
    model.toggleFold(2);
    EXPECT_FALSE(model.isFolded(2));
    // Toggling a line that starts no range is ignored, so the count of folded ranges stays at zero
    // and no stray entry is kept.
    model.toggleFold(1);  // no range starts there
    EXPECT_EQ(model.foldedCount(), 0);

    highlighter.setHiddenLines({1, 2});
    const auto formats = doc.findBlockByNumber(1).layout()->formats();
    ASSERT_FALSE(formats.isEmpty());
    // Hidden lines are painted with a fully transparent colour and stay in the document, so the
    // text and its line numbers are unchanged by folding. Clearing the set must bring back a
    // visible colour.
    EXPECT_EQ(formats.first().format.foreground().color().alpha(), 0);
    highlighter.setHiddenLines({});
    EXPECT_NE(doc.findBlockByNumber(1).layout()->formats().first().format.foreground().color().alpha(), 0);
}

}  // namespace
}  // namespace code_editor_test
