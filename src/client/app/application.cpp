/*
 * Drives the client's root state from creation through boot to tear-down. initState wires the
 * listeners and schedules _bootStep for after a frame; that step loads the token, settles guest or
 * signed-in state, and either shows the window or runs _initApp. _initApp passes the region gate,
 * attaches the controller under a time limit and marks the client entered. Progress is kept in
 * _phase, where disposed is final. The object can be destroyed while a coroutine waits, so
 * coroutines that use it afterwards hold a QPointer and test it first.
 */
#include "app/application.h"

#include <exception>

#include "account/panel_api.h"
#include "account/subscription_resume_observer.h"
#include "account/update_checker.h"
#include "app/boot_warmups.h"
#include "app/bootstrap_fetch.h"
#include "app/device_revocation.h"
#include "app/guest_entry.h"
#include "app/frame_view_model.h"
#include "app/recovery_reports.h"
#include "app/root_runtime.h"
#include "app/heartbeat.h"
#include "app/heartbeat_loop.h"
#include "app/session_guard_shell.h"
#include "app/session_listeners.h"
#include "app/subscription_sync.h"
#include "gateway/gateway_events.h"
#include "common/stack_trace.h"
#include "common/string_extension.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/dialog_service.h"
#include "common/print.h"
#include "controller/app_controller.h"
#include "controller/common_controller_ext.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "controller/system_controller_ext.h"
#include "core/core_controller.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "l10n/app_localizations.h"
#include "pages/login/login_view_model.h"
#include "providers/app_cells.h"
#include "providers/auth.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "shell/app_sidebar_model.h"
#include "shell/link_manager.h"
#include "shell/status_manager.h"
#include "shell/window.h"
#include "telemetry/analytics.h"
#include "telemetry/native_crash_marker_reporter.h"

namespace {

using StringExtension::boolText;

// A limit of the boot that passed; its own type, so the wait's other failures stay apart.
struct BootLimitPassed : std::runtime_error {
    BootLimitPassed() : std::runtime_error("limit passed") {}
};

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
    // Reached on success and on failure alike, because the catch above takes everything. If an
    // exception skipped this line, the callers waiting in _regionBootAllowed would never resume.
    result.complete(decision);
}

}  // namespace

// The hooks capture this object and some of them read _runtime, which is assigned only when
// makeRuntime returns. They must therefore not be called while the runtime is still being built.
ApplicationState::ApplicationState(Services services) : _s(std::move(services)) {
    _runtime = _s.makeRuntime(RootHooks{
        .cells = _s.cells,
        .dialogs = _s.dialogs,
        .analytics = _s.analytics,
        .mounted = [this] { return mounted(); },
        .signingOut = [this] { return _runtime.revocation->signingOut(); },
        .signedOut = [this] { setSignedIn(false); },
        .networkType = [this] { return _networkType; },
        .appVersion = [this] { return _appVersion; },
        .showStatus = [this](const QString& text) { showStatusMessage(text); },
        .noteNetwork = [this](const ConnectivityReport& report) { _noteRegionNetwork(report); },
        .refreshSubscription =
            [this] { return subscriptions()._addSubscribeProfile({.trigger = SubFunnelTrigger::manual, .isRetry = true}); },
        .screen = [this] { return screen(); },
        .regionChecking = [this] { return regionChecking(); },
        .observedCountry = [this] { return _regionDecision ? _regionDecision->observedCountry : QString(); },
        .retryRegionAccess = [this] { retryRegionAccess(); },
        .loginSuccess = [this] { _handleLoginSuccess(); },
        .regionPassRecheck = [this] { return regionPassRecheck(); },
        .afterFrame = _s.afterFrame,
    });
    connect(this, &ApplicationState::changed, _runtime.frame.get(), &FrameViewModel::refresh);
    // This callback captures the object, so the destructor replaces it with an empty one.
    _s.speedup.setNetworkTypeSource([this] { return _networkType; });
}

QObject* ApplicationState::login() const { return _runtime.login.get(); }
QObject* ApplicationState::sidebar() const { return _runtime.sidebar.get(); }

