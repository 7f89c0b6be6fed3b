#pragma once

#include "platform/crash_marker_runner.h"

// Remembers the start; writes no marker and arms nothing.
class FakeCrashMarkerRunner final : public CrashMarkerRunner {
public:
    void start(const QString& folder, const QString& appVersion) override {
        startedIn = folder;
        version = appVersion;
        ++starts;
    }

    QString startedIn;
    QString version;
    int starts = 0;
};
