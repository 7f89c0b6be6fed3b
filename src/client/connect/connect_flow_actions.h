#pragma once

#include <qcoro/qcorotask.h>

#include "enum/view_enums.h"

// What the connect-flow manager asks of the application controller, which sits above it: the
// composition root binds this to the controller. Later steps of the flow add their own.
class ConnectFlowActions {
public:
    virtual ~ConnectFlowActions() = default;
    // Restarts the proxy core (stop, then start); completes once the restart has run.
    virtual QCoro::Task<void> restartCore() = 0;
    // Switches the home shell to a page.
    virtual void toPage(PageLabel label) = 0;
    // Tells the recovery measurement that a repair is about to be sent; never fails.
    virtual void repairDispatched() = 0;
};
