#pragma once

#include <vector>

#include "core/core_event_sink.h"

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

    std::vector<CoreEvent> seen;
    CoreEventSink* next = nullptr;
};
