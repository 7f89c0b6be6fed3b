#pragma once

#include <qcoro/qcorotask.h>

#include "common/clock.h"

// Reports the crash markers a previous run left in the "crashes" folder. This form finds no
// markers: the reporting subsystem replaces it with the marker files' report. Virtual for tests.
class NativeCrashMarkerReporter {
public:
    virtual ~NativeCrashMarkerReporter() = default;

    // Reports at most `maxMarkers` within `budget`; completes when the pass ends or at
    // `hardDeadline`, whichever comes first (a pass still running then goes on). Never fails.
    virtual QCoro::Task<void> reportPending(Micros budget, int maxMarkers, Micros hardDeadline);
};
