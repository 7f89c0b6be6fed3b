/*
 * Builds the client's whole service graph in one constructor and wires it together: later services
 * take earlier ones by reference, and callbacks bridge the places where a service needs something
 * that is made afterwards. Several of those callbacks read a member at call time, so a start-up
 * request that comes before the controller or the subscription sync exists gets a harmless answer
 * instead of a null access. The remaining methods switch the account guard and ads feed on and
 * off, lead a desktop or updater request to the exit, and wait for a drawn frame. The destructor
 * undoes the wiring in a fixed order before the members go.
 */
#include "app/app_context.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QProcessEnvironment>
#include <QtQuick/QQuickWindow>

#include <cstdlib>

#include <qcoro/qcorosignal.h>

#include "app/boot_self_heal.h"
#include "app/frame_layers.h"
#include "app/settings_pages.h"
#include "app/frame_theme.h"
#include "app/subscription_sync.h"
#include "app/warmup_rules.h"
#include "widgets/screen_kit.h"
#include "account/account_guard_runtime.h"
#include "account/account_usability_guard.h"
#include "account/dav_client.h"
#include "account/gateway_account_links.h"
#include "account/guest_vip_transfer_gate.h"
#include "account/membership_state.h"
#include "account/panel_api.h"
#include "account/remembered_login.h"
#include "account/request.h"
#include "account/update_checker.h"
#include "common/async/detached.h"
#include "common/async/shared_result.h"
#include "common/async/with_timeout.h"
#include "common/clock.h"
#include "common/controller_view.h"
#include "common/debouncer.h"
#include "common/random.h"
#include "common/secure_random.h"
#include "common/snowflake.h"
#include "common/throttler.h"
#include "common/utils.h"
#include "account/awg_runtime_config.h"
#include "account/awg_secure_device_vault.h"
#include "account/remote_subscription_refresh.h"
#include "account/subscription_resume_observer.h"
#include "connect/connect_flow_actions.h"
#include "connect/connect_flow_manager.h"
#include "connect/node_force_storage.h"
#include "connect/win_connect_speedup.h"
#include "platform/network_interfaces.h"
#include "platform/tun_device.h"
#include "controller/app_controller.h"
#include "controller/core_container.h"
#include "controller/database_record_source.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "core/core_peer_gate.h"
#include "core/core_service.h"
#include "database/database.h"
#include "gateway/gateway_client.h"
#include "gateway/gateway_healing.h"
#include "gateway/gateway_direct_rules.h"
#include "gateway/gw_log.h"
#include "pages/repair/connection_trouble.h"
#include "pages/share/share_view_model.h"
#include "pages/support_chat/crisp_chat.h"
#include "l10n/app_localizations.h"
#include "l10n/intl/messages_all.h"
#include "l10n/l10n_qml.h"
#include "l10n/locale_scope.h"
#include "controller/cells_controller_view.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/app_cells.h"
#include "providers/network_detection.h"
#include "providers/state/core_state_cells.h"
#include "providers/state/state_inputs.h"
#include "selection/core_probe_detail.h"
#include "selection/network_observation.h"
#include "selection/node_tiers.h"
#include "selection/probe_confirm.h"
#include "selection/scheduler_gateway_link.h"
#include "selection/scheduler_hint.h"
#include "selection/scheduler_identity.h"
#include "selection/scheduler_receipt_outbox.h"
#include "selection/scheduler_runtime.h"
#include "selection/scheduler_selection.h"
#include "selection/scheduler_session.h"
#include "selection/smart_select_engine.h"
#include "selection/vip_lines.h"
#include "shell/app_state_manager.h"
#include "shell/auto_launch.h"
#include "shell/hot_key_manager.h"
#include "shell/status_manager.h"
#include "shell/window_manager.h"
#include "system/proxy.h"
#include "system/proxy_manager.h"
#include "shell/cells_shell_state.h"
#include "shell/tray_manager.h"
#include "system/connectivity_manager.h"
#include "telemetry/analytics.h"
#include "telemetry/crash_reporter.h"
#include "telemetry/native_crash_marker_reporter.h"
#include "shell/link_manager.h"
#include "shell/picker.h"
#include "shell/protocol.h"
#include "shell/render.h"
#include "shell/single_instance_lock.h"
#include "shell/tray.h"
#include "shell/tray_status.h"
#include "shell/tray_texts.h"
#include "shell/window.h"
#include "shell/window_ext_manager.h"
#include "storage/app_path.h"
#include "storage/migration.h"
#include "storage/old_to_now_task.h"
#include "storage/preferences.h"
#include "storage/prefs_guard.h"
#include "storage/profile_files.h"
#include "storage/secure_store.h"
#include "system/connectivity.h"
#include "system/helper_client.h"
#include "system/http_overrides.h"
#include "system/system.h"
#include "system/windows.h"
#include "telemetry/analytics_state_store.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/subscription_funnel.h"
#include "theme/theme.h"
#include "widgets/qml_dialog_service.h"
#include "widgets/widgets_qml.h"
#include "widgets/secret_tap_gate.h"

