#include "app/application.h"

#include "account/request.h"

#include <QtCore/QLocale>
#include <QtGui/QGuiApplication>

#include <exception>
#include <typeinfo>

#include "account/panel_api.h"
#include "account/update_checker.h"
#include "app/app_context.h"
#include "app/frame_layers.h"
#include "app/frame_locale.h"
#include "app/heartbeat.h"
#include "app/session_guard_shell.h"
#include "common/stack_trace.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/dialog_service.h"
#include "common/print.h"
#include "controller/app_controller.h"
#include "controller/common_controller_ext.h"
#include "controller/port_probe.h"
#include "controller/profiles_controller_ext.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "controller/system_controller_ext.h"
#include "core/core_controller.h"
#include "gateway/gateway_client.h"
#include "gateway/gateway_healing.h"
#include "gateway/gw_failure.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_scope.h"
#include "pages/home/home_view_model.h"
#include "pages/login/login_view_model.h"
#include "providers/app_cells.h"
#include "providers/auth.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "selection/vip_lines.h"
#include "shell/app_sidebar_model.h"
#include "shell/app_state_manager.h"
#include "shell/link_manager.h"
#include "shell/status_manager.h"
#include "shell/window.h"
#include "system/proxy.h"
#include "telemetry/analytics.h"
#include "telemetry/native_crash_marker_reporter.h"
#include "telemetry/recovery_journal.h"
#include "telemetry/recovery_lifecycle.h"
#include "telemetry/windows_recovery_runner.h"

