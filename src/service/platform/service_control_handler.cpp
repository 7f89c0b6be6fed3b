/*
 * Turns SIGTERM into the stop control: the signal handler calls serviceControlHandler, which asks
 * serviceControlOutcome what the code means and then ends the process or returns the result.
 */
#include "service/platform/service_control_handler.h"

#include <csignal>
#include <unistd.h>

namespace {
void onStopSignal(int /*signal*/) {
    serviceControlHandler(SERVICE_CONTROL_STOP);
}
}  // namespace

ControlOutcome serviceControlOutcome(std::uint32_t control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return {.endProcess = true, .result = CONTROL_RESULT_NO_ERROR};
    case SERVICE_CONTROL_INTERROGATE:
        return {.endProcess = false, .result = CONTROL_RESULT_NO_ERROR};
    default:
        return {.endProcess = false, .result = CONTROL_RESULT_CALL_NOT_IMPLEMENTED};
    }
}

std::uint32_t serviceControlHandler(std::uint32_t control) {
    const ControlOutcome outcome = serviceControlOutcome(control);
    // Stop can arrive inside a signal handler, so the process ends through _exit, which runs no
    // atexit handlers or static destructors.
    if (outcome.endProcess) {
        // The started core is a process of its own and keeps running.
        ::_exit(0);
    }
    return outcome.result;
}

bool registerServiceControlHandler() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGTERM, &action, nullptr) == 0;
}
