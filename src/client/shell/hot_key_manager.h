#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <vector>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "enum/core_enums.h"
#include "models/view_settings.h"

class HotKeyRegistrar;
class ShellActions;
class ShellState;
class Utils;

namespace HotKeyRules {
// The bindings that are registered: those with a key and at least one modifier, in order.
std::vector<HotKeyAction> registrable(const std::vector<HotKeyAction>& bindings);
// The next routing mode of the mode hot key: rule -> global, anything else -> rule.
Mode nextMode(Mode mode);
}  // namespace HotKeyRules

// Keeps the system-wide hot keys in step with the bindings of the settings while the
// signed-in client runs, and runs their actions on key-down. Each change of the list (and the
// list at creation) replaces every registration: unregister all, then register each binding
// with a fresh identifier. Replacements run one at a time, so two quick changes leave exactly
// the bindings of the later one. (The in-window Ctrl+W is the QML HotKeyScope's.)
class HotKeyManager : public QObject {
    Q_OBJECT

public:
    HotKeyManager(HotKeyRegistrar& registrar, ShellState& state, ShellActions& actions, Utils& utils);
    ~HotKeyManager() override;

    // Runs the operation of `action`.
    void handleHotKeyAction(HotAction action);

private:
    void onBindingsChanged();
    void queueUpdate(std::vector<HotKeyAction> bindings);
    QCoro::Task<void> updateHotKeys(std::vector<HotKeyAction> bindings);
    void onKeyDown(const QString& identifier);

    HotKeyRegistrar& _registrar;
    ShellState& _state;
    ShellActions& _actions;
    Utils& _utils;
    std::vector<HotKeyAction> _bindings;
    QHash<QString, HotAction> _registered;
    SerialChain _updates;
};