namespace {

// A limit of the boot that passed; its own type, so the wait's other failures stay apart.
struct BootLimitPassed : std::runtime_error {
    BootLimitPassed() : std::runtime_error("limit passed") {}
};

// Settles the frame's locale from the language setting now and after each change of it.
Subscription settleLocale(AppContext& context, ProviderContainer& cells) {
    context.localeScope().settleFromSetting(cells.read(appSettingProvider).locale);
    return cells.listen(appSettingProvider, [&context](const AppSettingProps& previous, const AppSettingProps& next) {
        if (previous.locale != next.locale) {
            context.localeScope().settleFromSetting(next.locale);
        }
    });
}

// Right to left for a right-to-left language: what mirrors by itself (stock controls, the status
// layer) reads the application's direction.
void followLayoutDirection(bool rightToLeft) {
    QGuiApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString errorText(const std::exception& e) {
    if (const auto* gateway = dynamic_cast<const GatewayError*>(&e)) {
        return gateway->message();
    }
    return QString::fromUtf8(e.what());
}

// One region check, its outcome handed to everyone who joined it; a failed check lets the user
// in with the fallback decision.
QCoro::Task<void> runRegionCheck(GatewayClient& gateway, SharedResult<RegionAccessDecision> result) {
    RegionAccessDecision decision = RegionAccessDecision::fallback();
    try {
        auto checking = gateway.checkRegionAccess();
        decision = co_await std::move(checking);
    } catch (...) {
        decision = RegionAccessDecision::fallback();
    }
    result.complete(decision);
}

}  // namespace

ApplicationState::ApplicationState(Services services, Seams seams) : _s(services), _seams(std::move(seams)) {
    if (!_seams.attach) {
        _seams.attach = [this] { return _s.context.attachController(); };
    }
    if (!_seams.getFileResponseForUrlDirect) {
        _seams.getFileResponseForUrlDirect = [this](QString url, bool force, std::shared_ptr<SubscriptionFunnelSteps> funnel,
                                                    qint64 minimumRevision) {
            return _s.context.request().getFileResponseForUrlDirect(std::move(url), force, std::move(funnel), minimumRevision);
        };
    }
    _sessionShell = std::make_unique<SessionGuardShell>(SessionGuardShell::Services{
        .context = _s.context,
        .cells = _s.cells,
        .dialogs = _s.dialogs,
        .mounted = [this] { return _mounted; },
        .sendHeartbeat = [this] { detached(_heartbeat->_sendHeartbeat()); },
    });
    _heartbeat = std::make_unique<Heartbeat>(Heartbeat::Services{
        .context = _s.context,
        .cells = _s.cells,
        .analytics = _s.analytics,
        .session = *_sessionShell,
        .mounted = [this] { return _mounted; },
        .networkType = [this] { return _networkType; },
        .appVersion = [this] { return _appVersion; },
    });
    if (!_seams.sendHeartbeat) {
        _seams.sendHeartbeat = [this] { return _heartbeat->_sendHeartbeat(); };
    }
    if (!_seams.checkEnhancedHint) {
        _seams.checkEnhancedHint = [this] { return _checkEnhancedHint(); };
    }
    if (!_seams.warmUpGuestNodes) {
        _seams.warmUpGuestNodes = [this] { return _warmUpGuestNodes(); };
    }
    if (!_seams.afterFrame) {
        _seams.afterFrame = [this] { return _s.context.afterFrame(); };
    }
    if (!_seams.handleExit) {
        _seams.handleExit = [this] { return controller().handleExit(false); };
    }
    _home = std::make_unique<HomeViewModel>(_s.cells);
    _login = std::make_unique<LoginViewModel>(_s.context.panelApi(), _s.context.localizations(),
                                              [this] { _handleLoginSuccess(); });
    _sidebar = std::make_unique<AppSidebarModel>(AppSidebarModel::Services{
        .cells = _s.cells,
        .texts = _s.context.localizations(),
        .toPage = [this](PageLabel label) { controller().common().toPage(label); },
        .afterFrame = [this] { return _seams.afterFrame(); },
    });
}

QObject* ApplicationState::home() const { return _home.get(); }
QObject* ApplicationState::login() const { return _login.get(); }
QString ApplicationState::brand() const { return _s.context.localizations().appBrand(); }

ApplicationState::~ApplicationState() {
    _mounted = false;
    releaseRecoveryHooks();
    _s.context.setResumeHeartbeat(nullptr);
    unbindRemoteRefresh(false);
    _heartbeatTimer.reset();
    _heartbeat->dispose();
    _sessionShell->dispose();
    GatewayEvents& gatewayEvents = _s.context.gateway().events();
    QObject::disconnect(&gatewayEvents, &GatewayEvents::deviceRevoked, this, nullptr);
    QObject::disconnect(&gatewayEvents, &GatewayEvents::regionUnavailable, this, nullptr);
    _s.context.connectivityHandler = nullptr;
    if (AppController* app = _s.context.controller()) {
        app->speedup().preStartRefresher = nullptr;
        app->speedup().localAddresses = nullptr;
    }
    QObject::disconnect(_tierAccountListener);
}

AppController& ApplicationState::controller() const { return *_s.context.controller(); }

LogSink& ApplicationState::log() const { return _s.context.print(); }

bool ApplicationState::gatewayHasSession() const { return _s.context.gateway().hasSession(); }

boot_rules::FirstScreen ApplicationState::firstScreen() const {
    const bool denied = _regionDecision && _regionDecision->denied();
    return boot_rules::firstScreen(denied, _appReady, _s.cells.read(isLoggedInProvider), _booting);
}

bool ApplicationState::heartbeatArmed() const { return _heartbeatTimer && _heartbeatTimer->isActive(); }

// ---- creation --------------------------------------------------------------------------------

void ApplicationState::initState() {
    if (_initialised) {
        return;
    }
    _initialised = true;
    AppContext& context = _s.context;
    ProviderContainer& cells = _s.cells;

    // The screens follow the session token; the cells the boot writes stay while it runs.
    _loggedInWatch = cells.watch(isLoggedInProvider, [this] { rebuild(); });
    _listeners.push_back(cells.watch(userInfoProvider, [] {}));
    _listeners.push_back(cells.watch(bootstrapFetchingProvider, [] {}));
    _listeners.push_back(cells.watch(bootstrapFailedProvider, [] {}));

    // 1. The subscription refresh on resume: its observer listens from the client's making.
    // 2. The gateway's session callbacks; a region refusal changes nothing while the gate allows.
    connect(&context.gateway().events(), &GatewayEvents::deviceRevoked, this, [this] { _onDeviceRevoked(); });
    connect(&context.gateway().events(), &GatewayEvents::regionUnavailable, this,
            [this](const RegionAccessDecision& decision) { _onRegionUnavailable(decision); });
    context.connectivityHandler = [this](const ConnectivityReport& report) { _onConnectivityChanged(report); };
    // The frame's language follows the setting, and the application's layout direction with it.
    followLayoutDirection(mirrored());
    _listeners.push_back(cells.listen(appSettingProvider, [this](const AppSettingProps& previous, const AppSettingProps& next) {
        if (previous.locale != next.locale) {
            followLayoutDirection(mirrored());
            rebuild();
        }
    }));
    // 3. The account-usability and ads runtimes.
    context.installAccountUsabilityRuntime();
    context.installGatewayAdsFeedRuntime();
    // 4. The connect speed-up refreshes a stale subscription through the boot's fetch.
    controller().speedup().preStartRefresher = [this] {
        return _addSubscribeProfile(SubscribeOptions{.trigger = SubFunnelTrigger::connect, .isRetry = true});
    };
    controller().speedup().localAddresses = [this] { return _speedupLocalAddresses(); };
    // The back end's refresh orders are committed here while the root runs.
    bindRemoteRefresh();
    // 5. A connection coming up ends a pending automatic-connect intent; the session guard and
    // the heartbeat hear of every change.
    _listeners.push_back(cells.listen(isStartProvider, [this](const bool& previous, const bool& next) {
        if (next && !previous && _recoveryOwner) {
            detached(_recoveryOwner->connectionStarted());
        }
        detached(_syncWindowsRecovery());
        if (next) {
            controller().safeStart().cancelAutoConnectIntent(QStringLiteral("connected"));
        }
        onConnectionChanged(next);
    }));
    // Proxied traffic growing marks the day as used, until the mark is set.
    _listeners.push_back(cells.listen(totalTrafficProvider, [this](const Traffic& previous, const Traffic& next) {
        const bool grew = next.up + next.down > previous.up + previous.down;
        if (grew && !_s.analytics.trafficMarkedOn(Analytics::businessDayFor(_s.context.clock().now()))) {
            detached(_heartbeat->_markNodeUsedIfProxyTraffic(std::nullopt));
        }
    }));
    // 6. The session runtime: the stored client flags, the window watcher and the resume beat.
    _sessionShell->_restoreSessionClientFlags();
    _sessionShell->attachWindowWatcher();
    context.setResumeHeartbeat([this] { return resumeHeartbeat(); });
    // 8. Turning automatic connect off blocks automatic starts of this epoch.
    _listeners.push_back(cells.listen(appSettingProvider, [this](const AppSettingProps& previous, const AppSettingProps& next) {
        if (previous.autoRun && !next.autoRun) {
            controller().safeStart().invalidateStartEpoch(QStringLiteral("autoRun turned off by user"));
        }
    }));
    // The frame's language: the setting's locale, else the system's, and again on every change.
    _listeners.push_back(settleLocale(context, cells));
    // 12. The node tiers' scope and the VIP lines.
    _initVipLines();
    // 10, 13, 14. The window shows the loading view at once, so its first frame comes before the
    // work that can wait; a silent start at log-on stays hidden.
    detached(_loadAppVer());
    // 11. Client reports and recovery measurement.
    _initClientReports();
    _initWindowsRecovery();
    detached(_cleanupStaleSystemProxy());
    if (boot_rules::showWindowOnEntry(context.global().isAutoStart, cells.read(appSettingProvider).silentLaunch)) {
        detached(showWindow());
    }
    detached(runBootStepAfterFrame());
}

QCoro::Task<void> ApplicationState::runBootStepAfterFrame() {
    QPointer<ApplicationState> self(this);
    auto frame = _seams.afterFrame();
    co_await std::move(frame);
    if (!self || !_mounted) {
        co_return;
    }
    co_await _bootStep();
}

// ---- the boot step ---------------------------------------------------------------------------

QCoro::Task<void> ApplicationState::_bootStep() {
    QPointer<ApplicationState> self(this);
    AppContext& context = _s.context;
    Clock& clock = context.clock();
    try {
        auto loading = context.panelApi().loadToken();
        co_await std::move(loading);
        if (!self) {
            co_return;
        }
        auto firstOpen = _s.analytics.trackFirstOpen();
        co_await std::move(firstOpen);
        auto newInstall = _s.analytics.trackWindowsNewInstallDirect();
        co_await std::move(newInstall);
        if (!self) {
            co_return;
        }
        detached(_s.crashMarkers.reportPending(BOOT_CRASH_MARKER_BUDGET, BOOT_CRASH_MARKER_MAX, BOOT_CRASH_MARKER_BUDGET));
        if (!context.global().isAutoStart) {
            auto active = _s.analytics.trackDailyActive();
            co_await std::move(active);
            if (!self) {
                co_return;
            }
        }
        _s.cells.notifier(authTokenProvider).setValue(context.panelApi().token());
        log().info(QStringLiteral("startup: isLoggedIn=") + boolText(context.panelApi().isLoggedIn()));

        if (!gatewayHasSession()) {
            auto entering = withTimeout(clock, _tryEnterGuest(), GUEST_ENTRY_LIMIT, [] { return false; });
            const bool guest = co_await std::move(entering);
            if (!self) {
                co_return;
            }
            if (guest) {
                _s.cells.notifier(authTokenProvider).setValue(context.panelApi().token());
                auto initialising = _initApp();
                co_await std::move(initialising);
            } else {
                co_await showWindow();
            }
        } else {
            auto checking = withTimeout(clock, _guestSessionShouldEnd(), GUEST_END_CHECK_LIMIT, [] { return false; });
            const bool end = co_await std::move(checking);
            if (!self) {
                co_return;
            }
            if (end) {
                log().info(QStringLiteral("guest mode disabled (this session is guest) → logout to login"));
                auto clearing = context.panelApi().clearToken();
                co_await std::move(clearing);
                if (!self) {
                    co_return;
                }
                _s.cells.notifier(authTokenProvider).setValue(std::nullopt);
                co_await showWindow();
            } else {
                auto initialising = _initApp();
                co_await std::move(initialising);
            }
        }
    } catch (const std::exception& e) {
        if (self) {
            log().warning(QStringLiteral("startup init exception: ") + errorText(e) + u'\n' + stackTraceOf(e));
        }
    }
    if (!self) {
        co_return;
    }
    if (_booting && !_appReady) {
        // Whatever failed, the window is there for the screen the flags now select.
        co_await showWindow();
    }
    if (self && _mounted) {
        _booting = false;
        rebuild();
    }
}

QCoro::Task<void> ApplicationState::showWindow() {
    try {
        co_await _s.context.window().show();
    } catch (...) {
        // Showing never fails; a backend that does leaves the window as it is.
    }
}

QCoro::Task<std::optional<GwAuthResult>> ApplicationState::askForGuest() {
    QPointer<ApplicationState> self(this);
    GatewayClient& gateway = _s.context.gateway();
    auto asking = gateway.fetchGuestMode();
    if (!co_await std::move(asking)) {
        co_return std::nullopt;
    }
    auto entering = gateway.guest();
    GwAuthResult result = co_await std::move(entering);
    if (self) {
        _guestFresh = result.success && result.fresh.value_or(false);
    }
    co_return result;
}

QCoro::Task<bool> ApplicationState::_tryEnterGuest() {
    QPointer<ApplicationState> self(this);
    std::optional<QString> failure;
    try {
        auto asking = askForGuest();
        const std::optional<GwAuthResult> result = co_await std::move(asking);
        if (!self || !result) {
            co_return false;
        }
        if (result->success) {
            log().info(QStringLiteral("guest mode: silent provision ok uid=%1 fresh=%2")
                           .arg(result->uid.value_or(0))
                           .arg(boolText(_guestFresh)));
        } else {
            log().info(QStringLiteral("guest mode: provision failed ") + result->message);
        }
        co_return result->success;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) {
        co_return false;
    }
    log().warning(QStringLiteral("guest mode: provision exception ") + *failure);
    auto healing = _bootSelfHeal();
    const bool rescued = co_await std::move(healing);
    if (!self || !rescued) {
        co_return false;
    }
    try {
        auto asking = askForGuest();
        const std::optional<GwAuthResult> result = co_await std::move(asking);
        if (!self || !result) {
            co_return false;
        }
        log().info(QStringLiteral("guest mode: provision retry after rescue → ") +
                   (result->success ? QStringLiteral("ok") : QStringLiteral("failed")));
        co_return result->success;
    } catch (const std::exception& e) {
        if (self) {
            log().warning(QStringLiteral("guest mode: retry after rescue failed ") + errorText(e));
        }
    }
    co_return false;
}

QCoro::Task<bool> ApplicationState::_guestSessionShouldEnd() {
    GatewayClient& gateway = _s.context.gateway();
    try {
        if (!gateway.isGuestSession()) {
            co_return false;
        }
        auto asking = gateway.fetchGuestMode();
        co_return !(co_await std::move(asking));
    } catch (...) {
        co_return false;
    }
}

// ---- entering the client ---------------------------------------------------------------------

void ApplicationState::markEntered() {
    if (!_mounted) {
        return;
    }
    const bool first = !_appReady;
    _appReady = true;
    _booting = false;
    if (first) {
        // The tray, the core container and the shell's managers exist from here on.
        _s.context.enterClient();
    }
    rebuild();
}

QCoro::Task<void> ApplicationState::_initApp() {
    QPointer<ApplicationState> self(this);
    AppContext& context = _s.context;
    AppController& app = controller();
    log().info(QStringLiteral("_initApp enter: isAttach=") + boolText(app.isAttach()) + QStringLiteral(", appReady=") +
               boolText(_appReady));
    if (app.isAttach()) {
        if (_mounted && (!_appReady || _booting)) {
            markEntered();
        }
        co_return;
    }
    auto gate = _regionBootAllowed();
    if (!co_await std::move(gate) || !self) {
        co_return;
    }
    if (_attaching) {
        log().info(QStringLiteral("_initApp: attach in progress, skip duplicate call"));
        co_return;
    }
    if (!_s.dialogs.hasNavigator()) {
        log().warning(QStringLiteral("_initApp: navigator context is null"));
        detached(retryInitAppAfterFrame());
        co_return;
    }

    _attaching = true;
    log().info(QStringLiteral("_initApp: begin attach"));
    try {
        auto attaching = withTimeout(context.clock(), _seams.attach(), ATTACH_LIMIT, [] { throw BootLimitPassed(); });
        co_await std::move(attaching);
        if (self) {
            log().info(QStringLiteral("_initApp: attach done"));
        }
    } catch (const BootLimitPassed&) {
        if (self) {
            log().warning(QStringLiteral("_initApp: attach timeout (40s), entering home anyway, retry connect manually"));
        }
    } catch (const std::exception& e) {
        if (self) {
            log().warning(QStringLiteral("_initApp: attach failed ") + errorText(e) + u'\n' + stackTraceOf(e));
        }
    }
    if (!self) {
        co_return;
    }
    _attaching = false;

    // Steps 7 to 12 run once per process: a later entry after an attach that ran out of time
    // only marks the client entered.
    const bool firstEntry = !_appReady;
    if (firstEntry) {
        _autoUpdateProfilesTask();
        _heartbeatTask(true);
        app.system().initLink();
    }
    const AppSettingProps settings = _s.cells.read(appSettingProvider);
    if (boot_rules::showWindowOnEntry(context.global().isAutoStart, settings.silentLaunch)) {
        co_await showWindow();
        if (!self) {
            co_return;
        }
    }
    markEntered();
    log().info(QStringLiteral("_initApp: appReady=true, entering home"));
    if (!firstEntry) {
        co_return;
    }
    if (settings.autoRun && !_s.cells.read(isStartProvider)) {
        app.safeStart().noteAutoConnectIntent(QStringLiteral("boot: autoRun on, not connected yet"));
    }
    if (settings.autoCheckUpdate) {
        detached(context.updateChecker().maybeCheckOnStartup());
    }
    _crispWarmTimer = context.clock().singleShot(CRISP_WARM_DELAY, [this] { detached(_maybeWarmCrispCache()); });
    auto fetching = _bootstrapFetch();
    co_await std::move(fetching);
}

QCoro::Task<void> ApplicationState::retryInitAppAfterFrame() {
    QPointer<ApplicationState> self(this);
    auto frame = _seams.afterFrame();
    co_await std::move(frame);
    if (self && _mounted) {
        co_await _initApp();
    }
}

// ---- the region gate -------------------------------------------------------------------------

bool ApplicationState::connected() const { return _s.cells.read(isStartProvider); }

bool ApplicationState::regionRecheckArmed() const { return _regionRecheckTimer && _regionRecheckTimer->isActive(); }

QCoro::Task<bool> ApplicationState::_regionBootAllowed() {
    QPointer<ApplicationState> self(this);
    if (!_regionCheck) {
        SharedResult<RegionAccessDecision> started;
        _regionCheck = started;
        log().info(QStringLiteral("region gate: check started"));
        detached(runRegionCheck(_s.context.gateway(), started));
        if (_mounted) {
            rebuild();
        }
    }
    const SharedResult<RegionAccessDecision> check = *_regionCheck;
    const RegionAccessDecision decision = co_await check;
    if (!self) {
        co_return !decision.denied();
    }
    if (_regionCheck && *_regionCheck == check) {
        _regionCheck.reset();
    }
    if (!_mounted) {
        co_return !decision.denied();
    }
    adoptRegionDecision(decision);
    co_return !decision.denied();
}

void ApplicationState::adoptRegionDecision(const RegionAccessDecision& decision) {
    _regionRecheckTimer.reset();
    _regionDecision = decision;
    if (decision.denied()) {
        _regionRecheckTimer = _s.context.clock().singleShot(std::chrono::seconds(decision.recheckAfterS),
                                                            [this] { detached(_retryRegionAccess()); });
        log().info(QStringLiteral("region gate: denied (%1), recheck in %2s")
                       .arg(decision.observedCountry.isEmpty() ? QStringLiteral("-") : decision.observedCountry)
                       .arg(decision.recheckAfterS));
    }
    rebuild();
}

void ApplicationState::_onRegionUnavailable(const RegionAccessDecision& decision) {
    if (!_mounted || connected()) {
        return;
    }
    adoptRegionDecision(decision);
}

QCoro::Task<void> ApplicationState::_retryRegionAccess() {
    if (_regionCheck || connected()) {
        co_return;
    }
    QPointer<ApplicationState> self(this);
    _s.context.gateway().rotateRegionNetworkEpoch();
    auto gate = _regionBootAllowed();
    const bool allowed = co_await std::move(gate);
    if (!self || !allowed) {
        co_return;
    }
    auto entering = _initApp();
    co_await std::move(entering);
}

void ApplicationState::retryRegionAccess() { detached(_retryRegionAccess()); }

QObject* ApplicationState::sidebar() const { return _sidebar.get(); }

QObject* ApplicationState::statusManager() const { return _s.context.statusManager(); }

void ApplicationState::enterFrameLayer(const QString& name, QObject* layer) {
    _s.context.frameLayerRegistry().enterObject(name, layer);
}

void ApplicationState::pointerMoved() {
    if (AppStateManager* manager = _s.context.appStateManager()) {
        manager->pointerMoved();
    }
}

QCoro::Task<RegionAccessDecision> ApplicationState::regionPassRecheck() {
    GatewayClient& gateway = _s.context.gateway();
    gateway.rotateRegionNetworkEpoch();
    auto checking = gateway.checkRegionAccess();
    co_return co_await std::move(checking);
}

void ApplicationState::_noteRegionNetwork(const ConnectivityReport& report) {
    const QString key = region_gate_rules::regionNetworkKey(report);
    if (!key.isEmpty()) {
        if (!_regionNetworkKey.isEmpty() && _regionNetworkKey != key) {
            _s.context.gateway().rotateRegionNetworkEpoch();
        }
        _regionNetworkKey = key;
    }
    _networkType = region_gate_rules::nextNetworkType(_networkType, report);
}

region_gate_rules::RegionCopy ApplicationState::_regionUnavailableCopy(const UtilsExt::LocaleParts& locale) {
    return region_gate_rules::regionUnavailableCopy(locale);
}

UtilsExt::LocaleParts ApplicationState::frameLocaleParts() const {
    return frame_locale::frameLocale(_s.cells.read(appSettingProvider).locale, QLocale::system());
}

QString ApplicationState::localeName() const { return frame_locale::localeName(frameLocaleParts()); }

bool ApplicationState::mirrored() const { return frame_locale::isRightToLeft(frameLocaleParts()); }

QString ApplicationState::regionTitle() const {
    const UtilsExt::LocaleParts locale = frameLocaleParts();
    const QString country = _regionDecision ? _regionDecision->observedCountry : QString();
    return region_gate_rules::regionTitle(_regionUnavailableCopy(locale).title, country, locale.languageCode);
}

QString ApplicationState::regionMessage() const { return _regionUnavailableCopy(frameLocaleParts()).message; }

QString ApplicationState::regionButton() const { return _regionUnavailableCopy(frameLocaleParts()).button; }

// ---- the bootstrap fetch ---------------------------------------------------------------------

QCoro::Task<void> ApplicationState::_bootstrapFetch() {
    QPointer<ApplicationState> self(this);
    ProviderContainer& cells = _s.cells;
    const bool groupsEmpty = cells.read(currentGroupsStateProvider).value.empty();
    const qint64 round = ++_bootstrapRound;
    if (groupsEmpty) {
        cells.notifier(bootstrapFetchingProvider).setValue(true);
        cells.notifier(bootstrapFailedProvider).setValue(false);
    }
    bool failed = false;
    try {
        auto fetching =
            withTimeout(_s.context.clock(), _fetchUserInfoAndSubscribe(round), BOOTSTRAP_LIMIT, [] { throw BootLimitPassed(); });
        co_await std::move(fetching);
    } catch (const BootLimitPassed&) {
        failed = true;
        if (self) {
            log().warning(QStringLiteral("[bootstrap] fetch timed out after 75s; card is turned off, retry entry shown"));
        }
    } catch (const std::exception& e) {
        failed = true;
        if (self) {
            log().warning(QStringLiteral("[bootstrap] fetch failed: ") + errorText(e));
        }
    }
    if (!self || !groupsEmpty || !_mounted || _bootstrapRound != round) {
        co_return;
    }
    cells.notifier(bootstrapFetchingProvider).setValue(false);
    cells.notifier(bootstrapFailedProvider).setValue(failed && cells.read(currentGroupsStateProvider).value.empty());
}

QCoro::Task<void> ApplicationState::_fetchUserInfoAndSubscribe(qint64 round) {
    QPointer<ApplicationState> self(this);
    SSPanelApi& panel = _s.context.panelApi();
    std::optional<QString> failure;
    try {
        auto fetching = panel.getUserInfo();
        const Json info = co_await std::move(fetching);
        if (!self) {
            co_return;
        }
        if (_bootstrapRound != round) {
            log().info(QStringLiteral("[bootstrap] stale round, dropping user info"));
            co_return;
        }
        if (info.is_object() && info.contains("data") && info["data"].is_object()) {
            _s.cells.notifier(userInfoProvider).setValue(info["data"]);
        }
        auto subscribing = _addSubscribeProfile({});
        co_await std::move(subscribing);
        if (!self) {
            co_return;
        }
        if (_bootstrapRound != round) {
            log().info(QStringLiteral("[bootstrap] stale round, not consuming auto-connect"));
            co_return;
        }
        if (_guestFresh) {
            _guestFresh = false;
            detached(_seams.warmUpGuestNodes());
        }
        co_return;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) {
        co_return;
    }
    log().info(_s.context.localizations().userInfoFailed() + QStringLiteral(": ") + *failure);
    auto healing = _bootSelfHeal();
    if (!co_await std::move(healing) || !self) {
        co_return;
    }
    try {
        auto fetching = panel.getUserInfo();
        const Json info = co_await std::move(fetching);
        if (!self) {
            co_return;
        }
        if (info.is_object() && info.contains("data") && info["data"].is_object()) {
            _s.cells.notifier(userInfoProvider).setValue(info["data"]);
        }
        auto subscribing = _addSubscribeProfile(SubscribeOptions{.trigger = SubFunnelTrigger::bootRetry, .isRetry = true});
        co_await std::move(subscribing);
    } catch (const std::exception& e) {
        if (self) {
            log().warning(QStringLiteral("boot self-heal: retry after rescue still failed ") + errorText(e));
        }
    }
}

QCoro::Task<bool> ApplicationState::_bootSelfHeal() {
    if (_bootSelfHealTried) {
        co_return _bootSelfHealOk;
    }
    QPointer<ApplicationState> self(this);
    _bootSelfHealTried = true;
    log().warning(QStringLiteral("boot self-heal: gateway request failed on startup, running fallback rescue…"));
    bool ok = false;
    try {
        auto repairing = withTimeout(_s.context.clock(), _s.context.gateway().healing().repairConnection(), SELF_HEAL_LIMIT,
                                     [] { return false; });
        ok = co_await std::move(repairing);
    } catch (...) {
        ok = false;
    }
    if (!self) {
        co_return ok;
    }
    _bootSelfHealOk = ok;
    log().info(QStringLiteral("boot self-heal: rescue ") + (ok ? QStringLiteral("ok → retry") : QStringLiteral("no-op")));
    co_return ok;
}

// ---- sign-in, revocation, heartbeat ----------------------------------------------------------

void ApplicationState::_handleLoginSuccess() {
    SSPanelApi& panel = _s.context.panelApi();
    const bool session = gatewayHasSession();
    log().info(QStringLiteral("login-success callback: token=") + boolText(panel.token().has_value()) +
               QStringLiteral(", gwLoggedIn=") + boolText(session));
    _s.cells.notifier(authTokenProvider)
        .setValue(session ? std::optional(QString::fromLatin1(SSPanelApi::SESSION_TOKEN)) : std::nullopt);
    detached(_initApp());
    _heartbeatTask(true);
}

void ApplicationState::_onDeviceRevoked() {
    if (_deviceRevokedHandling) {
        return;
    }
    _deviceRevokedHandling = true;
    detached(_forceLogoutDeviceRevoked());
}

QCoro::Task<void> ApplicationState::_forceLogoutDeviceRevoked() {
    QPointer<ApplicationState> self(this);
    log().warning(QStringLiteral("device kicked (4002): clear session and go to login"));
    if (_heartbeatTimer) {
        _heartbeatTimer->stop();
    }
    try {
        auto clearing = _s.context.panelApi().clearToken();
        co_await std::move(clearing);
    } catch (...) {
        // The sign-in screen follows either way.
    }
    if (!self) {
        co_return;
    }
    if (_mounted) {
        _s.cells.notifier(authTokenProvider).setValue(std::nullopt);
        if (_s.dialogs.hasNavigator()) {
            const QString locale = _s.context.localizations().locale();
            _s.dialogs.showToast(ToastRequest{.text = boot_rules::deviceRevokedNotice(locale.isEmpty() ? QLocale().name() : locale)});
        }
    }
    _deviceRevokedHandling = false;
}

void ApplicationState::_heartbeatTask(bool immediate) {
    if (!_heartbeatTimer) {
        _heartbeatTimer = _s.context.clock().createTimer();
    }
    _heartbeatTimer->stop();
    if (immediate) {
        detached(_heartbeatTick());
    }
    _heartbeatTimer->setCallback([this] { detached(heartbeatStep()); });
    _heartbeatTimer->start(HEARTBEAT_INTERVAL);
}

QCoro::Task<void> ApplicationState::heartbeatStep() {
    QPointer<ApplicationState> self(this);
    auto ticking = _heartbeatTick();
    co_await std::move(ticking);
    if (!self || !_mounted) {
        co_return;
    }
    try {
        auto hinting = _seams.checkEnhancedHint();
        co_await std::move(hinting);
    } catch (const std::exception& e) {
        if (self) {
            log().info(QStringLiteral("enhanced hint check failed: ") + errorText(e));
        }
    }
    if (!self || !_mounted) {
        co_return;
    }
    // Signed out by a revoked device: no beat until the next sign-in asks for one.
    if (!_deviceRevokedHandling && gatewayHasSession()) {
        _heartbeatTask(false);
    }
}

QCoro::Task<void> ApplicationState::_heartbeatTick() {
    QPointer<ApplicationState> self(this);
    try {
        auto sending = _seams.sendHeartbeat();
        co_await std::move(sending);
    } catch (const std::exception& e) {
        if (self) {
            log().warning(QStringLiteral("heartbeat report failed: ") + errorText(e));
        }
    }
    if (!self || !_mounted) {
        co_return;
    }
    auto flushing = _flushClientReports();
    co_await std::move(flushing);
}

void ApplicationState::_scheduleConnectHeartbeat() {
    if (!_sessionShell->guard().clientFlags().immediateHb || !_heartbeatTimer || !gatewayHasSession()) {
        return;
    }
    _heartbeatTimer->stop();
    _heartbeatTimer->setCallback([this] {
        if (_mounted) {
            _heartbeatTask(true);
        }
    });
    _heartbeatTimer->start(CONNECT_HEARTBEAT_DELAY);
}

void ApplicationState::onConnectionChanged(bool connected) {
    _sessionShell->onConnectionChanged(connected);
    if (connected) {
        _scheduleConnectHeartbeat();
    }
}

QCoro::Task<void> ApplicationState::resumeHeartbeat() {
    AppController* app = _s.context.controller();
    if (!_mounted || _deviceRevokedHandling || app == nullptr || !app->isAttach() || !gatewayHasSession()) {
        co_return;
    }
    auto sending = _heartbeat->_sendHeartbeat();
    co_await std::move(sending);
}

// ---- start-up clean-up and version -----------------------------------------------------------

QCoro::Task<void> ApplicationState::_loadAppVer() {
    QPointer<ApplicationState> self(this);
    try {
        const auto& info = _s.context.global().packageInfo();
        if (!info) {
            throw std::runtime_error("no package information");
        }
        _appVersion = info->version;
        detached(_syncWindowsRecovery());
    } catch (const std::exception& e) {
        if (self) {
            log().info(QStringLiteral("read app version failed: ") + QString::fromUtf8(e.what()));
        }
    }
    co_return;
}

QCoro::Task<void> ApplicationState::_cleanupStaleSystemProxy() {
    QPointer<ApplicationState> self(this);
    AppContext& context = _s.context;
    try {
        SystemProxySettings* settings = context.systemProxySettings();
        if (settings == nullptr) {
            co_return;
        }
        auto reading = settings->read();
        const SystemProxyReading current = co_await std::move(reading);
        if (!self) {
            co_return;
        }
        const std::optional<int> port = boot_rules::staleProxyPort(current);
        if (!port) {
            co_return;
        }
        // A number beyond the port range names no listener: nobody can be there.
        bool listening = false;
        if (*port <= 65535) {
            auto probing = port_probe::probePortListening(context.clock(), *port);
            listening = co_await std::move(probing);
            if (!self) {
                co_return;
            }
        }
        if (listening || _s.cells.read(isStartProvider)) {
            co_return;
        }
        log().info(QStringLiteral("[boot-cleanup] stale system proxy 127.0.0.1:%1 (nobody listening), clearing").arg(*port));
        proxy::Proxy channel(*settings, log());
        auto stopping = channel.stopProxy();
        co_await std::move(stopping);
    } catch (const std::exception& e) {
        if (self) {
            log().info(QStringLiteral("[boot-cleanup] check failed (ignored): ") + errorText(e));
        }
    }
}

// ---- tear-down -------------------------------------------------------------------------------

QCoro::Task<void> ApplicationState::dispose() {
    QPointer<ApplicationState> self(this);
    AppContext& context = _s.context;
    _mounted = false;
    context.resumeObserver().dispose();
    unbindRemoteRefresh(true);
    auto recovering = disposeWindowsRecovery();
    co_await std::move(recovering);
    if (!self) {
        co_return;
    }
    QObject::disconnect(&context.gateway().events(), &GatewayEvents::regionUnavailable, this, nullptr);
    QObject::disconnect(&context.gateway().events(), &GatewayEvents::deviceRevoked, this, nullptr);
    context.uninstallAccountUsabilityRuntime();
    context.uninstallGatewayAdsFeedRuntime();
    context.linkManager().destroy();
    _autoUpdateProfilesTimer.reset();
    _heartbeatTimer.reset();
    context.setResumeHeartbeat(nullptr);
    _heartbeat->dispose();
    _sessionShell->dispose();
    _crispWarmTimer.reset();
    _regionRecheckTimer.reset();
    context.connectivityHandler = nullptr;
    _listeners.clear();
    _loggedInWatch = {};
    controller().speedup().preStartRefresher = nullptr;
    controller().speedup().localAddresses = nullptr;
    QObject::disconnect(_tierAccountListener);
    _vipLines.reset();

    auto destroying = context.core().destroy();
    co_await std::move(destroying);
    if (!self) {
        co_return;
    }
    auto exiting = _seams.handleExit();
    co_await std::move(exiting);
}