// May run after dispose() has finished, in the middle of it, or without it. Setting the phase
// again is harmless, but releaseSession and the subscription close can then run a second time, so
// what they call has to bear repetition.
ApplicationState::~ApplicationState() {
    setPhase(BootPhase::disposed);
    _s.speedup.setNetworkTypeSource({});
    _runtime.reports->releaseRecoveryHooks();
    _s.subscriptions.close();
    releaseSession();
}

// The gateway signals are cut first, so no revocation or region refusal reaches this object while
// the parts below are being shut down. Both dispose() and the destructor call this.
void ApplicationState::releaseSession() {
    QObject::disconnect(&_s.gateway.events(), &GatewayEvents::deviceRevoked, this, nullptr);
    QObject::disconnect(&_s.gateway.events(), &GatewayEvents::regionUnavailable, this, nullptr);
    _runtime.loop->dispose();
    _runtime.heartbeat->dispose();
    _runtime.session->dispose();
    _runtime.warmups->dispose();
}

bool ApplicationState::gatewayHasSession() const { return _s.gateway.hasSession(); }

boot_rules::FirstScreen ApplicationState::firstScreen() const {
    // A missing decision counts as not denied, so the region screen cannot be chosen before a
    // check or a gateway refusal has supplied one.
    const bool denied = _regionDecision && _regionDecision->denied();
    return boot_rules::firstScreen(denied, appReady(), _s.cells.read(isLoggedInProvider), booting());
}

void ApplicationState::setPhase(BootPhase next) {
    // Once disposed, each later request is ignored, so a coroutine that finishes late cannot
    // revive the state. Repeating the current phase is also a silent no-op and does not reach the
    // assertion.
    if (_phase == next || _phase == BootPhase::disposed) {
        return;
    }
    Q_ASSERT(bootPhaseChangeAllowed(_phase, next));
    log().info(QStringLiteral("boot phase: ") + enumNameText(_phase) + QStringLiteral(" → ") + enumNameText(next));
    _phase = next;
}

void ApplicationState::setSignedIn(bool signedIn) {
    _s.cells.notifier(authTokenProvider).setValue(AuthToken::initial(signedIn));
}

bool ApplicationState::heartbeatArmed() const { return _runtime.loop->armed(); }

void ApplicationState::showStatusMessage(const QString& text) {
    // The root navigator's status manager, as the global state's notifier reaches it.
    StatusManager* manager = _s.statusManager();
    // A text that cannot be shown now is dropped, not queued for later.
    if (!text.isEmpty() && manager != nullptr && _s.dialogs.hasNavigator()) {
        manager->message(text);
    }
}

// ---- creation --------------------------------------------------------------------------------

void ApplicationState::initState() {
    // Only the first call does anything, since the phase leaves created on the next line. This
    // keeps the signal connections and listeners below from being installed twice.
    if (_phase != BootPhase::created) {
        return;
    }
    setPhase(BootPhase::booting);
    ProviderContainer& cells = _s.cells;

    // The screens follow the session token.
    _loggedInWatch = cells.watch(isLoggedInProvider, [this] { rebuild(); });

    // 1. The subscription refresh on resume: the runtime's observer listens from the root's making.
    // 2. The gateway's session callbacks; a region refusal changes nothing while the gate allows.
    connect(&_s.gateway.events(), &GatewayEvents::deviceRevoked, this, [this] { _runtime.revocation->_onDeviceRevoked(); });
    connect(&_s.gateway.events(), &GatewayEvents::regionUnavailable, this,
            [this](const RegionAccessDecision& decision) { _onRegionUnavailable(decision); });
    // The frame's language follows the setting, and the application's layout direction with it.
    _runtime.frame->followLanguage();
    // 3. The account-usability and ads runtimes.
    _s.sessionRuntimes(true);
    // 4. The connect speed-up's own addresses come with the controller.
    // 5. What the root hears of the global state while it lives.
    _runtime.listeners->install();
    // 6. The session runtime: the stored client flags and the window watcher.
    _runtime.session->_restoreSessionClientFlags();
    _runtime.session->attachWindowWatcher();
    // 12. The node tiers' scope and the VIP lines.
    _runtime.warmups->_initVipLines();
    // 10, 13, 14. The window shows the loading view at once, so its first frame comes before the
    // work that can wait; a silent start at log-on stays hidden.
    detached(_loadAppVer());
    // 11. Client reports and recovery measurement.
    _runtime.reports->_initClientReports();
    _runtime.reports->_initWindowsRecovery();
    detached(_runtime.warmups->_cleanupStaleSystemProxy());
    if (boot_rules::showWindowOnEntry(_s.global.isAutoStart, cells.read(appSettingProvider).silentLaunch)) {
        detached(showWindow());
    }
    // Started detached, so initState returns while the rest of the boot waits for a frame.
    detached(runBootStepAfterFrame());
}

