#pragma once

#include "platform/connectivity_monitor.h"

// A monitor whose reports a test sends by hand.
class FakeConnectivityMonitor final : public ConnectivityMonitor {
    Q_OBJECT

public:
    using ConnectivityMonitor::ConnectivityMonitor;

    ConnectivityReport current() const override { return _current; }

    // Becomes the current report and is announced as a change.
    void report(const ConnectivityReport& report) {
        _current = report;
        emit changed(report);
    }

private:
    ConnectivityReport _current;
};