namespace {

using namespace std::chrono_literals;

// The machine's own addresses the connect speed-up lists, the client's adapter left out.
QCoro::Task<QStringList> ownAddresses(const NetworkInterfaces* interfaces) {
    // There is no suspension point here, so the interfaces are read as soon as the task is
    // created. The adapter is left out by its name, which therefore has to be the one the tunnel
    // device really carries.
    co_return warmup_rules::localAddresses(interfaces->list(), QString::fromLatin1(TUN_DEVICE_NAME));
}

// A window that draws nothing (hidden, offscreen) swaps no frame: the wait gives up after this.
constexpr Micros FRAME_FALLBACK = 500ms;
// The live-support chat's web profile (its data and disk cache) in the support folder.
constexpr auto SUPPORT_WEB_FOLDER = "webview_support";

// The locale gateway calls carry: the chosen one, else the system's.
QString gatewayLocale(const AppLocalizations& texts) {
    // The callers wrap this in lambdas, so the locale is worked out at each call and a language
    // change reaches the next request. The fallback has Qt's language and territory form, such as
    // en_US, while a loaded locale is passed on as the localizations spell it.
    return texts.messages().localeLoaded() ? texts.locale() : QLocale().name();
}
// The exit waits this long for the database's queued writes and its close; a longer wait means a
// lock held elsewhere, and the process ends anyway.
constexpr auto DATABASE_CLOSE_LIMIT = 2s;

// Adapts the window extension's listener interface to a plain callback, so that AppContext can
// keep its terminate() private and need not be a listener itself.
class TerminateRequests final : public WindowExtListener {
public:
    explicit TerminateRequests(std::function<void()> terminate) : _terminate(std::move(terminate)) {}
    void onShouldTerminate() override { _terminate(); }

private:
    std::function<void()> _terminate;
};

// The guard's stop: the proxy switch off, not by the user; nothing before the controller exists.
// One refresh attempt of the subscription sync; deferred before there is one.
QCoro::Task<RemoteRefreshOutcome> remoteRefreshAttempt(SubscriptionSync* sync, qint64 revision, std::function<bool()> isCurrent) {
    // The caller passes the pointer as it stands at that moment, so an attempt made after
    // makeController() gets the real sync. An early one is answered with deferred, which keeps it
    // apart from an attempt that ran and failed.
    if (sync == nullptr) {
        co_return RemoteRefreshOutcome::deferred;
    }
    // The task is kept in this coroutine's frame until it has finished, and the currency check
    // moves into it, so the caller need not keep either alive. The sync is held by a bare pointer
    // and has to outlive the attempt.
    auto attempting = sync->_remoteRefreshAttempt(revision, std::move(isCurrent));
    co_return co_await std::move(attempting);
}

// The speed-up's subscription refresh; nothing is applied before the sync exists.
QCoro::Task<bool> refreshSubscriptionBeforeStart(SubscriptionSync* sync) {
    // False tells the speed-up that nothing was refreshed, and it comes back without waiting.
    if (sync == nullptr) {
        co_return false;
    }
    co_return co_await sync->refreshBeforeStart();
}

// The controller is tested once, at the start, and is then used through a bare pointer, so it must
// stay alive until updateStatus() has finished. Without a controller the task completes at once,
// as there is no tunnel to stop.
QCoro::Task<void> stopTunnelForGuard(AppController* controller) {
    if (controller) {
        co_await controller->safeStart().updateStatus(false, false);
    }
}

// The window's next swapped frame. The signal comes from the render thread, queued, and may
// arrive more than once before the wait resumes: the first completes it, the rest find it done.
QCoro::Task<void> nextFrame(QPointer<QQuickWindow> window) {
    // A window that is missing or already destroyed would give no signal at all, so the wait ends
    // here instead of running into the caller's time limit.
    if (!window) {
        co_return;
    }
    // The result is copied into the slot and both copies share one state, which is how the slot
    // wakes this coroutine. The connection handle sits behind a shared pointer because the slot
    // has to be created before connect() returns the handle it will need.
    SharedResult<void> swapped;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        window.data(), &QQuickWindow::frameSwapped, window.data(),
        [swapped, connection]() mutable {
            // One frame is enough, so the slot takes itself out on its first run. The window is
            // also the connection's context object: if it is destroyed first, the connection goes
            // with it, the result is never completed, and the time limit in afterFrame() ends the
            // wait.
            QObject::disconnect(*connection);
            swapped.complete();
        },
        Qt::QueuedConnection);
    co_await swapped.ready();
}

// Puts one separator between the two parts: "/opt/client" and "assets" give "/opt/client/assets".
// Nothing is checked on disk, and an absolute second part would be returned as it is, without the
// folder.
QString join(const QString& folder, const char* relative) { return QDir(folder).filePath(QString::fromLatin1(relative)); }

}  // namespace