QCoro::Task<void> ApplicationState::runBootStepAfterFrame() {
    QPointer<ApplicationState> self(this);
    auto frame = _s.afterFrame();
    co_await std::move(frame);
    // Two different cases are tested: the object may be gone, or it may still exist but no longer
    // be mounted.
    if (!self || !mounted()) {
        co_return;
    }
    co_await _bootStep();
}

// ---- the boot step ---------------------------------------------------------------------------

QCoro::Task<void> ApplicationState::_bootStep() {
    QPointer<ApplicationState> self(this);
    Clock& clock = _s.clock;
    try {
        // The token comes first because the signed-in state and the choice between guest entry and
        // an existing session are read after it.
        auto loading = _s.panel.loadToken();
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
        detached(_s.crashMarkers.reportPending(BOOT_CRASH_MARKER_BUDGET, BOOT_CRASH_MARKER_MAX));
        // An automatic start is not reported as a daily active use.
        if (!_s.global.isAutoStart) {
            auto active = _s.analytics.trackDailyActive();
            co_await std::move(active);
            if (!self) {
                co_return;
            }
        }
        setSignedIn(_s.panel.isLoggedIn());
        log().info(QStringLiteral("startup: isLoggedIn=") + boolText(_s.panel.isLoggedIn()));

        if (!gatewayHasSession()) {
            // Running out of time counts as no guest entry, so the boot goes on to show the window
            // instead of waiting longer.
            auto entering = withTimeout(clock, _runtime.guests->_tryEnterGuest(), GUEST_ENTRY_LIMIT, [] { return false; });
            const bool guest = co_await std::move(entering);
            if (!self) {
                co_return;
            }
            if (guest) {
                // Guest entry can change what the panel reports, so the cell is refreshed before
                // _initApp leads to a screen chosen from it.
                setSignedIn(_s.panel.isLoggedIn());
                auto initialising = _initApp();
                co_await std::move(initialising);
            } else {
                co_await showWindow();
            }
        } else {
            // A check that runs out of time answers false, which keeps the session. Only a
            // definite yes within the limit clears the token.
            auto checking =
                withTimeout(clock, _runtime.guests->_guestSessionShouldEnd(), GUEST_END_CHECK_LIMIT, [] { return false; });
            const bool end = co_await std::move(checking);
            if (!self) {
                co_return;
            }
            if (end) {
                log().info(QStringLiteral("guest mode disabled (this session is guest) → logout to login"));
                auto clearing = _s.panel.clearToken();
                co_await std::move(clearing);
                if (!self) {
                    co_return;
                }
                setSignedIn(false);
                co_await showWindow();
            } else {
                auto initialising = _initApp();
                co_await std::move(initialising);
            }
        }
    } catch (const std::exception& e) {
        if (self) {
            log().warning(QStringLiteral("startup init exception: ") + shownFailureText(e) + u'\n' + stackTraceOf(e));
        }
    }
    if (!self) {
        co_return;
    }
    // Still booting here means the client was not entered, for instance after a failed guest
    // entry, a denied region or an exception logged above.
    if (booting()) {
        // Whatever failed, the window is there for the screen the phase now selects.
        co_await showWindow();
    }
    if (self && mounted()) {
        if (booting()) {
            // Ending the boot must not end an attach that another _initApp call has begun. So
            // bootAttaching becomes attaching, while a boot that stopped before any attach, such
            // as a failed guest entry, goes from booting to outside.
            setPhase(_phase == BootPhase::bootAttaching ? BootPhase::attaching : BootPhase::outside);
        }
        rebuild();
    }
}

