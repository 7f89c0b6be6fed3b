#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/print.h"
#include "account/account_guard_runtime.h"
#include "account/ads_feed.h"
#include "pages/store/payment_page.h"
#include "platform/platform_backends.h"
#include "providers/cell.h"
#include "providers/global_state.h"
#include "system/deployment.h"

class AccountUsabilityGuard;
class StoreScreens;
class Analytics;
class AppController;
class AppResumeSource;
class AwgDeviceVault;
class AwgSecretStorage;
class ConnectivityManager;
class FrameLayerMembership;
class FrameLayers;
class FrameTheme;
class AppLifecycleSource;
class AppStateManager;
class CellsProxyState;
class HotKeyManager;
class ProxyManager;
class StatusManager;
class StatusNotifier;
class DailyActiveTracker;
class WindowManager;
namespace proxy {
class Proxy;
}
class CrashReporter;
class NativeCrashMarkerReporter;
class PrefsGuard;
class SystemProxySettings;
class TrayManager;
class CellsShellState;
struct ScreenKit;
struct ProfileServices;
struct Profile;
class AppLocalizations;
class CrispChatPages;
struct ApplicationServices;
class EntryScreens;
struct ProcessEntryServices;
class DialogService;
class NativeCrashMarkerReporter;
class AppPath;
class AutoLaunch;
class CellsControllerView;
class AnalyticsStateStore;
class ClientReportOutbox;
class Clock;
class ConnectFlow;
class ConnectFlowActions;
class ConnectFlowManager;
class ControllerView;
class CoreContainer;
class CoreController;
class CoreEventManager;
class CorePeerGate;
class CoreService;
class Database;
class DatabaseRecordSource;
class Debouncer;
class GatewayAwg;
class GatewayClient;
class GwLog;
class HelperClient;
class LinkManager;
class LocaleScope;
class MembershipState;
class Migration;
class Picker;
class SharePages;
class Preferences;
class ProbeConfirm;
class WinConnectSpeedup;
class Protocol;
class ProviderContainer;
class QQuickWindow;
class QmlDialogService;
class SettingsPages;
class DataPages;
class ConnectionTrouble;
class DAVClient;
struct DAVProps;
class UpdateChecker;
class ImageCache;
class OpsPopupFrequencyGate;
class OpsPopupHostModel;
class PrefsOpsPopupLedgerStore;
struct OpsPopupClosableDay;
class Random;
class SchedulerGatewayLink;
class SSPanelApi;
class GuestVipTransferGate;
class SchedulerHint;
class SchedulerIdentityState;
class SchedulerReceiptOutbox;
class SubscriptionFunnel;
class SchedulerRuntime;
class SchedulerRuntimeBinding;
class SchedulerSelection;
class SchedulerSession;
class SecureRandom;
class NetworkObservation;
class NodeTierStore;
class Render;
class Request;
class SecureStore;
class RandomBelow;
class RemoteRefreshStateStore;
class BootSelfHeal;
class SubscriptionSync;
class RemoteSubscriptionRefresh;
struct RootHooks;
struct RootRuntime;
struct DelayTestServices;
class Measure;
class NodeForceState;
class SingleInstanceLock;
class SmartSelectEngine;
class Snowflake;
class SwitchingControllerView;
class System;
class SecretTapGates;
class Theme;
class Throttler;
class TolvaneHttpOverrides;
class Tray;
class TrayStatusSource;
class TrayTexts;
class Utils;
class VipIntroGate;
class Window;
class WindowExtListener;
class WindowExtManager;
class Windows;

// The one owner of the client's single instances: it takes the platform's backends, the
// deployment, the clock and the randomness, builds every service over them in dependency
// order, and owns them all. main() builds it over the Linux backends; TestApp over the fakes.
// Everything else receives what it uses by reference through its constructor.
// Objects that need the initialised global state (the controller, its view for the logger and
// the proxy choice, the tray, the core container) are made by enterControllers() once it is up.
// Lives on the event loop for the rest of the process.
class AppContext {
public:
    // Where the core's geo data and rule sets are taken from, beside the client executable.
    static constexpr auto ASSETS_FOLDER = "assets";
    // The crash markers' folder in the support folder.
    static constexpr auto CRASH_FOLDER = "crashes";

