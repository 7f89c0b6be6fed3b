/*
 * Reduces the client's running flag, core connection, line hint and connect-flow phase to one tone
 * by early returns, so the order of the checks is their priority.
 */
#include "shell/tray_status.h"

HomeStatusTone homeStatusTone(bool coreConnected, bool lineHintOverrides, bool probeConfirm, ConnectFlowPhase phase,
                              bool running) {
    if (!running) {
        return HomeStatusTone::off;
    }
    if (!coreConnected) {
        return HomeStatusTone::connecting;
    }
    if (!probeConfirm) {
        return HomeStatusTone::connected;
    }
    // The hint outranks the phase: with it set, even a failed phase gives warning.
    if (lineHintOverrides) {
        return HomeStatusTone::warning;
    }
    switch (phase) {
    case ConnectFlowPhase::idle:
    case ConnectFlowPhase::connected:
        return HomeStatusTone::connected;
    case ConnectFlowPhase::checking:
        return HomeStatusTone::verifying;
    case ConnectFlowPhase::degraded:
        return HomeStatusTone::warning;
    case ConnectFlowPhase::failed:
        return HomeStatusTone::failed;
    }
    return HomeStatusTone::connected;
}
