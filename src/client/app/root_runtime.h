#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/membership_state.h"
#include "gateway/region_access.h"
#include "platform/connectivity_report.h"

class Analytics;
class AccountScreens;
class AccountUnusableHost;
struct AccountDeletionGate;
class AppSidebarModel;
class FrameViewModel;
class BootSplashModel;
class DashboardElements;
class DashboardNotices;
class DashboardViewModel;
class ConnectionsPages;
class LogsPages;
class SettingsRoutes;
class SettingsViewModel;
class ToolsViewModel;
class NodeSelectionHost;
class OpsPopupHostModel;
class ProvidersSheetModel;
class QuotaDisplays;
class QuotaBannerModel;
class ProxiesListModel;
class ProxiesPageModel;
class ProxiesSettingModel;
class ProxiesTabModel;
class ProxyCardHost;
class HomeFrameModel;
class LoginViewModel;
class RegionPassGateModel;
class BootWarmups;
class BootstrapFetch;
class DeviceRevocation;
class GuestEntry;
class DialogService;
class Heartbeat;
class HeartbeatLoop;
class ProviderContainer;
class RecoveryReports;
class SessionGuardShell;
class SessionListeners;
class SubscriptionResumeObserver;

// What the root state's session runtime asks of the root state; the callables are read when
// called, while the root state lives. The ones marked "in place of" are left empty by the root
// state; a test that makes the runtime fills them.
struct RootHooks {
    // The initialised global state's container.
    ProviderContainer& cells;
    // The root navigator (its attached host) and the snack bar.
    DialogService& dialogs;
    Analytics& analytics;
    // Whether the root state is still mounted.
    std::function<bool()> mounted;
    // Whether a revoked device's sign-out is under way; the sign-in screen's cell once it is done.
    std::function<bool()> signingOut;
    std::function<void()> signedOut;
    // The last known network type word; the package version, once loaded.
    std::function<QString()> networkType;
    std::function<std::optional<QString>()> appVersion;
    // A status message over the root navigator.
    std::function<void(const QString&)> showStatus;
    // The region gate's note of a connectivity report.
    std::function<void(const ConnectivityReport&)> noteNetwork;
    // The subscription refresh the VIP lines ask for.
    std::function<QCoro::Task<bool>()> refreshSubscription;
    // In place of one beat; empty: the heartbeat's own.
    std::function<QCoro::Task<void>()> sendHeartbeat;
    // In place of the TUN suggestion check after a timed beat; empty: the warm-ups' own.
    std::function<QCoro::Task<void>()> checkEnhancedHint;
    // The membership the VIP lines read; empty: MembershipState::status.
    std::function<MembershipStatus()> membershipStatus;
    // In place of the hidden warm-up of the live-support page; empty: the chat's own.
    std::function<QCoro::Task<bool>()> warmUpCrispCache;
    // The operating system's version text the client reports carry; empty:
    // QSysInfo::prettyProductName().
    std::function<QString()> osVersion;
    // What the frame's view models ask of the root state: the first screen's name, whether the
    // region check runs and the country it saw, the region page's button, the sign-in's success
    // and a wait for the next frame.
    std::function<QString()> screen;
    std::function<bool()> regionChecking;
    std::function<QString()> observedCountry;
    std::function<void()> retryRegionAccess;
    std::function<void()> loginSuccess;
    // The region-pass dialog's recheck: a new network epoch, then the region decision.
    std::function<QCoro::Task<RegionAccessDecision>()> regionPassRecheck;
    std::function<QCoro::Task<void>()> afterFrame;
    // The warm-up of a fresh guest's nodes; empty: the warm-ups' own.
    std::function<QCoro::Task<void>()> warmUpGuestNodes;
};

// The root state's view models and session runtime, each part over the services it names: the
// frame's view models, the session guard's
// shell, the heartbeat and its loop, the client reports, the warm-ups, the guest entry, the
// bootstrap fetch, the revoked device's sign-out, the resume beat and the root's listeners. Made by
// AppContext::makeRootRuntime once the controller exists; the parts go in reverse order.
struct RootRuntime {
    RootRuntime();
    ~RootRuntime();
    RootRuntime(RootRuntime&&) noexcept;
    RootRuntime& operator=(RootRuntime&&) noexcept;

    // The frame's view models.
    std::unique_ptr<HomeFrameModel> homeFrame;
    std::unique_ptr<BootSplashModel> splash;
    std::unique_ptr<NodeSelectionHost> nodeSelection;
    std::unique_ptr<DashboardElements> dashboardElements;
    std::unique_ptr<DashboardNotices> dashboardNotices;
    std::unique_ptr<DashboardViewModel> dashboard;
    // What the proxies pages' cards share, their style sheet, the list, the tabs, the providers
    // and the page.
    std::unique_ptr<ProxyCardHost> proxyCards;
    std::unique_ptr<ProxiesSettingModel> proxiesSetting;
    std::unique_ptr<ProxiesListModel> proxiesList;
    std::unique_ptr<ProxiesTabModel> proxiesTab;
    std::unique_ptr<ProvidersSheetModel> providersSheet;
    std::unique_ptr<ProxiesPageModel> proxiesPage;
    // The connections, requests and log pages' states, one per page shown.
    std::unique_ptr<ConnectionsPages> connectionsPages;
    std::unique_ptr<LogsPages> logsPages;
    // The pages the settings and tools lists open, and the two lists.
    std::unique_ptr<SettingsRoutes> settingsRoutes;
    std::unique_ptr<SettingsViewModel> settingsList;
    std::unique_ptr<ToolsViewModel> toolsList;
    std::unique_ptr<LoginViewModel> login;
    // The hidden region-pass gate of the region-unavailable view.
    std::unique_ptr<RegionPassGateModel> regionPass;
    // The account screens' models, the one deletion gate they share, and the free allowance's
    // displays.
    std::unique_ptr<AccountDeletionGate> deletionGate;
    std::unique_ptr<AccountScreens> account;
    std::unique_ptr<QuotaDisplays> quota;
    // The dashboard's quota banner and the unusable-account prompt's host.
    std::unique_ptr<QuotaBannerModel> quotaBanner;
    std::unique_ptr<AccountUnusableHost> accountPrompt;
    std::unique_ptr<AppSidebarModel> sidebar;
    // The server-driven popups' host, made once with the shell's layers.
    std::unique_ptr<OpsPopupHostModel> opsPopupHost;
    std::unique_ptr<FrameViewModel> frame;
    std::unique_ptr<SessionGuardShell> session;
    std::unique_ptr<Heartbeat> heartbeat;
    std::unique_ptr<RecoveryReports> reports;
    std::unique_ptr<HeartbeatLoop> loop;
    // A beat when the application comes back to the foreground.
    std::unique_ptr<SubscriptionResumeObserver> resumeObserver;
    std::unique_ptr<BootWarmups> warmups;
    std::unique_ptr<GuestEntry> guests;
    std::unique_ptr<BootstrapFetch> bootstrap;
    std::unique_ptr<DeviceRevocation> revocation;
    std::unique_ptr<SessionListeners> listeners;
};
