/*
 * Finds the matches of a query in a text document and keeps one of them current. Changes to the
 * document, find mode, query or options lead to search, which rebuilds the match list and picks
 * the current match; next and previous just move the index around the list. Results are announced
 * through resultChanged.
 */
#include "pages/editor/find_controller.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QTextDocument>

FindController::FindController(QObject* parent) : QObject(parent) {}

void FindController::setDocument(QTextDocument* document) {
    if (document == _document) {
        return;
    }
    // Without this, edits to the former document would still start searches here.
    disconnect(_watch);
    _document = document;
    if (document != nullptr) {
        _watch = connect(document, &QTextDocument::contentsChanged, this, &FindController::onDocumentChanged);
    }
    search(0);
}

void FindController::setFindMode(bool on) {
    if (on == _findMode) {
        return;
    }
    _findMode = on;
    emit findModeChanged();
    // Runs for both directions: switching the mode off clears the matches.
    search(0);
}

void FindController::setQuery(const QString& query) {
    if (query == _query) {
        return;
    }
    _query = query;
    emit queryChanged();
    searchAgain();
}

void FindController::setCaseSensitive(bool on) {
    if (on == _caseSensitive) {
        return;
    }
    _caseSensitive = on;
    emit optionsChanged();
    searchAgain();
}

void FindController::setRegex(bool on) {
    if (on == _regex) {
        return;
    }
    _regex = on;
    emit optionsChanged();
    searchAgain();
}

std::vector<std::pair<int, int>> FindController::findAll(const QString& text, const QString& query, bool caseSensitive,
                                                         bool regex) {
    std::vector<std::pair<int, int>> out;
    // An empty query would match at every position without advancing, and the loop below would not
    // end.
    if (query.isEmpty()) {
        return out;
    }
    if (!regex) {
        const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // Continues after the end of the last match, so matches do not overlap: "aa" in "aaa"
        // gives just the pair 0, 2, with the end exclusive.
        for (qsizetype at = text.indexOf(query, 0, cs); at >= 0; at = text.indexOf(query, at + query.size(), cs)) {
            out.emplace_back(static_cast<int>(at), static_cast<int>(at + query.size()));
        }
        return out;
    }
    QRegularExpression expression(query, caseSensitive ? QRegularExpression::NoPatternOption
                                                       : QRegularExpression::CaseInsensitiveOption);
    // A half-typed pattern such as "(" is invalid and counts as no match.
    if (!expression.isValid()) {
        return out;
    }
    // "a*" on "baa" also matches emptily at 0 and 3; just the pair 1, 3 is kept.
    for (auto it = expression.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // An empty match marks no text to select.
        if (match.capturedLength() > 0) {
            out.emplace_back(static_cast<int>(match.capturedStart()), static_cast<int>(match.capturedEnd()));
        }
    }
    return out;
}

void FindController::search(int from) {
    _matches.clear();
    _current = -1;
    if (_findMode && _document) {
        _matches = findAll(_document->toPlainText(), _query, _caseSensitive, _regex);
    }
    if (!_matches.empty()) {
        _current = 0;
        // Takes the first match starting at or after `from`, else stays on the first one. With
        // starts 2, 10 and 20, `from` 10 selects index 1 and 25 selects index 0.
        for (int i = 0; i < static_cast<int>(_matches.size()); ++i) {
            if (_matches[i].first >= from) {
                _current = i;
                break;
            }
        }
    }
    emit resultChanged();
}

void FindController::searchAgain() {
    // The match shown stays current while it still matches, so the count and the selection the
    // page makes from it agree.
    search(currentStart() < 0 ? 0 : currentStart());
    // Sent after the new result is in place, for query and option changes; document edits refresh
    // the matches without it.
    emit searched();
}

void FindController::next() {
    if (_matches.empty()) {
        return;
    }
    _current = (_current + 1) % static_cast<int>(_matches.size());
    emit resultChanged();
}

void FindController::previous() {
    if (_matches.empty()) {
        return;
    }
    const int count = static_cast<int>(_matches.size());
    // Adding count keeps the remainder from going negative: from index 0 of 3 this gives 2.
    _current = (_current - 1 + count) % count;
    emit resultChanged();
}

void FindController::onDocumentChanged() {
    // Nothing goes stale by skipping here, because entering find mode or setting a query searches
    // anew.
    if (!_findMode || _query.isEmpty()) {
        return;
    }
    search(currentStart() < 0 ? 0 : currentStart());
}