    // `arguments` are the program's (the first is its name). `console` takes the logger's
    // console lines (standard output when none).
    AppContext(PlatformBackends backends, Deployment deployment, std::unique_ptr<Clock> clock,
               std::unique_ptr<Random> random, const QStringList& arguments, CommonPrint::Console console = {});
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // Hands over the main window once the QML engine has made it; calls made before apply to
    // it then.
    void attachWindow(QQuickWindow* window);
    // What the global state's init reads and writes.
    GlobalState::InitServices initServices();
    // Makes the controller over the initialised global state's cells, with its view (the logger
    // and the proxy choice answer from it from now on). Once only.
    AppController& makeController(ProviderContainer& cells);
    // Once the client has been entered: the tray (bound to the controller and drawn once), the
    // core container, the tray manager and the connectivity watch, whose reports go to
    // `connectivity` (none: nowhere). Once only; needs the controller.
    void enterClient(std::function<void(const ConnectivityReport&)> connectivity = {});
    // What the root state works with, over the initialised global state's container; once the
    // controller has been made.
    ApplicationServices applicationServices(ProviderContainer& cells, Analytics& analytics,
                                            NativeCrashMarkerReporter& crashMarkers, DialogService& dialogs);
    // What the process entry works with: the services here, the screens, analytics, crash
    // reporting and navigator given, and the steps above.
    ProcessEntryServices entryServices(EntryScreens& screens, Analytics& analytics, CrashReporter& crashes,
                                       NativeCrashMarkerReporter& crashMarkers, DialogService& dialogs);
    // Makes the screen kit's objects over the controller and the cells and registers them with
    // QML ("Vemra.Widgets"); before the root application's screens are made. Once per process.
    void registerScreenKit();
    // The controller's attach; the logger's view of it follows. Raises what the attach raises.
    QCoro::Task<void> attachController();
    // Both of the above at once, for tests of the controller and what hangs on it.
    AppController& enterControllers(ProviderContainer& cells);
    // The root state's session runtime over the services here and the root's hooks; needs the
    // controller.
    RootRuntime makeRootRuntime(RootHooks hooks);
    // What the screens' latency tests run over (the dashboard's and the proxies pages'); needs
    // the controller.
    DelayTestServices delayTestServices();
    // The text measure of the screen kit's current theme; none before the kit's first build.
    std::shared_ptr<Measure> textMeasure() const;

