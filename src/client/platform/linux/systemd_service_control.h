#pragma once

#include "platform/service_control.h"

class ProcessRunner;

// The helper service as a systemd unit. The install copies the helper to a root-owned folder and
// the unit runs that copy, never the user-writable file the client was shipped with. The unit
// allows one caller: the installed client run by the installing user.
class SystemdServiceControl final : public ServiceControl {
public:
    // `helperPath` is the helper beside the client executable, the file the install copies;
    // `clientPath` the client executable and `clientUser` the uid the client runs as.
    SystemdServiceControl(ProcessRunner& runner, QString helperPath, QString clientPath, uint clientUser);

    QCoro::Task<ServiceState> query() override;
    ElevatedCommand installCommand(bool replaceExisting) const override;

    // Where the install puts the helper and its unit.
    static QString installedHelperPath();
    static QString unitPath();

private:
    ProcessRunner& _runner;
    QString _helperPath;
    QString _clientPath;
    uint _clientUser;
};
