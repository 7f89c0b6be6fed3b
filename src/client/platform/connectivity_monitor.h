#pragma once

#include <QtCore/QObject>

#include "platform/connectivity_report.h"

// The platform's connectivity monitor, one per process. It reports the active connection
// kinds each time the platform sees a change; a report is empty when the platform cannot tell
// (no monitoring backend). Lives on the loop thread.
class ConnectivityMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The latest report.
    virtual ConnectivityReport current() const = 0;

signals:
    // Emitted on the loop thread with the new report after each change.
    void changed(const ConnectivityReport& report);
};