    Clock& clock() { return *_clock; }
    Random& random() { return *_random; }
    const Deployment& deployment() const { return _deployment; }
    Utils& utils() { return *_utils; }
    AppPath& paths() { return *_paths; }
    // What the logger and the proxy choice read of the controller; a stand-in until the
    // controller's view is made.
    ControllerView& controllerView();
    CommonPrint& print() { return *_print; }
    AppLocalizations& localizations() { return *_localizations; }
    // The frame's locale: it settles the language setting here (see LocaleScope::settle).
    LocaleScope& localeScope() { return *_localeScope; }
    NetworkInterfaces& networkInterfaces() { return *_backends.networkInterfaces; }
    Folders& folders() { return *_backends.folders; }
    ConnectivityMonitor& connectivityMonitor() { return *_backends.connectivityMonitor; }
    // The native clock recovery measurements are timed on; none where the platform has none.
    RecoveryObservationChannel* recoveryObservation() { return _backends.recoveryObservation.get(); }
    // Installed by the entering sequence once the global state is up.
    TolvaneHttpOverrides& httpOverrides() { return *_httpOverrides; }
    // The HTTP clients outside the gateway: profile downloads, the direct and gateway
    // subscription downloads, the public-IP check and the helper's calls.
    Request& request() { return *_request; }
    // The analytics client, the crash capture and the crash-marker report the process entry
    // starts first.
    Analytics& analytics() { return *_analytics; }
    CrashReporter& crashReporter() { return *_crashReporter; }
    NativeCrashMarkerReporter& crashMarkers() { return *_crashMarkers; }
    // Sets a preferences file that cannot be read aside before the store opens.
    PrefsGuard& prefsGuard() { return *_prefsGuard; }
    // The client's package (name, version, build), as the platform tells it.
    PackageInfoSource& packageInfo() { return *_backends.packageInfo; }
    // The desktop's system-proxy setting; none where the platform has none.
    SystemProxySettings* systemProxySettings() { return _backends.systemProxySettings.get(); }
    // What profile files are saved and downloaded with.
    ProfileServices profileServices();
    // The code editor page, pushed by URL with title, initialText, languages and handlers
    // (read-only without a save handler).
    static QUrl editorPageUrl();
    // Opens the edit-profile page for `profile`; ends when it closes. Needs the controller.
    QCoro::Task<void> openEditProfile(Profile profile);
    // Pushes the profiles page on the root navigator; ends when it goes. Needs the controller.
    QCoro::Task<void> openProfiles();
    // Pushes the override page of the profile `profileId`; ends when it goes. Needs the
    // controller.
    QCoro::Task<void> openOverride(qint64 profileId);
    // Given to the main window's DialogHost.
    QmlDialogService& dialogService() { return *_dialogService; }
    // The openers of the theme and hot-key pages; made on first use, once the controller exists.
    SettingsPages& settingsPages();
    // Pushes a new system diagnostics page on the root navigator and returns at once.
    void openSystemDiagnostics();
    // The emergency recovery and device management pages; each ends when its page closes.
    QCoro::Task<void> openRescueImport();
    QCoro::Task<void> openDeviceManagement();
    // The about page over `cells`; ends when the page closes.
    QCoro::Task<void> openAbout(ProviderContainer& cells);
    // The developer page over `cells`; ends when the page closes. Needs the controller.
    QCoro::Task<void> openDeveloper(ProviderContainer& cells);
    // The openers of the backup and geo resources pages; made on first use, once the controller exists.
    DataPages& dataPages();
    Clipboard& clipboard() { return *_backends.clipboard; }
    UrlLauncher& urlLauncher() { return *_backends.urlLauncher; }
    WebViewRuntime& webViewRuntime() { return *_backends.webViewRuntime; }
    // The live-support chat's pages and its cache warm-up.
    CrispChatPages& supportChat() { return *_supportChat; }
    // The share and invite page: pushed over the lists, or made for the home frame's page.
    SharePages& sharePages() { return *_sharePages; }
    // What the store's screens open a payment page with.
    PaymentPage::Services paymentPageServices();
    // The store's screens; made on first use, once the controller exists.
    StoreScreens& storeScreens();
    // The purchase of one plan on its own page ("/membership/purchase"), for the other wings
    // (the popup host); ends when the page has closed.
    QCoro::Task<void> showPlanPurchase(Json plan);
    // The local database over "database.sqlite" in the support folder; opens at its first
    // statement.
    Database& database() { return *_database; }

    // The desktop shell.
    Render& render() { return *_render; }
    Window& window() { return *_window; }
    AutoLaunch& autoLaunch() { return *_autoLaunch; }
    LinkManager& linkManager() { return *_linkManager; }
    WindowExtManager& windowExt() { return *_windowExt; }
    TrayHost& trayHost() { return *_backends.trayHost; }
    TrayTexts& trayTexts() { return *_trayTexts; }
    HotKeyRegistrar& hotKeys() { return *_hotKeys; }
    SystemTextScale& systemTextScale() { return *_backends.systemTextScale; }
    Theme& theme() { return *_theme; }
    // The hidden diagnostics entries' gates, on the deployment's access-code digest.
    SecretTapGates& secretTapGates() { return *_secretTapGates; }

    // The system and the core.
    ProcessExit& process() { return *_process; }
    HelperClient& helper() { return *_helper; }
    Windows& windows() { return *_windows; }
    System& system() { return *_system; }
    CorePeerGate& peers() { return *_peers; }
    CoreEventManager& events() { return *_events; }
    CoreService& coreService() { return *_coreService; }
    CoreController& core() { return *_core; }

