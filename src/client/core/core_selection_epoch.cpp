/*
 * Makes guards that share ownership of the counters, so one can be asked even after its
 * CoreSelectionEpoch is gone.
 */
#include "core/core_selection_epoch.h"

CoreSelectionEpoch::Guard CoreSelectionEpoch::capture() const {
    const int taken = _state->epoch;
    const bool idleAtCapture = _state->inFlight == 0;
    return [state = _state, taken, idleAtCapture] {
        return idleAtCapture && state->inFlight == 0 && state->epoch == taken;
    };
}
