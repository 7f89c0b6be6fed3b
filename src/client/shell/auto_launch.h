#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include "controller/shell_services.h"

class StartupEntries;

// Starts the client with "--auto-start" when the user logs on, through the user's start-up
// entries; the entry follows the launch-at-log-on setting. One per process.
class AutoLaunch : public AutoLaunchService {
public:
    // The entry's name.
    static constexpr auto APP_NAME = "Vemra VPN";
    // The one argument that tells the client it was started at log-on.
    static constexpr auto AUTO_START_ARGUMENT = "--auto-start";

    AutoLaunch(StartupEntries& entries, QString executablePath);

    // The command the entry must hold: the executable's full path in double quotes, a blank and
    // "--auto-start".
    QString command() const;

    // True when the entry holds exactly command() and the user has not switched it off (an
    // approval value missing or shorter than 2 bytes counts as on). Any failure answers false.
    QCoro::Task<bool> isEnable();
    // Writes the command, then the approval "on" (12 bytes, the first 2). False on any failure
    // (a failure after the first write leaves the command in place).
    QCoro::Task<bool> enable();
    // Deletes the command, then the approval; true also when they were gone. False on failure.
    QCoro::Task<bool> disable();
    // Enables or disables when isEnable() differs from `wanted`; the answer is not awaited.
    QCoro::Task<void> updateStatus(bool wanted) override;

private:
    StartupEntries& _entries;
    QString _executable;
};
