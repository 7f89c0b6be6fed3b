#pragma once

#include <functional>
#include <optional>

// Pure decisions of the application controller's initialisation, tested with tables.
namespace controller_rules {

// How many ports above the configured mixed port are tried before asking the system.
inline constexpr int PORT_HEAL_SPAN = 20;
inline constexpr int MAX_PORT = 65535;

// Where the mixed port goes when it is taken: none while `port` itself is free; else the first
// free port of port+1 … port+20 that exists (ports above 65535 count as taken and are never
// asked about, so nothing wraps to a low port); else `systemPort()`.
std::optional<int> healedMixedPort(int port, const std::function<bool(int)>& isFree,
                                   const std::function<int()>& systemPort);

// What the initial status does once the core is ready at boot.
enum class InitialStatus {
    cancel,     // a start already reached its hand-over
    noProfile,  // nothing to apply yet; an intent only when autoRun is on
    applyOnly,  // apply the cached profile, do not start
    start,      // clear the boot flag, record the intent, start with boot
};

struct InitialStatusInput {
    bool bootStatusPending = true;
    bool hasProfile = false;
    bool isStart = false;
    bool autoRun = false;
};

InitialStatus initialStatus(const InitialStatusInput& input);

}  // namespace controller_rules
