// What the composition root makes once the global state is up: the controller and its view, the
// screen kit, the root state's session runtime, and on entering the client the tray and the
// shell's managers.

#include "app/app_context.h"

#include <QtQml/QQmlEngine>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcessEnvironment>

#include "account/membership_state.h"
#include "account/panel_api.h"
#include "account/request.h"
#include "app/application.h"
#include "app/boot_self_heal.h"
#include "app/boot_warmups.h"
#include "app/bootstrap_fetch.h"
#include "app/device_revocation.h"
#include "app/frame_layers.h"
#include "app/frame_theme.h"
#include "app/frame_view_model.h"
#include "app/guest_entry.h"
#include "app/login_screen.h"
#include "app/heartbeat.h"
#include "app/heartbeat_loop.h"
#include "app/recovery_reports.h"
#include "app/root_runtime.h"
#include "app/session_guard_shell.h"
#include "app/session_listeners.h"
#include "app/subscription_sync.h"
#include "app/process_entry.h"
#include "app/warmup_rules.h"
#include "account/subscription_resume_observer.h"
#include "platform/tun_device.h"
#include "common/async/detached.h"
#include "common/debouncer.h"
#include "common/utils.h"
#include "connect/connect_flow_actions.h"
#include "connect/connect_flow_manager.h"
#include "controller/app_controller.h"
#include "selection/scheduler_selection.h"
#include "selection/smart_select_engine.h"
#include "selection/vip_lines.h"
#include "system/system.h"
#include "system/windows.h"
#include "controller/common_controller_ext.h"
#include "controller/cells_controller_view.h"
#include "controller/core_container.h"
#include "controller/database_record_source.h"
#include "core/core_controller.h"
#include "selection/node_tiers.h"
#include "gateway/gateway_client.h"
#include "common/string_null_ext.h"
#include "controller/subscription_refresher.h"
#include "pages/repair/connection_trouble.h"
#include "gateway/gateway_direct_rules.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/network_detection.h"
#include "app/settings_pages.h"
#include "app/data_pages.h"
#include "pages/account/account_view_model.h"
#include "pages/dashboard/dashboard_elements.h"
#include "pages/dashboard/dashboard_notices.h"
#include "pages/node_selection/node_selection_host.h"
#include "pages/dashboard/dashboard_view_model.h"
#include "pages/connections/connections_pages.h"
#include "pages/logs/logs_pages.h"
#include "pages/share/share_view_model.h"
#include "pages/store/payment_region_gate.h"
#include "pages/store/store_screens.h"
#include "app/settings_routes.h"
#include "pages/settings/settings_view_model.h"
#include "pages/tools/tools_view_model.h"
#include "pages/ops_popup/ops_popup_host_model.h"
#include "pages/support_chat/crisp_chat.h"
#include "pages/proxies/providers_sheet_model.h"
#include "pages/quota/quota_display.h"
#include "pages/quota/quota_banner.h"
#include "pages/account_prompt/account_unusable_host.h"
#include "app/account_prompt_live.h"
#include "pages/proxies/proxies_list_model.h"
#include "pages/proxies/proxies_page_model.h"
#include "pages/proxies/proxies_tab_model.h"
#include "pages/proxies/proxies_setting_model.h"
#include "pages/proxies/proxy_card_model.h"
#include "controller/delay_test.h"
#include "controller/proxies_controller_ext.h"
#include "widgets/screen_kit.h"
#include "pages/home/home_frame_model.h"
#include "pages/splash/boot_splash_model.h"
#include "pages/login/login_view_model.h"
#include "pages/region_pass/region_pass_gate.h"
#include "selection/probe_confirm.h"
#include "controller/safe_start_controller_ext.h"
#include "connect/connect_flow.h"
#include "account/account_usability_guard.h"
#include "selection/scheduler_runtime.h"
#include "shell/app_sidebar_model.h"
#include "shell/app_state_manager.h"
#include "shell/auto_launch.h"
#include "shell/cells_shell_state.h"
#include "shell/flow_tray_status.h"
#include "shell/hot_key_manager.h"
#include "shell/link_manager.h"
#include "shell/picker.h"
#include "shell/status_manager.h"
#include "shell/tray.h"
#include "shell/tray_manager.h"
#include "shell/window.h"
#include "shell/window_manager.h"
#include "storage/app_path.h"
#include "storage/profile_files.h"
#include "widgets/screen_kit.h"
#include "system/connectivity_manager.h"
#include "system/proxy.h"
#include "system/proxy_manager.h"
#include "telemetry/analytics.h"
#include "widgets/qml_dialog_service.h"
#include "widgets/screen_kit.h"
#include "widgets/secret_tap_gate.h"
#include "widgets/widgets_qml.h"

// Builds the settings pages on first use and returns the same object afterwards. The cells come
// from makeController, so a call before it stops at the assertion in a debug build and would
// dereference a null pointer in a release build.
SettingsPages& AppContext::settingsPages() {
    Q_ASSERT(_cells);
    if (!_settingsPages) {
        _settingsPages = std::make_unique<SettingsPages>(SettingsPages::Services{
            .cells = *_cells,
            .texts = *_localizations,
            .dialogs = *_dialogService,
            .global = *_global,
            .keys = *_backends.physicalKeys,
        });
    }
    return *_settingsPages;
}

// Built once on demand, like settingsPages, but this one also needs the controller. The DAV client
// is passed as a factory, so a client is made from the properties given at the time of the call,
// not from those known when the pages were built.
DataPages& AppContext::dataPages() {
    Q_ASSERT(_cells && _controller);
    if (!_dataPages) {
        _dataPages = std::make_unique<DataPages>(DataPages::Services{
            .cells = *_cells,
            .texts = *_localizations,
            .dialogs = *_dialogService,
            .global = *_global,
            .controller = *_controller,
            .core = *_core,
            .picker = *_picker,
            .clock = *_clock,
            .paths = *_paths,
            .makeDavClient = [this](const DAVProps& props) { return makeDavClient(props); },
        });
    }
    return *_dataPages;
}

// Runs the two stages back to back: the controller first, because enterClient asserts that it
// exists and passes it to the tray and the managers. No connectivity callback is given here, so
// connectivity reports have no listener on this path. The reference returned stays owned by the
// context.
AppController& AppContext::enterControllers(ProviderContainer& cells) {
    makeController(cells);
    enterClient();
    return *_controller;
}

// A second call returns at once, so the kit and its QML registration are made a single time. The
// first call must come after makeController, which supplies both the controller and the cells.
void AppContext::registerScreenKit() {
    if (_screenKit) {
        return;
    }
    Q_ASSERT(_controller && _cells);
    // The kit has to exist before the registration below, which is given the kit's own members:
    // window control, theme manager, message bars and so on. Replacing or destroying the kit while
    // QML still uses them would leave the registered types with dead objects.
    _screenKit = std::make_unique<ScreenKit>(*_window, *_controller, *_backends.systemTextScale, *_theme, *_cells, *_clock,
                                             *_localizations);
    registerWidgetsQml({_screenKit->windowControl, _screenKit->backBlock, _screenKit->routeChooser,
                        _screenKit->baseScrollBehavior, _screenKit->keyboardKeys, *_theme, _screenKit->themeManager,
                        _screenKit->loadingFlags, *_secretTapGates, _screenKit->messageBars, *_dialogService,
                        _screenKit->colorSchemes, _screenKit->kitStrings});
    // The colour scheme's platform seeds, as the global state read them at start.
    PlatformColorSeeds seeds;
    seeds.corePalette = _global->corePalette;
    // The accent colour is optional. When the global state has none, the seed keeps the default of
    // PlatformColorSeeds instead of being overwritten with an invented colour.
    if (_global->accentColor) {
        seeds.accentColor = *_global->accentColor;
    }
    _cells->notifier(platformColorSeedsProvider).setValue(seeds);
    // The frame's light and dark themes reach the screens through the theme manager.
    _frameTheme = std::make_unique<FrameTheme>(*_cells, _screenKit->themeManager);
}

// Waits for the controller's attach and then copies its attached state into the view.
// makeController must have run, as both `_controller` and `_view` are used without a check.
QCoro::Task<void> AppContext::attachController() {
    AppController& controller = *_controller;
    try {
        co_await controller.init().attach();
    } catch (...) {
        // The view is brought up to date on failure as well, from what the controller reports and
        // not from an assumed false, because an attach can throw at a point where the state has
        // already changed. The exception then goes on to the caller.
        _view->setAttached(controller.isAttach());
        throw;
    }
    _view->setAttached(controller.isAttach());
}