    // Stores and state.
    SecureStore& secureStore() { return *_secureStore; }
    Preferences& preferences() { return *_preferences; }
    Snowflake& ids() { return *_ids; }
    DatabaseRecordSource& records() { return *_records; }
    Debouncer& debouncer() { return *_debouncer; }
    Throttler& throttler() { return *_throttler; }
    GlobalState& global() { return *_global; }

    // The server scheduler's session, its network observation, legacy hint and the one facade
    // the rest of the client asks about a proxy's weight, avoidance and exclusion.
    NetworkObservation& networkObservation() { return *_networkObservation; }
    SchedulerSession& schedulerSession() { return *_schedulerSession; }
    SchedulerHint& schedulerHint() { return *_schedulerHint; }
    SchedulerSelection& schedulerSelection() { return *_schedulerSelection; }
    // The applied configuration's identity, the runtime that installs the policy into the core,
    // its receipt outbox and the routines that bind them to the session and the core.
    SchedulerIdentityState& schedulerIdentity() { return *_schedulerIdentity; }
    SchedulerRuntime& schedulerRuntime() { return *_schedulerRuntime; }
    SchedulerReceiptOutbox& schedulerReceiptOutbox() { return *_schedulerOutbox; }
    SchedulerRuntimeBinding& schedulerBinding() { return *_schedulerBinding; }

    // Whether the signed-in account is a paying member; node selection prefers VIP lines by it.
    MembershipState& membershipState() { return *_membershipState; }

    // The staged probe confirmation of automatic node switches. The process entry gives it the
    // install id and registers it for configuration replies.
    ProbeConfirm& probeConfirm() { return *_probeConfirm; }
    WinConnectSpeedup& speedup() { return *_speedup; }
    // The signed-in account's node tiers, fed by the subscription fetch, and the VIP lines'
    // once-per-account introduction.
    NodeTierStore& nodeTierStore() { return *_nodeTierStore; }
    VipIntroGate& vipIntroGate() { return *_vipIntroGate; }
    // Node selection's engine: probe records and best-node choice through the core. The
    // process entry sets its telemetry sink.
    SmartSelectEngine& smartSelect() { return *_smartSelect; }
    // The gateway client (its session, pool and signed calls) and its AWG side.
    GatewayClient& gateway() { return *_gateway; }
    // The gateway's log lines: on the debug console until the process entry opens it.
    GwLog& gatewayLog() { return *_gatewayLog; }
    SecureRandom& secureRandom() { return *_secureRandom; }
    GatewayAwg& gatewayAwg() { return *_gatewayAwg; }
    // The account and store facade of the screens, over the gateway client.
    SSPanelApi& panelApi() { return *_panelApi; }
    // The guest-VIP move's hooks over the gateway client (tests replace them).
    GuestVipTransferGate& guestVipTransferGate() { return *_guestVipTransferGate; }
    AwgDeviceVault& awgDeviceVault() { return *_awgVault; }
    // The back end's subscription refresh orders of the signed-in account and their progress;
    // the subscription sync performs their attempts.
    RemoteSubscriptionRefresh& remoteRefresh() { return *_remoteRefresh; }
    // The boot's one rescue of the gateway connection.
    BootSelfHeal& bootSelfHeal() { return *_bootSelfHeal; }
    // The back end's server-forced node directives, as heartbeat replies bring them.
    NodeForceState& nodeForceState() { return *_nodeForceState; }
    // The lifecycle the root state's resume beat listens to (tests emit on it).
    AppResumeSource& resumeSource() { return *_resumeSource; }
    // The connection-trouble dialog, its progress dialog and toast around the gateway's repair.
    ConnectionTrouble& connectionTrouble() { return *_connectionTrouble; }
    // The client-report outbox, over the preferences as its store.
    ClientReportOutbox& outbox() { return *_outbox; }
    // The connection attempt in progress, and its manager once the client has been entered.
    ConnectFlow& connectFlow() { return *_connectFlow; }
    ConnectFlowManager* connectFlowManager() { return _connectFlowManager.get(); }
    // Opens the client-report funnel of each subscription download.
    SubscriptionFunnel& subscriptionFunnel() { return *_subscriptionFunnel; }
    // The account-usability guard: every start asks it; it lets everything through until its
    // runtime is installed.
    AccountUsabilityGuard& accountUsability() { return *_accountUsability; }
    // Puts the guard's runtime into the client (its environment and its gateway listeners), once;
    // the boot sequence calls it during its initialisation.
    void installAccountUsabilityRuntime();
    // Takes the guard's gateway listeners out again; the environment stays.
    void uninstallAccountUsabilityRuntime();
    // The "/ads" feed: operations popups and the guest quota cycle.
    GatewayAdsFeed& adsFeed() { return *_adsFeed; }
    // Hands the gateway's account changes to the feed and starts it, once; the boot sequence
    // calls it when the root application starts.
    void installGatewayAdsFeedRuntime();
    // Takes the account listener out again and stops the feed.
    void uninstallGatewayAdsFeedRuntime();
    // Self-update: the shell starts its start-up check, the about page and popups its manual one.
    UpdateChecker& updateChecker() { return *_updateChecker; }
    // The server-driven popups: the process's one frequency gate over the stored ledger, the
    // images they preload, the day a closable one was last displayed, and the host the shell
    // builds once with its standard actions.
    OpsPopupFrequencyGate& opsPopupGate();
    ImageCache& opsPopupImages();
    OpsPopupClosableDay& opsPopupClosableDay() { return *_opsPopupClosableDay; }
    std::unique_ptr<OpsPopupHostModel> makeOpsPopupHost();
    // A WebDAV client over the user's settings, as the backup page makes one when it builds.
    std::unique_ptr<DAVClient> makeDavClient(const DAVProps& props);

