#pragma once

#include "platform/service_control.h"

class ProcessRunner;

// The helper service as a systemd unit. The install copies the helper to a root-owned folder and
// the unit runs that copy, never the user-writable file the client was shipped with.
class SystemdServiceControl final : public ServiceControl {
public:
    // `helperPath` is the helper beside the client executable, the file the install copies.
    SystemdServiceControl(ProcessRunner& runner, QString helperPath);

    QCoro::Task<ServiceState> query() override;
    ElevatedCommand installCommand(bool replaceExisting) const override;

    // Where the install puts the helper and its unit.
    static QString installedHelperPath();
    static QString unitPath();

private:
    ProcessRunner& _runner;
    QString _helperPath;
};
