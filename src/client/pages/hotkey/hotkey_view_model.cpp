/*
 * Turns the stored bindings into the page's rows and a recorder dialog's answer into a stored
 * binding. Each action's cell is watched, so a store made through updateOrAddHotKeyAction is meant
 * to come back as a rebuild of the rows, not as a direct edit of them. record() starts a recorder,
 * waits for the dialog, stops the recorder and then confirms, clears or leaves the binding. One
 * recorder is held at a time.
 */
#include "pages/hotkey/hotkey_view_model.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>
#include <QtQml/QQmlEngine>

#include <utility>

#include "common/async/detached.h"
#include "common/enum_names.h"
#include "l10n/app_localizations.h"
#include "pages/hotkey/hotkey_recorder.h"
#include "pages/hotkey/hotkey_rules.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/view_state_cells.h"

namespace {

// The recorder dialog's content.
const QUrl RECORDER_DIALOG{QStringLiteral("qrc:/Vemra/Pages/Hotkey/HotKeyRecorder.qml")};
// What the recorder's buttons close it with.
const QString CONFIRM = QStringLiteral("confirm");
const QString REMOVE = QStringLiteral("remove");
// The recorder's content is 300 wide.
constexpr double RECORDER_WIDTH = 300;

}  // namespace

HotKeyViewModel::HotKeyViewModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
    for (const HotAction action : enumValues<HotAction>()) {
        // The subscriptions are kept in _watches, a member, so they last as long as this object
        // that their callbacks use.
        _watches.push_back(_s.cells.watch(getHotKeyActionProvider(action), [this] { rebuildRows(); }));
    }
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &HotKeyViewModel::rebuildRows);
    rebuildRows();
}

HotKeyViewModel::~HotKeyViewModel() = default;

QString HotKeyViewModel::actionMessage(HotAction action) const {
    return _s.texts.lookup(QStringLiteral("action_") + enumNameText(action));
}

void HotKeyViewModel::rebuildRows() {
    QVariantList rows;
    for (const HotAction action : enumValues<HotAction>()) {
        const HotKeyAction binding = _s.cells.read(getHotKeyActionProvider(action));
        rows.append(QVariantMap{{QStringLiteral("action"), enumNameText(action)},
                                {QStringLiteral("title"), actionMessage(action)},
                                {QStringLiteral("subtitle"), HotKeyPageRules::subtitle(binding, _s.texts.noHotKey())}});
    }
    // Texts and bindings both trigger rebuilds, so equal rows are dropped here and the view is not
    // told of a change that did not happen.
    if (rows != _rows) {
        _rows = std::move(rows);
        emit rowsChanged();
    }
}

void HotKeyViewModel::openRecorder(const QString& action) {
    // A name that matches no HotAction opens nothing.
    if (const auto parsed = enumFromName<HotAction>(action.toStdString())) {
        detached(record(*parsed));
    }
}

QCoro::Task<void> HotKeyViewModel::record(HotAction action) {
    // The line after next destroys the previous recorder, so it is stopped first.
    if (_recorder) {
        _recorder->stop();
    }
    _recorder = std::make_unique<HotKeyRecorder>(_s.keys, _s.cells.read(getHotKeyActionProvider(action)));
    // The dialog only borrows it.
    QQmlEngine::setObjectOwnership(_recorder.get(), QQmlEngine::CppOwnership);
    // Another record() during the wait replaces _recorder and destroys this one; the pointer then
    // reads null and this call ends without storing.
    QPointer<HotKeyRecorder> recorder(_recorder.get());
    recorder->start();
    QPointer<HotKeyViewModel> self(this);
    const std::optional<QVariant> answer = co_await _s.showCommonDialog(CommonDialogRequest{
        .content = RECORDER_DIALOG,
        .properties = {{QStringLiteral("recorder"), QVariant::fromValue(recorder.data())},
                       {QStringLiteral("title"), actionMessage(action)}},
        .contentWidth = RECORDER_WIDTH,
    });
    if (!self || !recorder) {
        co_return;
    }
    recorder->stop();
    // A dismissed dialog gives an empty choice, which matches neither button, so the stored
    // binding stays.
    const QString choice = answer ? answer->toString() : QString();
    if (choice == CONFIRM) {
        co_await handleConfirm(recorder->binding());
    } else if (choice == REMOVE) {
        // Remove keeps an entry for the action, with no key and no modifiers, which subtitle()
        // shows as the no-hot-key text.
        updateOrAddHotKeyAction(HotKeyAction{action, std::nullopt, {}});
    }
}

QCoro::Task<void> HotKeyViewModel::handleConfirm(HotKeyAction recorded) {
    switch (HotKeyPageRules::verdict(recorded, _s.cells.read(hotKeyActionsProvider))) {
    case HotKeyPageRules::Verdict::incomplete:
        co_await _s.showMessage(_s.texts.inputCorrectHotkey());
        break;
    // Confirming a binding that is already stored for the same action also lands here.
    case HotKeyPageRules::Verdict::conflict:
        co_await _s.showMessage(_s.texts.hotkeyConflict());
        break;
    case HotKeyPageRules::Verdict::store:
        updateOrAddHotKeyAction(recorded);
        break;
    }
}

void HotKeyViewModel::updateOrAddHotKeyAction(const HotKeyAction& binding) {
    _s.cells.notifier(hotKeyActionsProvider).update([&binding](std::vector<HotKeyAction> bindings) {
        return HotKeyPageRules::updateOrAdd(std::move(bindings), binding);
    });
}