AppController& AppContext::makeController(ProviderContainer& cells) {
    // The controller is made once per context. Other objects keep references and raw pointers to
    // it, among them the subscription sync, the managers and the screens, so putting a second
    // controller in its place would leave them dangling.
    Q_ASSERT(!_controller);
    _cells = &cells;
    CommonPrint& print = *_print;
    // Parts that may appear or change later are passed as callbacks and looked up when called.
    // hasRootNavigator, for instance, answers false while there is no dialog service or no
    // navigator. The gateway and scheduler callbacks hold raw pointers, so those objects must
    // outlive the controller. hasKeys needs both the AES key and the HMAC secret; one alone counts
    // as no keys.
    _controller = std::make_unique<AppController>(AppController::Services{
        .clock = *_clock,
        .paths = *_paths,
        .preferences = *_preferences,
        .secureStore = *_secureStore,
        .database = *_database,
        .core = *_core,
        .container = cells,
        .global = *_global,
        .texts = *_localizations,
        .records = *_records,
        .ids = *_ids,
        .debouncer = *_debouncer,
        .scheduler = *_schedulerSelection,
        .picker = *_picker,
        .profiles = ProfileServices{*_paths, *_request, *_core, *_clock},
        .system = *_system,
        .windows = *_windows,
        .interfaces = *_backends.networkInterfaces,
        .appearance = *_backends.systemAppearance,
        .systemProxy = _backends.systemProxySettings.get(),
        .links = *_linkManager,
        .window = *_window,
        .autoLaunch = *_autoLaunch,
        .process = *_process,
        .log = print,
        .afterFrame = [this] { return afterFrame(); },
        .hasRootNavigator = [this] { return _dialogService && _dialogService->hasNavigator(); },
        .isForeground = [this] { return isForeground(); },
        .environment = QProcessEnvironment::systemEnvironment(),
        .dpiTrialPeer = _deployment.dpiTrialPeer,
        .gateway = *_gateway,
        .awg = *_gatewayAwg,
        .gatewaySession =
            InitControllerExt::GatewaySession{
                .uid = [gateway = _gateway.get()] { return gateway->uid(); },
                .hasKeys = [gateway = _gateway.get()] { return gateway->aesKey() && gateway->hmacSecret(); },
                .captureSubscriptionRefreshSession =
                    [gateway = _gateway.get()] { return gateway->captureSubscriptionRefreshSession(); },
            },
        .gatewayDirectRules = [gateway = _gateway.get()] { return gatewayDirectRules(gateway->pool()); },
        .schedulerIdentity = *_schedulerIdentity,
        .refreshSchedulerRuntime = [binding = _schedulerBinding.get()] { binding->refreshSchedulerRuntime(); },
        .accountGuard = *_accountUsability,
        .outbox = *_outbox,
        .connectFlow = *_connectFlow,
        .speedup = *_speedup,
    });
    // Needs the controller's logs, so it can only be made once the controller exists.
    // attachController later reports the attached state to this view.
    _view = std::make_unique<CellsControllerView>(cells, _controller->logs());
    // The sync works through the controller's profiles, setup, safe start and init parts, so it is
    // built after the controller and must not be used once the controller is gone.
    _subscriptionSync = std::make_unique<SubscriptionSync>(SubscriptionSync::Services{
        .gateway = *_gateway,
        .profiles = _controller->profiles(),
        .setup = _controller->setup(),
        .safeStart = _controller->safeStart(),
        .attach = _controller->init(),
        .cells = cells,
        .profileFiles = ProfileServices{*_paths, *_request, *_core, *_clock},
        .funnel = *_subscriptionFunnel,
        .clock = *_clock,
        .log = print,
        .texts = *_localizations,
        .ids = *_ids,
        .selfHeal = *_bootSelfHeal,
        .showStatus =
            [this](const QString& text) {
                // The root navigator's status manager, once entering the client has made it.
                if (!text.isEmpty() && _statusManager && _dialogService->hasNavigator()) {
                    // A text that arrives before enterClient has made the status manager, or while
                    // there is no navigator, is dropped and not queued. A caller can therefore
                    // report status at any stage of the start without checking first.
                    _statusManager->message(text);
                }
            },
    });
    // The detection's notifier lives in the cells, while its services come from this context, so
    // they are handed over here. isInit and isStart are read at the time of each call, so a check
    // sees the current state and not the one at start. The captured pointers require the context
    // to outlive the detection's use of them.
    cells.notifier(networkDetectionProvider)
        .setServices(NetworkDetectionServices{
            .clock = _clock.get(),
            .debouncer = _debouncer.get(),
            .checkIp = [request = _request.get()](CheckIpCancel token) { return request->checkIp(std::move(token)); },
            .isInit = [&cells] { return cells.read(initProvider); },
            .isStart = [controller = _controller.get()] { return controller->state().isStart(); },
            .log = [&print](QString line) { print.log(line); },
        });
    _cells = &cells;
    // Passed on only after the view has been built. `_view` keeps the ownership, and this call
    // hands over a plain pointer.
    _controllerView->use(_view.get());
    // The settings cells live while the configuration is watched.
    _configWatch = cells.watch(configProvider, [] {});
    return *_controller;
}

namespace {
// The manual refresh's download: the gateway's subscription, its cache bypassed, as a file reply.
QCoro::Task<FileResponse> downloadGatewaySubscription(GatewayClient* gateway, bool force = true) {
    // With `force` left at its default of true the cache is skipped; a caller such as the store
    // can pass its own choice. If the fetch throws, the exception leaves through this coroutine,
    // and no response is made up for it.
    const GatewaySubscription subscription = co_await gateway->fetchSubscription(force);
    // The gateway returns the subscription as text and not as an HTTP response, so a reply is put
    // together for callers that expect a downloaded file. The status is fixed at 200 because this
    // line is reached only when the fetch has returned.
    FileResponse response{.status = 200, .body = subscription.yaml.toUtf8()};
    // The usage header is added only when the gateway supplied it. A reader can thus tell a
    // missing value from an empty one.
    if (subscription.userinfo) {
        response.headers.append({QByteArrayLiteral("subscription-userinfo"), subscription.userinfo->toUtf8()});
    }
    co_return response;
}

// A coroutine that finishes immediately, for callbacks that must return a task although their work
// was synchronous. The refresher's retry action below uses it.
QCoro::Task<void> nothingMore() { co_return; }

// The connect flow's way up to the controller.
class ControllerConnectFlowActions final : public ConnectFlowActions {
public:
    // Holds a plain reference to the controller, so an object of this class must be gone before
    // the controller is.
    explicit ControllerConnectFlowActions(AppController& controller) : _controller(controller) {}
    QCoro::Task<void> restartCore() override { return _controller.coreControl().restartCore(); }
    void toPage(PageLabel label) override { _controller.common().toPage(label); }
    void repairDispatched() override { _controller.recoveryActions().repairDispatched(); }
    // Passes `isCurrent` along so that the switch can ask whether it is still wanted, and adds a
    // callback that reports the dispatched repair to the recovery actions. That callback captures
    // this object, which must stay alive until the switch has ended.
    QCoro::Task<bool> changeProxyCoreOnly(QString group, QString proxy, std::function<bool()> isCurrent) override {
        return _controller.proxies().changeProxyCoreOnly(std::move(group), std::move(proxy), std::move(isCurrent),
                                                         [this] { repairDispatched(); });
    }
    // The same call as changeProxyUnifiedKeeping with the keep-connections argument fixed at
    // false. A change to how the unified switch is called belongs in both.
    QCoro::Task<bool> changeProxyUnified(QString group, QString proxy, std::function<bool()> isCurrent) override {
        return _controller.proxies().changeProxyUnified(std::move(group), std::move(proxy), std::move(isCurrent), false,
                                                        [this] { repairDispatched(); });
    }
    void updateGroupsDebounce() override { _controller.proxies().updateGroupsDebounce(); }
    QCoro::Task<bool> changeProxyUnifiedKeeping(QString group, QString proxy, std::function<bool()> isCurrent,
                                                bool keepConnections) override {
        // Here the caller decides whether existing connections are kept; the rest of the call
        // matches changeProxyUnified above.
        return _controller.proxies().changeProxyUnified(std::move(group), std::move(proxy), std::move(isCurrent),
                                                        keepConnections, [this] { repairDispatched(); });
    }
    void updateCurrentSelectedMap(QString group, QString proxy) override {
        _controller.proxies().updateCurrentSelectedMap(group, proxy);
    }
    void clearAutoGroupPin() override { _controller.proxies().clearAutoGroupPin(); }

private:
    AppController& _controller;
};

// The once-a-day active event of the window's focus, through the analytics.
class AnalyticsDailyActive final : public DailyActiveTracker {
public:
    explicit AnalyticsDailyActive(Analytics& analytics) : _analytics(analytics) {}
    // The interface is synchronous and the analytics call is a coroutine, so the task is started
    // detached. The window's focus handling does not wait for it and gets no result from it.
    void trackDailyActive() override { detached(_analytics.trackDailyActive()); }

private:
    Analytics& _analytics;
};
}  // namespace

