#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "enum/profile_enums.h"

class HelperClient;
class LogSink;
class ProcessRunner;
class Windows;

// Lists the names of the machine's network interfaces of both address families, in the
// system's order. May throw when the list cannot be had.
using InterfaceNameLister = std::function<QStringList()>;

// What System needs to know of the client's surroundings.
struct SystemSettings {
    QString corePath;                                               // the core executable the client ships
    InterfaceNameLister listInterfaces;                             // the machine's interfaces
    std::function<void()> hideWindow;                               // the main window's hide
    QString osReleasePath = QStringLiteral("/etc/os-release");      // where the system names its version
};

// What the core control and the connect flow need of the operating system. One instance per
// process.
class System {
public:
    System(Windows& windows, HelperClient& helper, ProcessRunner& runner, LogSink& log, SystemSettings settings);

    // Makes sure the helper service is installed and running: none when it already ran (no
    // elevation is asked), success once it has been installed and runs, error otherwise (a
    // failed installation is logged). Throws PlatformError when the first status query cannot
    // be started.
    QCoro::Task<AuthorizeCode> authorizeCore();

    // Whether the helper service runs and answers with the core digest. Throws PlatformError
    // when the service query cannot be started.
    QCoro::Task<bool> checkIsAdmin();

    // Start-up self-heal: asks the helper to stop a core it runs, then ends every process of
    // the shipped core executable. Only logs; never fails.
    QCoro::Task<void> killOrphanCore();

    // The first interface whose name holds a keyword of another VPN (the client's own adapter
    // excepted), as listed; none when there is none or the list cannot be had. Never fails.
    std::optional<QString> detectRivalVpnAdapter();

    // The major version number of the operating system, 0 when it cannot be read.
    int version() const;

    // The desktop back action: hides the main window.
    void back();

private:
    Windows& _windows;
    HelperClient& _helper;
    ProcessRunner& _runner;
    LogSink& _log;
    SystemSettings _settings;
};

// The first of `interfaceNames` that names another VPN's adapter, as listed; names that contain
// the client's own adapter name in any case are skipped.
std::optional<QString> findRivalVpnAdapter(const QStringList& interfaceNames);

// The major number of VERSION_ID in an os-release text ("12" → 12, "22.04" → 22); 0 without one.
int osReleaseMajorVersion(const QByteArray& osRelease);
