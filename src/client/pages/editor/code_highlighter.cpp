/*
 * Colours each block with the spans from code_rules and makes the lines in _hidden nearly
 * invisible. Qt calls highlightBlock when text changes, and setHiddenLines triggers it for lines
 * whose visibility changed. The block state carries an open block comment from one line to the
 * next.
 */
#include "pages/editor/code_highlighter.h"

#include <QtGui/QTextDocument>

#include <algorithm>
#include <iterator>

namespace {
// Small enough that a hidden line takes about two pixels; zero is no valid font size.
constexpr double HIDDEN_POINT_SIZE = 0.5;
}  // namespace

CodeHighlighter::CodeHighlighter(code_rules::Language language, QTextDocument* document)
    : QSyntaxHighlighter(document), _language(language) {}

void CodeHighlighter::setHiddenLines(std::set<int> lines) {
    if (lines == _hidden) {
        return;
    }
    std::set<int> changed;
    // Only lines in one set but not both are redone: going from 3, 4, 5 to 4, 5, 6 touches 3 and
    // 6.
    std::set_symmetric_difference(lines.begin(), lines.end(), _hidden.begin(), _hidden.end(),
                                  std::inserter(changed, changed.end()));
    // Must be stored before rehighlighting, as highlightBlock reads it.
    _hidden = std::move(lines);
    QTextDocument* doc = document();
    if (doc == nullptr) {
        return;
    }
    for (int line : changed) {
        const QTextBlock block = doc->findBlockByNumber(line);
        if (block.isValid()) {
            rehighlightBlock(block);
        }
    }
}

void CodeHighlighter::highlightBlock(const QString& text) {
    // The first block has a previous state of -1, raised to 0 here.
    const code_rules::LineTokens tokens = code_rules::highlightLine(_language, text, std::max(previousBlockState(), 0));
    // Set before the hidden branch returns, so lines after a fold still know about an open
    // comment.
    setCurrentBlockState(tokens.state);
    if (_hidden.contains(currentBlock().blockNumber())) {
        QTextCharFormat hidden;
        hidden.setForeground(Qt::transparent);
        hidden.setFontPointSize(HIDDEN_POINT_SIZE);
        setFormat(0, static_cast<int>(text.size()), hidden);
        return;
    }
    for (const code_rules::TokenSpan& span : tokens.spans) {
        QTextCharFormat format;
        format.setForeground(code_rules::tokenColor(span.token));
        if (span.token == code_rules::Token::comment) {
            format.setFontItalic(true);
        }
        setFormat(span.start, span.length, format);
    }
}