// Builds the tray, the shell's managers and the connect flow around an existing controller, then
// enters them as frame layers and draws the tray if the controller is attached. It may run once
// per context, which the test of `_tray` asserts. The order matters, since later objects take
// references or pointers to earlier ones. `connectivity` may be empty.
void AppContext::enterClient(std::function<void(const ConnectivityReport&)> connectivity) {
    Q_ASSERT(_controller && !_tray);
    CommonPrint& print = *_print;
    ProviderContainer& cells = *_cells;
    // The status comes before the tray because the tray is built on it; the tray manager further
    // down shares the same object.
    _trayStatus = std::make_unique<FlowTrayStatus>(*_connectFlow, *_probeConfirm, *_global);
    _tray = std::make_unique<Tray>(*_backends.trayHost, *_trayTexts, *_trayStatus, *_controller, *_window);
    // Bound before the language handler and the updateTray call at the end of this function can
    // ask the controller to draw the tray.
    _controller->bindTray(_tray.get());
    _shellState = std::make_unique<CellsShellState>(cells, *_global);

    // The managers, from the outside in: each serves everything made after it.
    _statusNotifier = std::make_unique<StatusNotifier>();
    _statusManager = std::make_unique<StatusManager>(*_clock, *_utils, print);
    // The notifier gets its manager before it is installed as the global sink on the next line, so
    // no text can reach it while it has nowhere to pass it on.
    _statusNotifier->attach(_statusManager.get());
    // From here on, texts that the global state sends to its sink go to the status notifier. The
    // sink holds a raw pointer, so the notifier must live as long as the global state can still
    // send texts.
    _global->setNotifierSink([notifier = _statusNotifier.get()](QString text) { notifier->showNotifier(text); });
    _dailyActive = std::make_unique<AnalyticsDailyActive>(*_analytics);
    // Takes the shell state and the daily-active tracker made just above, so it cannot move ahead
    // of either.
    _windowManager = std::make_unique<WindowManager>(WindowManager::Services{
        .window = *_window,
        .windowExt = *_windowExt,
        .state = *_shellState,
        .actions = *_controller,
        .dailyActive = *_dailyActive,
        .render = *_render,
        .debouncer = *_debouncer,
        .autoLaunch = *_autoLaunch,
        .log = print,
    });
    _trayManager = std::make_unique<TrayManager>(TrayManager::Services{
        .tray = *_tray,
        .host = *_backends.trayHost,
        .state = *_shellState,
        .status = *_trayStatus,
        .actions = *_controller,
        .window = *_window,
        .render = *_render,
    });
    _hotKeyManager = std::make_unique<HotKeyManager>(*_hotKeys, *_shellState, *_controller, *_utils);
    // A platform backend may provide no system proxy settings. Then the proxy state, channel and
    // manager all stay null: the connect flow manager is given null pointers, and the ProxyManager
    // layer is left out of the frame.
    if (SystemProxySettings* settings = _backends.systemProxySettings.get()) {
        _proxyState = std::make_unique<CellsProxyState>(cells);
        _proxyChannel = std::make_unique<proxy::Proxy>(*settings, print);
        // isExiting is a callback because the flag changes during the run, whereas the guard path
        // and the process id are fixed for this process and are passed as values.
        _proxyManager = std::make_unique<ProxyManager>(
            *_proxyState, *_proxyChannel, *settings, *_backends.processRunner, *_clock, print,
            ProxyManagerSettings{
                .isExiting = [global = _global.get()] { return global->isExiting; },
                .guardPath = crashGuardPath(_paths->executableDirPath(), QString()),
                .clientPid = QCoreApplication::applicationPid(),
            });
        // Started before the connect flow manager is built, so the proxy manager is already
        // running when the flow receives the channel they share.
        _proxyManager->start();
    }
    // The actions are a separate object that the flow manager refers to, so they are made first
    // and are kept in the context beside it.
    _connectFlowActions = std::make_unique<ControllerConnectFlowActions>(*_controller);
    // `systemProxy` and `proxyChannel` are pointers, unlike most of the other services, because
    // both are null when the platform has no proxy settings. Code in the flow has to test them
    // before use. The service check, the rival adapter check and the core authorisation are
    // callbacks, run when the flow asks for them.
    _connectFlowManager = std::make_unique<ConnectFlowManager>(ConnectFlowManager::Services{
        .flow = *_connectFlow,
        .actions = *_connectFlowActions,
        .cells = cells,
        .global = *_global,
        .core = *_core,
        .smartSelect = *_smartSelect,
        .account = *_accountUsability,
        .outbox = *_outbox,
        .analytics = *_analytics,
        .funnel = *_subscriptionFunnel,
        .speedup = *_speedup,
        .tiers = *_nodeTierStore,
        .membership = *_membershipState,
        .scheduler = *_schedulerSelection,
        .schedulerIdentity = *_schedulerIdentity,
        .probeConfirm = *_probeConfirm,
        .nodeForce = *_nodeForceState,
        .texts = *_localizations,
        .clock = *_clock,
        .log = print,
        .probeTargets = dataProbeTargets(_deployment.probeTargetHosts),
        .extraCa = _deployment.extraCaCertificates,
        .reachPage = reachPageUrl(_deployment.probePageHost),
        .interfaces = *_backends.networkInterfaces,
        .checkService = [windows = _windows.get()] { return windows->checkService(); },
        .detectRivalVpnAdapter = [system = _system.get()] { return system->detectRivalVpnAdapter(); },
        .systemProxy = _backends.systemProxySettings.get(),
        .proxyChannel = _proxyChannel.get(),
        .authorizeCore = [system = _system.get()] { return system->authorizeCore(); },
    });
    // The account-unusable prompts and the operations popups have no layer of their own yet:
    // each shows what it wraps.
    _appStateManager = std::make_unique<AppStateManager>(AppStateManager::Services{
        .cells = cells,
        .lifecycle = *_lifecycle,
        .render = *_render,
        .log = print,
        .savePreferencesDebounce = [this] { _controller->savePreferencesDebounce(); },
        .updateGroupsDebounce = [this] { _controller->proxies().updateGroupsDebounce(); },
        .tryCheckIp = [this] { _controller->setup().tryCheckIp(); },
        .updateBrightness = [this] { _controller->system().updateBrightness(); },
        .membershipResumed = [this] { _membershipState->resumed(); },
        .afterFrame = [this] { return afterFrame(); },
    });
    // Connects core events to the controller's work. Setup and configuration updates go through
    // callbacks that look up the controller's setup at the time of the call, so the container
    // needs no direct knowledge of the setup class.
    _coreContainer = std::make_unique<CoreContainer>(
        *_events, *_core, _controller->proxies(), cells, *_global, *_debouncer,
        CoreContainerOps{
            .fullSetup = [this] { _controller->setup().fullSetup(); },
            .updateConfigDebounce = [this] { _controller->setup().updateConfigDebounce(); },
            .isForeground = [this] { return isForeground(); },
        },
        print);
    // A language loaded after the setting changed redraws the tray in it.
    QObject::connect(_localizations.get(), &AppLocalizations::localeChanged, _trayManager.get(), [this] {
        // Before the attach there is no need to draw, as the tray is drawn once the controller is
        // attached. The tray manager is the connection's context object, so Qt drops the
        // connection when that manager is destroyed.
        if (_controller->isAttach()) {
            detached(_controller->updateTray());
        }
    });
    // The callback is moved into the lambda and lives with the manager; the parameter is left
    // moved-from and must not be used after this statement.
    _connectivityManager = std::make_unique<ConnectivityManager>(
        *_backends.connectivityMonitor, [connectivity = std::move(connectivity)](const ConnectivityReport& report) {
            // Calling an empty std::function throws std::bad_function_call, and enterControllers
            // supplies no callback, so the test is needed.
            if (connectivity) {
                connectivity(report);
            }
        });
    // The managers take their places in the frame.
    const auto enter = [this](const char* name, const void* layer) {
        // Two of the layers below can be null: the theme manager when registerScreenKit has not
        // run, and the proxy manager when the platform has no proxy settings. Skipping them keeps
        // the list of names down to layers that really exist.
        if (layer) {
            _layerMemberships.push_back(_frameLayers->enter(QString::fromLatin1(name), layer));
        }
    };
    // The sequence of these calls is the sequence in which the layers enter the frame. It follows
    // the nesting, with the status manager outermost, and differs from the order of construction:
    // the theme manager belongs to the screen kit, made elsewhere, but takes the second place.
    enter("StatusManager", _statusManager.get());
    enter("ThemeManager", _screenKit ? &_screenKit->themeManager : nullptr);
    enter("WindowManager", _windowManager.get());
    enter("TrayManager", _trayManager.get());
    enter("HotKeyManager", _hotKeyManager.get());
    enter("ProxyManager", _proxyManager.get());
    enter("ConnectFlowManager", _connectFlowManager.get());
    enter("AppStateManager", _appStateManager.get());
    // The layer's name differs from the class behind it: a search for CoreManager in the frame
    // leads to the CoreContainer.
    enter("CoreManager", _coreContainer.get());
    enter("ConnectivityManager", _connectivityManager.get());
    // The attach drew the tray when there was one; one made after it is drawn now.
    if (_controller->isAttach()) {
        // Covers the order in which the controller attached before this function ran. If it is not
        // attached yet, nothing is drawn here.
        detached(_controller->updateTray());
    }
}

