/*
 * Builds the Linux implementation of each platform service and gathers them in one
 * PlatformBackends, which owns the objects. Some services work through others: elevation uses the
 * process runner, and connectivity uses the network interfaces. Such a dependency is therefore
 * created first and passed by reference or kept as a raw pointer before its unique_ptr is moved
 * into the result. Moving a unique_ptr leaves the object where it is, so these references stay
 * good for as long as the result keeps the object. Services that need a value known only later are
 * given as factory functions instead.
 */
#include "platform/linux/linux_platform_backends.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include <unistd.h>

#include "platform/linux/boot_clock_observation.h"
#include "platform/linux/connectivity_region_network.h"
#include "platform/linux/desktop_proxy_settings.h"
#include "platform/linux/flock_instance_lock.h"
#include "platform/linux/gnome_text_scale.h"
#include "platform/linux/immediate_process_exit.h"
#include "platform/linux/linux_data_protection.h"
#include "platform/linux/linux_folders.h"
#include "platform/linux/linux_process_runner.h"
#include "platform/linux/linux_machine_identity.h"
#include "platform/linux/local_deep_links.h"
#include "platform/linux/pkexec_elevation.h"
#include "platform/linux/proc_peer_lookup.h"
#include "platform/linux/qt_connectivity_monitor.h"
#include "platform/linux/qt_network_interfaces.h"
#include "platform/linux/qt_system_appearance.h"
#include "platform/linux/qt_system_locales.h"
#include "platform/linux/qt_tray_host.h"
#include "platform/linux/quick_frame_gate.h"
#include "platform/linux/quick_native_window.h"
#include "platform/linux/signal_window_ext_channel.h"
#include "platform/linux/silent_haptics.h"
#include "platform/linux/system_clipboard.h"
#include "platform/linux/desktop_url_launcher.h"
#include "platform/linux/qt_web_view_runtime.h"
#include "platform/linux/signal_crash_marker_runner.h"
#include "platform/linux/state_file_install_marker.h"
#include "platform/linux/system_region_signals.h"
#include "platform/linux/systemd_service_control.h"
#include "platform/linux/x11_physical_keys.h"
#include "platform/linux/xcb_hot_key_registrar.h"
#include "platform/linux/xdg_autostart_entries.h"
#include "platform/linux/xdg_url_protocols.h"

namespace {

// The data protection's key, kept with the rest of the user's data.
constexpr auto DATA_KEY_FILE = "keys/data.key";
// The system proxy's state file, used where the desktop has no proxy settings.
constexpr auto SYSTEM_PROXY_FILE = "system_proxy.json";

// Only builds the path text and creates nothing on disk: "/home/u/data" and "keys/data.key" give
// "/home/u/data/keys/data.key".
QString join(const QString& folder, const char* relative) { return QDir(folder).filePath(QString::fromLatin1(relative)); }

}  // namespace

