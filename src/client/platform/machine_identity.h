#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

#include <qcoro/qcorotask.h>

// What identifies this machine to the gateway: a machine GUID that survives a reinstall of the
// client (the installation id is derived from it), and the host name that names the device.
class MachineIdentity {
public:
    virtual ~MachineIdentity() = default;

    // The machine's GUID text as the system prints it (letter case kept); none when the query
    // fails or finds none. Never throws.
    virtual QCoro::Task<std::optional<QString>> machineGuid() = 0;
    // The machine's host name; none when it cannot be read. Never throws.
    virtual std::optional<QString> hostName() = 0;
};

// The GUID in the output of `reg query HKLM\SOFTWARE\Microsoft\Cryptography /v MachineGuid`:
// the first "MachineGuid", blanks, "REG_SZ", blanks and 36 hexadecimal digits or dashes, as
// printed; none without such a line.
std::optional<QString> machineGuidFromRegOutput(const QByteArray& output);
