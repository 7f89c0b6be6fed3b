#pragma once

#include <optional>

#include <QtCore/QString>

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
    // A directive in force, and the node the force switched to: neither until directives apply.
    bool active() const { return false; }
    std::optional<QString> target() const { return std::nullopt; }

private:
    std::optional<Json> _last;
};
