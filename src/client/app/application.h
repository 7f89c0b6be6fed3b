#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/boot_phase.h"
#include "app/boot_rules.h"
#include "app/region_gate_rules.h"
#include "app/root_runtime.h"
#include "common/async/shared_result.h"
#include "common/clock.h"
#include "gateway/gateway_client.h"
#include "providers/cell.h"

class Analytics;
class AppLocalizations;
class AppController;
class BootWarmups;
class BootstrapFetch;
class DialogService;
class FrameViewModel;
class Heartbeat;
class HeartbeatLoop;
class SessionGuardShell;
class SubscriptionSync;
class GlobalState;
class LinkManager;
class LogSink;
class CoreController;
class RemoteSubscriptionRefresh;
class SSPanelApi;
class StatusManager;
class UpdateChecker;
class WinConnectSpeedup;
class Window;
class NativeCrashMarkerReporter;
class ProviderContainer;
class RecoveryReports;
class Timer;

// What the root state works with, made by the composition root.
struct ApplicationServices {
    // The initialised global state's container.
    ProviderContainer& cells;
    Analytics& analytics;
    NativeCrashMarkerReporter& crashMarkers;
    // The root navigator (its attached host) and the snack bar.
    DialogService& dialogs;
    Clock& clock;
    LogSink& log;
    GlobalState& global;
    GatewayClient& gateway;
    SSPanelApi& panel;
    AppController& controller;
    // The connect speed-up, which names networks by the application's network type.
    WinConnectSpeedup& speedup;
    SubscriptionSync& subscriptions;
    Window& window;
    AppLocalizations& texts;
    UpdateChecker& updates;
    RemoteSubscriptionRefresh& remoteRefresh;
    LinkManager& links;
    CoreController& core;
    // What the composition root does for it: makes the session runtime over its hooks, attaches
    // the controller, waits for the next frame, enters the client (the tray, the core
    // container and the shell's managers, its connectivity reports going to the handler given),
    // names the status manager once there is one, and exits the application at the end of the
    // tear-down (the controller's exit, whose backstop ends the process).
    std::function<RootRuntime(RootHooks)> makeRuntime;
    std::function<QCoro::Task<void>()> attachController;
    std::function<QCoro::Task<void>()> afterFrame;
    std::function<void(std::function<void(const ConnectivityReport&)>)> enterClient;
    std::function<StatusManager*()> statusManager;
    std::function<QCoro::Task<void>()> exit;
    // Installs (true) or removes (false) the account-usability and ads runtimes.
    std::function<void(bool)> sessionRuntimes;
};

// The root's state: the start of the client's life after the process entry. Made at the entry's
// last step, its initState wires the session's callbacks and listeners and registers the boot
// step for after the first frame; the boot step enters the client at once (a stored sign-in or a
// guest session made on the spot) or leaves the sign-in screen up. Entering the client checks
// the region gate, attaches the controller (once per process), starts the timers and fetches
// the user information and the subscription. It also handles a successful sign-in and the
// tear-down.
//
// Every limit is a wait on the injected clock; work that outlives its limit runs on, and what it
// does afterwards is cut off by the boot phase and the rounds below. One per process, on the
// event loop.
//
// The session runtime around it is its own: the heartbeat and its loop (app/heartbeat*), the
// session guard's shell (app/session_guard_shell.*), the warm-ups and hints
// (app/boot_warmups.*), the client reports and recovery measurement (app/recovery_reports.*), the
// guest entry (app/guest_entry.*), the bootstrap fetch (app/bootstrap_fetch.*) and a revoked
// device's sign-out (app/device_revocation.*), each over the services it names. The subscription is the AppContext's SubscriptionSync
// (app/subscription_sync.*).
class ApplicationState : public QObject {
    Q_OBJECT
    // The first screen's name: "regionUnavailable", "home", "booting" or "signIn".
    Q_PROPERTY(QString screen READ screen NOTIFY changed)
    Q_PROPERTY(bool appReady READ appReady NOTIFY changed)
    Q_PROPERTY(bool booting READ booting NOTIFY changed)

public:
    using Services = ApplicationServices;

    // The limits of the boot.
    static constexpr Micros GUEST_ENTRY_LIMIT = std::chrono::seconds{25};
    static constexpr Micros GUEST_END_CHECK_LIMIT = std::chrono::seconds{20};
    static constexpr Micros ATTACH_LIMIT = std::chrono::seconds{40};
    static constexpr Micros BOOT_CRASH_MARKER_BUDGET = std::chrono::seconds{8};
    static constexpr int BOOT_CRASH_MARKER_MAX = 40;

    explicit ApplicationState(Services services);
    ~ApplicationState() override;
    ApplicationState(const ApplicationState&) = delete;
    ApplicationState& operator=(const ApplicationState&) = delete;

    // Wiring at creation; registers the boot step to run once after the first frame. Once.
    void initState();
    // The tear-down: listeners and timers go, the core is destroyed, then the exit runs.
    QCoro::Task<void> dispose();

