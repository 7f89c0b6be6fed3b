#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickTextDocument>

#include <memory>
#include <set>
#include <vector>

#include "pages/editor/code_rules.h"
#include "pages/editor/find_controller.h"
#include "widgets/editor_handlers.h"

class CodeHighlighter;
class QTextDocument;

// The decisions of the code editor page: whether it edits, when Save is enabled, the more
// menu's entries, the context menu's items, the find texts and the folds. The page hands it
// its text, undo state and document; it asks the caller's handlers on save and on leave and
// tells the page to close through closeRequested.
class EditorPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString initialText READ initialText WRITE setInitialText NOTIFY initialTextChanged)
    // Names of the languages to highlight; the first known one is used.
    Q_PROPERTY(QStringList languages READ languages WRITE setLanguages NOTIFY languagesChanged)
    Q_PROPERTY(QObject* handlers READ handlers WRITE setHandlers NOTIFY handlersChanged)
    Q_PROPERTY(bool readOnly READ readOnly NOTIFY handlersChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool canUndo READ canUndo WRITE setCanUndo NOTIFY undoChanged)
    Q_PROPERTY(bool canRedo READ canRedo WRITE setCanRedo NOTIFY undoChanged)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY saveEnabledChanged)
    // The more menu: {action: "search" | "undo" | "redo", enabled}, in this order.
    Q_PROPERTY(QVariantList menuEntries READ menuEntries NOTIFY undoChanged)
    Q_PROPERTY(FindController* find READ find CONSTANT)
    // The text shown for no match (the catalogue's "none").
    Q_PROPERTY(QString noneText READ noneText WRITE setNoneText NOTIFY noneTextChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY countTextChanged)
    // Fold starts (line numbers), folded starts and hidden lines, for the gutter.
    Q_PROPERTY(QVariantList foldStarts READ foldStarts NOTIFY foldsChanged)
    Q_PROPERTY(int foldedCount READ foldedCount NOTIFY foldsChanged)
    // "JetBrains Mono" where fontconfig offers it, else the system's monospace family.
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    // The page's QML, which its callers push.
    static const QUrl PAGE;

    explicit EditorPageModel(QObject* parent = nullptr);
    ~EditorPageModel() override;

    const QString& title() const { return _title; }
    void setTitle(const QString& title);
    const QString& initialText() const { return _initialText; }
    void setInitialText(const QString& text);
    const QStringList& languages() const { return _languages; }
    void setLanguages(const QStringList& languages);
    QObject* handlers() const { return _handlers; }
    void setHandlers(QObject* handlers);
    bool readOnly() const;
    const QString& text() const { return _text; }
    void setText(const QString& text);
    bool canUndo() const { return _canUndo; }
    void setCanUndo(bool on);
    bool canRedo() const { return _canRedo; }
    void setCanRedo(bool on);
    bool saveEnabled() const { return !readOnly() && _text != _initialText; }
    QVariantList menuEntries() const;
    FindController* find() { return &_find; }
    const QString& noneText() const { return _noneText; }
    void setNoneText(const QString& text);
    QString countText() const;
    QVariantList foldStarts() const;
    int foldedCount() const { return static_cast<int>(_folded.size()); }
    static QString fontFamily();

    // Highlights and searches the page's document.
    Q_INVOKABLE void attachDocument(QQuickTextDocument* document);
    Q_INVOKABLE QStringList contextMenuItems(int selectionStart, int selectionEnd) const;
    Q_INVOKABLE int findPanelHeight(bool narrow) const { return code_rules::findPanelHeight(narrow); }
    Q_INVOKABLE double fontSize(double bodyLargeSize, double textScale) const {
        return code_rules::editorFontSize(bodyLargeSize, textScale);
    }
    // Whether a window this wide shows the narrow (mobile) layout.
    Q_INVOKABLE bool isNarrow(double windowWidth) const;
    Q_INVOKABLE bool isFolded(int line) const { return _folded.contains(line); }
    Q_INVOKABLE bool isHidden(int line) const;
    // Folds the range that starts at `line`, or unfolds it.
    Q_INVOKABLE void toggleFold(int line);
    // The save button: the caller's save handler with the title and the text.
    Q_INVOKABLE void save();
    // A leave request: closes at once without a leave handler, else when it answers yes.
    Q_INVOKABLE void requestLeave();
    // The page has gone: later answers change nothing.
    Q_INVOKABLE void detach() { _shown = false; }

    // Closes the page with `text` as its result; nothing once it is no longer shown.
    void closeWith(const QString& text);
    // The leave handler's answer.
    void leaveAnswered(bool allowed);

signals:
    void titleChanged();
    void initialTextChanged();
    void languagesChanged();
    void handlersChanged();
    void textChanged();
    void undoChanged();
    void saveEnabledChanged();
    void noneTextChanged();
    void countTextChanged();
    void foldsChanged();
    // The page closes: with `text` as its result when `withResult`, else with none.
    void closeRequested(bool withResult, const QString& text);

private:
    // What the handlers hold of the page.
    class Session final : public EditorSession {
    public:
        explicit Session(EditorPageModel* page) : EditorSession(page), _page(page) {}
        void closeWith(const QString& text) override { _page->closeWith(text); }

    private:
        EditorPageModel* _page;
    };

    EditorHandlers* editorHandlers() const;
    code_rules::Language language() const;
    void refreshFolds();
    void applyHidden();

    QString _title;
    QString _initialText;
    QStringList _languages{QStringLiteral("yaml")};
    QPointer<QObject> _handlers;
    QString _text;
    bool _canUndo = false;
    bool _canRedo = false;
    QString _noneText;
    bool _shown = true;
    Session* _session = new Session(this);
    bool _leaving = false;
    FindController _find;
    QPointer<QTextDocument> _document;
    std::unique_ptr<CodeHighlighter> _highlighter;
    std::vector<code_rules::FoldRange> _ranges;
    std::set<int> _folded;
};