PlatformBackends linuxPlatformBackends(const QStringList& arguments, const QStringList& linkSchemes,
                                       std::unique_ptr<Folders> folders) {
    PlatformBackends backends;
    // The folders come first because the proxy state file and the data key below are placed under
    // their support folder. The default LinuxFolders asks Qt for the executable's folder, so the
    // QCoreApplication must exist by then.
    backends.folders = folders ? std::move(folders) : std::make_unique<LinuxFolders>();
    const QString support = backends.folders->supportFolder();
    auto interfaces = std::make_unique<QtNetworkInterfaces>();
    // The monitor keeps a reference to the interfaces, so it is built while the local pointer
    // still owns them; after the move on the next line that pointer is null.
    backends.connectivityMonitor = std::make_unique<QtConnectivityMonitor>(*interfaces);
    backends.networkInterfaces = std::move(interfaces);
    auto runner = std::make_unique<LinuxProcessRunner>();
    // The raw pointer outlives the local unique_ptr, which is emptied below, and lets the service
    // control factory reach the same runner later.
    ProcessRunner* processRunner = runner.get();
    backends.elevation = std::make_unique<PkexecElevation>(*runner);
    backends.systemProxySettings = std::make_unique<DesktopProxySettings>(*runner, join(support, SYSTEM_PROXY_FILE));
    backends.processRunner = std::move(runner);
    backends.dataProtection = std::make_unique<LinuxDataProtection>(join(support, DATA_KEY_FILE));
    backends.instanceLock = std::make_unique<FlockInstanceLock>();
    backends.urlProtocols = std::make_unique<XdgUrlProtocols>(XdgUrlProtocols::fromEnvironment());
    backends.startupEntries = std::make_unique<XdgAutostartEntries>(XdgAutostartEntries::fromEnvironment());
    auto links = std::make_unique<LocalDeepLinks>(LocalDeepLinks::defaultSocketPath(),
                                                  linksFromArguments(arguments.mid(1), linkSchemes));
    // One object serves as both link source and instance channel. deepLinks owns it and
    // instanceChannel only points to it, so replacing deepLinks would leave instanceChannel
    // dangling.
    backends.instanceChannel = links.get();
    backends.deepLinks = std::move(links);
    backends.trayHost = std::make_unique<QtTrayHost>();
    auto native = std::make_unique<QuickNativeWindow>();
    auto frames = std::make_unique<QuickFrameGate>();
    // The function holds plain pointers to the two objects that nativeWindow and frameGate own
    // from the next lines on. It may be called only while both are still in place, and it attaches
    // one window to both.
    backends.attachWindow = [native = native.get(), frames = frames.get()](QQuickWindow* window) {
        native->attach(window);
        frames->attach(window);
    };
    backends.nativeWindow = std::move(native);
    backends.frameGate = std::move(frames);
    backends.systemAppearance = std::make_unique<QtSystemAppearance>();
    backends.packageInfo = std::make_unique<QtPackageInfoSource>();
    backends.peerLookup = std::make_unique<ProcPeerLookup>();
    backends.systemTextScale = std::make_unique<GnomeTextScale>();
    backends.systemLocales = std::make_unique<QtSystemLocales>();
    backends.windowExtChannel = std::make_unique<SignalWindowExtChannel>();
    backends.haptics = std::make_unique<SilentHaptics>();
    backends.clipboard = std::make_unique<SystemClipboard>();
    backends.urlLauncher = std::make_unique<DesktopUrlLauncher>();
    backends.webViewRuntime = std::make_unique<QtWebViewRuntime>();
    backends.installMarker = std::make_unique<StateFileInstallMarker>(StateFileInstallMarker::defaultPath());
    backends.crashMarkerRunner = std::make_unique<SignalCrashMarkerRunner>();
    backends.machineIdentity = std::make_unique<LinuxMachineIdentity>();
    backends.regionSignals = std::make_unique<SystemRegionSignals>();
    // Dereferences connectivityMonitor, so this line has to stay below the one that sets it.
    backends.regionNetwork = std::make_unique<ConnectivityRegionNetwork>(*backends.connectivityMonitor);
    backends.recoveryObservation = std::make_unique<BootClockObservation>();
    backends.physicalKeys = std::make_unique<X11PhysicalKeys>();

    // Callable only while backends.processRunner still holds the runner captured here. The
    // program's path and the user id are read at each call, not when the backends are built, so
    // the QCoreApplication must still exist then.
    backends.makeServiceControl = [processRunner](const QString& helperPath) -> std::unique_ptr<ServiceControl> {
        return std::make_unique<SystemdServiceControl>(*processRunner, helperPath,
                                                       QCoreApplication::applicationFilePath(), ::getuid());
    };
    // The callback is known only to the caller, so each call makes a new exit object that takes
    // the callback over.
    backends.makeProcessExit = [](std::function<void()> beforeExit) -> std::unique_ptr<ProcessExit> {
        return std::make_unique<ImmediateProcessExit>(std::move(beforeExit));
    };
    backends.makeHotKeyRegistrar = [](LogSink& log) -> std::unique_ptr<HotKeyRegistrar> {
        return std::make_unique<XcbHotKeyRegistrar>(log);
    };
    return backends;
}
