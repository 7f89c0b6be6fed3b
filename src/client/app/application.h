#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "account/membership_state.h"
#include "account/remote_subscription_refresh.h"
#include "app/boot_rules.h"
#include "app/recovery_rules.h"
#include "app/region_gate_rules.h"
#include "common/async/shared_result.h"
#include "common/clock.h"
#include "gateway/gateway_client.h"
#include "models/profile_downloader.h"
#include "providers/cell.h"
#include "telemetry/subscription_funnel.h"

class Analytics;
class AppContext;
class AppController;
class AppSidebarModel;
class HomeViewModel;
class LoginViewModel;
class DialogService;
class Heartbeat;
class SessionGuardShell;
class LogSink;
class NativeCrashMarkerReporter;
class PreferencesRecoveryJournalStorage;
class ProviderContainer;
class RecoveryJournal;
class RecoveryLifecycle;
class Timer;
class VipLinesCoordinator;
class WindowsRecoveryOwner;
class WindowsRecoveryRunner;

// The root's state: the start of the client's life after the process entry. Made at the entry's
// last step, its initState wires the session's callbacks and listeners and registers the boot
// step for after the first frame; the boot step enters the client at once (a stored sign-in or a
// guest session made on the spot) or leaves the sign-in screen up. Entering the client checks
// the region gate, attaches the controller (once per process), starts the timers and fetches
// the user information and the subscription. It also handles a successful sign-in, a revoked
// device and the tear-down.
//
// Every limit is a wait on the injected clock; work that outlives its limit runs on, and what it
// does afterwards is cut off by the flags and rounds below. One per process, on the event loop.
//
// The session runtime around it: the heartbeat (app/heartbeat.*), the session guard's shell
// (app/session_guard_shell.*) and the warm-ups and hints (app/boot_warmups.cpp) are its own;
// the subscription fetch and the remote refresh's commit (app/subscription_bootstrap.cpp) and
// the client reports and recovery measurement (app/recovery_reports.cpp) too.
class ApplicationState : public QObject {
    Q_OBJECT
    // The first screen's name: "regionUnavailable", "home", "booting" or "signIn".
    Q_PROPERTY(QString screen READ screen NOTIFY changed)
    Q_PROPERTY(bool appReady READ appReady NOTIFY changed)
    Q_PROPERTY(bool booting READ booting NOTIFY changed)
    // The home page's and the sign-in screen's view models, and the brand of the loading view.
    Q_PROPERTY(QObject* home READ home CONSTANT)
    Q_PROPERTY(QObject* login READ login CONSTANT)
    Q_PROPERTY(QString brand READ brand CONSTANT)
    // The region-unavailable view: a check in flight, and its texts in the frame's language
    // (the title with the observed country).
    Q_PROPERTY(bool regionChecking READ regionChecking NOTIFY changed)
    Q_PROPERTY(QString regionTitle READ regionTitle NOTIFY changed)
    Q_PROPERTY(QString regionMessage READ regionMessage NOTIFY changed)
    Q_PROPERTY(QString regionButton READ regionButton NOTIFY changed)
    // The frame's locale: the explicit setting, or the system's.
    Q_PROPERTY(QString localeName READ localeName NOTIFY changed)
    // Whether the frame mirrors its layout for a right-to-left language.
    Q_PROPERTY(bool mirrored READ mirrored NOTIFY changed)
    // The side bar beside the home page's area.
    Q_PROPERTY(QObject* sidebar READ sidebar CONSTANT)
    // The status messages' manager once the client has been entered; none before.
    Q_PROPERTY(QObject* statusManager READ statusManager NOTIFY changed)

public:
    struct Services {
        AppContext& context;
        // The initialised global state's container.
        ProviderContainer& cells;
        Analytics& analytics;
        NativeCrashMarkerReporter& crashMarkers;
        // The root navigator (its attached host) and the snack bar.
        DialogService& dialogs;
    };
    // Operations of other parts of the client, as narrow callables; an empty one takes the
    // form stated.
    struct Seams {
        // The controller's attach; empty: AppController::init().attach().
        std::function<QCoro::Task<void>()> attach;
        // The subscription download without proxy (address, forced, funnel, minimum revision);
        // empty: Request::getFileResponseForUrlDirect.
        std::function<QCoro::Task<FileResponse>(QString url, bool force, std::shared_ptr<SubscriptionFunnelSteps> funnel,
                                                qint64 minimumRevision)>
            getFileResponseForUrlDirect;
        // One heartbeat; empty: the session runtime's beat.
        std::function<QCoro::Task<void>()> sendHeartbeat;
        // The TUN suggestion check after each beat; empty: nothing.
        std::function<QCoro::Task<void>()> checkEnhancedHint;
        // The warm-up of a fresh guest's nodes; empty: nothing.
        std::function<QCoro::Task<void>()> warmUpGuestNodes;
        // Resumes after the next frame; empty: AppContext::afterFrame.
        std::function<QCoro::Task<void>()> afterFrame;
        // The application exit at the end of the tear-down; empty: AppController::handleExit
        // with its defaults (its backstop ends the process).
        std::function<QCoro::Task<void>()> handleExit;
        // The hidden warm-up of the live-support page; empty: false, as no web view is there.
        std::function<QCoro::Task<bool>()> warmUpCrispCache;
        // The membership the VIP lines read; empty: MembershipState::status.
        std::function<MembershipStatus()> membershipStatus;
        // The operating system's version text the client reports carry; empty:
        // QSysInfo::prettyProductName().
        std::function<QString()> osVersion;
    };
    // _addSubscribeProfile's named arguments.
    struct SubscribeOptions {
        SubFunnelTrigger trigger = SubFunnelTrigger::boot;
        bool isRetry = false;
        qint64 minimumRevision = 0;
        std::function<bool()> isCurrent;
    };

