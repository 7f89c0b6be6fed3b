/*
 * Registers the configured hot keys with the platform and maps each key press back to an action. A
 * list change passes through a serial queue into updateHotKeys, which gives every binding a new
 * identifier and records it in _registered; a key-down carries that identifier back for the
 * lookup. Queued and suspended work holds a QPointer, since the manager may be destroyed before it
 * continues.
 */
#include "shell/hot_key_manager.h"

#include <QtCore/QPointer>

#include "common/async/detached.h"
#include "controller/shell_actions.h"
#include "common/utils.h"
#include "shell/shell_state.h"
#include "platform/hot_key_registrar.h"

namespace {

// Gives a queued step a task that ends at once when the manager is already gone.
QCoro::Task<void> nothing() { co_return; }

}  // namespace

std::vector<HotKeyAction> HotKeyRules::registrable(const std::vector<HotKeyAction>& bindings) {
    std::vector<HotKeyAction> kept;
    for (const auto& binding : bindings) {
        if (binding.key && !binding.modifiers.empty()) {
            kept.push_back(binding);
        }
    }
    return kept;
}

Mode HotKeyRules::nextMode(Mode mode) { return mode == Mode::rule ? Mode::global : Mode::rule; }

HotKeyManager::HotKeyManager(HotKeyRegistrar& registrar, ShellState& state, ShellActions& actions, Utils& utils)
    : _registrar(registrar), _state(state), _actions(actions), _utils(utils), _bindings(state.hotKeyActions()) {
    connect(&_registrar, &HotKeyRegistrar::keyDown, this, &HotKeyManager::onKeyDown);
    connect(&_state, &ShellState::hotKeyActionsChanged, this, &HotKeyManager::onBindingsChanged);
    // The list present at creation raises no change signal, so it is queued here.
    queueUpdate(_bindings);
}

void HotKeyManager::queueUpdate(std::vector<HotKeyAction> bindings) {
    QPointer<HotKeyManager> self(this);
    detached(_updates.run([self, bindings = std::move(bindings)] { return self ? self->updateHotKeys(bindings) : nothing(); }));
}

HotKeyManager::~HotKeyManager() = default;

void HotKeyManager::onBindingsChanged() {
    auto next = _state.hotKeyActions();
    // A signal with an equal list is dropped, which spares unregistering and registering every key
    // again.
    if (next == _bindings) {
        return;
    }
    _bindings = next;
    queueUpdate(std::move(next));
}

QCoro::Task<void> HotKeyManager::updateHotKeys(std::vector<HotKeyAction> bindings) {
    QPointer<HotKeyManager> self(this);
    co_await _registrar.unregisterAll();
    if (!self) {
        co_return;
    }
    // Cleared only after the platform has let go of the old keys, so a press during that wait
    // still finds its action.
    _registered.clear();
    std::vector<QCoro::Task<void>> registrations;
    for (const auto& binding : HotKeyRules::registrable(bindings)) {
        HotKey hotKey;
        hotKey.identifier = _utils.uuidV4();
        hotKey.physicalKey = static_cast<std::uint32_t>(*binding.key);
        hotKey.modifiers.assign(binding.modifiers.begin(), binding.modifiers.end());
        // Recorded before the registration starts, so a key-down that arrives while it is pending
        // is found. It must also precede the next line, which moves hotKey and its identifier
        // away.
        _registered.insert(hotKey.identifier, binding.action);
        registrations.push_back(_registrar.registerHotKey(std::move(hotKey)));
    }
    for (auto& registration : registrations) {
        // QCoro tasks start when created, so the registrations are already under way and this only
        // waits for them. The loop touches nothing but locals, so it needs no further check of
        // self.
        co_await std::move(registration);
    }
}

void HotKeyManager::onKeyDown(const QString& identifier) {
    // An identifier from a replaced list is no longer found, and its late key-down is ignored.
    const auto it = _registered.constFind(identifier);
    if (it != _registered.constEnd()) {
        handleHotKeyAction(*it);
    }
}

void HotKeyManager::handleHotKeyAction(HotAction action) {
    switch (action) {
    case HotAction::start:
        _actions.updateStart();
        break;
    case HotAction::view:
        // This action returns a task; it is started without waiting, as key-down handling is
        // synchronous.
        detached(_actions.updateVisible());
        break;
    case HotAction::mode:
        _actions.updateMode();
        break;
    case HotAction::proxy:
        _actions.updateSystemProxy();
        break;
    case HotAction::tun:
        _actions.updateTun();
        break;
    }
}
