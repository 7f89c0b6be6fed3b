#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include "system/system.h"
#include "system/windows.h"
#include "platform/fake/fake_elevation.h"
#include "platform/fake/fake_process_runner.h"
#include "platform/linux/systemd_service_control.h"
#include "support/recording_log_sink.h"

class Clock;
class HelperClient;

// The system services over a helper client, as the core's start asks them whether the helper
// runs (System::checkIsAdmin). Only the service manager's status query is faked; it reports the
// helper installed but not running until told otherwise.
struct HelperStatusRig {
    static constexpr auto ACTIVE = "LoadState=loaded\nActiveState=active\n";
    static constexpr auto INACTIVE = "LoadState=loaded\nActiveState=inactive\n";

    HelperStatusRig(Clock& clock, HelperClient& helper, const QString& corePath)
        : windows(services, elevation, helper, clock, log),
          system(windows, helper, runner, log, SystemSettings{.corePath = corePath}) {
        report(INACTIVE);
    }

    // What every status query of the service manager answers.
    void report(QByteArray systemctlOutput) {
        runner.onRun = [=](const QString&, const QStringList&) { return ProcessOutcome{0, systemctlOutput, {}}; };
    }

    FakeProcessRunner runner;
    SystemdServiceControl services{runner, QStringLiteral("/opt/vemra/VemraClientHelperService"),
                                   QStringLiteral("/opt/vemra/VemraClient"), 1000};
    FakeElevation elevation;
    RecordingLogSink log;
    Windows windows;
    System system;
};