    // The limits of the boot.
    static constexpr Micros GUEST_ENTRY_LIMIT = std::chrono::seconds{25};
    static constexpr Micros GUEST_END_CHECK_LIMIT = std::chrono::seconds{20};
    static constexpr Micros ATTACH_LIMIT = std::chrono::seconds{40};
    static constexpr Micros BOOTSTRAP_LIMIT = std::chrono::seconds{75};
    static constexpr Micros SELF_HEAL_LIMIT = std::chrono::seconds{20};
    static constexpr Micros STALE_PROXY_PROBE_LIMIT = std::chrono::milliseconds{400};
    static constexpr Micros HEARTBEAT_INTERVAL = std::chrono::seconds{45};
    static constexpr Micros CONNECT_HEARTBEAT_DELAY = std::chrono::seconds{3};
    static constexpr Micros CRISP_WARM_DELAY = std::chrono::seconds{60};
    static constexpr Micros DEFERRED_APPLY_INTERVAL = std::chrono::seconds{1};
    static constexpr int DEFERRED_APPLY_CHECKS = 60;
    static constexpr Micros BOOT_CRASH_MARKER_BUDGET = std::chrono::seconds{8};
    static constexpr int BOOT_CRASH_MARKER_MAX = 40;
    // The warm-ups and hints.
    static constexpr Micros GUEST_WARMUP_DEADLINE = std::chrono::seconds{10};
    static constexpr Micros GUEST_WARMUP_PROBE_LIMIT = std::chrono::seconds{6};
    static constexpr Micros GUEST_WARMUP_EMPTY_WAIT = std::chrono::seconds{2};
    static constexpr Micros GUEST_WARMUP_RETRY_WAIT = std::chrono::seconds{3};
    static constexpr int GUEST_WARMUP_PARALLEL = 5;
    static constexpr Micros AUTO_UPDATE_PROFILES_INTERVAL = std::chrono::seconds{1200};
    static constexpr auto CRISP_WARM_ATTEMPT_KEY = "crisp_warm_attempt_ts";
    static constexpr auto CRISP_WARM_OK_KEY = "crisp_warm_ok_ts";
    static constexpr auto ENHANCED_HINT_IGNORES_KEY = "enhanced_hint_ignores";
    // The client reports' flush: first after start-up, then after the end of each flush.
    static constexpr Micros FIRST_REPORT_FLUSH_DELAY = std::chrono::seconds{30};
    static constexpr Micros REPORT_FLUSH_INTERVAL = std::chrono::seconds{300};

