#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include "platform/service_control.h"

// The helper service's name, the same for every service manager.
inline constexpr auto HELPER_SERVICE_NAME = "VemraClientHelperService";

// The state that `sc query VemraClientHelperService` reports: not installed for a non-zero
// exit code, running when the output says RUNNING, installed otherwise.
ServiceState scQueryState(int exitCode, const QByteArray& output);

// The "cmd.exe" line that installs the helper at `helperPath` and starts it; with
// `replaceExisting` it first ends the helper's processes and deletes the service. The stored
// binPath keeps its own quotes, so the service manager never resolves a path with blanks by
// trying its prefixes.
QString windowsServiceCommandLine(const QString& helperPath, bool replaceExisting);

// The state that `systemctl show --property=LoadState --property=ActiveState` reports: not
// installed for a non-zero exit code or LoadState "not-found", running for ActiveState
// "active", installed otherwise.
ServiceState systemctlShowState(int exitCode, const QByteArray& output);

// What the systemd unit of the helper holds.
struct HelperUnitSpec {
    QString executablePath;  // the root-owned copy the unit runs
};

// The unit file's text: the executable as the one quoted word of ExecStart=, started with the
// system (the only options the service gets).
QString helperUnitText(const HelperUnitSpec& spec);

// One word of a systemd command line: in double quotes, with backslash, quote, "%" and "$"
// escaped, so the path reaches the service unchanged.
QString systemdQuoted(const QString& word);