// The order of the statements matters: a service can be passed by reference only once it has been
// made. Where a callback needs a later member it captures this and looks the member up when
// called, while callbacks over earlier members capture the bare pointer. Destruction follows the
// order of declaration in the class, not the order used here, so moving a statement does not
// change what goes first.
AppContext::AppContext(PlatformBackends backends, Deployment deployment, std::unique_ptr<Clock> clock,
                       std::unique_ptr<Random> random, const QStringList& arguments, CommonPrint::Console console)
    : _clock(std::move(clock)), _random(std::move(random)), _backends(std::move(backends)), _deployment(std::move(deployment)) {
    // The parameter was moved from in the initialiser list and is null by now, so the body has to
    // go through the member. Lambdas further down capture this reference and print by reference;
    // that binds them to the objects themselves, so they remain valid after the constructor has
    // returned.
    Clock& clock_ = *_clock;
    _utils = std::make_unique<Utils>(clock_, *_random);
    _paths = std::make_unique<AppPath>(*_backends.folders, [utils = _utils.get()] { return utils->id(); });
    // The logger and the HTTP overrides need a controller view long before a controller exists.
    // They keep a reference to this switch, whose target can be changed later without touching
    // either of them; the destructor sets it back to none.
    _controllerView = std::make_unique<SwitchingControllerView>();
    _print = std::make_unique<CommonPrint>(
        clock_, [paths = _paths.get()] { return paths->logsDirPath(); }, *_controllerView, std::move(console));
    CommonPrint& print = *_print;
    LogSink& log = print;
    _gatewayLog = std::make_unique<GwLog>(GwLog::toPrint(print), GwLog::Start::closed);
    const QString support = _paths->homeDirPath();
    // The runner's markers of this process, before the log opens.
    const QString crashFolder = QDir(support).filePath(QString::fromLatin1(CRASH_FOLDER));
    // The crash-marker reporter made further down is given the same folder. The two have to agree,
    // or the reporter would look for markers where none are written.
    _backends.crashMarkerRunner->start(crashFolder, QCoreApplication::applicationVersion());
    _localizations = std::make_unique<AppLocalizations>();
    _localeScope = std::make_unique<LocaleScope>(*_localizations, *_backends.systemLocales);
    registerL10nQml(*_localizations);
    _httpOverrides = std::make_unique<TolvaneHttpOverrides>(*_controllerView, print);
    _request = std::make_unique<Request>(Request::Services{
        .clock = clock_,
        .http = *_httpOverrides,
        .log = log,
        .texts = *_localizations,
        .packageUserAgent = PackageInfoExtension::ua(QCoreApplication::applicationVersion()),
        .extraCaCertificates = _deployment.extraCaCertificates,
        .ipServices = _deployment.ipInfoServices,
        // Downloads take the controller's User-Agent once there is one.
        .controllerUserAgent =
            [this] { return _controller ? std::optional(_controller->state().ua()) : std::optional<QString>(); },
    });
    _dialogService = std::make_unique<QmlDialogService>();
    _supportChat = std::make_unique<CrispChatPages>(CrispChatPages::Services{
        .runtime = *_backends.webViewRuntime,
        .launcher = *_backends.urlLauncher,
        .clock = clock_,
        .log = print,
        .dialogs = *_dialogService,
        .address = crispChatAddress(_deployment.crispEmbedHost, _deployment.crispWebsiteId),
        .refusal = crispChatRefusal(_deployment.crispEmbedHost, _deployment.crispWebsiteId),
        .profileFolder = QDir(support).filePath(QString::fromLatin1(SUPPORT_WEB_FOLDER)),
    });
    // Takes the path as a callback, so making the database here neither works out the path nor
    // needs the file to exist yet.
    _database = std::make_unique<Database>([paths = _paths.get()] { return paths->databasePath(); });
    _throttler = std::make_unique<Throttler>(clock_);

    _render = std::make_unique<Render>(*_throttler, *_backends.frameGate, print);
    _lifecycle = std::make_unique<QtAppLifecycleSource>();
    _lock = std::make_unique<SingleInstanceLock>(*_backends.instanceLock, _paths->lockFilePath());
    _protocol = std::make_unique<Protocol>(*_backends.urlProtocols, QCoreApplication::applicationFilePath(), print);
    _window = std::make_unique<Window>(*_backends.nativeWindow, *_lock, *_protocol, *_backends.instanceChannel, *_render,
                                       print, [&print] {
                                           // A second start: it has no log file of its own, so only the
                                           // console needs flushing before it ends.
                                           print.flush();
                                           // _Exit runs no destructors or exit handlers and
                                           // flushes no streams, so whatever must still be written
                                           // has to be out before this call. The objects built so
                                           // far are simply left to the operating system.
                                           std::_Exit(0);
                                       });
    _autoLaunch = std::make_unique<AutoLaunch>(*_backends.startupEntries, QCoreApplication::applicationFilePath());
    _linkManager = std::make_unique<LinkManager>(*_backends.deepLinks, print);
    _windowExt = std::make_unique<WindowExtManager>(*_backends.windowExtChannel);
    _trayTexts = std::make_unique<LocalizedTrayTexts>(*_localizations);
    _hotKeys = _backends.makeHotKeyRegistrar(print);
    _theme = std::make_unique<Theme>();
    _frameLayers = std::make_unique<FrameLayers>();
    _secretTapGates = std::make_unique<SecretTapGates>(clock_, *_backends.haptics, _deployment.secretGateDigest);

    // The core service and the core controller below end the process through this same object, so
    // their exits share this clean-up. A database that closes within the limit adds no log line;
    // one still busy after two seconds adds a warning, and the exit goes on.
    _process = _backends.makeProcessExit([&print, database = _database.get()] {
        // Closed on its worker, the database checkpoints and removes its write-ahead files.
        if (!database->closeBeforeExit(DATABASE_CLOSE_LIMIT)) {
            print.log(QStringLiteral("[exit] database still busy, not closed"), LogLevel::warning);
        }
        // Flushed last, so that a warning about the database is written out as well.
        print.flush();
    });
    // The helper talks over an HTTP client that belongs to the request service, so that service is
    // made first and declared above it.
    _helper = std::make_unique<LoopbackHelperClient>(clock_, _deployment, _paths->corePath(), _request->browserClient());
    _services = _backends.makeServiceControl(_paths->helperPath());
    _windows = std::make_unique<Windows>(*_services, *_backends.elevation, *_helper, clock_, print);
    _system = std::make_unique<System>(
        *_windows, *_helper, *_backends.processRunner, print,
        SystemSettings{
            .corePath = _paths->corePath(),
            .listInterfaces =
                [&interfaces = *_backends.networkInterfaces] {
                    // The backend is asked again at each call and only the names are kept, in its
                    // own order, so an adapter that appeared after start-up can be found.
                    QStringList names;
                    for (const NetworkInterfaceInfo& info : interfaces.list()) {
                        names << info.name;
                    }
                    return names;
                },
            .hideWindow = [this] { detached(_window->hide()); },
        });
    _peers = std::make_unique<CorePeerGate>(*_backends.peerLookup);
    _events = std::make_unique<CoreEventManager>(clock_, log);
    // The administrator check is a callback, so its answer belongs to the moment the core service
    // asks and not to the time of construction. An exit code from the service is passed on
    // unchanged.
    _coreService = std::make_unique<CoreService>(
        clock_, *_utils, *_peers, *_events, *_helper,
        CoreLaunch{_paths->corePath(), [this] { return _system->checkIsAdmin(); }}, log,
        [this](int code) { _process->exitProcess(code); });
    _core = std::make_unique<CoreController>(*_coreService, clock_, *_paths,
                                             join(_paths->executableDirPath(), ASSETS_FOLDER), log,
                                             [this](int code) { _process->exitProcess(code); }, coreDataProbeDetailFromRaw);
    _secureStore = std::make_unique<SecureStore>(join(support, SecureStore::FILE_NAME), *_backends.dataProtection, print);
    // Works over the secure store, which therefore has to exist first. Much of what follows keeps
    // its state in these preferences, so they come before the scheduler, the gateway and the
    // account services.
    _preferences = std::make_unique<Preferences>(_paths->sharedPreferencesPath(), *_secureStore, print);
    _prefsGuard = std::make_unique<PrefsGuard>(
        *_preferences,
        [paths = _paths.get()] {
            // The guard accepts either a path or the error met while finding one. Here the path is
            // already known, so the error half stays empty.
            return std::pair<std::optional<QString>, std::optional<StoreError>>(paths->sharedPreferencesPath(), std::nullopt);
        },
        clock_);
    _ids = std::make_unique<Snowflake>(clock_);
    // Records carried over by the migration get their ids from the same generator that ids() hands
    // out, so old and new records draw from one sequence.
    _migration = std::make_unique<Migration>(
        *_preferences, oldToNowOfFolder(support, clock_, [ids = _ids.get()] { return ids->id(); }));
    _debouncer = std::make_unique<Debouncer>(clock_);
    _picker = std::make_unique<Picker>(*_dialogService, *_paths, *_localizations);
    _sharePages = std::make_unique<SharePages>(ShareViewModel::Services{
        .texts = *_localizations,
        .dialogs = *_dialogService,
        .clipboard = *_backends.clipboard,
        .launcher = *_backends.urlLauncher,
        .picker = *_picker,
        .log = print,
        .websiteRoot = _deployment.shareUrl,
        .telegramShareHost = _deployment.telegramShareHost,
    });
    _records = std::make_unique<DatabaseRecordSource>(*_database);
    // The global state is given just this one action of the core, as a callback, and so needs no
    // reference to the core controller itself.
    _global = std::make_unique<GlobalState>(clock_, [core = _core.get()] { return core->stopListener(); });
    // A start at log-on stays hidden when the user asked for silent launches.
    _global->isAutoStart = arguments.contains(QString::fromLatin1(AutoLaunch::AUTO_START_ARGUMENT));
    _terminate = std::make_unique<TerminateRequests>([this] { terminate(); });
    _windowExt->addListener(_terminate.get());
    _secureRandom = std::make_unique<OpenSslRandom>();
    _networkObservation = std::make_unique<NetworkObservation>(clock_);
    _schedulerSession = std::make_unique<SchedulerSession>(clock_, *_secureRandom, *_networkObservation);
    _schedulerHint = std::make_unique<SchedulerHint>(clock_);
    // The runtime installs the policy into the core; the facade answers from what it installed.
    _schedulerRuntime = std::make_unique<SchedulerRuntime>(
        clock_, *_secureRandom, [core = _core.get()](Json request) { return core->schedulerPolicy(std::move(request)); },
        [this] { _schedulerSelection->changed(); });
    // The selection and the runtime need each other. The runtime was made first, with a callback
    // that looks this member up when a change is announced; the selection can then take the
    // runtime's pointer directly. The runtime must therefore announce no change before this
    // statement has finished.
    _schedulerSelection = std::make_unique<SchedulerSelection>(
        *_schedulerHint, *_schedulerSession,
        [runtime = _schedulerRuntime.get()](const QString& proxy) { return runtime->ruleForProxy(proxy); });
    _schedulerIdentity = std::make_unique<SchedulerIdentityState>();
    _schedulerOutbox = std::make_unique<SchedulerReceiptOutbox>(clock_, *_secureRandom, preferencesSourceOf(*_preferences));
    // Ties the scheduler's parts to one another and to the core. It sees the core only through
    // installCoreHooks, so it can set the two hooks but call nothing else on the core controller.
    _schedulerBinding = std::make_unique<SchedulerRuntimeBinding>(SchedulerRuntimeBinding::Services{
        .session = *_schedulerSession,
        .hint = *_schedulerHint,
        .selection = *_schedulerSelection,
        .identity = *_schedulerIdentity,
        .runtime = *_schedulerRuntime,
        .outbox = *_schedulerOutbox,
        .installCoreHooks =
            [core = _core.get()](std::function<void()> invalidated, std::function<void()> ready) {
                // Both hooks are handed over in one value. They lead back into the scheduler's
                // objects, which is why the destructor replaces them with an empty set before any
                // member is destroyed.
                core->setCoreHooks({.invalidated = std::move(invalidated), .ready = std::move(ready)});
            },
        .log = print,
    });
    _nodeTierStore = std::make_unique<NodeTierStore>(preferencesSourceOf(*_preferences));
    _vipIntroGate = std::make_unique<VipIntroGate>(preferencesSourceOf(*_preferences));
    // This is the gateway's view of the scheduler: the client below receives the link and not the
    // scheduler's separate parts, so the link has to be made before it.
    _schedulerLink = std::make_unique<SchedulerGatewayLink>(*_schedulerSession, *_networkObservation, *_schedulerHint,
                                                            *_schedulerSelection, *_schedulerBinding);
    // The first group holds services that already exist. The second holds callbacks for things the
    // gateway has to trigger elsewhere, which keeps it from depending on the tier store, the AWG
    // side or the remembered login directly.
    _gateway = std::make_unique<GatewayClient>(
        GatewayClient::Services{
            .clock = clock_,
            .random = *_random,
            .secureRandom = *_secureRandom,
            .preferences = *_preferences,
            .secureStore = *_secureStore,
            .deployment = _deployment,
            .http = *_httpOverrides,
            .machine = *_backends.machineIdentity,
            .connectivity = *_backends.connectivityMonitor,
            .regionSignals = *_backends.regionSignals,
            .regionNetwork = *_backends.regionNetwork,
            .scheduler = *_schedulerLink,
            .log = *_gatewayLog,
        },
        GatewayNeighbours{
            .acceptNodeTiers = [tiers = _nodeTierStore.get()](QString scope, const Json& data) {
                // The reply is parsed before it is stored, and the scope travels with it, so the
                // store can tell whose tiers they are.
                tiers->accept(std::move(scope), NodeTierInfo::parse(data));
            },
            // The gateway's start reads the session before the AWG side exists.
            .invalidateAwgSessions =
                [this] {
                    if (_gatewayAwg) {
                        _gatewayAwg->invalidateSessions();
                    }
                },
            .forgetRememberedLogin = [preferences = _preferences.get(), secure = _secureStore.get()](QString email) {
                // Needs both stores, the preferences and the secure one, so both pointers are
                // captured. The address is moved through without a copy.
                return forgetRememberedLogin(*preferences, *secure, std::move(email));
            },
        });
    _analytics = std::make_unique<Analytics>(Analytics::Services{
        .clock = clock_,
        .preferences = *_preferences,
        .gateway = *_gateway,
        .installMarker = *_backends.installMarker,
        .settings = analyticsSettingsOf(_deployment),
    });
    _awgStorage = std::make_unique<AwgSecureDeviceVault>(*_secureStore);
    _awgVault = std::make_unique<AwgDeviceVault>(*_awgStorage, *_secureRandom);
    _gatewayAwg = std::make_unique<GatewayAwg>(
        *_gateway, *_awgVault, QStringList(_deployment.awgProductNamespaces.begin(), _deployment.awgProductNamespaces.end()));
    // The subscription's user information is fetched from the gateway whenever the panel asks, so
    // no second copy is held here that could fall behind.
    _panelApi = std::make_unique<SSPanelApi>(SSPanelApi::Services{
        .gateway = *_gateway,
        .preferences = *_preferences,
        .texts = *_localizations,
        .subscriptionUserinfo = [gateway = _gateway.get()] { return subscriptionUserinfoOf(*gateway); },
    });
    _guestVipTransferGate = std::make_unique<GuestVipTransferGate>(*_gateway);
    // The refresh below loads and saves its progress through this store, under the owner it is
    // working for. Its jitter raises the bound by one before drawing: n = 30 asks for below(31),
    // and n = 0 asks for below(1), so the bound is never zero.
    _refreshState = std::make_unique<RemoteRefreshStateStore>(*_preferences);
    // The heartbeat reports the orders' progress from the start; their attempts are the
    // subscription sync's, which makeController() makes: until then an attempt is deferred.
    _remoteRefresh = std::make_unique<RemoteSubscriptionRefresh>(RemoteSubscriptionRefresh::Services{
        .load = [store = _refreshState.get()](QString owner) { return store->load(std::move(owner)); },
        .save = [store = _refreshState.get()](QString owner, Json state) { return store->save(std::move(owner), std::move(state)); },
        .apply = [this](qint64 revision, RemoteSubscriptionRefresh::Check isCurrent) {
            return remoteRefreshAttempt(_subscriptionSync.get(), revision, std::move(isCurrent));
        },
        .nowS = [&clock_] { return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count(); },
        .timers = clock_,
        .jitter = [random = _random.get()](qint64 n) { return qint64(random->below(std::uint64_t(n) + 1)); },
    });
    _bootSelfHeal = std::make_unique<BootSelfHeal>(_gateway->healing(), clock_, *_print);
    _resumeSource = std::make_unique<QtAppResumeSource>();
    _nodeForceState = std::make_unique<NodeForceState>(clock_, std::make_shared<PrefsNodeForceStore>(*_preferences));
    _connectionTrouble = std::make_unique<ConnectionTrouble>(
        *_dialogService, _localizations->messages(),
        [gateway = _gateway.get()] { return gateway->healing().repairConnection(); },
        [texts = _localizations.get()] { return texts->locale(); });
    _analyticsStateStore = std::make_unique<SharedPreferencesAnalyticsStateStore>(*_preferences);
    // Made before the crash reporting, the subscription funnel and the account guard's runtime,
    // since they are all given this one outbox and their reports share its store.
    _outbox = std::make_unique<ClientReportOutbox>(*_analyticsStateStore, *_secureRandom, clock_, print);
    _crashMarkers = std::make_unique<NativeCrashMarkerReporter>(NativeCrashMarkerReporter::Services{
        .clock = clock_,
        .analytics = *_analytics,
        .outbox = *_outbox,
        .preferences = *_preferences,
        .log = print,
        .folder = crashFolder,
        .processId = QCoreApplication::applicationPid(),
    });
    _crashReporter = std::make_unique<CrashReporter>(
        CrashReporter::Services{.clock = clock_, .outbox = *_outbox, .analytics = *_analytics, .markers = *_crashMarkers, .log = print});
    _subscriptionFunnel = std::make_unique<SubscriptionFunnel>(*_outbox, clock_);
    _connectFlow = std::make_unique<ConnectFlow>(clock_);
    _accountUsability = std::make_unique<AccountUsabilityGuard>(clock_, *_preferences);
    _accountGuardLink = accountGuardLinkOf(*_gateway);
    // The checker reaches the interface through callbacks, so it needs no knowledge of windows or
    // of the controller. The locale is read per call, and the exit goes to exitForUpdate(), which
    // decides at that moment whether there is a controller to shut down.
    _updateChecker = std::make_unique<UpdateChecker>(
        UpdateChecker::Services{
            .clock = clock_,
            .log = print,
            .gateway = *_gateway,
            .texts = *_localizations,
            .paths = *_paths,
            .http = *_httpOverrides,
            .processes = *_backends.processRunner,
            .deployment = _deployment,
        },
        UpdateChecker::Shell{
            .locale = [texts = _localizations.get()] { return gatewayLocale(*texts); },
            .showMessage = [global = _global.get()](QString message,
                                                    MessageOptions options) { return global->showMessage(message, options); },
            .showNotifier = [global = _global.get()](QString text) { global->showNotifier(text); },
            .hasNavigator = [global = _global.get()] { return global->hasNavigator(); },
            .showCommonDialog = [global = _global.get()](CommonDialogRequest request) { return global->showCommonDialog(request); },
            .handleExit = [this] { return exitForUpdate(); },
        });
    // This only builds the feed. It is started, and told about account changes, by
    // installGatewayAdsFeedRuntime().
    _adsFeed = std::make_unique<GatewayAdsFeed>(GatewayAdsFeed::overGateway(
        clock_, *_gateway, *_random, [texts = _localizations.get()] { return gatewayLocale(*texts); }));
    _membershipState = std::make_unique<MembershipState>(clock_, *_preferences, membershipGatewayOf(*_gateway));
    _probeConfirm = std::make_unique<ProbeConfirm>(*_preferences);
    _speedup = std::make_unique<WinConnectSpeedup>(WinConnectSpeedup::Services{
        .preferences = *_preferences,
        .clock = clock_,
        // The subscription sync is made with the controllers, before any start can ask.
        .refreshSubscription = [this] { return refreshSubscriptionBeforeStart(_subscriptionSync.get()); },
        .localAddresses = [interfaces = _backends.networkInterfaces.get()] { return ownAddresses(interfaces); },
    });
    // Adapts the general random source to the interface the engine takes. The engine therefore
    // draws from the Random given to the constructor, and a test that supplies its own controls
    // these draws too.
    _selectionRandom = std::make_unique<RandomBelow>(*_random);
    // The data, delay and detail probes all run through the one core controller, while their
    // targets come from the deployment. It needs the scheduler's facade and the network
    // observation, both made well above.
    _smartSelect = std::make_unique<SmartSelectEngine>(SmartSelectEngine::Services{
        .clock = clock_,
        .selection = *_schedulerSelection,
        .observation = *_networkObservation,
        .random = *_selectionRandom,
        .log = print,
        .dataTargets = dataProbeTargets(_deployment.probeTargetHosts),
        .reachPage = reachPageUrl(_deployment.probePageHost),
        .dataProbe = coreDataProbe(*_core),
        .delayProbe = coreDelayProbe(*_core),
        .detailProbe = coreDetailProbe(*_core),
    });
}