    // None until makeController() (the controller and its view) or enterClient() (the rest).
    AppController* controller() const { return _controller.get(); }
    CellsControllerView* view() const { return _view.get(); }
    // The service's subscription: fetched, saved, applied, and refreshed on the back end's order.
    SubscriptionSync* subscriptionSync() const { return _subscriptionSync.get(); }
    Tray* tray() const { return _tray.get(); }
    TrayStatusSource* trayStatus() const { return _trayStatus.get(); }
    CoreContainer* coreContainer() const { return _coreContainer.get(); }
    TrayManager* trayManager() const { return _trayManager.get(); }
    ConnectivityManager* connectivityManager() const { return _connectivityManager.get(); }
    StatusManager* statusManager() const { return _statusManager.get(); }
    AppStateManager* appStateManager() const { return _appStateManager.get(); }
    // The toolkit's lifecycle and brightness changes (tests emit on it).
    AppLifecycleSource& lifecycle() { return *_lifecycle; }
    // The layers the frame holds around the root navigator, from the outside in (the managers
    // enter as entering the client makes them; the screens' layers as they are made).
    QStringList frameLayers() const;
    FrameLayers& frameLayerRegistry() { return *_frameLayers; }

    // Resumes once the main window has drawn its next frame (or shortly after when it draws
    // none).
    QCoro::Task<void> afterFrame();
    // The main window shows and has the focus.
    bool isForeground() const;

private:
    // The desktop asks the client to end (SIGTERM): the quiet exit once the controller exists.
    void terminate();
    // The installer has started: the client's exit sequence (or the bare exit before the
    // controller exists).
    QCoro::Task<void> exitForUpdate();