    ApplicationState(Services services, Seams seams = {});
    ~ApplicationState() override;
    ApplicationState(const ApplicationState&) = delete;
    ApplicationState& operator=(const ApplicationState&) = delete;

    // Wiring at creation; registers the boot step to run once after the first frame. Once.
    void initState();
    // The tear-down: listeners and timers go, the core is destroyed, then the exit runs.
    QCoro::Task<void> dispose();

    bool appReady() const { return _appReady; }
    bool booting() const { return _booting; }
    bool attaching() const { return _attaching; }
    bool mounted() const { return _mounted; }
    qint64 bootstrapRound() const { return _bootstrapRound; }
    boot_rules::FirstScreen firstScreen() const;
    QString screen() const { return boot_rules::firstScreenName(firstScreen()); }
    QObject* home() const;
    QObject* login() const;
    QString brand() const;
    // Whether the heartbeat's one-shot timer is armed.
    bool heartbeatArmed() const;
    // The session runtime: the heartbeat and the session guard's shell.
    Heartbeat& heartbeat() { return *_heartbeat; }
    SessionGuardShell& sessionGuard() { return *_sessionShell; }

    // ---- the region gate ------------------------------------------------------------------------
    const std::optional<RegionAccessDecision>& regionDecision() const { return _regionDecision; }
    bool regionChecking() const { return _regionCheck.has_value(); }
    bool regionRecheckArmed() const;
    QString regionNetworkKey() const { return _regionNetworkKey; }
    // The last known network type, read by the connect speed-up and the heartbeat.
    QString networkType() const { return _networkType; }
    QString regionTitle() const;
    QString regionMessage() const;
    QString regionButton() const;
    QString localeName() const;
    bool mirrored() const;
    // The view's button.
    Q_INVOKABLE void retryRegionAccess();
    QObject* statusManager() const;
    QObject* sidebar() const;
    // The pointer moved over the frame with no button pressed: rendering resumes once the
    // lifecycle manager is there.
    Q_INVOKABLE void pointerMoved();
    // A layer of the frame's screens (the environment wrapper, the window header) takes its
    // place in the frame; it leaves when destroyed.
    Q_INVOKABLE void enterFrameLayer(const QString& name, QObject* layer);

    // The sign-in screen's success callback.
    Q_INVOKABLE void handleLoginSuccess() { _handleLoginSuccess(); }

    // ---- the boot (named as the rest of the client knows them) --------------------------------
    QCoro::Task<void> _bootStep();
    QCoro::Task<bool> _tryEnterGuest();
    QCoro::Task<bool> _guestSessionShouldEnd();
    QCoro::Task<void> _initApp();
    // _initApp's bootstrap fetch of one new round (user information and subscription, 75 s).
    QCoro::Task<void> _bootstrapFetch();
    QCoro::Task<void> _fetchUserInfoAndSubscribe(qint64 round);
    QCoro::Task<bool> _bootSelfHeal();
    void _handleLoginSuccess();
    void _onDeviceRevoked();
    QCoro::Task<void> _forceLogoutDeviceRevoked();
    QCoro::Task<void> _loadAppVer();
    QCoro::Task<void> _cleanupStaleSystemProxy();
    // ---- the subscription (subscription_bootstrap.cpp) ----------------------------------------
    // Fetches the subscription and saves it as the "gateway://subscription" profile, current
    // and applied; with a minimum revision, commits it as a remote refresh. False on any
    // failure, logged (and shown or healed once, outside a remote refresh).
    QCoro::Task<bool> _addSubscribeProfile(SubscribeOptions options);
    // Applies the current profile once the controller is attached: 60 checks, 1 s apart.
    QCoro::Task<void> _applySubscriptionWhenAttached();
    // The remote refresh scheduler's action: deferred while nothing can be committed now.
    QCoro::Task<RemoteRefreshOutcome> _remoteRefreshAttempt(qint64 revision, std::function<bool()> isCurrent);
    // Puts downloaded bytes into the current subscription profile through the journal, applies
    // them, and restores the previous file when anything fails. True once committed. `proxies`
    // is the bytes' proxy count, taken on a worker.
    QCoro::Task<bool> _commitRemoteSubscription(QByteArray bytes, std::shared_ptr<SubscriptionFunnelSession> funnel,
                                                std::function<bool()> isCurrent, QString url,
                                                std::optional<QString> userinfo, std::optional<int> proxies);
    // The heartbeat loop: with `immediate` a beat now; the 45 s timer is armed at once and again
    // after each timed beat, its report flush and the TUN suggestion check.
    void _heartbeatTask(bool immediate);
    // One beat, then the client reports' flush.
    QCoro::Task<void> _heartbeatTick();
    // A connection came up: with the session's "immediate_hb" flag, the next beat in 3 s.
    void _scheduleConnectHeartbeat();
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
    // The texts of the region-unavailable view for a locale.
    static region_gate_rules::RegionCopy _regionUnavailableCopy(const UtilsExt::LocaleParts& locale);

