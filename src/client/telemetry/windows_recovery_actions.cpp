#include "telemetry/windows_recovery_actions.h"

void WindowsRecoveryActions::repairDispatched() const {
    if (!_repairDispatched) {
        return;
    }
    try {
        _repairDispatched();
    } catch (...) {
        // the notice is advisory: the selection it announces goes on
    }
}

void WindowsRecoveryActions::stopping(bool userInitiated) const {
    if (!_stopping) {
        return;
    }
    try {
        _stopping(userInitiated);
    } catch (...) {
        // the stop goes on whatever the recovery measurement makes of it
    }
}

void WindowsRecoveryActions::bind(const void* owner, RepairDispatched repair, Stopping stop) {
    _owner = owner;
    _repairDispatched = std::move(repair);
    _stopping = std::move(stop);
}

void WindowsRecoveryActions::unbind(const void* owner) {
    if (owner == nullptr || owner != _owner) {
        return;
    }
    _owner = nullptr;
    _repairDispatched = nullptr;
    _stopping = nullptr;
}
