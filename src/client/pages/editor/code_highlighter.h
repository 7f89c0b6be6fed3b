#pragma once

#include <QtGui/QSyntaxHighlighter>

#include <set>

#include "pages/editor/code_rules.h"

// Colours a document's blocks by the language's rules and hides the lines of folded ranges.
// Qt 6.4's text item does not honour hidden blocks (it crashes drawing them), so a hidden line
// keeps its block and is drawn transparent in a font of a fraction of a point: it takes about
// two pixels and the document, its undo history and its text stay as they are.
class CodeHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT

public:
    CodeHighlighter(code_rules::Language language, QTextDocument* document);

    // Hides the given lines (block numbers) and shows all others.
    void setHiddenLines(std::set<int> lines);
    const std::set<int>& hiddenLines() const { return _hidden; }

protected:
    void highlightBlock(const QString& text) override;

private:
    code_rules::Language _language;
    std::set<int> _hidden;
};