    // ---- warm-ups and hints (boot_warmups.cpp) --------------------------------------------------
    // A new guest's first probe of its nodes, at most 10 s; sets the provisioning cells.
    QCoro::Task<void> _warmUpGuestNodes();
    // The node tiers' scope and the VIP lines' coordinator; once, from initState.
    void _initVipLines();
    // The machine's IPv4 addresses without the client's own adapter, for the connect speed-up.
    QCoro::Task<QStringList> _speedupLocalAddresses();
    // The live-support page's warm-up, at most daily and not within a week of a success.
    QCoro::Task<void> _maybeWarmCrispCache();
    // After a timed beat: shows or hides the TUN suggestion for a standard mode carrying nothing.
    QCoro::Task<void> _checkEnhancedHint();
    // Arms the one-shot profile auto-update; each run arms the next.
    void _autoUpdateProfilesTask();
    // Every connectivity report once the client has been entered.
    void _onConnectivityChanged(const ConnectivityReport& report);
    // Retries a pending automatic connect when a network came up.
    void _maybeAutoConnectOnNetwork(const ConnectivityReport& report);
    // The text of the four for the current message locale.
    QString _localeText(const QString& english, const QString& japanese, const QString& russian,
                        const QString& chinese) const;
    // What the region pass gate rechecks with after a redeemed code: a new network epoch, then a
    // check that leaves the gate's own flight alone.
    QCoro::Task<RegionAccessDecision> regionPassRecheck();

    // ---- client reports and recovery (recovery_reports.cpp) -------------------------------------
    // Once at creation: the reports' platform, the gateway-failure hook, the first timed flush.
    void _initClientReports();
    // Arms the one-shot flush: 30 s when `first`, else 300 s; each flush arms the next.
    void _reportFlushTask(bool first = true);
    // One flush: the outbox's identity and sender, its reports, the recovery journal, then a
    // recovery synchronisation. A failure is logged.
    QCoro::Task<void> _flushClientReports();
    // Once at creation: the recovery journal, lifecycle and owner, and their triggers.
    void _initWindowsRecovery();
    QCoro::Task<void> _syncWindowsRecovery();
    // Stops the runner at once (not the user's stop), then synchronises.
    QCoro::Task<void> _windowsRecoveryAccountChanged();
    bool _recoveryAllowed() const;
    bool _recoveryEligible() const;
    // A runner for the owner's check, or none when the check fails or no writer is given.
    QCoro::Task<std::shared_ptr<WindowsRecoveryRunner>> _createWindowsRecoveryRunner(std::function<bool()> current);
    // The deployment's data-probe targets the recovery probe downloads: https only, at most four.
    QStringList _recoveryProbeTargets() const;
    bool reportFlushArmed() const;
    WindowsRecoveryOwner* recoveryOwner() const;
    RecoveryLifecycle* recoveryLifecycle() const;

signals:
    // The flags that choose the first screen moved.
    void changed();

private:
    AppController& controller() const;
    LogSink& log() const;
    bool gatewayHasSession() const;
    void rebuild() { emit changed(); }
    void markEntered();
    QCoro::Task<void> showWindow();
    // The guest-mode switch, then a guest entry when it is on (none when it is off); notes a
    // fresh guest. Raises what the gateway raises.
    QCoro::Task<std::optional<GwAuthResult>> askForGuest();
    QCoro::Task<void> runBootStepAfterFrame();
    QCoro::Task<void> retryInitAppAfterFrame();
    QCoro::Task<void> heartbeatStep();
    QCoro::Task<void> resumeHeartbeat();
    void onConnectionChanged(bool connected);
    QCoro::Task<bool> addSubscribeProfile(SubscribeOptions options, std::shared_ptr<SubscriptionFunnelSession> funnel);
    QCoro::Task<void> applyCurrentProfile(QString consumeReason);
    // The journal's restore of a failed remote commit, the restored file applied under `owner`.
    QCoro::Task<void> restoreRemoteSubscription(QString profileFile, QString accountId, std::function<bool()> owner);
    // The refresh scheduler's action and disposal.
    void bindRemoteRefresh();
    void unbindRemoteRefresh(bool disposeScheduler);
    bool connected() const;
    // Stores a decision, replacing the recheck timer; a denial arms a new one.
    void adoptRegionDecision(const RegionAccessDecision& decision);
    UtilsExt::LocaleParts frameLocaleParts() const;
    QCoro::Task<bool> probeGuestNode(QString node, QString testUrl);
    QCoro::Task<void> runAutoUpdateProfiles();
    QCoro::Task<void> refreshForVipLines();
    QCoro::Task<void> retryAutoConnect();
    void setEnhancedHint(bool shown);
    // A status message over the root navigator; nothing without one.
    void showStatusMessage(const QString& text);
    recovery_rules::RecoverySnapshot recoverySnapshot() const;
    QCoro::Task<void> reportFlushStep();
    // The hooks and timer that reach this state from outside go; idempotent.
    void releaseRecoveryHooks();
    QCoro::Task<void> disposeWindowsRecovery();

