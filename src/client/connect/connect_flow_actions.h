#pragma once

#include <QtCore/QString>

#include <functional>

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

    // The node switches of the flow's repairs, each on the proxy-selection queue, dropped once
    // `isCurrent` fails; a dispatched switch tells the recovery measurement first. True once the
    // core reads the new node back.
    // Moves one group in the core only.
    virtual QCoro::Task<bool> changeProxyCoreOnly(QString group, QString proxy, std::function<bool()> isCurrent) = 0;
    // Moves the group and "GLOBAL" in the core and records the choice in the profile.
    virtual QCoro::Task<bool> changeProxyUnified(QString group, QString proxy, std::function<bool()> isCurrent) = 0;
    // Reads the groups from the core again, 600 ms after the last request of a burst.
    virtual void updateGroupsDebounce() = 0;

    // The server-forced node's switches and restores: changeProxyUnified that keeps the open
    // connections when asked, the selected map written without the core, and every URLTest
    // group's pin released.
    virtual QCoro::Task<bool> changeProxyUnifiedKeeping(QString group, QString proxy, std::function<bool()> isCurrent,
                                                        bool keepConnections) = 0;
    virtual void updateCurrentSelectedMap(QString group, QString proxy) = 0;
    virtual void clearAutoGroupPin() = 0;
};
