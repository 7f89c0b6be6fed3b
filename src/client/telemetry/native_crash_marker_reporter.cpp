#include "telemetry/native_crash_marker_reporter.h"

QCoro::Task<void> NativeCrashMarkerReporter::reportPending(Micros /*budget*/, int /*maxMarkers*/, Micros /*hardDeadline*/) {
    co_return;
}
