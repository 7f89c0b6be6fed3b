#include "app/client_runtime.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QOperatingSystemVersion>
#include <QtCore/QProcessEnvironment>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickWindow>

#include <unistd.h>

#include <algorithm>
#include <exception>

#include <qcoro/qcorosignal.h>

#include "app/app_context.h"
#include "storage/app_path.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "shell/auto_launch.h"
#include "common/clock.h"
#include "system/connectivity.h"
#include "common/controller_view.h"
#include "common/debouncer.h"
#include "system/helper_client.h"
#include "system/http_overrides.h"
#include "shell/link_manager.h"
#include "storage/migration.h"
#include "shell/picker.h"
#include "storage/preferences.h"
#include "common/print.h"
#include "storage/secure_store.h"
#include "common/snowflake.h"
#include "system/system.h"
#include "storage/old_to_now_task.h"
#include "common/throttler.h"
#include "shell/tray.h"
#include "shell/tray_status.h"
#include "shell/window.h"
#include "system/windows.h"
#include "controller/app_controller.h"
#include "controller/database_record_source.h"
#include "controller/core_container.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "core/core_peer_gate.h"
#include "core/core_service.h"
#include "shell/desktop_shell.h"
#include "l10n/app_localizations.h"
#include "models/profile_downloader.h"
#include "platform/linux/desktop_proxy_settings.h"
#include "platform/linux/immediate_process_exit.h"
#include "platform/linux/linux_data_protection.h"
#include "platform/linux/linux_process_runner.h"
#include "platform/linux/pkexec_elevation.h"
#include "platform/linux/proc_peer_lookup.h"
#include "platform/linux/qt_system_appearance.h"
#include "platform/linux/systemd_service_control.h"
#include "platform/network_interfaces.h"
#include "controller/cells_controller_view.h"
#include "providers/config_cells.h"
#include "providers/global_state.h"
#include "shell/window_ext_manager.h"
#include "widgets/qml_dialog_service.h"

namespace {

using namespace std::chrono_literals;

// A window that draws nothing (hidden, offscreen) swaps no frame: the wait gives up after this.
constexpr Micros FRAME_FALLBACK = 500ms;

// The data protection's key, kept with the rest of the user's data.
constexpr auto DATA_KEY_FILE = "keys/data.key";
// The system proxy's state file, used where the desktop has no proxy settings.
constexpr auto SYSTEM_PROXY_FILE = "system_proxy.json";

// The tray's view of the connect flow. No line hint, probe confirmation or automatic node
// switch exists in this client yet, so those read as off.
class FlowTrayStatus final : public TrayStatusSource {
public:
    explicit FlowTrayStatus(const ConnectFlow& flow) : _flow(flow) {}
    bool probeConfirmActive() const override { return false; }
    bool lineHintOverridesStatus() const override { return false; }
    ConnectFlowPhase connectFlowPhase() const override { return _flow.phase(); }
    bool switchingNode() const override { return false; }

private:
    const ConnectFlow& _flow;
};

class TerminateRequests final : public WindowExtListener {
public:
    explicit TerminateRequests(std::function<void()> terminate) : _terminate(std::move(terminate)) {}
    void onShouldTerminate() override { _terminate(); }

private:
    std::function<void()> _terminate;
};

QCoro::Task<void> nextFrame(QPointer<QQuickWindow> window) {
    if (window) {
        co_await qCoro(window.data(), &QQuickWindow::frameSwapped);
    }
}

QString join(const QString& folder, const char* relative) { return QDir(folder).filePath(QString::fromLatin1(relative)); }

// The major version of the operating system; 0 where the platform gives none.
int osMajorVersion() { return std::max(0, QOperatingSystemVersion::current().majorVersion()); }

}  // namespace