QStringList AppContext::frameLayers() const { return _frameLayers->names(); }


// The special members are defined in this file, where the headers of the screen and session types
// are included. Destroying or moving a std::unique_ptr may need the complete type it owns, so
// defaulting these in a header with forward declarations would fail to compile in places that lack
// those includes.
RootRuntime::RootRuntime() = default;
RootRuntime::~RootRuntime() = default;
RootRuntime::RootRuntime(RootRuntime&&) noexcept = default;
// A defaulted move assignment replaces the members one after another in the order of their
// declaration. Over a filled runtime, the old objects are thus released in that order and not in
// the reverse order a destructor uses, which matters because several of them hold raw pointers to
// others.
RootRuntime& RootRuntime::operator=(RootRuntime&&) noexcept = default;

// Gathers what the root state needs, with the later stages as callbacks: making the runtime,
// attaching the controller, entering the client. The controller must exist, but the tray and
// managers need not; statusManager, for example, is asked for when it is called. The arguments are
// passed on by reference and must outlive the services.
ApplicationServices AppContext::applicationServices(ProviderContainer& cells, Analytics& analytics,
                                                    NativeCrashMarkerReporter& crashMarkers, DialogService& dialogs) {
    Q_ASSERT(_controller);
    return ApplicationServices{
        .cells = cells,
        .analytics = analytics,
        .crashMarkers = crashMarkers,
        .dialogs = dialogs,
        .clock = *_clock,
        .log = *_print,
        .global = *_global,
        .gateway = *_gateway,
        .panel = *_panelApi,
        .controller = *_controller,
        .speedup = *_speedup,
        .subscriptions = *_subscriptionSync,
        .window = *_window,
        .texts = *_localizations,
        .updates = *_updateChecker,
        .remoteRefresh = *_remoteRefresh,
        .links = *_linkManager,
        .core = *_core,
        .makeRuntime = [this](RootHooks hooks) { return makeRootRuntime(std::move(hooks)); },
        .attachController = [this] { return attachController(); },
        .afterFrame = [this] { return afterFrame(); },
        .enterClient =
            [this](std::function<void(const ConnectivityReport&)> connectivity) { enterClient(std::move(connectivity)); },
        .statusManager = [this] { return statusManager(); },
        .exit = [this] { return _controller->handleExit(false); },
        .sessionRuntimes =
            [this](bool install) {
                // One flag switches the account-usability runtime and the ads feed together, so
                // that a session does not run with only one of them. A runtime added to the
                // install branch needs its counterpart in the other.
                if (install) {
                    installAccountUsabilityRuntime();
                    installGatewayAdsFeedRuntime();
                } else {
                    uninstallAccountUsabilityRuntime();
                    uninstallGatewayAdsFeedRuntime();
                }
            },
    };
}

// Used earlier than applicationServices, when there is no controller yet, so it neither asserts
// nor touches one. Making the controller is itself one of the callbacks. The nested
// applicationServices callback captures the analytics, crash marker reporter and dialogs by
// reference, so they must outlive it, and it may only be called after makeController, whose
// controller it asserts.
ProcessEntryServices AppContext::entryServices(EntryScreens& screens, Analytics& analytics, CrashReporter& crashes,
                                               NativeCrashMarkerReporter& crashMarkers, DialogService& dialogs) {
    return ProcessEntryServices{
        .screens = screens,
        .analytics = analytics,
        .crashes = crashes,
        .crashMarkers = crashMarkers,
        .dialogs = dialogs,
        .print = *_print,
        .clock = *_clock,
        .global = *_global,
        .window = *_window,
        .gatewayLog = *_gatewayLog,
        .prefsGuard = *_prefsGuard,
        .packageInfo = *_backends.packageInfo,
        .system = *_system,
        .smartSelect = *_smartSelect,
        .gateway = *_gateway,
        .probeConfirm = *_probeConfirm,
        .speedup = *_speedup,
        .httpOverrides = *_httpOverrides,
        .attachWindow = [this](QQuickWindow* window) { attachWindow(window); },
        .initServices = [this] { return initServices(); },
        .makeController = [this](ProviderContainer& cells) -> AppController& { return makeController(cells); },
        .applicationServices =
            [this, &analytics, &crashMarkers, &dialogs](ProviderContainer& cells) {
                return applicationServices(cells, analytics, crashMarkers, dialogs);
            },
    };
}

// Returns a fresh bundle on each call. The screens call it inside their callbacks when a test is
// started, so they do not have to store the bundle themselves.
DelayTestServices AppContext::delayTestServices() {
    Q_ASSERT(_controller);
    return DelayTestServices{
        .core = *_core,
        .proxies = _controller->proxies(),
        .state = _controller->state(),
        .log = *_print,
        .independentTargetUrl = reachPageUrl(_deployment.probePageHost),
    };
}

std::shared_ptr<Measure> AppContext::textMeasure() const {
    // The result is null until registerScreenKit has run. The screen models receive this method
    // wrapped in a callback, so they can pick up the measure once the kit exists; each of them has
    // to cope with null until then.
    return _screenKit ? _screenKit->themeManager.measure() : nullptr;
}

// Created on first use and kept for the life of the context, so the frame and showPlanPurchase
// work with the same store. It is not part of the RootRuntime and survives the replacement of one.
StoreScreens& AppContext::storeScreens() {
    Q_ASSERT(_controller);
    if (!_storeScreens) {
        // The closures below capture this name by reference, which binds them to the controller
        // object and not to the local reference. They stay valid after the function returns, as
        // long as the controller itself lives.
        AppController& controller = *_controller;
        _storeScreens = std::make_unique<StoreScreens>(StoreServices{
            .panel = *_panelApi,
            .texts = *_localizations,
            .dialogs = *_dialogService,
            .clock = *_clock,
            .log = *_print,
            .region = _gateway->paymentRegion(),
            .renewRegion = PaymentRegionGate::renewal(*_gateway),
            .showMessage = [this](const QString& text) {
                // The message bars belong to the screen kit. Without a kit the text is dropped
                // silently, so a store message must not be the only trace of a result.
                if (_screenKit) {
                    _screenKit->messageBars.show(MessageBar{.text = text});
                }
            },
            .paymentPage = [this] { return paymentPageServices(); },
            .subscription = StoreSubscriptionServices{
                .subscribeUrl = [this] {
                    // Without a gateway session there is no subscription URL to offer. The URL
                    // only tells the caller that a subscription exists and labels the new profile:
                    // the download callback ignores its URL argument and fetches through the
                    // gateway.
                    return _gateway->hasSession() ? std::optional<QString>(QString::fromLatin1(Profile::GATEWAY_SUBSCRIPTION_URL))
                                                  : std::nullopt;
                },
                .isAttach = [&controller] { return controller.isAttach(); },
                .download = [this](QString /*url*/, bool force) { return downloadGatewaySubscription(_gateway.get(), force); },
                .newProfile = [this](const QString& url) { return Profile::normal(*_ids, std::nullopt, url); },
                .saveFile = [this](Profile profile, QByteArray body) {
                    // Body and profile are moved into the save, so neither is copied. The result
                    // is the profile to carry on with, and the caller hands it to putAndApply as a
                    // separate step.
                    return ProfileExtension::saveFileDirect(std::move(profile), std::move(body), profileServices());
                },
                .putAndApply = [&controller](Profile profile) { return controller.profiles().putAndApplyProfile(std::move(profile)); },
                .refreshMembership = [this] { detached(_membershipState->refresh(true)); },
            },
        });
    }
    return *_storeScreens;
}

