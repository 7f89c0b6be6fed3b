/*
 * Reads the machine id from a file and the host name from Qt, and turns an unreadable file or a
 * blank value into nullopt.
 */
#include "platform/linux/linux_machine_identity.h"

#include <QtCore/QFile>
#include <QtCore/QSysInfo>

namespace {

// The file holds one line; anything longer is not a machine id.
constexpr qint64 MACHINE_ID_MAX_BYTES = 256;

}  // namespace

QCoro::Task<std::optional<QString>> LinuxMachineIdentity::machineGuid() {
    QFile file(_machineIdFile);
    if (!file.open(QIODevice::ReadOnly)) {
        co_return std::nullopt;
    }
    // At most 256 bytes are read, so a longer file is cut rather than refused; trimming removes
    // the line's newline, and a file of blanks ends up empty.
    const QString id = QString::fromLatin1(file.read(MACHINE_ID_MAX_BYTES)).trimmed();
    if (id.isEmpty()) {
        co_return std::nullopt;
    }
    co_return id;
}

std::optional<QString> LinuxMachineIdentity::hostName() {
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}
