/*
 * Splits lines of YAML, JSON and JavaScript into coloured spans, finds the line ranges that can
 * fold, and works out a few values for the editor's display. Scanning goes line by line:
 * highlightLine takes the state the previous line ended in and returns the spans with the new
 * state. Only an open block comment is carried over; the YAML scanner treats each line by itself.
 * Bracket folding reuses the same scanner to tell real brackets from those in strings and
 * comments, so a change to the spans also changes the folds.
 */
#include "pages/editor/code_rules.h"

#include <algorithm>
#include <array>

namespace code_rules {
namespace {

// Words JavaScript reserves; highlighted as keywords.
constexpr std::array JS_KEYWORDS = {u"async", u"await", u"break", u"case", u"catch", u"class", u"const", u"continue",
                                    u"default", u"delete", u"do", u"else", u"export", u"extends", u"finally", u"for",
                                    u"function", u"if", u"import", u"in", u"instanceof", u"let", u"new", u"of",
                                    u"return", u"switch", u"this", u"throw", u"try", u"typeof", u"var", u"void",
                                    u"while", u"yield"};
constexpr std::array JS_LITERALS = {u"true", u"false", u"null", u"undefined", u"NaN", u"Infinity"};
constexpr std::array YAML_LITERALS = {u"true", u"false", u"null", u"yes", u"no", u"on", u"off", u"~",
                                      u"True", u"False", u"Null", u"TRUE", u"FALSE", u"NULL"};

// Decides how far scanCLike reads a word, so the dollar sign and underscore keep a JavaScript name
// in one piece.
bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

template <std::size_t N>
bool among(const std::array<const char16_t*, N>& words, QStringView word) {
    return std::any_of(words.begin(), words.end(), [word](const char16_t* w) { return word == QStringView(w); });
}

bool isNumber(QStringView word) {
    if (word.isEmpty()) {
        return false;
    }
    bool ok = false;
    (void)word.toDouble(&ok);
    if (ok) {
        return true;
    }
    if (word.size() > 2 && word[0] == u'0' && (word[1] == u'x' || word[1] == u'X')) {
        (void)word.mid(2).toLongLong(&ok, 16);
        return ok;
    }
    return false;
}

// How a quoted text escapes its quote.
enum class Quoting {
    c,     // a backslash escapes the next character
    yaml,  // single quotes double themselves; double quotes take backslash escapes
};

// The end of the quoted text starting at `from` (its closing quote included), or the line's
// end when it is not closed.
int quotedEnd(QStringView line, int from, Quoting quoting = Quoting::c) {
    const QChar quote = line[from];
    const bool yamlSingle = quoting == Quoting::yaml && quote == u'\'';
    for (int i = from + 1; i < line.size(); ++i) {
        // Steps over the escaped character, so \" does not close the text. A backslash at the
        // line's end moves the index past it, which only ends the loop.
        if (line[i] == u'\\' && !yamlSingle) {
            ++i;
        } else if (line[i] == quote) {
            // A doubled quote is content: in 'it''s' the pair at 3 and 4 is skipped and the quote
            // at 6 closes, giving 7.
            if (yamlSingle && i + 1 < line.size() && line[i + 1] == u'\'') {
                ++i;
                continue;
            }
            return i + 1;
        }
    }
    return static_cast<int>(line.size());
}

int skipSpaces(QStringView line, int i) {
    while (i < line.size() && line[i].isSpace()) {
        ++i;
    }
    return i;
}

// Collects spans given as start and end and stores them as start and length. Empty ones are
// dropped, so callers need not test for them. take moves the result out and has to be the last
// call.
class Spans {
public:
    void add(int start, int end, Token token) {
        if (end > start) {
            _out.spans.push_back({start, end - start, token});
        }
    }
    LineTokens take(int state) {
        _out.state = state;
        return std::move(_out);
    }

private:
    LineTokens _out;
};

// JSON and JavaScript share one scanner; JSON has no comments or keywords but tolerating them
// costs nothing.
LineTokens scanCLike(Language language, QStringView line, int state) {
    Spans spans;
    int i = 0;
    if (state == STATE_BLOCK_COMMENT) {
        const auto close = line.indexOf(u"*/");
        if (close < 0) {
            spans.add(0, static_cast<int>(line.size()), Token::comment);
            return spans.take(STATE_BLOCK_COMMENT);
        }
        i = static_cast<int>(close) + 2;
        spans.add(0, i, Token::comment);
    }
    const bool js = language == Language::javaScript;
    while (i < line.size()) {
        const QChar c = line[i];
        if (js && c == u'/' && i + 1 < line.size() && line[i + 1] == u'/') {
            spans.add(i, static_cast<int>(line.size()), Token::comment);
            break;
        }
        if (js && c == u'/' && i + 1 < line.size() && line[i + 1] == u'*') {
            const auto close = line.indexOf(u"*/", i + 2);
            if (close < 0) {
                spans.add(i, static_cast<int>(line.size()), Token::comment);
                return spans.take(STATE_BLOCK_COMMENT);
            }
            spans.add(i, static_cast<int>(close) + 2, Token::comment);
            i = static_cast<int>(close) + 2;
            continue;
        }
        if (c == u'"' || c == u'\'' || (js && c == u'`')) {
            const int end = quotedEnd(line, i);
            const int after = skipSpaces(line, end);
            // A quoted text followed by a colon, with or without spaces between, is a key: in
            // "port": 1 the text ends at 6 and the colon stands there. Backtick texts are left
            // out.
            const bool key = after < line.size() && line[after] == u':' && c != u'`';
            spans.add(i, end, key ? Token::key : Token::string);
            i = end;
            continue;
        }
        // A minus belongs to a word only before a digit, or later right after an e, so -5 and 1e-5
        // each come out as one number. Dots join words too: foo.true is read whole, and its last
        // part is not coloured as a literal.
        if (isWordChar(c) || (c == u'-' && i + 1 < line.size() && line[i + 1].isDigit()) || c == u'.') {
            int end = i + 1;
            while (end < line.size() && (isWordChar(line[end]) || line[end] == u'.' ||
                                         ((line[end] == u'+' || line[end] == u'-') &&
                                          (line[end - 1] == u'e' || line[end - 1] == u'E')))) {
                ++end;
            }
            const QStringView word = line.mid(i, end - i);
            if (isNumber(word)) {
                spans.add(i, end, Token::number);
            } else if (among(JS_LITERALS, word)) {
                spans.add(i, end, Token::literal);
            } else if (js && among(JS_KEYWORDS, word)) {
                spans.add(i, end, Token::keyword);
            }
            // Unknown words are skipped whole as well; moving on by one character would find
            // keywords in their tails, such as the for in myfor.
            i = end;
            continue;
        }
        ++i;
    }
    // Reached only with no block comment open. A backtick text that is not closed ends with its
    // line.
    return spans.take(STATE_NORMAL);
}

// Where a YAML comment starts: a '#' at the line's start or after a blank, outside quotes.
int yamlCommentStart(QStringView line, int from) {
    for (int i = from; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"' || c == u'\'') {
            // A quote inside a plain word (it's) opens nothing.
            if (i == from || line[i - 1].isSpace() || QStringView(u"[{,:-").contains(line[i - 1])) {
                // The loop's own increment then lands just behind the closing quote. In k: "a # b"
                // # c the quoted mark is passed over and the comment starts at 11.
                i = quotedEnd(line, i, Quoting::yaml) - 1;
            }
        } else if (c == u'#' && (i == 0 || line[i - 1].isSpace())) {
            return i;
        }
    }
    // With no comment the line's length is returned, so callers can use the result as the value's
    // end and the comment span comes out empty.
    return static_cast<int>(line.size());
}

// The tokens of a YAML value between `from` and `end` (no comment in it).
void yamlValue(QStringView line, int from, int end, Spans& spans) {
    int i = skipSpaces(line, from);
    if (i >= end) {
        return;
    }
    const QChar first = line[i];
    // Takes the leading mark with its name, then looks at the rest as a value again: &a 5 gives
    // punctuation for &a and a number for 5. Each round uses up at least one character, so the
    // recursion ends.
    if (first == u'&' || first == u'*' || first == u'!' || first == u'|' || first == u'>') {
        int stop = i;
        while (stop < end && !line[stop].isSpace()) {
            ++stop;
        }
        spans.add(i, stop, Token::punctuation);
        yamlValue(line, stop, end, spans);
        return;
    }
    if (first == u'[' || first == u'{') {
        // A flow collection: its scalars by the JSON scanner's rules.
        const LineTokens inner = scanCLike(Language::json, line.mid(i, end - i), STATE_NORMAL);
        for (const TokenSpan& span : inner.spans) {
            // The inner scan counts from the bracket, so its spans are moved back to places in the
            // whole line.
            spans.add(i + span.start, i + span.start + span.length, span.token);
        }
        return;
    }
    if (first == u'"' || first == u'\'') {
        // The limit keeps the span out of the comment, whatever quotedEnd finds further on.
        spans.add(i, std::min(quotedEnd(line, i, Quoting::yaml), end), Token::string);
        return;
    }
    // Blanks before the end are cut off first, or the true in "true  # note" would not match. The
    // whole remaining text has to be a number or literal; other plain text gets no span.
    int stop = end;
    while (stop > i && line[stop - 1].isSpace()) {
        --stop;
    }
    const QStringView word = line.mid(i, stop - i);
    if (isNumber(word)) {
        spans.add(i, stop, Token::number);
    } else if (among(YAML_LITERALS, word)) {
        spans.add(i, stop, Token::literal);
    }
}

// The end of a YAML key starting at `i` (the colon excluded), or -1 when no key starts there.
int yamlKeyEnd(QStringView line, int i, int end) {
    if (i >= end) {
        return -1;
    }
    if (line[i] == u'"' || line[i] == u'\'') {
        const int close = quotedEnd(line, i, Quoting::yaml);
        const int after = skipSpaces(line, close);
        // For a quoted key the end is just behind its closing quote, so "a b": 1 gives 5. Blanks
        // may stand before the colon.
        return after < end && line[after] == u':' && (after + 1 == end || line[after + 1].isSpace()) ? close : -1;
    }
    // These characters open a collection, a mark or a block text, which yamlValue deals with
    // instead.
    if (QStringView(u"[{&*!|>%@`").contains(line[i])) {
        return -1;
    }
    for (int k = i; k < end; ++k) {
        if (line[k] == u':' && (k + 1 == end || line[k + 1].isSpace())) {
            return k;
        }
    }
    return -1;
}

LineTokens scanYaml(QStringView line) {
    Spans spans;
    int i = skipSpaces(line, 0);
    // A document marker takes up the first three characters; whatever follows is scanned as usual.
    if (line.startsWith(u"---") || line.startsWith(u"...")) {
        spans.add(0, 3, Token::punctuation);
        i = 3;
    }
    const int comment = yamlCommentStart(line, i);
    // List markers, possibly several ("- - a").
    while (i < comment && line[i] == u'-' && (i + 1 == comment || line[i + 1].isSpace())) {
        spans.add(i, i + 1, Token::punctuation);
        i = skipSpaces(line, i + 1);
    }
    int keyEnd = yamlKeyEnd(line, i, comment);
    if (keyEnd >= 0) {
        // In "name : x" the colon is at 5 and the key is cut back to 4. The search for the colon
        // then starts at the key's end, so colons inside the key are not mistaken for it.
        while (keyEnd > i && line[keyEnd - 1].isSpace()) {
            --keyEnd;
        }
        spans.add(i, keyEnd, Token::key);
        i = static_cast<int>(line.indexOf(u':', keyEnd)) + 1;
    }
    yamlValue(line, i, comment, spans);
    spans.add(comment, static_cast<int>(line.size()), Token::comment);
    return spans.take(STATE_NORMAL);
}

// Counts characters, so a tab weighs the same as one space.
int indentOf(const QString& line) {
    int n = 0;
    while (n < line.size() && (line[n] == u' ' || line[n] == u'\t')) {
        ++n;
    }
    return n;
}

bool isBlank(const QString& line) {
    return indentOf(line) == line.size();
}

// Each line looks ahead for itself, so nested ranges all come out, in order of their first line.
// The end is the last line that belongs to the range, not the one after it.
std::vector<FoldRange> yamlFolds(const QStringList& lines) {
    std::vector<FoldRange> out;
    const int count = static_cast<int>(lines.size());
    for (int i = 0; i < count; ++i) {
        // The blank test has to come first: a blank line has no character at its indent for at()
        // to read.
        if (isBlank(lines[i]) || lines[i].at(indentOf(lines[i])) == u'#') {
            continue;
        }
        const int indent = indentOf(lines[i]);
        // A key without a value also owns the list that follows at its own indent.
        const QString trimmed = lines[i].trimmed();
        // With "rules:", "- a", "- b", "mode: x" the two items sit at the key's own indent, yet
        // the range is 0 to 2. Without the colon test it would stop at once.
        const bool opensList = trimmed.endsWith(u':');
        int end = i;
        for (int k = i + 1; k < count; ++k) {
            // A blank line neither ends the range nor extends it, so blank lines after the last
            // inner line stay outside the fold.
            if (isBlank(lines[k])) {
                continue;
            }
            const int inner = indentOf(lines[k]);
            const bool listItem = opensList && inner == indent && lines[k].mid(inner).startsWith(u'-');
            if (inner <= indent && !listItem) {
                break;
            }
            end = k;
        }
        if (end > i) {
            out.push_back({i, end});
        }
    }
    return out;
}

std::vector<FoldRange> bracketFolds(Language language, const QStringList& lines) {
    // Openers' lines in a stack; a closer on a later line ends a range.
    std::vector<int> open;
    // The largest end for each starting line, or -1. Several brackets opened on one line thus give
    // a single range.
    std::vector<int> longest(lines.size(), -1);
    int state = STATE_NORMAL;
    for (int n = 0; n < lines.size(); ++n) {
        const QString& line = lines[n];
        // Strings and comments hide brackets: mask them out with the highlighter's own spans.
        const LineTokens tokens = scanCLike(language, line, state);
        // Carried on so that brackets in a comment spanning several lines are masked on each of
        // them.
        state = tokens.state;
        std::vector<bool> masked(line.size(), false);
        for (const TokenSpan& span : tokens.spans) {
            if (span.token == Token::string || span.token == Token::comment || span.token == Token::key) {
                std::fill_n(masked.begin() + span.start, span.length, true);
            }
        }
        for (int i = 0; i < line.size(); ++i) {
            if (masked[i]) {
                continue;
            }
            const QChar c = line[i];
            if (c == u'{' || c == u'[' || c == u'(') {
                open.push_back(n);
            } else if ((c == u'}' || c == u']' || c == u')') && !open.empty()) {
                // The stack holds line numbers only, so a closer takes the latest opener. Openers
                // never closed stay in it and give no range.
                const int start = open.back();
                open.pop_back();
                const int end = n - 1;
                if (end > start) {
                    longest[start] = std::max(longest[start], end);
                }
            }
        }
    }
    std::vector<FoldRange> out;
    for (int n = 0; n < static_cast<int>(longest.size()); ++n) {
        if (longest[n] > n) {
            out.push_back({n, longest[n]});
        }
    }
    return out;
}

}  // namespace

