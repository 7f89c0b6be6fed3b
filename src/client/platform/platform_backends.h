#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>

#include "platform/clipboard.h"
#include "platform/connectivity_monitor.h"
#include "platform/crash_marker_runner.h"
#include "platform/data_protection.h"
#include "platform/deep_links.h"
#include "platform/elevation.h"
#include "platform/folders.h"
#include "platform/frame_gate.h"
#include "platform/haptics.h"
#include "platform/install_marker.h"
#include "platform/hot_key_registrar.h"
#include "platform/instance_lock.h"
#include "platform/machine_identity.h"
#include "platform/native_window.h"
#include "platform/network_interfaces.h"
#include "platform/package_info.h"
#include "platform/peer_lookup.h"
#include "platform/physical_keys.h"
#include "platform/process_exit.h"
#include "platform/process_runner.h"
#include "platform/recovery_observation.h"
#include "platform/region_network_channel.h"
#include "platform/region_signals.h"
#include "platform/service_control.h"
#include "platform/startup_entries.h"
#include "platform/system_appearance.h"
#include "platform/system_locales.h"
#include "platform/system_proxy_settings.h"
#include "platform/system_text_scale.h"
#include "platform/tray_host.h"
#include "platform/url_launcher.h"
#include "platform/web_view_runtime.h"
#include "platform/url_protocols.h"
#include "platform/window_ext_channel.h"

class LogSink;
class QQuickWindow;

// One backend per platform facility the client uses, handed whole to the AppContext, which
// owns them from then on. The Linux set comes from linuxPlatformBackends(); tests use the fakes
// of tests/support/fake_platform_backends.h. Members are declared in the order they may depend
// on each other (a backend may use one declared above it), so the AppContext keeps that order.
struct PlatformBackends {
    PlatformBackends() = default;
    PlatformBackends(PlatformBackends&&) noexcept = default;
    PlatformBackends& operator=(PlatformBackends&&) noexcept = default;
    PlatformBackends(const PlatformBackends&) = delete;
    PlatformBackends& operator=(const PlatformBackends&) = delete;
    ~PlatformBackends() = default;

    std::unique_ptr<Folders> folders;
    std::unique_ptr<NetworkInterfaces> networkInterfaces;
    // Reads networkInterfaces.
    std::unique_ptr<ConnectivityMonitor> connectivityMonitor;
    std::unique_ptr<ProcessRunner> processRunner;
    // Runs through processRunner.
    std::unique_ptr<Elevation> elevation;
    std::unique_ptr<SystemProxySettings> systemProxySettings;
    std::unique_ptr<DataProtection> dataProtection;
    std::unique_ptr<InstanceLock> instanceLock;
    std::unique_ptr<UrlProtocolRegistry> urlProtocols;
    std::unique_ptr<StartupEntries> startupEntries;
    // The link socket also decides which start is the primary one: `instanceChannel` is the
    // same object as `deepLinks`, owned there.
    std::unique_ptr<DeepLinkSource> deepLinks;
    InstanceChannel* instanceChannel = nullptr;
    std::unique_ptr<TrayHost> trayHost;
    std::unique_ptr<NativeWindow> nativeWindow;
    std::unique_ptr<FrameGate> frameGate;
    std::unique_ptr<SystemAppearance> systemAppearance;
    std::unique_ptr<PackageInfoSource> packageInfo;
    std::unique_ptr<PeerLookup> peerLookup;
    std::unique_ptr<SystemTextScale> systemTextScale;
    std::unique_ptr<SystemLocales> systemLocales;
    std::unique_ptr<WindowExtChannel> windowExtChannel;
    std::unique_ptr<Haptics> haptics;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<UrlLauncher> urlLauncher;
    std::unique_ptr<WebViewRuntime> webViewRuntime;
    std::unique_ptr<InstallMarker> installMarker;
    std::unique_ptr<CrashMarkerRunner> crashMarkerRunner;
    std::unique_ptr<MachineIdentity> machineIdentity;
    std::unique_ptr<RegionSignals> regionSignals;
    // May ask connectivityMonitor.
    std::unique_ptr<RegionNetworkChannel> regionNetwork;
    std::unique_ptr<RecoveryObservationChannel> recoveryObservation;
    // The keys behind the toolkit's key events, for the hot-key recorder.
    std::unique_ptr<PhysicalKeys> physicalKeys;

    // Backends that need what the AppContext makes first; it calls each once, in this order.
    // The service manager needs the helper's path, which AppPath names.
    std::function<std::unique_ptr<ServiceControl>(const QString& helperPath)> makeServiceControl;
    // The end of the process writes the log first (`beforeExit`).
    std::function<std::unique_ptr<ProcessExit>(std::function<void()> beforeExit)> makeProcessExit;
    // Hot keys log through the client's logger.
    std::function<std::unique_ptr<HotKeyRegistrar>(LogSink& log)> makeHotKeyRegistrar;

    // Hands the main window to the backends that act on it (native window, frame gate) once
    // the QML engine has made it; calls made before apply to it then.
    std::function<void(QQuickWindow* window)> attachWindow;
};