// _bootStep also awaits this outside its try block, where an escaping exception would skip the
// phase change that ends the boot.
QCoro::Task<void> ApplicationState::showWindow() {
    try {
        co_await _s.window.show();
    } catch (...) {
        // Showing never fails; a backend that does leaves the window as it is.
    }
}

// ---- entering the client ---------------------------------------------------------------------

void ApplicationState::markEntered() {
    if (!mounted()) {
        return;
    }
    // Read before the phase changes, so that it describes the state before this entry.
    const bool first = !appReady();
    // An attach still running keeps running once entered.
    setPhase(attaching() ? BootPhase::reattaching : BootPhase::entered);
    // enterClient is called on the first entry only; later entries just update the phase and
    // rebuild.
    if (first) {
        // The tray, the core container and the shell's managers exist from here on.
        // Its connectivity reports reach the warm-ups while the root state is mounted.
        _s.enterClient([self = QPointer(this)](const ConnectivityReport& report) {
            // The callback is handed to a service and may outlast this object, hence the QPointer
            // instead of a plain this.
            if (self && self->mounted()) {
                self->_runtime.warmups->_onConnectivityChanged(report);
            }
        });
    }
    rebuild();
}

QCoro::Task<void> ApplicationState::_initApp() {
    QPointer<ApplicationState> self(this);
    AppController& app = controller();
    log().info(QStringLiteral("_initApp enter: isAttach=") + boolText(app.isAttach()) + QStringLiteral(", appReady=") +
               boolText(appReady()));
    // An attached controller needs neither the region gate nor another attach. The entry is marked
    // only if it is still outstanding, so repeated calls change nothing.
    if (app.isAttach()) {
        if (mounted() && (!appReady() || booting())) {
            markEntered();
        }
        co_return;
    }
    // A refusal leaves the phase untouched. The decision stored by the gate is what makes
    // firstScreen report the denial.
    auto gate = _regionBootAllowed();
    if (!co_await std::move(gate) || !self) {
        co_return;
    }
    // Tested after the gate, because two callers can wait on the same region check and both pass.
    // The first one to resume moves the phase to attaching and the second stops here. No
    // suspension lies between this test and the phase change, and adding one would let both
    // attach.
    if (attaching()) {
        log().info(QStringLiteral("_initApp: attach in progress, skip duplicate call"));
        co_return;
    }
    if (!_s.dialogs.hasNavigator()) {
        log().warning(QStringLiteral("_initApp: navigator context is null"));
        // The retry runs _initApp from the top, so it goes through the region gate again as well.
        detached(retryInitAppAfterFrame());
        co_return;
    }

    setPhase(phaseAtAttachBegin(_phase));
    log().info(QStringLiteral("_initApp: begin attach"));
    try {
        // The timeout handler throws its own type, so a passed limit is logged apart from a failed
        // attach. Neither stops the entry: after both, the code below goes on to mark the client
        // entered.
        auto attaching = withTimeout(_s.clock, _s.attachController(), ATTACH_LIMIT, [] { throw BootLimitPassed(); });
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
            log().warning(QStringLiteral("_initApp: attach failed ") + shownFailureText(e) + u'\n' + stackTraceOf(e));
        }
    }
    if (!self) {
        co_return;
    }
    // Worked out from the phase as it is now, not as it was before the wait, because markEntered
    // can have switched it to reattaching in the meantime.
    setPhase(phaseAtAttachEnd(_phase));

    // Steps 7 to 12 run once per process: a later entry after an attach that ran out of time
    // only marks the client entered.
    const bool firstEntry = !appReady();
    if (firstEntry) {
        _runtime.warmups->_autoUpdateProfilesTask();
        _runtime.loop->_heartbeatTask(true);
        app.system().initLink();
    }
    // A copy, so the startup choices below all use the same settings even if the user changes them
    // while the window is being shown.
    const AppSettingProps settings = _s.cells.read(appSettingProvider);
    if (boot_rules::showWindowOnEntry(_s.global.isAutoStart, settings.silentLaunch)) {
        co_await showWindow();
        if (!self) {
            co_return;
        }
    }
    markEntered();
    log().info(QStringLiteral("_initApp: appReady=true, entering home"));
    // firstEntry still holds the value from before markEntered. On a first entry it is true and
    // the startup work below runs; on a later one it is false and the call ends here.
    if (!firstEntry) {
        co_return;
    }
    // Only the intent to connect is noted here, and only if the connection is not already on.
    if (settings.autoRun && !_s.cells.read(isStartProvider)) {
        app.safeStart().noteAutoConnectIntent(QStringLiteral("boot: autoRun on, not connected yet"));
    }
    if (settings.autoCheckUpdate) {
        detached(_s.updates.maybeCheckOnStartup());
    }
    _runtime.warmups->armCrispWarmUp();
    // Awaited last, so on a first entry the task of _initApp, and a _bootStep waiting for it, ends
    // only after this fetch. The object is not touched afterwards, so no further test is needed.
    auto fetching = _runtime.bootstrap->_bootstrapFetch();
    co_await std::move(fetching);
}

