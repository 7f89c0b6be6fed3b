#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "models/core_protocol.h"

// Where the core link hands every event the core sends (log, delay, request, loaded, crash),
// and the crash event "socket done" when a connection's input ends. Called on the event loop,
// in the order the events arrived.
class CoreEventSink {
public:
    virtual ~CoreEventSink() = default;
    virtual void sendEvent(const CoreEvent& event) = 0;
};

// The plain fan-out: every registered listener gets every event, in registration order.
class CoreEventFanOut final : public CoreEventSink {
public:
    using Listener = std::function<void(const CoreEvent&)>;

    // Answers a handle for removeListener.
    int addListener(Listener listener) {
        _listeners.emplace_back(++_lastHandle, std::move(listener));
        return _lastHandle;
    }
    void removeListener(int handle) {
        std::erase_if(_listeners, [handle](const auto& entry) { return entry.first == handle; });
    }
    void sendEvent(const CoreEvent& event) override {
        const auto listeners = _listeners;  // a listener may remove itself
        for (const auto& [handle, listener] : listeners) {
            listener(event);
        }
    }

private:
    std::vector<std::pair<int, Listener>> _listeners;
    int _lastHandle = 0;
};