// Runs while all members still exist, which is the point of the order here: first cut off the
// places where messages and feed events arrive, then end the pending waits and let their waiters
// run, and last remove the hooks and listeners that point into objects about to go.
AppContext::~AppContext() {
    // Status messages have nowhere to go once the managers are gone.
    _global->setNotifierSink({});
    uninstallGatewayAdsFeedRuntime();
    // The refresh has its timers on the clock, so it is shut down before the clock's waits are
    // ended, and their ending meets a refresh that is already disposed.
    _remoteRefresh->dispose();
    // Waits on the clock end while the controllers that await them still exist. A reply's end
    // reaches its waiter through the event loop, so what the ended waits post is delivered here.
    // The clock's end also ends every gateway budget, so resumed work fails at its next step
    // without starting another request: one round of delivery is enough.
    _clock->endWaits();
    QCoreApplication::sendPostedEvents();
    // The scheduler's core hooks point into the runtime, which goes before the core controller.
    _core->setCoreHooks({});
    // The extension manager holds a bare pointer to the listener and is declared above it, so it
    // lives longer. Left registered, the listener would leave a dangling pointer behind.
    _windowExt->removeListener(_terminate.get());
    // The logger and the proxy choice outlive the controller's view.
    _controllerView->use(nullptr);
}

