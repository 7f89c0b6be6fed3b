#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>
#include <QtGui/QColor>

#include <optional>
#include <vector>

#include "enum/view_enums.h"

// The pure side of the code editor: token spans of one line given the previous line's state,
// the fold ranges of a whole text, and the page's small decisions. Profile texts come from
// outside, so every function here takes any text.
namespace code_rules {

// The highlighted languages are the code editor's.
using Language = ::Language;

// The language registered under `name` ("yaml", "json", "javascript").
std::optional<Language> languageNamed(QStringView name);

enum class Token {
    key,          // a mapping key or an object member's name
    string,       // a quoted text
    number,       // a numeric literal
    comment,      // a line or block comment
    keyword,      // a JavaScript keyword
    literal,      // true, false, null and their kin
    punctuation,  // YAML's list marker, document markers and anchors
};

struct TokenSpan {
    int start = 0;
    int length = 0;
    Token token = Token::string;
    bool operator==(const TokenSpan&) const = default;
};

// States a line leaves for the next one.
constexpr int STATE_NORMAL = 0;
constexpr int STATE_BLOCK_COMMENT = 1;  // inside a JavaScript /* comment */

struct LineTokens {
    std::vector<TokenSpan> spans;  // ordered, disjoint, inside the line
    int state = STATE_NORMAL;
};

LineTokens highlightLine(Language language, QStringView line, int previousState);

// The Atom One Light colours of the tokens; text without a token takes ROOT_TEXT on ROOT_BACKGROUND.
inline const QColor ROOT_TEXT{0x38, 0x3A, 0x42};
inline const QColor ROOT_BACKGROUND{0xFA, 0xFA, 0xFA};
QColor tokenColor(Token token);

// Lines `start + 1` to `end` (0-based, inclusive) hide when the range at `start` is folded.
struct FoldRange {
    int start = 0;
    int end = 0;
    bool operator==(const FoldRange&) const = default;
};

// The fold ranges of `lines`, ordered by start, at most one per start line; any two nest or
// are disjoint, and all lie inside the text. YAML folds by indentation, JSON and JavaScript
// by brackets.
std::vector<FoldRange> foldRanges(Language language, const QStringList& lines);

// The entries of the text context menu: "copy" with a selection, "paste" when editable, "cut"
// with a selection when editable, "selectAll" with a selection short of the whole text. None
// (no menu) without a selection on a read-only page.
QStringList contextMenuItems(bool readOnly, int selectionStart, int selectionEnd, int textLength);

// The find panel's height: 104 + 8 in the narrow layout, 52 + 8 otherwise.
int findPanelHeight(bool narrow);

// The match count's text: `none` without a result, else "current/count" counted from 1.
QString matchCountText(int count, int current, const QString& none);

// The editor font's size: the body-large size scaled by (text scale − 1) / 2 + 1.
double editorFontSize(double bodyLargeSize, double textScale);

}  // namespace code_rules