ClientRuntime::ClientRuntime(AppContext& context, const QStringList& arguments, Deployment deployment)
    : _context(context), _deployment(std::move(deployment)) {
    AppPath& paths = context.paths();
    CommonPrint& print = context.print();
    CoreLog log = [&print](LogLevel level, const QString& text) { print.log(text, level); };
    const QString support = paths.homeDirPath();

    _throttler = std::make_unique<Throttler>(context.clock());
    _shell = std::make_unique<DesktopShell>(arguments, paths, print, *_throttler, context.localizations());
    _process = std::make_unique<ImmediateProcessExit>([&print] { print.flush(); });
    _runner = std::make_unique<LinuxProcessRunner>();
    _helper = std::make_unique<LoopbackHelperClient>(context.clock(), _deployment, paths.corePath());
    _services = std::make_unique<SystemdServiceControl>(*_runner, paths.helperPath(),
                                                        QCoreApplication::applicationFilePath(), ::getuid());
    _elevation = std::make_unique<PkexecElevation>(*_runner);
    _windows = std::make_unique<Windows>(*_services, *_elevation, *_helper, context.clock(), print);
    _system = std::make_unique<System>(
        *_windows, *_helper, *_runner, print,
        SystemSettings{
            .corePath = paths.corePath(),
            .listInterfaces =
                [&interfaces = context.networkInterfaces()] {
                    QStringList names;
                    for (const NetworkInterfaceInfo& info : interfaces.list()) {
                        names << info.name;
                    }
                    return names;
                },
            .hideWindow = [this] { detached(_shell->window().hide()); },
        });
    _peerLookup = std::make_unique<ProcPeerLookup>();
    _peers = std::make_unique<CorePeerGate>(*_peerLookup);
    _events = std::make_unique<CoreEventManager>(context.clock(), log);
    _coreService = std::make_unique<CoreService>(
        context.clock(), context.utils(), *_peers, *_events, *_helper,
        CoreLaunch{paths.corePath(), [this] { return _system->checkIsAdmin(); }}, log,
        [this](int code) { _process->exitProcess(code); });
    _core = std::make_unique<CoreController>(*_coreService, context.clock(), paths,
                                             join(paths.executableDirPath(), ASSETS_FOLDER), log,
                                             [this](int code) { _process->exitProcess(code); });
    _protection = std::make_unique<LinuxDataProtection>(join(support, DATA_KEY_FILE));
    _secureStore = std::make_unique<SecureStore>(join(support, SecureStore::FILE_NAME), *_protection);
    _preferences = std::make_unique<Preferences>(paths.sharedPreferencesPath(), *_secureStore);
    _migration = std::make_unique<Migration>(
        *_preferences, oldToNowOfFolder(support, context.clock(), [this] { return _ids->id(); }));
    _appearance = std::make_unique<QtSystemAppearance>();
    _packageInfo = std::make_unique<QtPackageInfoSource>();
    _systemProxy = std::make_unique<DesktopProxySettings>(*_runner, join(support, SYSTEM_PROXY_FILE));
    _ids = std::make_unique<Snowflake>(context.clock());
    _debouncer = std::make_unique<Debouncer>(context.clock());
    _picker = std::make_unique<Picker>(context.dialogService(), paths, context.localizations());
    _downloader = std::make_unique<NetworkProfileDownloader>(PackageInfoExtension::ua(QCoreApplication::applicationVersion()));
    _records = std::make_unique<DatabaseRecordSource>(context.database());
    _global = std::make_unique<GlobalState>(context.clock(), [this] { return _core->stopListener(); });
    // A start at log-on stays hidden when the user asked for silent launches.
    _global->isAutoStart = arguments.contains(QString::fromLatin1(AutoLaunch::AUTO_START_ARGUMENT));
    _terminate = std::make_unique<TerminateRequests>([this] { terminate(); });
    _shell->windowExt().addListener(_terminate.get());
}

ClientRuntime::~ClientRuntime() {
    _shell->windowExt().removeListener(_terminate.get());
    // The logger and the proxy choice outlive the controller's view.
    _context.useControllerView(nullptr);
}

void ClientRuntime::terminate() {
    if (_controller) {
        detached(_controller->handleExit(true));
    } else {
        _process->exitProcess(0);
    }
}

void ClientRuntime::enter(QQmlApplicationEngine& engine) {
    const QList<QObject*> roots = engine.rootObjects();
    _window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (_window) {
        _shell->attachWindow(_window);
    }
    detached(run());
}