// Goes through storeScreens, so the store is created here if nothing has opened it before. The
// controller must exist by then.
QCoro::Task<void> AppContext::showPlanPurchase(Json plan) { return storeScreens().showPlanPurchase(std::move(plan)); }

// Builds the screen models first, then the frame that shows them, and last the session objects
// that send heartbeats and reports. Each step may use only what earlier steps have made; the two
// places where objects need each other go through a shared slot filled in afterwards. The context,
// the controller and the objects behind the hooks must outlive the result.
RootRuntime AppContext::makeRootRuntime(RootHooks hooks) {
    Q_ASSERT(_controller);
    CommonPrint& print = *_print;
    AppController& controller = *_controller;
    // The models are held by std::unique_ptr, so moving the runtime to the caller moves the owners
    // and leaves the models at their addresses. That is what keeps the raw pointers taken from
    // `runtime` below valid after the return. A pointer to `runtime` itself would not survive.
    RootRuntime runtime;
    runtime.login = makeLoginViewModel(*this, hooks.cells, hooks.loginSuccess);
    // `hooks` is a parameter and ends with this call, so a closure that stays behind must not
    // refer to it. `recheck` therefore captures a copy of the hook's function.
    runtime.regionPass = std::make_unique<RegionPassGateModel>(RegionPassGateModel::Services{
        .clock = *_clock,
        .dialogs = hooks.dialogs,
        .locale = [this] { return _localizations->locale(); },
        .redeem = [this](QString code) { return _gateway->redeemRegionAccess(std::move(code)); },
        .recheck = [recheck = hooks.regionPassRecheck] { return recheck(); },
        .onGranted = hooks.retryRegionAccess,
    });
    runtime.sidebar = std::make_unique<AppSidebarModel>(AppSidebarModel::Services{
        .cells = hooks.cells,
        .texts = *_localizations,
        .toPage = [&controller](PageLabel label) { controller.common().toPage(label); },
        .afterFrame = hooks.afterFrame,
    });
    runtime.homeFrame = std::make_unique<HomeFrameModel>(HomeFrameModel::Services{
        .cells = hooks.cells,
        .texts = *_localizations,
        .backOrExit = [&controller] { return controller.handleBackOrExit(); },
    });
    runtime.splash = std::make_unique<BootSplashModel>(*_clock);
    // The refresh flow of the current-node card and of the node page, differing where `variant` says.
    const auto makeRefresher = [this, &controller, &cells = hooks.cells, &dialogs = hooks.dialogs, &print](SubscriptionRefresher::Variant variant) {
        // Works in two stages: the outer call fixes the variant, and the function it returns makes
        // one refresher for each parent it is given. The card and the page thus share the
        // download, save and apply steps without sharing a refresher.
        return [this, &controller, &cells, &dialogs, &print, variant](QObject* parent) -> QObject* {
            auto* refresher = new SubscriptionRefresher(
                SubscriptionRefresher::Services{
                    .cells = cells,
                    .log = print,
                    .subscribeUrl = [this] {
                        // An absent URL means there is no gateway session. The value is read at
                        // each refresh, so signing in or out takes effect without making a new
                        // refresher.
                        return _gateway->hasSession() ? std::optional<QString>(QString::fromLatin1(Profile::GATEWAY_SUBSCRIPTION_URL))
                                                      : std::nullopt;
                    },
                    .isAttach = [&controller] { return controller.isAttach(); },
                    .download = [this](QString /*url*/) { return downloadGatewaySubscription(_gateway.get()); },
                    .newProfile = [this](const QString& url, const std::optional<QString>& fileName) {
                        // The profile starts without a label, so one is chosen from three
                        // candidates in order: its own label, the downloaded file's name, and the
                        // id as text. If neither of the first two is valid, a profile with id 7 is
                        // labelled "7", so the list has no nameless entry.
                        Profile profile = Profile::normal(*_ids, std::nullopt, url);
                        profile.label = StringNullExt::takeFirstValid(std::optional<QString>(profile.label),
                                                                      {fileName, QString::number(profile.id)});
                        return profile;
                    },
                    .saveFile = [this](Profile profile, QByteArray body) {
                        return ProfileExtension::saveFileDirect(std::move(profile), std::move(body), profileServices());
                    },
                    .putAndApply = [&controller](Profile profile) { return controller.profiles().putAndApplyProfile(std::move(profile)); },
                    .consumePendingAutoConnect = [&controller](QString reason) {
                        return controller.safeStart().consumePendingAutoConnect(std::move(reason));
                    },
                    // The page re-probes the blocked among its selectable nodes instead.
                    .recheckBlocked = variant == SubscriptionRefresher::Variant::card
                                          ? std::function<QCoro::Task<void>()>()
                                          : [this, page = QPointer<NodeSelectionModel>(qobject_cast<NodeSelectionModel*>(parent))] {
                                                // The names are gathered when the recheck runs, so
                                                // they match the nodes selectable at that moment. If
                                                // the page has been destroyed, or the parent was not
                                                // a NodeSelectionModel, the QPointer is null and the
                                                // recheck gets an empty list instead of a dangling
                                                // pointer. The card variant leaves this callback
                                                // empty, so the refresher has to test it before
                                                // calling.
                                                QStringList names;
                                                if (page) {
                                                    for (const Proxy& proxy : page->selectableProxies()) {
                                                        names << proxy.name;
                                                    }
                                                }
                                                return _smartSelect->recheckBlocked(std::move(names));
                                            },
                    .showTrouble = [this, parent](std::function<void()> retry) {
                        const RepairTexts texts = _connectionTrouble->texts();
                        return _connectionTrouble->showConnectionTrouble(
                            ScreenContext(parent), texts.subscriptionFailedBody,
                            [retry = std::move(retry)] {
                                // The retry returns nothing, while the trouble prompt expects a
                                // task. It is started here, and a finished task is returned, so
                                // the prompt does not wait for the new attempt to end.
                                retry();
                                return nothingMore();
                            },
                            [this] { openSystemDiagnostics(); }, texts.subscriptionFailedTitle);
                    },
                    .showSuccess = [this, &dialogs] {
                        dialogs.showToast(ToastRequest{.text = _localizations->subRefreshSuccess(), .color = QColor(0xFF66BB6A)});
                    },
                },
                variant, parent);
            // The refresher belongs to its QObject parent. Fixing the ownership on the C++ side
            // keeps the QML engine's garbage collector from deleting it when no script refers to
            // it any more, which would leave C++ code with a dead pointer.
            QQmlEngine::setObjectOwnership(refresher, QQmlEngine::CppOwnership);
            return refresher;
        };
    };
    // The host takes two things: the services for a node page and a function that it applies to a
    // page model. Decisions such as weights, avoided nodes and membership are read through
    // callbacks, so a refresh of the page sees current values.
    runtime.nodeSelection = std::make_unique<NodeSelectionHost>(
        hooks.dialogs,
        NodeSelectionModel::Services{
            .cells = hooks.cells,
            .texts = *_localizations,
            .tiers = *_nodeTierStore,
            .introGate = *_vipIntroGate,
            .membership = [this] { return _membershipState->status(); },
            .scope = [this] { return _membershipState->scope(); },
            .freshRecord = [this](const QString& node) { return _smartSelect->freshRecord(node); },
            .weightOf = [this](const QString& node) { return _schedulerSelection->weightOf(node); },
            .isAvoided = [this](const QString& node) { return _schedulerSelection->isAvoided(node); },
            .delayTest = [this](std::vector<Proxy> nodes) { return delayTest(delayTestServices(), std::move(nodes)); },
            .recheckBlocked = [this](QStringList names) { return _smartSelect->recheckBlocked(std::move(names)); },
            .changeProxy = [&controller](const QString& group, const QString& node) {
                controller.proxies().changeProxyUnifiedDebounce(group, node);
            },
            .clearLockedNode = [&controller] { controller.proxies().clearLockedNode(); },
            .setLockedNode = [&cells = hooks.cells](const QString& node) {
                // The update receives the settings by value, changes the one field and returns the
                // whole set, so the other settings are kept. `node` is captured by copy, so the
                // closure does not depend on the caller's string.
                cells.notifier(appSettingProvider).update([node](AppSettingProps props) {
                    props.lockedNode = node;
                    return props;
                });
            },
            .openStore = [&controller] { controller.common().toPage(PageLabel::store); },
            .notify = [this, &dialogs = hooks.dialogs](const QString& text, int ms) {
                // The duration selects the channel. A call with 1500 shows a green toast for 1.5
                // seconds; a call with 0 or a negative number sends the text to the global
                // notifier, which is given no duration.
                if (ms > 0) {
                    // Short success messages of the dashboard: green 400, corners of 10.
                    dialogs.showToast(ToastRequest{.text = text, .color = QColor(0xFF66BB6A), .duration = std::chrono::milliseconds(ms)});
                } else {
                    _global->showNotifier(text);
                }
            },
            .warn = [&print](const QString& text) { print.warning(text); },
            .makeRefresher = makeRefresher(SubscriptionRefresher::Variant::page),
            .now = [this] { return _clock->now(); },
        },
        [this](NodeSelectionModel& model) {
            // The model is the receiver in these three connections, so Qt removes them when the
            // page's model is destroyed. The engine, the scheduler selection and the membership
            // state live longer than a page and would otherwise keep calling it.
            QObject::connect(_smartSelect.get(), &SmartSelectEngine::revisionChanged, &model, &NodeSelectionModel::refresh);
            QObject::connect(_schedulerSelection.get(), &SchedulerSelection::changeCountChanged, &model, &NodeSelectionModel::refresh);
            // The page's body follows the membership as it follows the tiers.
            QObject::connect(_membershipState.get(), &MembershipState::changed, &model, &NodeSelectionModel::refresh);
            // Comes after the connections, so that if this leads to a `changed` signal, the new
            // page is refreshed by it. Called earlier, a change announced at once would be missed.
            _membershipState->resumed();
        });
    // Must follow the node selection, whose host is captured as a raw pointer. Starting passes the
    // manual trigger, which tells safeStart that the user asked for it.
    runtime.dashboardElements = std::make_unique<DashboardElements>(DashboardElementServices{
        .cells = hooks.cells,
        .texts = *_localizations,
        .global = *_global,
        .flow = *_connectFlow,
        .probeConfirm = *_probeConfirm,
        .account = *_accountUsability,
        .debouncer = *_debouncer,
        .log = print,
        .captureConnectClick = [&controller] { controller.common().captureConnectClick(); },
        .start = [&controller] { return controller.safeStart().safeStart(StartTrigger::manual); },
        .stop = [&controller] { return controller.safeStart().updateStatus(false); },
        .changeMode = [&controller](Mode mode) { controller.changeMode(mode); },
        .setTakeoverMode = [&controller](bool enhanced) { controller.setTakeoverMode(enhanced); },
        .openNodeSelection = [host = runtime.nodeSelection.get()] { host->open(); },
    });
    // Shares the start, takeover and node-selection actions with the dashboard elements, so a
    // change to one of these lambdas usually has to be made in both. It uses the card variant of
    // the refresher, the one without a recheck of blocked nodes.
    runtime.dashboardNotices = std::make_unique<DashboardNotices>(DashboardNoticeServices{
        .cells = hooks.cells,
        .texts = *_localizations,
        .global = *_global,
        .flow = *_connectFlow,
        .clock = *_clock,
        .preferences = *_preferences,
        .gateway = *_gateway,
        .outbox = *_outbox,
        .lifecycle = *_lifecycle,
        .launcher = *_backends.urlLauncher,
        .debouncer = *_debouncer,
        .log = print,
        .captureConnectClick = [&controller] { controller.common().captureConnectClick(); },
        .start = [&controller] { return controller.safeStart().safeStart(StartTrigger::manual); },
        .setTakeoverMode = [&controller](bool enhanced) { controller.setTakeoverMode(enhanced); },
        .toPage = [&controller](PageLabel label) { controller.common().toPage(label); },
        .openNodeSelection = [host = runtime.nodeSelection.get()] { host->open(); },
        .tiers = *_nodeTierStore,
        .getDelay = [this](QString testUrl, QString node) { return _core->getDelay(std::move(testUrl), std::move(node)); },
        .makeRefresher = makeRefresher(SubscriptionRefresher::Variant::card),
        .notify = [this](const QString& text) { _global->showNotifier(text); },
    });
    // Takes raw pointers to the elements and notices made just above. `runtime` owns all three, so
    // neither of the two may be reset while the dashboard is in use.
    runtime.dashboard = std::make_unique<DashboardViewModel>(DashboardViewModel::Services{
        .cells = hooks.cells,
        .texts = *_localizations,
        .dialogs = hooks.dialogs,
        .clipboard = *_backends.clipboard,
        .launcher = *_backends.urlLauncher,
        .shareUrl = _deployment.shareUrl,
        .telegramGroupUrl = _deployment.telegramGroupUrl,
        .elements = runtime.dashboardElements.get(),
        .notices = runtime.dashboardNotices.get(),
    });
    // Choosing a card has two separate actions: storeChoice updates the selection recorded for the
    // group, and changeProxy asks for the actual switch, which is debounced so that quick
    // successive choices do not each trigger one.
    runtime.proxyCards = std::make_unique<ProxyCardHost>(ProxyCardHost::Services{
        .cells = hooks.cells,
        .texts = *_localizations,
        .storeChoice = [&controller](const QString& group, const QString& proxy) {
            controller.proxies().updateCurrentSelectedMap(group, proxy);
        },
        .changeProxy = [&controller](const QString& group, const QString& proxy) {
            controller.proxies().changeProxyDebounce(group, proxy);
        },
        .testProxy = [this](const Proxy& proxy, const std::optional<QString>& testUrl) {
            // The callback returns nothing, so the test runs detached; its outcome does not come
            // back through this call. The services are built at the moment of the press.
            detached(proxyDelayTest(delayTestServices(), proxy, testUrl));
        },
        .showNotifier = [this](const QString& text) { _global->showNotifier(text); },
        .measure = [this] { return textMeasure(); },
    });
    runtime.proxiesSetting = std::make_unique<ProxiesSettingModel>(hooks.cells, *_localizations);
    // testGroup returns the task of the delay test to the model, unlike the single-card test
    // above, so the list is able to wait for the whole group to finish.
    runtime.proxiesList = std::make_unique<ProxiesListModel>(ProxiesListModel::Services{
        .cells = hooks.cells,
        .measure = [this] { return textMeasure(); },
        .storeUnfoldSet = [&controller](OrderedSet<QString> set) { controller.proxies().updateCurrentUnfoldSet(std::move(set)); },
        .selectedProxyName = [&controller](const QString& group) { return controller.state().getSelectedProxyName(group); },
        .testGroup = [this](std::vector<Proxy> proxies, std::optional<QString> testUrl) {
            return delayTest(delayTestServices(), std::move(proxies), std::move(testUrl));
        },
    });
    runtime.providersSheet = std::make_unique<ProvidersSheetModel>(ProvidersSheetModel::Services{
        .cells = hooks.cells,
        .proxies = controller.proxies(),
        .core = *_core,
        .runner = controller.runner(),
        .picker = *_picker,
        .global = *_global,
        .clock = *_clock,
        .texts = *_localizations,
        .providersFolder = [this, &cells = hooks.cells]() -> std::optional<QString> {
            // Read on each call because the current profile can change while the sheet exists.
            // With no profile selected there is no folder, and the model gets an empty optional.
            // For profile id 7 the path is that of the providers folder for "7".
            const std::optional<qint64> id = cells.read(currentProfileIdProvider);
            return id ? std::optional(_paths->getProvidersDirPath(QString::number(*id))) : std::nullopt;
        },
    });
    runtime.proxiesTab = std::make_unique<ProxiesTabModel>(ProxiesTabModel::Services{
        .cells = hooks.cells,
        .measure = [this] { return textMeasure(); },
        .afterFrame = hooks.afterFrame,
        .updateCurrentGroupName = [&controller](const QString& group) { controller.proxies().updateCurrentGroupName(group); },
        .selectedProxyName = [&controller](const QString& group) { return controller.state().getSelectedProxyName(group); },
        .testGroup = [this](std::vector<Proxy> proxies, std::optional<QString> testUrl) {
            return delayTest(delayTestServices(), std::move(proxies), std::move(testUrl));
        },
        .scrollPositions = _proxiesTabScroll,
        .dialogs = &hooks.dialogs,
    });
    // Combines the setting and provider models made above, so it has to come after both. The list
    // and tab models are not passed here; the frame receives them separately.
    runtime.proxiesPage = std::make_unique<ProxiesPageModel>(ProxiesPageModel::Services{
        .cells = hooks.cells,
        .dialogs = hooks.dialogs,
        .settingModel = runtime.proxiesSetting.get(),
        .providersModel = runtime.providersSheet.get(),
    });
    // Two sets of services for two kinds of view. The connections view asks the core directly
    // through callbacks, while the requests view reads from the cells and takes the throttler.
    runtime.connectionsPages = std::make_unique<ConnectionsPages>(
        ConnectionsViewModel::Services{
            .clock = *_clock,
            .texts = *_localizations,
            .log = print,
            .getConnections = [this] { return _core->getConnections(); },
            .closeConnection = [this](QString id) { _core->closeConnection(std::move(id)); },
            .closeConnections = [this] { _core->closeConnections(); },
            .afterFrame = hooks.afterFrame,
        },
        RequestsViewModel::Services{
            .cells = hooks.cells,
            .clock = *_clock,
            .texts = *_localizations,
            .throttler = *_throttler,
            .afterFrame = hooks.afterFrame,
        });
    runtime.logsPages = std::make_unique<LogsPages>(LogsViewModel::Services{
        .cells = hooks.cells,
        .texts = *_localizations,
        .clock = *_clock,
        .runner = controller.runner(),
        .logs = controller.logs(),
        .global = *_global,
        .afterFrame = hooks.afterFrame,
    });
    // The tools page's More row opens the settings list made after the routes.
    const auto settingsList = std::make_shared<QObject*>(nullptr);
    // The routes need the settings list, and the list needs the routes to open its rows. The cycle
    // is broken by a shared slot: it holds null now and is filled once the list is made, and the
    // callback reads it on each call. The slot is a shared_ptr because the callback outlives this
    // function. No route may ask for the list before the slot is filled.
    runtime.settingsRoutes = std::make_unique<SettingsRoutes>(SettingsRoutes::Services{
        .dialogs = hooks.dialogs,
        .cells = hooks.cells,
        .pages = settingsPages(),
        .connectionsPages = runtime.connectionsPages.get(),
        .logsPages = runtime.logsPages.get(),
        .settingsList = [settingsList] { return *settingsList; },
        .clearAutoGroupPin = [&controller] { controller.proxies().clearAutoGroupPin(); },
        .otherPages = {{QStringLiteral("deviceManagement"), [this] { return openDeviceManagement(); }},
                       {QStringLiteral("rescueImport"), [this] { return openRescueImport(); }},
                       {QStringLiteral("backupAndRestore"), [this] { return dataPages().openBackupAndRestore(); }},
                       {QStringLiteral("about"), [this, &cells = hooks.cells] { return openAbout(cells); }},
                       {QStringLiteral("share"), [this] { return _sharePages->open(); }},
                       {QStringLiteral("developer"), [this, &cells = hooks.cells] { return openDeveloper(cells); }}},
    });
    // One set of services serves the settings list and the tools list, so both open their rows
    // through the same routes. The routes are captured as a raw pointer and must already exist at
    // this point.
    const SettingsListModel::Services listServices{
        .cells = hooks.cells,
        .texts = *_localizations,
        .dialogs = hooks.dialogs,
        .open = [routes = runtime.settingsRoutes.get()](const QString& route) { routes->open(route); },
        .startLoopbackTool = [this] { startLoopbackTool(*_windows, _paths->executableDirPath()); },
    };
    // The session test is a callback, so the list can follow signing in and out. The next line
    // completes the slot that the routes read; without it, the row that opens this list would get
    // null.
    runtime.settingsList = std::make_unique<SettingsViewModel>(listServices, [this] { return _gateway->hasSession(); });
    *settingsList = runtime.settingsList.get();
    runtime.toolsList = std::make_unique<ToolsViewModel>(listServices);
    // Made before the account screens, which are given the gate itself. Owned by the runtime, it
    // keeps one address when the runtime is moved.
    runtime.deletionGate = std::make_unique<AccountDeletionGate>();
    runtime.account = std::make_unique<AccountScreens>(AccountServices{
        .cells = hooks.cells,
        .texts = *_localizations,
        .panel = *_panelApi,
        .gateway = *_gateway,
        .global = *_global,
        .dialogs = hooks.dialogs,
        .clock = *_clock,
        .log = print,
        .deletionGate = *runtime.deletionGate,
        .toStore = [&controller] { controller.common().toPage(PageLabel::store); },
    });
    runtime.quota = std::make_unique<QuotaDisplays>(*_adsFeed, *_localizations, *_clock);
    // One set of handlers serves both users: the banner takes only openStore, and the prompt takes
    // the whole set. Opening the store from either place therefore behaves the same.
    const AccountPromptHandlers promptHandlers = liveAccountPromptHandlers(AccountPromptServices{
        .controller = controller,
        .panel = *_panelApi,
        .cells = hooks.cells,
        .gateway = *_gateway,
        .outbox = *_outbox,
        .global = *_global,
        .openChat = [chat = _supportChat.get()] { chat->openCrispChat(); },
    });
    runtime.quotaBanner = std::make_unique<QuotaBannerModel>(QuotaBannerModel::Services{
        .guard = *_accountUsability,
        .feed = *_adsFeed,
        .region = _gateway->paymentRegion(),
        .texts = *_localizations,
        .clock = *_clock,
        .reportedPeriods = _reportedQuotaPeriods,
        .openStore = promptHandlers.openStore,
    });
    // `purchaseAvailable` keeps a pointer to the gateway's region object and evaluates the rule on
    // each call, so a region that is learned or renewed later changes the answer. A bool computed
    // here would stay at its value from start.
    runtime.accountPrompt = std::make_unique<AccountUnusableHost>(AccountUnusableHost::Services{
        .guard = *_accountUsability,
        .feed = *_adsFeed,
        .texts = *_localizations,
        .clock = *_clock,
        .log = print,
        .dialogs = hooks.dialogs,
        .window = *_window,
        .handlers = promptHandlers,
        .purchaseAvailable = [region = &_gateway->paymentRegion()] { return accountPurchaseAvailable(*region); },
    });
    runtime.opsPopupHost = makeOpsPopupHost();
    // Comes after the screen models because it takes them as raw pointers; moving it up would hand
    // it nulls. Passing `&storeScreens()` also creates the store if it does not exist yet. The
    // status and app state managers are made by enterClient, which can run later than this, so
    // they are passed as callbacks.
    runtime.frame = std::make_unique<FrameViewModel>(FrameViewModel::Services{
        .cells = hooks.cells,
        .texts = *_localizations,
        .layers = frameLayerRegistry(),
        .login = runtime.login.get(),
        .regionPass = runtime.regionPass.get(),
        .sidebar = runtime.sidebar.get(),
        .homeFrame = runtime.homeFrame.get(),
        .splash = runtime.splash.get(),
        .dashboard = runtime.dashboard.get(),
        .exitingOverlay = &controller.exitingOverlay(),
        .proxyCards = runtime.proxyCards.get(),
        .proxiesSetting = runtime.proxiesSetting.get(),
        .proxiesList = runtime.proxiesList.get(),
        .proxiesTab = runtime.proxiesTab.get(),
        .providersSheet = runtime.providersSheet.get(),
        .proxiesPage = runtime.proxiesPage.get(),
        .connectionsPages = runtime.connectionsPages.get(),
        .logsPages = runtime.logsPages.get(),
        .settingsList = runtime.settingsList.get(),
        .toolsList = runtime.toolsList.get(),
        .supportChat = _supportChat.get(),
        .account = runtime.account.get(),
        .quota = runtime.quota.get(),
        .quotaBanner = runtime.quotaBanner.get(),
        .accountPrompt = runtime.accountPrompt.get(),
        .store = &storeScreens(),
        .opsPopupHost = runtime.opsPopupHost.get(),
        .share = _sharePages.get(),
        .screen = hooks.screen,
        .regionChecking = hooks.regionChecking,
        .observedCountry = hooks.observedCountry,
        .retryRegionAccess = hooks.retryRegionAccess,
        .statusManager = [this] { return statusManager(); },
        .appStateManager = [this] { return appStateManager(); },
    });
    // The shell asks for a beat of the heartbeat made after it.
    const auto beating = std::make_shared<Heartbeat*>(nullptr);
    // The shell and the heartbeat need each other, so the shell goes first and reaches the
    // heartbeat through the `beating` slot. The slot is null until it is filled below, and
    // sendHeartbeat dereferences it without a test, so nothing may ask the shell for a beat before
    // then.
    runtime.session = std::make_unique<SessionGuardShell>(SessionGuardShell::Services{
        .clock = *_clock,
        .log = print,
        .global = *_global,
        .gateway = *_gateway,
        .window = *_window,
        .preferences = *_preferences,
        .controller = &controller,
        .cells = hooks.cells,
        .dialogs = hooks.dialogs,
        .texts = *_localizations,
        .mounted = hooks.mounted,
        .sendHeartbeat = [beating] { detached((*beating)->_sendHeartbeat()); },
    });
    SessionGuardShell* session = runtime.session.get();
    // Receives the shell made just above, which closes the other half of the cycle. Hook values
    // such as networkType and appVersion come from the root state, not from this context.
    runtime.heartbeat = std::make_unique<Heartbeat>(Heartbeat::Services{
        .clock = *_clock,
        .secureRandom = *_secureRandom,
        .log = print,
        .folders = *_backends.folders,
        .gateway = *_gateway,
        .core = *_core,
        .controller = &controller,
        .global = *_global,
        .preferences = *_preferences,
        .deployment = _deployment,
        .http = *_httpOverrides,
        .networkObservation = *_networkObservation,
        .nodeForceState = *_nodeForceState,
        .remoteRefresh = *_remoteRefresh,
        .schedulerReceipts = *_schedulerOutbox,
        .cells = hooks.cells,
        .analytics = hooks.analytics,
        .session = *session,
        .mounted = hooks.mounted,
        .networkType = hooks.networkType,
        .appVersion = hooks.appVersion,
    });
    // A plain pointer for the closures and services below; `runtime` remains the owner. The next
    // statement fills the slot, and from then on the shell can send a beat.
    Heartbeat* heartbeat = runtime.heartbeat.get();
    *beating = heartbeat;
    // Built before the loop, which flushes these reports after a beat. `recoveryObservation` is
    // passed as a pointer from the backends, so it may be null where the platform supplies none.
    runtime.reports = std::make_unique<RecoveryReports>(RecoveryReports::Services{
        .clock = *_clock,
        .log = print,
        .cells = hooks.cells,
        .controller = controller,
        .core = *_core,
        .gateway = *_gateway,
        .global = *_global,
        .preferences = *_preferences,
        .secureRandom = *_secureRandom,
        .outbox = *_outbox,
        .deployment = _deployment,
        .recoveryObservation = _backends.recoveryObservation.get(),
        .mounted = hooks.mounted,
        .signingOut = hooks.signingOut,
        .appVersion = hooks.appVersion,
        .osVersion = hooks.osVersion,
    });
    RecoveryReports* reports = runtime.reports.get();
    // Takes the heartbeat and is itself used by the loop and the bootstrap fetch, which fixes its
    // place between them. When the caller supplies a warmUpCrispCache hook it replaces the support
    // chat's own warm-up; otherwise the chat is used.
    runtime.warmups = std::make_unique<BootWarmups>(BootWarmups::Services{
        .clock = *_clock,
        .log = print,
        .cells = hooks.cells,
        .controller = controller,
        .core = *_core,
        .gateway = *_gateway,
        .global = *_global,
        .preferences = *_preferences,
        .texts = *_localizations,
        .tiers = *_nodeTierStore,
        .membership = *_membershipState,
        .accountUsability = *_accountUsability,
        .systemProxy = _backends.systemProxySettings.get(),
        .heartbeat = *heartbeat,
        .mounted = hooks.mounted,
        .showStatus = hooks.showStatus,
        .noteNetwork = hooks.noteNetwork,
        .refreshSubscription = hooks.refreshSubscription,
        .membershipStatus = hooks.membershipStatus,
        .warmUpCrispCache = hooks.warmUpCrispCache
                                ? hooks.warmUpCrispCache
                                : std::function<QCoro::Task<bool>()>([chat = _supportChat.get()] { return chat->warmUpCrispCache(); }),
    });
    BootWarmups* warmups = runtime.warmups.get();
    // Ties the pieces together: a beat goes out through the hook if one is set, else through the
    // heartbeat; afterBeat flushes the client reports, and afterTimedBeat runs the hint check from
    // the hook or the warm-ups. The closures hold raw pointers, so the heartbeat, reports and
    // warm-ups must live as long as the loop may beat.
    runtime.loop = std::make_unique<HeartbeatLoop>(HeartbeatLoop::Services{
        .clock = *_clock,
        .log = print,
        .gateway = *_gateway,
        .heartbeat = *heartbeat,
        .session = *session,
        .mounted = hooks.mounted,
        .signingOut = hooks.signingOut,
        .attached = [&controller] { return controller.isAttach(); },
        .sendHeartbeat = hooks.sendHeartbeat ? hooks.sendHeartbeat
                                              : std::function<QCoro::Task<void>()>([heartbeat] { return heartbeat->_sendHeartbeat(); }),
        .afterBeat = [reports] { return reports->_flushClientReports(); },
        .afterTimedBeat = hooks.checkEnhancedHint
                              ? hooks.checkEnhancedHint
                              : std::function<QCoro::Task<void>()>([warmups] { return warmups->_checkEnhancedHint(); }),
    });
    HeartbeatLoop* loop = runtime.loop.get();
    // Listens to the resume source and asks the loop for a beat. Going through the loop, and not
    // straight to the heartbeat, leaves the loop in charge of how a resumed beat fits in with its
    // own.
    runtime.resumeObserver = std::make_unique<SubscriptionResumeObserver>(
        *_resumeSource,
        SubscriptionResumeObserver::Services{
            .shouldRefresh =
                [mounted = hooks.mounted, global = _global.get(), gateway = _gateway.get()] {
                    // All three conditions must hold: the root state is mounted, the program is
                    // not exiting, and there is a gateway session. They are evaluated at each
                    // resume, and `mounted` comes first so that nothing else is consulted once the
                    // root state is gone.
                    return mounted() && !global->isExiting && gateway->hasSession();
                },
            .sendHeartbeat = [loop] { return loop->resumeHeartbeat(); },
            .errorSink =
                [&print](const QString& error) {
                    // A failed beat on resume ends as a warning in the log; this handler neither
                    // shows it to the user nor starts another attempt.
                    print.log(QStringLiteral("resume subscription heartbeat failed: ") + error, LogLevel::warning);
                },
        });
    runtime.guests = std::make_unique<GuestEntry>(GuestEntry::Services{.gateway = *_gateway, .selfHeal = *_bootSelfHeal, .log = print});
    // Needs the guest entry made on the line above and the warm-ups. As with the other hooks, a
    // supplied warmUpGuestNodes takes the place of the default, which calls the warm-ups.
    runtime.bootstrap = std::make_unique<BootstrapFetch>(BootstrapFetch::Services{
        .clock = *_clock,
        .log = print,
        .cells = hooks.cells,
        .panel = *_panelApi,
        .subscriptions = *_subscriptionSync,
        .selfHeal = *_bootSelfHeal,
        .texts = *_localizations,
        .guests = *runtime.guests,
        .mounted = hooks.mounted,
        .warmUpGuestNodes = hooks.warmUpGuestNodes
                                ? hooks.warmUpGuestNodes
                                : std::function<QCoro::Task<void>()>([warmups] { return warmups->_warmUpGuestNodes(); }),
    });
    // Receives the loop, so it is made after it. What follows a sign-out is left to the
    // `signedOut` hook, because that state belongs to the root and not to this context.
    runtime.revocation = std::make_unique<DeviceRevocation>(DeviceRevocation::Services{
        .log = print,
        .panel = *_panelApi,
        .loop = *runtime.loop,
        .dialogs = hooks.dialogs,
        .texts = *_localizations,
        .mounted = hooks.mounted,
        .signedOut = hooks.signedOut,
    });
    // Made last, when the heartbeat, the loop and the reports it reacts with are all in place. A
    // change in the cells can therefore not reach a listener whose targets have yet to be built.
    runtime.listeners = std::make_unique<SessionListeners>(SessionListeners::Services{
        .cells = hooks.cells,
        .clock = *_clock,
        .analytics = hooks.analytics,
        .controller = controller,
        .heartbeat = *heartbeat,
        .loop = *runtime.loop,
        .reports = *reports,
        .localeScope = *_localeScope,
    });
    return runtime;
}
