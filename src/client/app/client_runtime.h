#pragma once

#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <memory>

#include <qcoro/qcorotask.h>

#include "system/deployment.h"
#include "providers/cell.h"

class AppContext;
class AppController;
class CellsControllerView;
class CoreContainer;
class CoreController;
class CoreEventManager;
class CorePeerGate;
class CoreService;
class DatabaseRecordSource;
class Debouncer;
class DesktopProxySettings;
class DesktopShell;
class GlobalState;
class HelperClient;
class ImmediateProcessExit;
class LinuxDataProtection;
class LinuxProcessRunner;
class Migration;
class NetworkProfileDownloader;
class PkexecElevation;
class Picker;
class Preferences;
class ProcPeerLookup;
class QQmlApplicationEngine;
class QQuickWindow;
class QtPackageInfoSource;
class QtSystemAppearance;
class SecureStore;
class Snowflake;
class System;
class SystemdServiceControl;
class Throttler;
class Tray;
class TrayStatusSource;
class Windows;
class WindowExtListener;

// The running client: the global state, the link to the core, the desktop shell and the
// application controller over them, made once by main() over the AppContext's single instances.
// Entering hands over the main window and runs, in order: the global state's init, the
// controller with its view for the logger and the proxy choice, the tray, the core container,
// then the controller's attach. A failing start-up is logged and the window still shows.
// Lives on the event loop for the rest of the process.
class ClientRuntime {
public:
    // Where the core's geo data and rule sets are taken from, beside the client executable.
    static constexpr auto ASSETS_FOLDER = "assets";

    // `arguments` are the program's (the first is its name).
    ClientRuntime(AppContext& context, const QStringList& arguments, Deployment deployment = {});
    ~ClientRuntime();
    ClientRuntime(const ClientRuntime&) = delete;
    ClientRuntime& operator=(const ClientRuntime&) = delete;

    // Starts the client on the engine's main window (its first root object); does not wait.
    void enter(QQmlApplicationEngine& engine);

    // None until the global state is up.
    AppController* controller() const { return _controller.get(); }

private:
    // The desktop asks the client to end (SIGTERM): the quiet exit once the controller exists.
    void terminate();
    QCoro::Task<void> run();
    QCoro::Task<void> attach();
    QCoro::Task<void> afterFrame();
    bool isForeground() const;

    AppContext& _context;
    Deployment _deployment;
    QPointer<QQuickWindow> _window;

    std::unique_ptr<Throttler> _throttler;
    std::unique_ptr<DesktopShell> _shell;
    std::unique_ptr<ImmediateProcessExit> _process;
    std::unique_ptr<LinuxProcessRunner> _runner;
    std::unique_ptr<HelperClient> _helper;
    std::unique_ptr<SystemdServiceControl> _services;
    std::unique_ptr<PkexecElevation> _elevation;
    std::unique_ptr<Windows> _windows;
    std::unique_ptr<System> _system;
    std::unique_ptr<ProcPeerLookup> _peerLookup;
    std::unique_ptr<CorePeerGate> _peers;
    std::unique_ptr<CoreEventManager> _events;
    std::unique_ptr<CoreService> _coreService;
    std::unique_ptr<CoreController> _core;
    std::unique_ptr<LinuxDataProtection> _protection;
    std::unique_ptr<SecureStore> _secureStore;
    std::unique_ptr<Preferences> _preferences;
    std::unique_ptr<Migration> _migration;
    std::unique_ptr<QtSystemAppearance> _appearance;
    std::unique_ptr<QtPackageInfoSource> _packageInfo;
    std::unique_ptr<DesktopProxySettings> _systemProxy;
    std::unique_ptr<Snowflake> _ids;
    std::unique_ptr<Debouncer> _debouncer;
    std::unique_ptr<Picker> _picker;
    std::unique_ptr<NetworkProfileDownloader> _downloader;
    std::unique_ptr<DatabaseRecordSource> _records;
    std::unique_ptr<GlobalState> _global;
    std::unique_ptr<WindowExtListener> _terminate;

    // Made once the global state is up.
    std::unique_ptr<AppController> _controller;
    std::unique_ptr<CellsControllerView> _view;
    Subscription _configWatch;
    std::unique_ptr<TrayStatusSource> _trayStatus;
    std::unique_ptr<Tray> _tray;
    std::unique_ptr<CoreContainer> _coreContainer;
};
