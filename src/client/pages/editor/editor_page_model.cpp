/*
 * Keeps the state of the code editor page and tells QML about changes through signals. Text
 * arrives through setText, which updates whether saving is possible and, when needed, the folds;
 * attachDocument ties a highlighter and the find controller to the document. For folding,
 * refreshFolds derives ranges from the text, _folded holds the closed starts, and applyHidden
 * turns both into hidden lines for the highlighter. Leaving and closing share _shown, which is
 * lowered once and not raised again here, so closeRequested fires at most once.
 */
#include "pages/editor/editor_page_model.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QTextDocument>
#include <QtQuick/QQuickTextDocument>

#include "common/async/detached.h"
#include "pages/editor/code_highlighter.h"
#include "providers/app_cells.h"

namespace {

// Asks the leave handler; the page closes on yes while it is still shown.
QCoro::Task<void> askLeave(QPointer<EditorPageModel> page, QPointer<EditorSession> session,
                           EditorHandlers::LeaveHandler leave, QString title, QString text) {
    // The parameters are taken by value because the coroutine frame must keep them while the
    // handler is awaited. The page can be destroyed meanwhile, so its QPointer is tested after the
    // wait.
    const bool allowed = co_await leave(std::move(session), std::move(title), std::move(text));
    if (page) {
        page->leaveAnswered(allowed);
    }
}

}  // namespace

const QUrl EditorPageModel::PAGE{QStringLiteral("qrc:/Vemra/Pages/Editor/EditorPage.qml")};

EditorPageModel::EditorPageModel(QObject* parent) : QObject(parent) {
    // countText is computed from the find controller's result, so its change signal has to follow
    // that result.
    connect(&_find, &FindController::resultChanged, this, &EditorPageModel::countTextChanged);
}

EditorPageModel::~EditorPageModel() {
    // With the flag down, a close or a leave answer that still arrives emits nothing.
    _shown = false;
    // The highlighter belongs to the document, which may outlive the page.
    _highlighter.reset();
}

void EditorPageModel::setTitle(const QString& title) {
    if (title != _title) {
        _title = title;
        emit titleChanged();
    }
}

void EditorPageModel::setInitialText(const QString& text) {
    if (text != _initialText) {
        _initialText = text;
        emit initialTextChanged();
        // saveEnabled compares the text with this baseline, so a new baseline can switch it.
        emit saveEnabledChanged();
    }
}

void EditorPageModel::setLanguages(const QStringList& languages) {
    if (languages != _languages) {
        _languages = languages;
        emit languagesChanged();
    }
}

void EditorPageModel::setHandlers(QObject* handlers) {
    if (handlers != _handlers) {
        _handlers = handlers;
        emit handlersChanged();
        emit saveEnabledChanged();
    }
}

EditorHandlers* EditorPageModel::editorHandlers() const {
    // Gives null for no handlers, for an object already destroyed and for one of another type;
    // callers must test for it.
    return qobject_cast<EditorHandlers*>(_handlers.data());
}

bool EditorPageModel::readOnly() const {
    const EditorHandlers* handlers = editorHandlers();
    return handlers == nullptr || !handlers->save();
}

void EditorPageModel::setText(const QString& text) {
    if (text == _text) {
        return;
    }
    // Read before _text is replaced, because saveEnabled compares _text with the initial text.
    const bool wasEnabled = saveEnabled();
    // An edit that keeps the newline count, with ranges known and nothing folded, skips the fold
    // scan of the whole text.
    const bool linesChanged = text.count(u'\n') != _text.count(u'\n') || _ranges.empty();
    _text = text;
    emit textChanged();
    if (wasEnabled != saveEnabled()) {
        emit saveEnabledChanged();
    }
    if (linesChanged || !_folded.empty()) {
        refreshFolds();
    }
}

void EditorPageModel::setCanUndo(bool on) {
    if (on != _canUndo) {
        _canUndo = on;
        emit undoChanged();
    }
}

void EditorPageModel::setCanRedo(bool on) {
    if (on != _canRedo) {
        _canRedo = on;
        emit undoChanged();
    }
}

QVariantList EditorPageModel::menuEntries() const {
    const bool editable = !readOnly();
    return {
        QVariantMap{{QStringLiteral("action"), QStringLiteral("search")}, {QStringLiteral("enabled"), true}},
        QVariantMap{{QStringLiteral("action"), QStringLiteral("undo")}, {QStringLiteral("enabled"), editable && _canUndo}},
        QVariantMap{{QStringLiteral("action"), QStringLiteral("redo")}, {QStringLiteral("enabled"), editable && _canRedo}},
    };
}

void EditorPageModel::setNoneText(const QString& text) {
    if (text != _noneText) {
        _noneText = text;
        emit noneTextChanged();
        emit countTextChanged();
    }
}

QString EditorPageModel::countText() const {
    return code_rules::matchCountText(_find.matchCount(), _find.currentIndex(), _noneText);
}