    BootPhase phase() const { return _phase; }
    // The client has been entered (it stays so after a revoked device's sign-out).
    bool appReady() const { return _phase == BootPhase::entered || _phase == BootPhase::reattaching; }
    // The loading view shows: before the boot step has ended or entered.
    bool booting() const {
        return _phase == BootPhase::created || _phase == BootPhase::booting || _phase == BootPhase::bootAttaching;
    }
    // The controller's attach runs.
    bool attaching() const {
        return _phase == BootPhase::bootAttaching || _phase == BootPhase::attaching || _phase == BootPhase::reattaching;
    }
    bool mounted() const { return _phase != BootPhase::disposed; }
    boot_rules::FirstScreen firstScreen() const;
    QString screen() const { return boot_rules::firstScreenName(firstScreen()); }
    // What the root frame draws from.
    FrameViewModel& frame() { return *_runtime.frame; }
    QObject* login() const;
    // Whether the heartbeat's one-shot timer is armed.
    bool heartbeatArmed() const;
    // The session runtime: the heartbeat, its loop and the session guard's shell.
    Heartbeat& heartbeat() { return *_runtime.heartbeat; }
    HeartbeatLoop& heartbeatLoop() { return *_runtime.loop; }
    // The warm-ups and hints around the boot.
    BootWarmups& warmups() { return *_runtime.warmups; }
    // Client reports and recovery measurement.
    RecoveryReports& recoveryReports() { return *_runtime.reports; }
    SessionGuardShell& sessionGuard() { return *_runtime.session; }
    // The fetch of the user information and the subscription after the first entry.
    BootstrapFetch& bootstrap() { return *_runtime.bootstrap; }

    // ---- the region gate ------------------------------------------------------------------------
    const std::optional<RegionAccessDecision>& regionDecision() const { return _regionDecision; }
    bool regionChecking() const { return _regionCheck.has_value(); }
    bool regionRecheckArmed() const;
    QString regionNetworkKey() const { return _regionNetworkKey; }
    // The last known network type, read by the connect speed-up and the heartbeat.
    QString networkType() const { return _networkType; }
    // The region page's button.
    void retryRegionAccess();
    QObject* sidebar() const;

    // The sign-in screen's success callback.
    Q_INVOKABLE void handleLoginSuccess() { _handleLoginSuccess(); }

    // ---- the boot (named as the rest of the client knows them) --------------------------------
    QCoro::Task<void> _bootStep();
    QCoro::Task<void> _initApp();
    void _handleLoginSuccess();
    QCoro::Task<void> _loadAppVer();
    // The region gate: joins the check in flight or starts one; adopts its decision, arming the
    // recheck timer on a denial. False when denied.
    QCoro::Task<bool> _regionBootAllowed();
    // A denial the gateway reported mid-session; ignored while connected.
    void _onRegionUnavailable(const RegionAccessDecision& decision);
    // A new network epoch and a new check; entering the client when it allows. Nothing while a
    // check runs or while connected.
    QCoro::Task<void> _retryRegionAccess();
    // A connectivity report: a new network epoch when the non-VPN key changed, and the type.
    void _noteRegionNetwork(const ConnectivityReport& report);

    // What the region pass gate rechecks with after a redeemed code: a new network epoch, then a
    // check that leaves the gate's own flight alone.
    QCoro::Task<RegionAccessDecision> regionPassRecheck();

signals:
    // What chooses the first screen (the boot phase, the region decision, the sign-in) moved.
    void changed();

private:
    AppController& controller() const { return _s.controller; }
    LogSink& log() const { return _s.log; }
    bool gatewayHasSession() const;
    void rebuild() { emit changed(); }
    // What the destructor and the tear-down both end: the gateway's session signals, the
    // heartbeat, its loop, the session guard's shell and the warm-ups.
    void releaseSession();
    // The one place the phase changes; logs from → to. Nothing leaves disposed.
    void setPhase(BootPhase next);
    void markEntered();
    // The one writer of the signed-in cell the screens follow.
    void setSignedIn(bool signedIn);
    QCoro::Task<void> showWindow();
    QCoro::Task<void> runBootStepAfterFrame();
    QCoro::Task<void> retryInitAppAfterFrame();
    SubscriptionSync& subscriptions() const { return _s.subscriptions; }
    bool connected() const;
    // Stores a decision, replacing the recheck timer; a denial arms a new one.
    void adoptRegionDecision(const RegionAccessDecision& decision);
    // A status message over the root navigator; nothing without one.
    void showStatusMessage(const QString& text);

    Services _s;

    // The view models and the session runtime, made by the composition root.
    RootRuntime _runtime;
    std::optional<QString> _appVersion;
    BootPhase _phase = BootPhase::created;
    std::optional<RegionAccessDecision> _regionDecision;
    std::optional<SharedResult<RegionAccessDecision>> _regionCheck;
    std::unique_ptr<Timer> _regionRecheckTimer;
    QString _regionNetworkKey;
    QString _networkType = QStringLiteral("unknown");
    Subscription _loggedInWatch;
};

// The root of the client's screens: makes its one state object.
class Application {
public:
    static std::unique_ptr<ApplicationState> createState(ApplicationState::Services services) {
        return std::make_unique<ApplicationState>(std::move(services));
    }
};
