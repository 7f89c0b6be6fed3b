/*
 * Keeps the last non-null node_force value; other replies leave it standing.
 */
#include "connect/node_force_state.h"

void NodeForceState::ingestHeartbeat(const Json& data) {
    if (data.is_object() && data.contains("node_force") && !data["node_force"].is_null()) {
        _last = data["node_force"];
    }
}
