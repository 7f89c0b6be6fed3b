/*
 * Fills one set of platform backends with fakes and keeps a typed pointer to each, so a test can
 * script and inspect what the client received. Most slots are filled during construction; the
 * service control, process exit and hot key registrar are built when their maker is called, and
 * their pointers stay null until then. The backend slot, or whoever called the maker, owns the
 * object, so the pointers kept here only observe it. The makers capture this object and write to
 * it, so it has to outlive their calls.
 */
#include "support/fake_platform_backends.h"

#include "platform/fake/fake_connectivity_monitor.h"
#include "platform/fake/fake_crash_marker_runner.h"
#include "platform/fake/fake_data_protection.h"
#include "platform/fake/fake_deep_links.h"
#include "platform/fake/fake_elevation.h"
#include "platform/fake/fake_folders.h"
#include "platform/fake/fake_frame_gate.h"
#include "platform/fake/fake_haptics.h"
#include "platform/fake/fake_physical_keys.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_url_launcher.h"
#include "platform/fake/fake_web_view_runtime.h"
#include "platform/fake/fake_hot_key_registrar.h"
#include "platform/fake/fake_install_marker.h"
#include "platform/fake/fake_instance_lock.h"
#include "platform/fake/fake_machine_identity.h"
#include "platform/fake/fake_native_window.h"
#include "platform/fake/fake_network_interfaces.h"
#include "platform/fake/fake_peer_lookup.h"
#include "platform/fake/fake_process_exit.h"
#include "platform/fake/fake_process_runner.h"
#include "platform/fake/fake_recovery_observation.h"
#include "platform/fake/fake_region_network_channel.h"
#include "platform/fake/fake_region_signals.h"
#include "platform/fake/fake_startup_entries.h"
#include "platform/fake/fake_system_appearance.h"
#include "platform/fake/fake_system_locales.h"
#include "platform/fake/fake_system_proxy_settings.h"
#include "platform/fake/fake_text_scale.h"
#include "platform/fake/fake_tray_host.h"
#include "platform/fake/fake_url_protocols.h"
#include "platform/fake/fake_window_ext_channel.h"
#include "platform/linux/systemd_service_control.h"

namespace {

// Where the helper service and the client "are installed" for the service manager's commands.
constexpr auto CLIENT_PATH = "/opt/vemra/VemraClient";
// The user the fake client runs as.
constexpr uint CLIENT_USER = 1000;

// Makes a fake, keeps its typed pointer and hands it to the backend slot.
template <typename Fake, typename Slot, typename... Args>
Fake* place(std::unique_ptr<Slot>& slot, Args&&... args) {
    // The slot's type is deduced, so a caller spells out only the fake; further arguments go to
    // its constructor, as the root folder does for FakeFolders.
    auto fake = std::make_unique<Fake>(std::forward<Args>(args)...);
    // Taken before the move below, which leaves `fake` null.
    Fake* typed = fake.get();
    // Compiles only while Fake derives from the slot's interface. Whatever the slot held before is
    // destroyed here.
    slot = std::move(fake);
    return typed;
}

}  // namespace

FakePlatformBackends::FakePlatformBackends(const QString& root) {
    folders = place<FakeFolders>(backends.folders, root);
    networkInterfaces = place<FakeNetworkInterfaces>(backends.networkInterfaces);
    connectivityMonitor = place<FakeConnectivityMonitor>(backends.connectivityMonitor);
    processRunner = place<FakeProcessRunner>(backends.processRunner);
    elevation = place<FakeElevation>(backends.elevation);
    systemProxySettings = place<FakeSystemProxySettings>(backends.systemProxySettings);
    dataProtection = place<FakeDataProtection>(backends.dataProtection);
    instanceLock = place<FakeInstanceLock>(backends.instanceLock);
    urlProtocols = place<FakeUrlProtocols>(backends.urlProtocols);
    startupEntries = place<FakeStartupEntries>(backends.startupEntries);
    deepLinks = place<FakeDeepLinks>(backends.deepLinks);
    // One fake serves as both deep links and instance channel. The deepLinks slot owns it and this
    // is a second reference to the same object, so the line has to follow the place call that sets
    // the pointer.
    backends.instanceChannel = deepLinks;
    trayHost = place<FakeTrayHost>(backends.trayHost);
    nativeWindow = place<FakeNativeWindow>(backends.nativeWindow);
    frameGate = place<FakeFrameGate>(backends.frameGate);
    systemAppearance = place<FakeSystemAppearance>(backends.systemAppearance);
    packageInfo = place<FakePackageInfoSource>(backends.packageInfo);
    peerLookup = place<FakePeerLookup>(backends.peerLookup);
    systemTextScale = place<FakeTextScale>(backends.systemTextScale);
    systemLocales = place<FakeSystemLocales>(backends.systemLocales);
    windowExtChannel = place<FakeWindowExtChannel>(backends.windowExtChannel);
    haptics = place<FakeHaptics>(backends.haptics);
    clipboard = place<FakeClipboard>(backends.clipboard);
    urlLauncher = place<FakeUrlLauncher>(backends.urlLauncher);
    webViewRuntime = place<FakeWebViewRuntime>(backends.webViewRuntime);
    installMarker = place<FakeInstallMarker>(backends.installMarker);
    crashMarkerRunner = place<FakeCrashMarkerRunner>(backends.crashMarkerRunner);
    machineIdentity = place<FakeMachineIdentity>(backends.machineIdentity);
    regionSignals = place<FakeRegionSignals>(backends.regionSignals);
    regionNetwork = place<FakeRegionNetworkChannel>(backends.regionNetwork);
    recoveryObservation = place<FakeRecoveryObservation>(backends.recoveryObservation);
    physicalKeys = place<FakePhysicalKeys>(backends.physicalKeys);

    // Runs when the client asks for its service control. It dereferences processRunner at that
    // moment, so the runner's slot must still hold the fake, and the commands of the service
    // control go through the same runner that the test scripts.
    backends.makeServiceControl = [this](const QString& helperPath) -> std::unique_ptr<ServiceControl> {
        auto services = std::make_unique<SystemdServiceControl>(*processRunner, helperPath,
                                                                QString::fromLatin1(CLIENT_PATH), CLIENT_USER);
        // The pointer is kept before ownership leaves with the return. A second call would make it
        // point to the newer object.
        serviceControl = services.get();
        return services;
    };
    // The callback handed in is dropped, so this maker never runs it; a test learns of the exit
    // from the fake, as the exit walk does by polling processExit->codes.
    backends.makeProcessExit = [this](std::function<void()>) -> std::unique_ptr<ProcessExit> {
        auto exit = std::make_unique<FakeProcessExit>();
        processExit = exit.get();
        return exit;
    };
    // The log sink is ignored: the fake is built without one.
    backends.makeHotKeyRegistrar = [this](LogSink&) -> std::unique_ptr<HotKeyRegistrar> {
        auto hotKeys = std::make_unique<FakeHotKeyRegistrar>();
        hotKeyRegistrar = hotKeys.get();
        return hotKeys;
    };
    // A callable with an empty body, so attaching a window has no effect on it.
    backends.attachWindow = [](QQuickWindow*) {};
}
