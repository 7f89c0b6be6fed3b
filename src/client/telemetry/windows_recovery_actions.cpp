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
