#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <qcoro/qcorotask.h>

#include "common/enum_names.h"

class Clock;
class Elevation;
class HelperClient;
class LogSink;
class ServiceControl;

// On Linux: the state of the helper's systemd unit and its ping, from least to most usable.
enum class WindowsHelperServiceStatus {
    none,      // the service query failed: not installed
    presence,  // installed, but not reported running or not answering its ping with the core digest
    running,   // reported running and answering its ping with the expected core digest
};

template <>
struct EnumInfo<WindowsHelperServiceStatus> {
    static constexpr std::string_view typeName = "WindowsHelperServiceStatus";
    static constexpr EnumEntry<WindowsHelperServiceStatus> entries[] = {
        {WindowsHelperServiceStatus::none, "none"},
        {WindowsHelperServiceStatus::presence, "presence"},
        {WindowsHelperServiceStatus::running, "running"},
    };
};

// On Linux: pkexec starts and the helper's systemd unit (install, state, ping).
// The operating-system steps under System: elevated starts, installing the helper service and
// asking for its state. One instance per process.
class Windows {
public:
    Windows(ServiceControl& services, Elevation& elevation, HelperClient& helper, Clock& clock, LogSink& log);

    // Asks the service manager, then, when it reports the service running, the helper's ping.
    // Throws PlatformError when the query program cannot be started.
    QCoro::Task<WindowsHelperServiceStatus> checkService();

    // Installs (or reinstalls) the helper service elevated and polls until it runs: 300 ms, then
    // up to 5 polls with 1 s after each one that is not running. Answers true when the elevated
    // start was accepted and the service runs (at once when it already does). Throws
    // RetryError ("retry error") when the fifth poll still finds it not running, and
    // PlatformError when a query cannot be started.
    QCoro::Task<bool> registerService();

    // Starts `command` elevated without waiting for it, logs the system's code at warning level,
    // and answers whether the start was accepted.
    bool runas(const QString& command, const QStringList& arguments);

private:
    ServiceControl& _services;
    Elevation& _elevation;
    HelperClient& _helper;
    Clock& _clock;
    LogSink& _log;
};
