#pragma once

#include <QtCore/QObject>

#include <functional>

#include "system/connectivity.h"

class ConnectivityMonitor;

// Hands every connectivity report of the process's monitor to `onConnectivityChanged` while it
// exists: subscribes when made, unsubscribes when destroyed. Lives on the loop thread.
class ConnectivityManager {
public:
    ConnectivityManager(ConnectivityMonitor& monitor, std::function<void(const ConnectivityReport&)> onConnectivityChanged);
    ~ConnectivityManager();
    ConnectivityManager(const ConnectivityManager&) = delete;
    ConnectivityManager& operator=(const ConnectivityManager&) = delete;

private:
    QMetaObject::Connection _subscription;
};
