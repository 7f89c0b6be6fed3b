#include "platform/linux/systemd_service_control.h"

#include "platform/process_runner.h"
#include "platform/service_commands.h"

namespace {
constexpr auto SYSTEMCTL = "systemctl";  // asks systemd without rights of its own
constexpr auto SHELL = "/bin/sh";  // pkexec wants an absolute program path
// Root-owned, so no user process can replace what the service manager starts as root.
constexpr auto INSTALLED_HELPER = "/usr/local/libexec/vemra-vpn/VemraClientHelperService";
constexpr auto UNIT_FILE = "/etc/systemd/system/VemraClientHelperService.service";  // the unit name is the service name

// The install script. Paths and the unit text arrive as positional arguments, so nothing of
// them is ever read as shell code: $1 helper to copy, $2 installed copy, $3 unit file,
// $4 unit text, $5 "replace" to remove an installed service first.
constexpr auto INSTALL_SCRIPT =
    "set -e\n"
    "if [ \"$5\" = replace ]; then systemctl disable --now VemraClientHelperService || true; fi\n"
    "install -D -o root -g root -m 0755 \"$1\" \"$2\"\n"
    "printf '%s' \"$4\" > \"$3.tmp\"\n"
    "chmod 0644 \"$3.tmp\"\n"
    "mv -f \"$3.tmp\" \"$3\"\n"
    "systemctl daemon-reload\n"
    "systemctl enable --now VemraClientHelperService\n";
constexpr auto SCRIPT_NAME = "vemra-helper-install";  // $0 of the script, shown in ps and polkit
}  // namespace

SystemdServiceControl::SystemdServiceControl(ProcessRunner& runner, QString helperPath, QString clientPath,
                                             uint clientUser)
    : _runner(runner), _helperPath(std::move(helperPath)), _clientPath(std::move(clientPath)), _clientUser(clientUser) {}

QString SystemdServiceControl::installedHelperPath() { return QString::fromLatin1(INSTALLED_HELPER); }

QString SystemdServiceControl::unitPath() { return QString::fromLatin1(UNIT_FILE); }

QCoro::Task<ServiceState> SystemdServiceControl::query() {
    // GCC 12 cannot take a braced list inside a co_await expression.
    const QStringList arguments{QStringLiteral("show"), QString::fromLatin1(HELPER_SERVICE_NAME),
                                QStringLiteral("--property=LoadState"), QStringLiteral("--property=ActiveState")};
    const auto outcome = co_await _runner.run(QString::fromLatin1(SYSTEMCTL), arguments);
    co_return systemctlShowState(outcome.exitCode, outcome.output);
}

ElevatedCommand SystemdServiceControl::installCommand(bool replaceExisting) const {
    const QString unit = helperUnitText({installedHelperPath(), _clientPath, _clientUser});
    return {QString::fromLatin1(SHELL),
            {QStringLiteral("-c"), QString::fromLatin1(INSTALL_SCRIPT), QString::fromLatin1(SCRIPT_NAME), _helperPath,
             installedHelperPath(), unitPath(), unit, replaceExisting ? QStringLiteral("replace") : QStringLiteral("new")}};
}