ControllerView& AppContext::controllerView() { return *_controllerView; }

// The window is kept as a QPointer and never owned, so the member turns null by itself when the
// QML engine destroys the window. Null may be passed: it clears the member without calling the
// backends, and a platform that supplies no attach callback is skipped.
void AppContext::attachWindow(QQuickWindow* window) {
    _mainWindow = window;
    if (window && _backends.attachWindow) {
        _backends.attachWindow(window);
    }
}

// The pointers are borrowed from this context, so the returned value must not be used after it has
// gone. The window and the gateway session are offered as callbacks, which limits the init to one
// action and one question on them.
GlobalState::InitServices AppContext::initServices() {
    GlobalState::InitServices services;
    services.appearance = _backends.systemAppearance.get();
    services.packageInfo = _backends.packageInfo.get();
    services.preferences = _preferences.get();
    services.migration = _migration.get();
    services.database = _database.get();
    services.localizations = _localizations.get();
    services.systemLocales = _backends.systemLocales.get();
    services.dialogs = _dialogService.get();
    services.windowInit = [window = _window.get()](WindowProps props) { return window->init(std::move(props)); };
    services.coreDigest = QString::fromLatin1(_deployment.expectedCoreDigest);
    services.hasGatewaySession = [gateway = _gateway.get()] { return gateway->hasSession(); };
    return services;
}

