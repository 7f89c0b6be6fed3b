#pragma once

#include <QtCore/QThreadPool>

#include <atomic>
#include <chrono>

#include "support/harness.h"

// Holds every thread of the global pool until opened (at the latest when it goes), so work
// handed to a worker waits while the test changes the world around it.
class PoolGate {
public:
    PoolGate() {
        for (int i = 0; i < _pool.maxThreadCount(); ++i) {
            _pool.start([this] {
                ++_waiting;
                _open.wait(false);
            });
        }
    }
    ~PoolGate() { open(); }
    PoolGate(const PoolGate&) = delete;
    PoolGate& operator=(const PoolGate&) = delete;

    bool allWaiting() const {
        return waitUntil([this] { return _waiting == _pool.maxThreadCount(); }, std::chrono::seconds(30));
    }
    void open() {
        _open = true;
        _open.notify_all();
        _pool.waitForDone();
    }

private:
    QThreadPool& _pool = *QThreadPool::globalInstance();
    std::atomic<int> _waiting{0};
    std::atomic<bool> _open{false};
};
