#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "models/log.h"

class AppPath;
class Clock;
class PickerService;
class ProviderContainer;

// The log list of the log view and its export to a file. On the event loop.
class LogsControllerExt {
public:
    LogsControllerExt(ProviderContainer& state, AppPath& paths, PickerService& picker, Clock& clock);
    ~LogsControllerExt();

    // Appends the entry to the logs cell in place (the oldest dropped at its capacity), telling
    // no watcher; never fails.
    void addLog(const Log& entry);
    // Encodes every entry, oldest first, into a new temporary file and offers it for saving
    // under Utils::logFile's name. True when the user chose a place, false when cancelled;
    // throws std::runtime_error when encoding, writing or copying failed.
    QCoro::Task<bool> exportLogs();

private:
    ProviderContainer& _state;
    AppPath& _paths;
    PickerService& _picker;
    Clock& _clock;
    // False once destroyed: a worker job that resumes later must not touch us.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