// Names match exactly, in lower case; anything else gives no language.
std::optional<Language> languageNamed(QStringView name) {
    if (name == u"yaml") {
        return Language::yaml;
    }
    if (name == u"json") {
        return Language::json;
    }
    if (name == u"javascript") {
        return Language::javaScript;
    }
    return std::nullopt;
}

LineTokens highlightLine(Language language, QStringView line, int previousState) {
    if (language == Language::yaml) {
        return scanYaml(line);
    }
    // Any state other than an open block comment counts as normal, so the scanner sees just these
    // two.
    return scanCLike(language, line, previousState == STATE_BLOCK_COMMENT ? STATE_BLOCK_COMMENT : STATE_NORMAL);
}

QColor tokenColor(Token token) {
    switch (token) {
    case Token::key:
        return {0xE4, 0x56, 0x49};
    case Token::string:
        return {0x50, 0xA1, 0x4F};
    case Token::number:
        return {0x98, 0x68, 0x01};
    case Token::comment:
        return {0xA0, 0xA1, 0xA7};
    case Token::keyword:
        return {0xA6, 0x26, 0xA4};
    case Token::literal:
        return {0x01, 0x84, 0xBB};
    case Token::punctuation:
        return {0x40, 0x78, 0xF2};
    }
    // Reached only by a value outside the cases above.
    return ROOT_TEXT;
}

