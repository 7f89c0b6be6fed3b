#pragma once

#include <QtCore/QString>

// The desktop runner's side of the crash markers: at process start it writes this process's
// session marker ("windows_native_session_v1_<ms>_<pid>.txt") into the crash folder and arms a
// native crash marker ("windows_native_crash_v1_<ms>_<pid>.txt") for a crash of the process
// itself. The client reads both back at its next start.
class CrashMarkerRunner {
public:
    virtual ~CrashMarkerRunner() = default;
    // Called once, before the log opens. Writes the session marker and arms the crash marker;
    // a failure leaves the marker out and is not reported (there is nowhere to report it yet).
    virtual void start(const QString& folder, const QString& appVersion) = 0;
};
