#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <utility>
#include <vector>

class QTextDocument;

// Searches a text document: plain or regular-expression queries, with or without case. An
// invalid expression and an empty query find nothing. The matches follow the document's
// edits while the find mode is on; next and previous wrap around.
class FindController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the editor page's model")
    Q_PROPERTY(bool findMode READ findMode WRITE setFindMode NOTIFY findModeChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool caseSensitive READ caseSensitive WRITE setCaseSensitive NOTIFY optionsChanged)
    Q_PROPERTY(bool regex READ regex WRITE setRegex NOTIFY optionsChanged)
    Q_PROPERTY(int matchCount READ matchCount NOTIFY resultChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY resultChanged)
    Q_PROPERTY(int currentStart READ currentStart NOTIFY resultChanged)
    Q_PROPERTY(int currentEnd READ currentEnd NOTIFY resultChanged)

public:
    explicit FindController(QObject* parent = nullptr);

    void setDocument(QTextDocument* document);

    bool findMode() const { return _findMode; }
    void setFindMode(bool on);
    const QString& query() const { return _query; }
    void setQuery(const QString& query);
    bool caseSensitive() const { return _caseSensitive; }
    void setCaseSensitive(bool on);
    bool regex() const { return _regex; }
    void setRegex(bool on);

    int matchCount() const { return static_cast<int>(_matches.size()); }
    // The current match counted from 0; -1 without one.
    int currentIndex() const { return _current; }
    int currentStart() const { return _current < 0 ? -1 : _matches[_current].first; }
    int currentEnd() const { return _current < 0 ? -1 : _matches[_current].second; }

    // Searches again; the current match becomes the first that starts at or after `from`.
    Q_INVOKABLE void search(int from = 0);
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();

    // The matches of `query` in `text` as [start, end) pairs; none for an invalid expression.
    static std::vector<std::pair<int, int>> findAll(const QString& text, const QString& query, bool caseSensitive,
                                                    bool regex);

signals:
    void findModeChanged();
    void queryChanged();
    void optionsChanged();
    void resultChanged();
    // A new query or option searched again: the page selects the current match.
    void searched();

private:
    void searchAgain();
    void onDocumentChanged();

    QPointer<QTextDocument> _document;
    QMetaObject::Connection _watch;
    bool _findMode = false;
    QString _query;
    bool _caseSensitive = false;
    bool _regex = false;
    std::vector<std::pair<int, int>> _matches;
    int _current = -1;
};
