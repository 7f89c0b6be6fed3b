/*
 * Counts down on a thread of its own, so a blocked event loop cannot delay it; disarming is final,
 * and a later arm starts nothing.
 */
#include "controller/exit_backstop.h"

#include <cstdlib>

ExitBackstop::~ExitBackstop() {
    disarm();
    if (_thread.joinable()) {
        _thread.join();
    }
}

void ExitBackstop::arm(std::chrono::microseconds limit) {
    const std::scoped_lock lock(_mutex);
    if (_thread.joinable() || _disarmed) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    _thread = std::thread([this, deadline] {
        std::unique_lock waiting(_mutex);
        // The predicate is tested before waiting too, so a disarm that came earlier is not missed.
        if (!_wake.wait_until(waiting, deadline, [this] { return _disarmed; })) {
            std::_Exit(0);  // the loop never got to its watchdog
        }
    });
}

void ExitBackstop::disarm() {
    {
        const std::scoped_lock lock(_mutex);
        _disarmed = true;
    }
    _wake.notify_all();
}