ProfileServices AppContext::profileServices() { return ProfileServices{*_paths, *_request, *_core, *_clock}; }

// The stored hooks double as the mark that the runtime is in place, so a second call changes
// nothing and no listener is added twice.
void AppContext::installAccountUsabilityRuntime() {
    if (_accountGuardHooks) {
        return;
    }
    // The leading colons select the free function; without them the name would find this member.
    // What it returns is kept because the same hooks are needed to take the listeners out again.
    _accountGuardHooks = ::installAccountUsabilityRuntime(
        *_accountUsability,
        RuntimeAccountGuardEnv::Services{
            .gateway = *_gateway,
            .link = _accountGuardLink,
            // The controller is made later, on entering: both read it when called.
            .controller =
                AccountGuardControllerLink{
                    .isStart = [this] { return _controller && _controller->isStart(); },
                    .stopNotByUser = [this] { return stopTunnelForGuard(_controller.get()); },
                },
            .outbox = *_outbox,
            .clock = *_clock,
        });
}

void AppContext::uninstallAccountUsabilityRuntime() {
    // Clearing the hooks makes a repeated call do nothing and allows a later install to run again.
    if (_accountGuardHooks) {
        ::uninstallAccountUsabilityRuntime(*_accountGuardHooks);
        _accountGuardHooks.reset();
    }
}

