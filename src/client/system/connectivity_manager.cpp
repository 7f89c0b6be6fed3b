/*
 * Ties a callback to the monitor's change signal for the lifetime of one object.
 */
#include "system/connectivity_manager.h"

#include "platform/connectivity_monitor.h"

ConnectivityManager::ConnectivityManager(ConnectivityMonitor& monitor,
                                         std::function<void(const ConnectivityReport&)> onConnectivityChanged)
    : _subscription(QObject::connect(
          &monitor, &ConnectivityMonitor::changed, &monitor,
          [callback = std::move(onConnectivityChanged)](const ConnectivityReport& report) { callback(report); })) {
    // The connection is made in the initialiser list, so reports emitted from here on reach the
    // callback.
    monitor.watch();
}

ConnectivityManager::~ConnectivityManager() { QObject::disconnect(_subscription); }