QCoro::Task<void> ApplicationState::retryInitAppAfterFrame() {
    QPointer<ApplicationState> self(this);
    auto frame = _s.afterFrame();
    co_await std::move(frame);
    if (self && mounted()) {
        co_await _initApp();
    }
}

// ---- the region gate -------------------------------------------------------------------------

bool ApplicationState::connected() const { return _s.cells.read(isStartProvider); }

bool ApplicationState::regionRecheckArmed() const { return _regionRecheckTimer && _regionRecheckTimer->isActive(); }

// Answers whether the client may enter, sharing one running check among its callers. The first
// caller starts it and later ones join; each resumes with the same decision.
QCoro::Task<bool> ApplicationState::_regionBootAllowed() {
    QPointer<ApplicationState> self(this);
    if (!_regionCheck) {
        SharedResult<RegionAccessDecision> started;
        // Stored before the check starts, because the task begins running at once and any caller
        // arriving meanwhile must find it.
        _regionCheck = started;
        log().info(QStringLiteral("region gate: check started"));
        detached(runRegionCheck(_s.gateway, started));
        if (mounted()) {
            rebuild();
        }
    }
    // Copied into this frame, since another caller may reset the member while this one waits.
    const SharedResult<RegionAccessDecision> check = *_regionCheck;
    const RegionAccessDecision decision = co_await check;
    if (!self) {
        co_return !decision.denied();
    }
    // Clears only the check this call waited for. With two callers joined, the first to resume
    // resets the member; the second finds it empty, or finds a newer check, and leaves it alone.
    if (_regionCheck && *_regionCheck == check) {
        _regionCheck.reset();
    }
    if (!mounted()) {
        co_return !decision.denied();
    }
    adoptRegionDecision(decision);
    co_return !decision.denied();
}

void ApplicationState::adoptRegionDecision(const RegionAccessDecision& decision) {
    // Dropping the old timer first keeps at most one recheck pending, and an allowing decision
    // leaves none.
    _regionRecheckTimer.reset();
    _regionDecision = decision;
    if (decision.denied()) {
        // The delay comes from the decision itself: a recheckAfterS of 300 gives one retry after
        // 300 seconds. A retry that is denied again comes back through here and sets the next
        // timer.
        _regionRecheckTimer =
            _s.clock.singleShot(std::chrono::seconds(decision.recheckAfterS), [this] { detached(_retryRegionAccess()); });
        log().info(QStringLiteral("region gate: denied (%1), recheck in %2s")
                       .arg(decision.observedCountry.isEmpty() ? QStringLiteral("-") : decision.observedCountry)
                       .arg(decision.recheckAfterS));
    }
    rebuild();
}

void ApplicationState::_onRegionUnavailable(const RegionAccessDecision& decision) {
    // A refusal is ignored while connected. Otherwise it replaces the stored decision, even one
    // that allowed entry.
    if (!mounted() || connected()) {
        return;
    }
    adoptRegionDecision(decision);
}

QCoro::Task<void> ApplicationState::_retryRegionAccess() {
    // A running check will deliver its own decision, so a second one is not started beside it.
    if (_regionCheck || connected()) {
        co_return;
    }
    QPointer<ApplicationState> self(this);
    _s.gateway.rotateRegionNetworkEpoch();
    auto gate = _regionBootAllowed();
    const bool allowed = co_await std::move(gate);
    if (!self || !allowed) {
        co_return;
    }
    // _initApp passes through the gate itself, so unless the controller is already attached, the
    // region is checked again before the attach.
    auto entering = _initApp();
    co_await std::move(entering);
}

