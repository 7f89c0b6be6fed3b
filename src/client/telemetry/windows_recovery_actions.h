#pragma once

#include <functional>

// On Linux: the same recovery notices (nothing in them depends on the operating system).
// The recovery actions' side that node selection and the tunnel stop call: a notice that a
// repair (a node switch) is about to be sent, and a notice that the tunnel stops. The recovery
// runner registers its callbacks; without one a notice does nothing.
class WindowsRecoveryActions {
public:
    using RepairDispatched = std::function<void()>;
    using Stopping = std::function<void(bool userInitiated)>;

    // Replaces the callback; an empty one unregisters it.
    void setRepairDispatched(RepairDispatched callback) { _repairDispatched = std::move(callback); }

    // Calls the registered callback, ignoring its failures.
    void repairDispatched() const;

    void setStopping(Stopping callback) { _stopping = std::move(callback); }
    // Forwards the stop to the registered callback, ignoring its failures.
    void stopping(bool userInitiated) const;

private:
    RepairDispatched _repairDispatched;
    Stopping _stopping;
};