QVariantList EditorPageModel::foldStarts() const {
    QVariantList starts;
    starts.reserve(static_cast<qsizetype>(_ranges.size()));
    for (const auto& range : _ranges) {
        starts.append(range.start);
    }
    return starts;
}

code_rules::Language EditorPageModel::language() const {
    for (const QString& name : _languages) {
        // Unknown names are skipped, so "foo", "json", "yaml" gives JSON; a list without a known
        // name falls back to YAML.
        if (const auto known = code_rules::languageNamed(name)) {
            return *known;
        }
    }
    return code_rules::Language::yaml;
}

void EditorPageModel::attachDocument(QQuickTextDocument* document) {
    QTextDocument* doc = document != nullptr ? document->textDocument() : nullptr;
    if (doc == _document) {
        return;
    }
    // The old highlighter goes before the new one is made, so the two never work at the same time.
    // A null document leaves none.
    _highlighter.reset();
    _document = doc;
    _find.setDocument(doc);
    if (doc != nullptr) {
        _highlighter = std::make_unique<CodeHighlighter>(language(), doc);
    }
    // A new highlighter knows no hidden lines yet; this hands it the current ones.
    refreshFolds();
}

QStringList EditorPageModel::contextMenuItems(int selectionStart, int selectionEnd) const {
    return code_rules::contextMenuItems(readOnly(), selectionStart, selectionEnd, static_cast<int>(_text.size()));
}

QString EditorPageModel::fontFamily() {
    // Looked up once and kept for the process. The font database needs the GUI application, so the
    // first call must come after that is constructed.
    static const QString family = [] {
        const QString preferred = QStringLiteral("JetBrains Mono");
        return QFontDatabase::hasFamily(preferred) ? preferred : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    return family;
}

bool EditorPageModel::isNarrow(double windowWidth) const {
    return viewModeForWidth(windowWidth) == ViewMode::mobile;
}

bool EditorPageModel::isHidden(int line) const {
    // The highlighter holds the hidden lines, so without a document no line counts as hidden.
    return _highlighter && _highlighter->hiddenLines().contains(line);
}

void EditorPageModel::toggleFold(int line) {
    const bool known = std::any_of(_ranges.begin(), _ranges.end(), [line](const auto& r) { return r.start == line; });
    if (!known) {
        return;
    }
    // erase returns 0 when the line was not folded, and then it is inserted; otherwise the erase
    // itself was the unfolding.
    if (!_folded.erase(line)) {
        _folded.insert(line);
    }
    applyHidden();
}

void EditorPageModel::refreshFolds() {
    // Ranges count lines from 0, matching the indexes of this split. Folds are remembered by start
    // line: with 2 and 7 folded and ranges now starting at 0 and 2, just 2 stays folded.
    _ranges = code_rules::foldRanges(language(), _text.split(u'\n'));
    // A fold whose range went away with an edit opens.
    std::set<int> kept;
    for (const auto& range : _ranges) {
        if (_folded.contains(range.start)) {
            kept.insert(range.start);
        }
    }
    _folded = std::move(kept);
    applyHidden();
}

void EditorPageModel::applyHidden() {
    std::set<int> hidden;
    for (const auto& range : _ranges) {
        // A folded range inside a hidden one hides nothing more.
        if (_folded.contains(range.start) && !hidden.contains(range.start)) {
            // The start line stays visible: a range from 2 to 5 hides 3, 4 and 5.
            for (int line = range.start + 1; line <= range.end; ++line) {
                hidden.insert(line);
            }
        }
    }
    if (_highlighter) {
        _highlighter->setHiddenLines(std::move(hidden));
    }
    emit foldsChanged();
}

void EditorPageModel::save() {
    const EditorHandlers* handlers = editorHandlers();
    if (handlers == nullptr || !handlers->save() || !saveEnabled()) {
        return;
    }
    // The initial text is left as it is, so saveEnabled does not change through this call itself.
    handlers->save()(QPointer<EditorSession>(_session), _title, _text);
}

void EditorPageModel::requestLeave() {
    const EditorHandlers* handlers = editorHandlers();
    if (handlers == nullptr || !handlers->leave()) {
        leaveAnswered(true);
        return;
    }
    // One question at a time: further requests are dropped until leaveAnswered clears the flag.
    if (_leaving) {
        return;
    }
    // Raised before the task starts, since a QCoro task runs at once up to its first suspension. A
    // handler that answers immediately clears the flag within the next call; raising it afterwards
    // would block later requests.
    _leaving = true;
    detached(askLeave(QPointer<EditorPageModel>(this), QPointer<EditorSession>(_session), handlers->leave(), _title, _text));
}

void EditorPageModel::leaveAnswered(bool allowed) {
    // Cleared for a no as well, so the user can ask to leave again. A yes after closeWith has
    // closed the page emits nothing.
    _leaving = false;
    if (allowed && _shown) {
        _shown = false;
        emit closeRequested(false, {});
    }
}

void EditorPageModel::closeWith(const QString& text) {
    if (!_shown) {
        return;
    }
    _shown = false;
    emit closeRequested(true, text);
}