void ApplicationState::retryRegionAccess() { detached(_retryRegionAccess()); }

// Asks the gateway directly, outside the shared check. The stored decision and the recheck timer
// stay as they are, and the caller alone receives the answer.
QCoro::Task<RegionAccessDecision> ApplicationState::regionPassRecheck() {
    GatewayClient& gateway = _s.gateway;
    gateway.rotateRegionNetworkEpoch();
    auto checking = gateway.checkRegionAccess();
    co_return co_await std::move(checking);
}

void ApplicationState::_noteRegionNetwork(const ConnectivityReport& report) {
    const QString key = region_gate_rules::regionNetworkKey(report);
    if (!key.isEmpty()) {
        // The epoch moves only between two known, different networks. Reports with keys A, empty,
        // A rotate nothing, since an empty key does not overwrite the stored one; A followed by B
        // rotates once.
        if (!_regionNetworkKey.isEmpty() && _regionNetworkKey != key) {
            _s.gateway.rotateRegionNetworkEpoch();
        }
        _regionNetworkKey = key;
    }
    // Updated for each report, including those that give no network key.
    _networkType = region_gate_rules::nextNetworkType(_networkType, report);
}

// ---- sign-in, heartbeat ----------------------------------------------------------------------

void ApplicationState::_handleLoginSuccess() {
    SSPanelApi& panel = _s.panel;
    const bool session = gatewayHasSession();
    log().info(QStringLiteral("login-success callback: token=") + boolText(panel.token().has_value()) +
               QStringLiteral(", gwLoggedIn=") + boolText(session));
    // The signed-in cell follows the gateway's session, not the panel token, which is only logged.
    setSignedIn(session);
    detached(_initApp());
    // The heartbeat does not wait for the entry. A first entry asks for it too, so the loop can
    // receive this request twice.
    _runtime.loop->_heartbeatTask(true);
}

// ---- start-up clean-up and version -----------------------------------------------------------

QCoro::Task<void> ApplicationState::_loadAppVer() {
    QPointer<ApplicationState> self(this);
    try {
        const auto& info = _s.global.packageInfo();
        // Missing information takes the same path as a failed read: it is logged, _appVersion
        // keeps its value and the recovery sync is not started.
        if (!info) {
            throw std::runtime_error("no package information");
        }
        _appVersion = info->version;
        detached(_runtime.reports->_syncWindowsRecovery());
    } catch (const std::exception& e) {
        if (self) {
            log().info(QStringLiteral("read app version failed: ") + QString::fromUtf8(e.what()));
        }
    }
    co_return;
}

// ---- tear-down -------------------------------------------------------------------------------

QCoro::Task<void> ApplicationState::dispose() {
    QPointer<ApplicationState> self(this);
    // Set before the first wait, so phase changes requested by work still in progress have no
    // effect from here on.
    setPhase(BootPhase::disposed);
    _runtime.resumeObserver->dispose();
    subscriptions().close();
    _s.remoteRefresh.dispose();
    auto recovering = _runtime.reports->disposeWindowsRecovery();
    co_await std::move(recovering);
    if (!self) {
        co_return;
    }
    // Undoes the matching call with true in initState.
    _s.sessionRuntimes(false);
    _s.links.destroy();
    releaseSession();
    // A pending recheck would otherwise fire during the remaining waits and start a region check
    // on a state being torn down.
    _regionRecheckTimer.reset();
    _runtime.listeners->release();
    _runtime.frame->stopFollowingLanguage();
    _runtime.reports->releaseListeners();
    // Replacing the handle drops the sign-in watch set up in initState, whose callback captures
    // this object.
    _loggedInWatch = {};

    auto destroying = _s.core.destroy();
    co_await std::move(destroying);
    if (!self) {
        co_return;
    }
    // The exit comes after the core has been destroyed, and is requested here only if this object
    // survived both waits.
    auto exiting = _s.exit();
    co_await std::move(exiting);
}
