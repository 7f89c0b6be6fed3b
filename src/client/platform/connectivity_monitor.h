#pragma once

#include <QtCore/QObject>

#include <qcoro/qcorotask.h>

#include "platform/connectivity_report.h"

// The platform's connectivity monitor, one per process. It reports the active connection
// kinds each time the platform sees a change; a report is empty when the platform cannot tell
// (no monitoring backend). Lives on the loop thread.
class ConnectivityMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Begins watching the platform, if that is not under way yet: `changed` is emitted from here
    // on. Asking for a report begins it too.
    virtual void watch() {}
    // The latest report.
    virtual ConnectivityReport current() const = 0;
    // Asks the platform for the kinds now; the latest report where that is all it knows.
    // Callers that must not wait long put their own limit around it.
    virtual QCoro::Task<ConnectivityReport> check() { co_return current(); }

signals:
    // Emitted on the loop thread with the new report after each change.
    void changed(const ConnectivityReport& report);
};
