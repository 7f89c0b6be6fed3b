/*
 * Both functions decide from their arguments alone, checking conditions in order so that the first
 * match wins.
 */
#include "controller/controller_rules.h"

namespace controller_rules {

std::optional<int> healedMixedPort(int port, const std::function<bool(int)>& isFree,
                                   const std::function<int()>& systemPort) {
    if (port >= 1 && port <= MAX_PORT && isFree(port)) {
        return std::nullopt;
    }
    // For port 65530, 65531 to 65535 are asked about, 65536 to 65550 are skipped, and the system
    // chooses last.
    for (int candidate = port + 1; candidate <= port + PORT_HEAL_SPAN; ++candidate) {
        if (candidate >= 1 && candidate <= MAX_PORT && isFree(candidate)) {
            return candidate;
        }
    }
    return systemPort();
}

InitialStatus initialStatus(const InitialStatusInput& input) {
    if (!input.bootStatusPending) {
        return InitialStatus::cancel;
    }
    if (!input.hasProfile) {
        return InitialStatus::noProfile;
    }
    // A proxy that already runs goes on to start even with autoRun off.
    if (!input.isStart && !input.autoRun) {
        return InitialStatus::applyOnly;
    }
    return InitialStatus::start;
}

}  // namespace controller_rules