    // Members are made in this order and go in reverse: whatever a member uses is declared
    // above it, so the controller goes before the services it calls, the services before the
    // logger they log through, the logger (which writes what is pending) before the paths and
    // clock it uses, and the backends last but for the clock and randomness.
    std::unique_ptr<Clock> _clock;
    std::unique_ptr<Random> _random;
    PlatformBackends _backends;
    Deployment _deployment;
    std::unique_ptr<Utils> _utils;
    std::unique_ptr<AppPath> _paths;
    std::unique_ptr<SwitchingControllerView> _controllerView;
    std::unique_ptr<CommonPrint> _print;
    std::unique_ptr<GwLog> _gatewayLog;
    std::unique_ptr<AppLocalizations> _localizations;
    std::unique_ptr<LocaleScope> _localeScope;
    std::unique_ptr<TolvaneHttpOverrides> _httpOverrides;
    std::unique_ptr<Request> _request;
    std::unique_ptr<Analytics> _analytics;
    std::unique_ptr<QmlDialogService> _dialogService;
    std::unique_ptr<CrispChatPages> _supportChat;
    std::unique_ptr<Database> _database;
    std::unique_ptr<Throttler> _throttler;

    QPointer<QQuickWindow> _mainWindow;
    std::unique_ptr<Render> _render;
    std::unique_ptr<SingleInstanceLock> _lock;
    std::unique_ptr<Protocol> _protocol;
    std::unique_ptr<Window> _window;
    std::unique_ptr<AutoLaunch> _autoLaunch;
    std::unique_ptr<LinkManager> _linkManager;
    std::unique_ptr<WindowExtManager> _windowExt;
    std::unique_ptr<TrayTexts> _trayTexts;
    std::unique_ptr<HotKeyRegistrar> _hotKeys;
    std::unique_ptr<Theme> _theme;
    std::unique_ptr<FrameLayers> _frameLayers;
    std::unique_ptr<SecretTapGates> _secretTapGates;

    std::unique_ptr<ProcessExit> _process;
    std::unique_ptr<HelperClient> _helper;
    std::unique_ptr<ServiceControl> _services;
    std::unique_ptr<Windows> _windows;
    std::unique_ptr<System> _system;
    std::unique_ptr<CorePeerGate> _peers;
    std::unique_ptr<CoreEventManager> _events;
    std::unique_ptr<CoreService> _coreService;
    std::unique_ptr<CoreController> _core;
    std::unique_ptr<SecureStore> _secureStore;
    std::unique_ptr<Preferences> _preferences;
    std::unique_ptr<PrefsGuard> _prefsGuard;
    std::unique_ptr<Snowflake> _ids;
    std::unique_ptr<Migration> _migration;
    std::unique_ptr<Debouncer> _debouncer;
    std::unique_ptr<Picker> _picker;
    std::unique_ptr<SharePages> _sharePages;
    // The proxies tab view's group pages' scroll positions, by profile and group.
    QHash<QString, double> _proxiesTabScroll;
    std::unique_ptr<DatabaseRecordSource> _records;
    std::unique_ptr<GlobalState> _global;
    std::unique_ptr<WindowExtListener> _terminate;
    std::unique_ptr<SecureRandom> _secureRandom;
    std::unique_ptr<NetworkObservation> _networkObservation;
    std::unique_ptr<SchedulerSession> _schedulerSession;
    std::unique_ptr<SchedulerHint> _schedulerHint;
    std::unique_ptr<SchedulerSelection> _schedulerSelection;
    std::unique_ptr<SchedulerIdentityState> _schedulerIdentity;
    std::unique_ptr<SchedulerReceiptOutbox> _schedulerOutbox;
    std::unique_ptr<SchedulerRuntime> _schedulerRuntime;
    std::unique_ptr<SchedulerRuntimeBinding> _schedulerBinding;
    std::unique_ptr<NodeTierStore> _nodeTierStore;
    std::unique_ptr<VipIntroGate> _vipIntroGate;
    std::unique_ptr<SchedulerGatewayLink> _schedulerLink;
    std::unique_ptr<GatewayClient> _gateway;
    std::unique_ptr<AwgSecretStorage> _awgStorage;
    std::unique_ptr<AwgDeviceVault> _awgVault;
    std::unique_ptr<GatewayAwg> _gatewayAwg;
    std::unique_ptr<SSPanelApi> _panelApi;
    std::unique_ptr<GuestVipTransferGate> _guestVipTransferGate;
    std::unique_ptr<RemoteRefreshStateStore> _refreshState;
    std::unique_ptr<RemoteSubscriptionRefresh> _remoteRefresh;
    std::unique_ptr<BootSelfHeal> _bootSelfHeal;
    std::unique_ptr<NodeForceState> _nodeForceState;
    std::unique_ptr<AppResumeSource> _resumeSource;
    std::unique_ptr<ConnectionTrouble> _connectionTrouble;
    std::unique_ptr<AnalyticsStateStore> _analyticsStateStore;
    std::unique_ptr<ClientReportOutbox> _outbox;
    // Over the analytics and the outbox; the reporter over the markers.
    std::unique_ptr<NativeCrashMarkerReporter> _crashMarkers;
    std::unique_ptr<CrashReporter> _crashReporter;
    std::unique_ptr<ConnectFlow> _connectFlow;
    std::unique_ptr<SubscriptionFunnel> _subscriptionFunnel;
    std::unique_ptr<AccountUsabilityGuard> _accountUsability;
    // What the guard's runtime reads of the gateway's subscription fetch and entitlements call.
    AccountGuardGatewayLink _accountGuardLink;
    std::optional<AccountGuardRuntimeHooks> _accountGuardHooks;
    std::unique_ptr<UpdateChecker> _updateChecker;
    std::unique_ptr<GatewayAdsFeed> _adsFeed;
    // The near-quota periods reported in this run; never emptied.
    QSet<QString> _reportedQuotaPeriods;
    std::optional<GatewayAdsFeedHooks> _adsFeedHooks;
    std::unique_ptr<PrefsOpsPopupLedgerStore> _opsPopupLedger;
    std::unique_ptr<OpsPopupFrequencyGate> _opsPopupGate;
    std::unique_ptr<ImageCache> _opsPopupImages;
    std::unique_ptr<OpsPopupClosableDay> _opsPopupClosableDay;
    std::unique_ptr<MembershipState> _membershipState;
    std::unique_ptr<ProbeConfirm> _probeConfirm;
    std::unique_ptr<WinConnectSpeedup> _speedup;
    std::unique_ptr<RandomBelow> _selectionRandom;
    std::unique_ptr<SmartSelectEngine> _smartSelect;