    Services _s;
    Seams _seams;
    std::unique_ptr<HomeViewModel> _home;
    std::unique_ptr<LoginViewModel> _login;
    std::unique_ptr<AppSidebarModel> _sidebar;

    std::unique_ptr<Timer> _heartbeatTimer;
    std::unique_ptr<SessionGuardShell> _sessionShell;
    std::unique_ptr<Heartbeat> _heartbeat;
    std::unique_ptr<Timer> _autoUpdateProfilesTimer;
    std::unique_ptr<Timer> _crispWarmTimer;
    std::unique_ptr<VipLinesCoordinator> _vipLines;
    QMetaObject::Connection _tierAccountListener;
    std::optional<MonoTime> _enhancedBaselineAt;
    qint64 _enhancedBaselineUp = 0;
    qint64 _enhancedBaselineDown = 0;
    bool _enhancedHintDecided = false;
    bool _lastConnectivityHadVpn = false;
    std::optional<QString> _appVersion;
    bool _appReady = false;
    bool _deviceRevokedHandling = false;
    bool _guestFresh = false;
    bool _bootSelfHealTried = false;
    bool _bootSelfHealOk = false;
    bool _attaching = false;
    bool _booting = true;
    std::optional<RegionAccessDecision> _regionDecision;
    std::optional<SharedResult<RegionAccessDecision>> _regionCheck;
    std::unique_ptr<Timer> _regionRecheckTimer;
    QString _regionNetworkKey;
    QString _networkType = QStringLiteral("unknown");
    qint64 _bootstrapRound = 0;
    bool _mounted = true;
    bool _initialised = false;
    std::vector<Subscription> _listeners;
    Subscription _loggedInWatch;
    // Client reports and recovery, declared in the order they use each other.
    std::unique_ptr<Timer> _reportFlushTimer;
    std::unique_ptr<PreferencesRecoveryJournalStorage> _recoveryStorage;
    std::unique_ptr<RecoveryJournal> _recoveryJournal;
    std::unique_ptr<RecoveryLifecycle> _recoveryLifecycle;
    std::unique_ptr<WindowsRecoveryOwner> _recoveryOwner;
    QMetaObject::Connection _recoveryAccountListener;
};

// The root of the client's screens: makes its one state object.
class Application {
public:
    static std::unique_ptr<ApplicationState> createState(ApplicationState::Services services,
                                                         ApplicationState::Seams seams = {}) {
        return std::make_unique<ApplicationState>(services, std::move(seams));
    }
};
