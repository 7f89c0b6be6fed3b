/*
 * Brings the user's start-up entry in line with a wanted on or off state. The state is spread over
 * two values under one name, a command and an approval, and is read back from both each time
 * rather than remembered. An entry left by an executable at another path therefore counts as off,
 * and updateStatus(true) rewrites it.
 */
#include "shell/auto_launch.h"

#include <QtCore/QByteArray>

#include "common/async/detached.h"
#include "platform/startup_entries.h"

namespace {

// Approval bytes of an entry switched on: the first byte 2, eleven zero bytes.
constexpr int APPROVAL_SIZE = 12;
constexpr char APPROVAL_ON = 2;
// Shorter approval values carry no state and count as on.
constexpr int APPROVAL_MIN_SIZE = 2;

QString name() { return QString::fromLatin1(AutoLaunch::APP_NAME); }

}  // namespace

AutoLaunch::AutoLaunch(StartupEntries& entries, QString executablePath)
    : _entries(entries), _executable(std::move(executablePath)) {}

QString AutoLaunch::command() const {
    return QLatin1Char('"') + _executable + QStringLiteral("\" ") + QString::fromLatin1(AUTO_START_ARGUMENT);
}

QCoro::Task<bool> AutoLaunch::isEnable() {
    std::optional<QString> current;
    // A missing command is an empty optional, which never equals command(), so it also counts as
    // off.
    if (!_entries.readCommand(name(), current) || current != command()) {
        co_return false;
    }
    std::optional<QByteArray> approval;
    if (!_entries.readApproval(name(), approval)) {
        co_return false;
    }
    if (!approval || approval->size() < APPROVAL_MIN_SIZE) {
        co_return true;
    }
    // The lowest bit of the first byte decides: 2 (binary 10) is on, 3 (binary 11) is off.
    co_return (static_cast<unsigned char>(approval->at(0)) & 1U) == 0;
}

QCoro::Task<bool> AutoLaunch::enable() {
    QByteArray approval(APPROVAL_SIZE, '\0');
    approval[0] = APPROVAL_ON;
    // The approval is written only if the command was.
    co_return _entries.writeCommand(name(), command()) && _entries.writeApproval(name(), approval);
}

QCoro::Task<bool> AutoLaunch::disable() {
    co_return _entries.deleteCommand(name()) && _entries.deleteApproval(name());
}

QCoro::Task<void> AutoLaunch::updateStatus(bool wanted) {
    const bool enabled = co_await isEnable();
    if (enabled == wanted) {
        co_return;
    }
    if (wanted) {
        detached(enable());
    } else {
        detached(disable());
    }
}