    // Made by makeController() and enterClient().
    ProviderContainer* _cells = nullptr;
    std::unique_ptr<AppController> _controller;
    std::unique_ptr<CellsControllerView> _view;
    std::unique_ptr<SubscriptionSync> _subscriptionSync;
    Subscription _configWatch;
    std::unique_ptr<TrayStatusSource> _trayStatus;
    std::unique_ptr<Tray> _tray;
    std::unique_ptr<CoreContainer> _coreContainer;
    std::unique_ptr<ScreenKit> _screenKit;
    std::unique_ptr<CellsShellState> _shellState;
    std::unique_ptr<TrayManager> _trayManager;
    std::unique_ptr<ConnectivityManager> _connectivityManager;
    std::unique_ptr<FrameTheme> _frameTheme;
    std::unique_ptr<SettingsPages> _settingsPages;
    std::unique_ptr<StoreScreens> _storeScreens;
    std::unique_ptr<DataPages> _dataPages;
    std::unique_ptr<AppLifecycleSource> _lifecycle;
    // The managers entering the client makes, besides those above.
    std::unique_ptr<StatusNotifier> _statusNotifier;
    std::unique_ptr<StatusManager> _statusManager;
    std::unique_ptr<DailyActiveTracker> _dailyActive;
    std::unique_ptr<WindowManager> _windowManager;
    std::unique_ptr<HotKeyManager> _hotKeyManager;
    std::unique_ptr<CellsProxyState> _proxyState;
    std::unique_ptr<proxy::Proxy> _proxyChannel;
    std::unique_ptr<ProxyManager> _proxyManager;
    std::unique_ptr<AppStateManager> _appStateManager;
    std::unique_ptr<ConnectFlowActions> _connectFlowActions;
    std::unique_ptr<ConnectFlowManager> _connectFlowManager;
    // The managers' places in the frame; they leave it before the managers go.
    std::vector<FrameLayerMembership> _layerMemberships;
};
