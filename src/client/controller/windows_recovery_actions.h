#pragma once

#include <functional>

// The recovery actions' side that node selection calls: a notice that a repair (a node switch)
// is about to be sent. The recovery runner registers its callback; without one the notice does
// nothing.
class WindowsRecoveryActions {
public:
    using RepairDispatched = std::function<void()>;

    // Replaces the callback; an empty one unregisters it.
    void setRepairDispatched(RepairDispatched callback) { _repairDispatched = std::move(callback); }

    // Calls the registered callback, ignoring its failures.
    void repairDispatched() const;

private:
    RepairDispatched _repairDispatched;
};
