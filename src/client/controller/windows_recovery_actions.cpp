#include "controller/windows_recovery_actions.h"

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
