#pragma once

#include <vector>

#include "core/core_event_sink.h"

// Keeps every event the core link hands over, as it arrived, for tests of the link itself.
class RecordingCoreEvents final : public CoreEventSink {
public:
    void sendEvent(const CoreEvent& event) override { seen.push_back(event); }

    std::vector<CoreEvent> seen;
};
