#pragma once

#include "models/core_protocol.h"

// Where the core link hands every event the core sends (log, delay, request, loaded, crash),
// and the crash event "socket done" when a connection's input ends. Called on the event loop,
// in the order the events arrived. The client's sink is CoreEventManager.
class CoreEventSink {
public:
    virtual ~CoreEventSink() = default;
    virtual void sendEvent(const CoreEvent& event) = 0;
};
