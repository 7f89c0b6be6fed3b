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
    QString clientPath;      // the installed client executable, the one program the helper serves
    uint clientUser = 0;     // the uid of the user who installs it, the one user the helper serves
};

// The unit file's text: the executable as the one quoted word of ExecStart=, started with the
// system, and the helper's callers as its environment: VEMRA_HELPER_CLIENTS=<client path> and
// VEMRA_HELPER_USERS=<uid> (the only settings the service gets).
QString helperUnitText(const HelperUnitSpec& spec);

// One assignment of a systemd Environment= line: in double quotes, with backslash and quote
// escaped and "%" doubled, so the value reaches the service unchanged ("$" means nothing there).
QString systemdEnvironmentQuoted(const QString& name, const QString& value);

// One word of a systemd command line: in double quotes, with backslash, quote, "%" and "$"
// escaped, so the path reaches the service unchanged.
QString systemdQuoted(const QString& word);