QCoro::Task<void> ClientRuntime::run() {
    CommonPrint& print = _context.print();
    print.initFile();
    if (const auto failure = _preferences->open()) {
        // The attach offers to clear preferences that cannot be read.
        print.log(QStringLiteral("preferences cannot be opened: ") + failure->text(), LogLevel::warning);
    }

    GlobalState::InitServices services;
    services.appearance = _appearance.get();
    services.packageInfo = _packageInfo.get();
    services.preferences = _preferences.get();
    services.migration = _migration.get();
    services.database = &_context.database();
    services.localizations = &_context.localizations();
    services.dialogs = &_context.dialogService();
    services.windowInit = [window = &_shell->window()](WindowProps props) { return window->init(std::move(props)); };
    services.coreDigest = QString::fromLatin1(_deployment.expectedCoreDigest);
    ProviderContainer* cells = nullptr;
    try {
        cells = co_await _global->init(osMajorVersion(), std::move(services));
    } catch (const std::exception& e) {
        print.log(QStringLiteral("global state init failed: ") + QString::fromUtf8(e.what()), LogLevel::error);
    }
    if (!cells) {
        co_await _shell->window().show();
        co_return;
    }
    _context.httpOverrides().install();

    _controller = std::make_unique<AppController>(AppController::Services{
        .clock = _context.clock(),
        .paths = _context.paths(),
        .preferences = *_preferences,
        .secureStore = *_secureStore,
        .database = _context.database(),
        .core = *_core,
        .container = *cells,
        .global = *_global,
        .texts = _context.localizations(),
        .records = *_records,
        .ids = *_ids,
        .debouncer = *_debouncer,
        .picker = *_picker,
        .profiles = ProfileServices{_context.paths(), *_downloader, *_core, _context.clock()},
        .system = *_system,
        .windows = *_windows,
        .interfaces = _context.networkInterfaces(),
        .appearance = *_appearance,
        .systemProxy = _systemProxy.get(),
        .links = _shell->linkManager(),
        .window = _shell->window(),
        .autoLaunch = _shell->autoLaunch(),
        .process = *_process,
        .logSink = print,
        .log = [&print](LogLevel level, const QString& text) { print.log(text, level); },
        .afterFrame = [this] { return afterFrame(); },
        .isForeground = [this] { return isForeground(); },
        .environment = QProcessEnvironment::systemEnvironment(),
        .dpiTrialPeer = _deployment.dpiTrialPeer,
    });
    _view = std::make_unique<CellsControllerView>(*cells, _controller->logs());
    _context.useControllerView(_view.get());
    // The settings cells live while the configuration is watched.
    _configWatch = cells->watch(configProvider, [] {});

    _trayStatus = std::make_unique<FlowTrayStatus>(_controller->connectFlow());
    _tray = std::make_unique<Tray>(_shell->trayHost(), _shell->trayTexts(), *_trayStatus, *_controller, _shell->window());
    _controller->bindTray(_tray.get());

    _coreContainer = std::make_unique<CoreContainer>(
        *_events, *_core, _controller->proxies(), *cells, *_global, *_debouncer,
        CoreContainerOps{
            .fullSetup = [this] { _controller->setup().fullSetup(); },
            .updateConfigDebounce = [this] { _controller->setup().updateConfigDebounce(); },
            .isForeground = [this] { return isForeground(); },
        },
        [&print](LogLevel level, const QString& text) { print.log(text, level); });

    co_await attach();
}

QCoro::Task<void> ClientRuntime::attach() {
    try {
        co_await _controller->init().attach();
    } catch (const std::exception& e) {
        _context.print().log(QStringLiteral("attach failed: ") + QString::fromUtf8(e.what()), LogLevel::warning);
    }
    _view->setAttached(_controller->isAttach());
    if (!_controller->isAttach()) {
        co_await _shell->window().show();
    }
}

QCoro::Task<void> ClientRuntime::afterFrame() {
    QPointer<QQuickWindow> window = _window;
    if (window) {
        window->update();
    }
    co_await withTimeout(_context.clock(), nextFrame(window), FRAME_FALLBACK, [] {});
}

bool ClientRuntime::isForeground() const { return _window && _window->isVisible() && _window->isActive(); }