std::vector<FoldRange> foldRanges(Language language, const QStringList& lines) {
    return language == Language::yaml ? yamlFolds(lines) : bracketFolds(language, lines);
}

QStringList contextMenuItems(bool readOnly, int selectionStart, int selectionEnd, int textLength) {
    // A selection made backwards arrives with its start behind its end, so the two are sorted
    // before use.
    const int from = std::min(selectionStart, selectionEnd);
    const int to = std::max(selectionStart, selectionEnd);
    const bool selected = to > from;
    QStringList items;
    if (selected) {
        items << QStringLiteral("copy");
    }
    if (!readOnly) {
        items << QStringLiteral("paste");
    }
    if (selected && !readOnly) {
        items << QStringLiteral("cut");
    }
    // Offered only to widen a partial selection. In a text of 10, a selection from 3 to 8 gets all
    // four entries and 0 to 10 loses this one; read-only text also drops paste and cut.
    if (selected && !(from == 0 && to >= textLength)) {
        items << QStringLiteral("selectAll");
    }
    return items;
}

// Gives 112 when narrow and 60 otherwise.
int findPanelHeight(bool narrow) {
    return narrow ? 104 + 8 : 52 + 8;
}

// The current match counts from 0 and is shown from 1, so match 0 of 5 reads 1/5. No matches, or a
// negative current one, give the fallback text.
QString matchCountText(int count, int current, const QString& none) {
    if (count <= 0 || current < 0) {
        return none;
    }
    return QStringLiteral("%1/%2").arg(current + 1).arg(count);
}

double editorFontSize(double bodyLargeSize, double textScale) {
    // Only half of the scaling is applied: size 16 at scale 1.5 becomes 16 * 1.25 = 20, not 24. A
    // scale of 1 leaves the size as it is.
    return bodyLargeSize * ((textScale - 1) / 2 + 1);
}

}  // namespace code_rules
