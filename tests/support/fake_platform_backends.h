#pragma once

#include <QtCore/QString>

#include "platform/platform_backends.h"

class FakeClipboard;
class FakeConnectivityMonitor;
class FakeUrlLauncher;
class FakeWebViewRuntime;
class FakeDataProtection;
class FakeDeepLinks;
class FakeElevation;
class FakeFolders;
class FakeFrameGate;
class FakeHaptics;
class FakeInstallMarker;
class FakeCrashMarkerRunner;
class FakeHotKeyRegistrar;
class FakePhysicalKeys;
class FakeInstanceLock;
class FakeMachineIdentity;
class FakeNativeWindow;
class FakeNetworkInterfaces;
class FakePackageInfoSource;
class FakePeerLookup;
class FakeRecoveryObservation;
class FakeRegionNetworkChannel;
class FakeRegionSignals;
class FakeProcessExit;
class FakeProcessRunner;
class FakeStartupEntries;
class FakeSystemAppearance;
class FakeSystemProxySettings;
class FakeTextScale;
class FakeSystemLocales;
class FakeTrayHost;
class FakeUrlProtocols;
class FakeWindowExtChannel;
class SystemdServiceControl;

// The platform's backends as fakes, with folders under `root` (see FakeFolders). `backends`
// is handed to the AppContext; the typed pointers let a test script the fakes and stay valid
// while whoever took `backends` keeps them. The service manager is the real systemd client
// over the fake process runner, so only its status query is scripted (runner->onRun);
// serviceControl and the made-late fakes are set once the AppContext has made them.
struct FakePlatformBackends {
    explicit FakePlatformBackends(const QString& root);
    // The makers of the late backends fill in this object's pointers.
    FakePlatformBackends(const FakePlatformBackends&) = delete;
    FakePlatformBackends& operator=(const FakePlatformBackends&) = delete;

    PlatformBackends backends;

    FakeFolders* folders = nullptr;
    FakeNetworkInterfaces* networkInterfaces = nullptr;
    FakeConnectivityMonitor* connectivityMonitor = nullptr;
    FakeProcessRunner* processRunner = nullptr;
    FakeElevation* elevation = nullptr;
    FakeSystemProxySettings* systemProxySettings = nullptr;
    FakeDataProtection* dataProtection = nullptr;
    FakeInstanceLock* instanceLock = nullptr;
    FakeUrlProtocols* urlProtocols = nullptr;
    FakeStartupEntries* startupEntries = nullptr;
    FakeDeepLinks* deepLinks = nullptr;
    FakeTrayHost* trayHost = nullptr;
    FakeNativeWindow* nativeWindow = nullptr;
    FakeFrameGate* frameGate = nullptr;
    FakeSystemAppearance* systemAppearance = nullptr;
    FakePackageInfoSource* packageInfo = nullptr;
    FakePeerLookup* peerLookup = nullptr;
    FakeTextScale* systemTextScale = nullptr;
    FakeSystemLocales* systemLocales = nullptr;
    FakeWindowExtChannel* windowExtChannel = nullptr;
    FakeHaptics* haptics = nullptr;
    FakeClipboard* clipboard = nullptr;
    FakeUrlLauncher* urlLauncher = nullptr;
    FakeWebViewRuntime* webViewRuntime = nullptr;
    FakeInstallMarker* installMarker = nullptr;
    FakeCrashMarkerRunner* crashMarkerRunner = nullptr;
    FakeMachineIdentity* machineIdentity = nullptr;
    FakeRegionSignals* regionSignals = nullptr;
    FakeRegionNetworkChannel* regionNetwork = nullptr;
    FakeRecoveryObservation* recoveryObservation = nullptr;
    FakePhysicalKeys* physicalKeys = nullptr;
    SystemdServiceControl* serviceControl = nullptr;
    FakeProcessExit* processExit = nullptr;
    FakeHotKeyRegistrar* hotKeyRegistrar = nullptr;
};
