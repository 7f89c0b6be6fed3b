#pragma once

#include <functional>

// On Linux: the same recovery notices (nothing in them depends on the operating system).
// The recovery actions' side that node selection and the tunnel stop call: a notice that a
// repair (a node switch) is about to be sent, and a notice that the tunnel stops. The root
// application binds its callbacks; without a binding a notice does nothing.
class WindowsRecoveryActions {
public:
    using RepairDispatched = std::function<void()>;
    using Stopping = std::function<void(bool userInitiated)>;

    // Binds both callbacks to `owner`, replacing any earlier binding.
    void bind(const void* owner, RepairDispatched repair, Stopping stop);
    // Clears the binding, only when `owner` holds it.
    void unbind(const void* owner);
    const void* boundOwner() const { return _owner; }

    // Replaces the repair callback alone; an empty one unregisters it.
    void setRepairDispatched(RepairDispatched callback) { _repairDispatched = std::move(callback); }

    // Calls the registered callback, ignoring its failures.
    void repairDispatched() const;

    // Forwards the stop to the registered callback, ignoring its failures.
    void stopping(bool userInitiated) const;

private:
    const void* _owner = nullptr;
    RepairDispatched _repairDispatched;
    Stopping _stopping;
};
