#pragma once

#include "platform/crash_marker_runner.h"

// The runner's markers from inside the process: the session marker written at start, and a
// handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack that writes the
// native crash marker with async-signal-safe calls only, then lets the signal take its default
// course. Its "exception_code" is the signal's name; it writes no "module" and no minidump.
// One per process: a second start does nothing.
class SignalCrashMarkerRunner final : public CrashMarkerRunner {
public:
    void start(const QString& folder, const QString& appVersion) override;
};