// Same pattern as the guard's runtime: the hooks are filled at the first call, and later calls
// leave the running feed alone.
void AppContext::installGatewayAdsFeedRuntime() {
    if (!_adsFeedHooks) {
        _adsFeedHooks = ::installGatewayAdsFeedRuntime(*_adsFeed, *_gateway);
    }
}

// The destructor calls this whether or not the feed was ever installed, so it has to accept the
// empty case.
void AppContext::uninstallGatewayAdsFeedRuntime() {
    if (_adsFeedHooks) {
        ::uninstallGatewayAdsFeedRuntime(*_adsFeed, *_adsFeedHooks);
        _adsFeedHooks.reset();
    }
}

// Makes a new client at each call and gives it to the caller. It is built over this context's
// clock and paths, so it has to be destroyed before the context.
std::unique_ptr<DAVClient> AppContext::makeDavClient(const DAVProps& props) {
    return std::make_unique<DAVClient>(props, *_clock, *_paths);
}

// The controller's exit sequence is awaited, so the update checker's own wait lasts as long as
// that sequence does. With no controller there is nothing to wind down and the process exit is
// called directly with code 0.
QCoro::Task<void> AppContext::exitForUpdate() {
    if (_controller) {
        auto exiting = _controller->handleExit(false);
        co_await std::move(exiting);
    } else {
        _process->exitProcess(0);
    }
}

