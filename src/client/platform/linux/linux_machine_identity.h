#pragma once

#include "platform/machine_identity.h"

// The machine id of systemd (/etc/machine-id, 32 hexadecimal digits) as the GUID text, and
// Qt's host name.
class LinuxMachineIdentity final : public MachineIdentity {
public:
    static constexpr auto MACHINE_ID_FILE = "/etc/machine-id";

    explicit LinuxMachineIdentity(QString machineIdFile = QString::fromLatin1(MACHINE_ID_FILE))
        : _machineIdFile(std::move(machineIdFile)) {}

    QCoro::Task<std::optional<QString>> machineGuid() override;
    std::optional<QString> hostName() override;

private:
    QString _machineIdFile;
};
