#pragma once

#include "platform/connectivity_monitor.h"
#include "platform/fake/fake_answer_delay.h"

// A monitor whose reports a test sends by hand; check() answers the current one after `delay`.
class FakeConnectivityMonitor final : public ConnectivityMonitor {
    Q_OBJECT

public:
    using ConnectivityMonitor::ConnectivityMonitor;

    void watch() override { ++watches; }
    ConnectivityReport current() const override { return _current; }
    QCoro::Task<ConnectivityReport> check() override {
        co_await delay.wait();
        co_return ConnectivityReport(_current);  // a copy: QCoro moves from an lvalue it is given
    }

    // Becomes the current report and is announced as a change.
    void report(const ConnectivityReport& report) {
        _current = report;
        emit changed(report);
    }

    FakeAnswerDelay delay;
    // How often watching was begun.
    int watches = 0;

private:
    ConnectivityReport _current;
};
