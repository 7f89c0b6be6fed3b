#pragma once

#include <optional>

#include "common/json_value.h"

// The back end's server-forced node directives as the heartbeat replies bring them. This form
// keeps the latest reply data that carried a "node_force" block and applies nothing; the connect
// flow's directive handling replaces it.
//
// One per process, owned by the AppContext; on the event loop.
class NodeForceState {
public:
    // The data of a code-0 heartbeat reply; data without a "node_force" block changes nothing.
    void ingestHeartbeat(const Json& data);
    const std::optional<Json>& lastDirective() const { return _last; }

private:
    std::optional<Json> _last;
};