// A listener callback cannot wait, so the exit sequence is started and left to run on the event
// loop. It passes true where the update passes false, so the two requests are distinguishable to
// handleExit().
void AppContext::terminate() {
    if (_controller) {
        detached(_controller->handleExit(true));
    } else {
        _process->exitProcess(0);
    }
}

QCoro::Task<void> AppContext::afterFrame() {
    QPointer<QQuickWindow> window = _mainWindow;
    if (window) {
        // An idle scene swaps no frame. Requesting a repaint gives the wait something to see;
        // without it the call could take the full 500 ms on a perfectly visible window.
        window->update();
    }
    // nextFrame() runs up to its own wait while the arguments are evaluated, so the signal is
    // already connected when the time limit starts. With no window it is finished at once and
    // costs no delay; a hidden window costs 500 ms. The empty handler makes a timeout end just
    // like a drawn frame, so callers cannot tell the two apart.
    co_await withTimeout(*_clock, nextFrame(window), FRAME_FALLBACK, [] {});
}

// False before a window is attached and after it is destroyed. A window that is visible but has
// lost the focus does not count as foreground either.
bool AppContext::isForeground() const { return _mainWindow && _mainWindow->isVisible() && _mainWindow->isActive(); }

// Builds a fresh set of references and callbacks for each payment page. Orders are checked through
// the panel, and a changed entitlement is passed to the usability guard.
PaymentPage::Services AppContext::paymentPageServices() {
    return PaymentPage::Services{
        .dialogs = *_dialogService,
        .onEntitlementChanged = [guard = _accountUsability.get()] { guard->onEntitlementChanged(); },
        .page = PaymentPageModel::Services{
            .checkOrder = [panel = _panelApi.get()](QString tradeNo) { return panel->checkOrder(std::move(tradeNo)); },
            .clock = *_clock,
            .texts = *_localizations,
            .lifecycle = *_lifecycle,
            .runtime = *_backends.webViewRuntime,
            .launcher = *_backends.urlLauncher,
            .log = *_print,
            .showMessage = [this](const QString& text) {
                // The screen kit is made later than this context and is looked up when the message
                // arrives. Until it exists there is no bar to show the text in, so the message is
                // dropped.
                if (_screenKit) {
                    _screenKit->messageBars.show(MessageBar{.text = text});
                }
            },
        },
    };
}
