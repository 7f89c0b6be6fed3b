#pragma once

#include <string>
#include <vector>

#include "core/core_event_sink.h"
#include "support/harness.h"
#include "support/test_core/test_core.h"

// Keeps every event the core link hands over, as it arrived, and passes it on to `next` when
// one is set (the client's own event manager in tests of what follows the link).
class RecordingCoreEvents final : public CoreEventSink {
public:
    void sendEvent(const CoreEvent& event) override {
        seen.push_back(event);
        if (next != nullptr) {
            next->sendEvent(event);
        }
    }

    // Every line `core` wrote before this call has been handled once this returns: the core
    // sends a marker event after them on the same connection.
    bool drain(TestCore& core) {
        static int marker = 0;
        const std::string name = "drain-" + std::to_string(++marker);
        if (!core.emitEvent("loaded", name)) {
            return false;
        }
        return waitUntil([&] {
            for (const auto& event : seen) {
                if (event.type == CoreEventType::loaded && event.data.value == name) {
                    return true;
                }
            }
            return false;
        });
    }

    std::vector<CoreEvent> seen;
    CoreEventSink* next = nullptr;
};
