#pragma once

#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "telemetry/client_report_outbox.h"
#include "account/account_usability_guard.h"
#include "account/awg_runtime_config.h"
#include "controller/exiting_overlay.h"
#include "controller/shell_actions.h"
#include "controller/shell_services.h"
#include "connect/connect_flow.h"
#include "controller/backup_controller_ext.h"
#include "controller/common_controller_ext.h"
#include "controller/core_controller_ext.h"
#include "controller/init_controller_ext.h"
#include "controller/logs_controller_ext.h"
#include "controller/profiles_controller_ext.h"
#include "controller/proxies_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "connect/start_collaborators.h"
#include "controller/state_controller_ext.h"
#include "controller/store_controller_ext.h"
#include "controller/system_controller_ext.h"
#include "telemetry/windows_recovery_actions.h"
#include "storage/profile_files.h"
#include "selection/scheduler_identity.h"
#include "selection/scheduler_selection.h"

class Debouncer;
class GatewayClient;
class LogSink;
class NetworkInterfaces;
class ProcessExit;
class SecureStore;
class Snowflake;
class System;
class SystemAppearance;
class SystemProxySettings;
class Windows;

// The application controller: the one object the screens, the tray, the hot keys and the
// connect flow call. Its operations come in groups, each a class of its own under controller/;
// this object builds them over the client's single instances, ties their seams to each other
// and answers the shell's operations. The connect flow it writes is the AppContext's; the
// recovery actions and the connect speed-up are their least stand-ins, owned here.
//
// One instance, owned by the AppContext; everything runs on the event loop.
class AppController final : public ShellActions {
public:
    // The client's single instances the groups work with; each must outlive the controller.
    struct Services {
        Clock& clock;
        AppPath& paths;
        Preferences& preferences;
        SecureStore& secureStore;
        Database& database;
        CoreController& core;
        ProviderContainer& container;
        GlobalState& global;
        AppLocalizations& texts;
        BackupControllerExt::RecordSource& records;
        Snowflake& ids;
        Debouncer& debouncer;
        SchedulerSelection& scheduler;
        PickerService& picker;
        ProfileServices profiles;
        System& system;
        Windows& windows;
        NetworkInterfaces& interfaces;
        SystemAppearance& appearance;
        // None where the platform has no system proxy to read back.
        SystemProxySettings* systemProxy;
        LinkService& links;
        WindowService& window;
        AutoLaunchService& autoLaunch;
        ProcessExit& process;
        LogSink& log;
        // Resumes after the window's current frame, with a fallback timer.
        std::function<QCoro::Task<void>()> afterFrame;
        // Whether the root navigator the exit overlay stands on exists.
        std::function<bool()> hasRootNavigator;
        // Whether the application is in the foreground (its window resumed).
        std::function<bool()> isForeground;
        // The DPI trial's variables and its one permitted peer.
        QProcessEnvironment environment;
        QString dpiTrialPeer;
        // The gateway client, its AWG side, its signed-in session as the recovery reads it and
        // the rules that keep its hosts off the proxy.
        GatewayClient& gateway;
        AwgConfigurationSource& awg;
        InitControllerExt::GatewaySession gatewaySession;
        std::function<QStringList()> gatewayDirectRules;
        // What the scheduler knows of the applied configuration, and the refresh of its
        // runtime that brackets every configuration apply.
        SchedulerIdentityState& schedulerIdentity;
        std::function<void()> refreshSchedulerRuntime;
        // The account-usability guard every start asks, and the client-report outbox.
        AccountUsabilityGuard& accountGuard;
        ClientReportOutbox& outbox;
        // The connection attempt in progress, which the start, stop and exit write.
        ConnectFlow& connectFlow;
        // The connect speed-up the start asks before and after a start.
        WinConnectSpeedup& speedup;
    };

    explicit AppController(Services services);
    ~AppController() override;
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // The tray exists while the client is entered; without one updateTray does nothing.
    void bindTray(TrayService* tray) { _tray = tray; }

    bool isAttach() const { return _init->isAttach; }
    bool isStart() { return _state->isStart(); }

    ProxiesControllerExt& proxies() { return *_proxies; }
    SafeRunner& runner() { return *_runner; }
    CoreControllerExt& coreControl() { return *_coreControl; }
    SetupControllerExt& setup() { return *_setup; }
    CommonControllerExt& common() { return *_common; }
    StateControllerExt& state() { return *_state; }
    LogsControllerExt& logs() { return *_logs; }
    BackBlockControllExt& backBlocks() { return *_backBlock; }
    ExitingOverlay& exitingOverlay() { return _overlay; }
    SafeStartControllerExt& safeStart() { return *_safeStart; }
    InitControllerExt& init() { return *_init; }
    SystemControllerExt& system() { return *_system; }
    ProfilesControllerExt& profiles() { return *_profiles; }
    StoreControllerExt& store() { return *_store; }
    BackupControllerExt& backups() { return *_backup; }
    ConnectFlow& connectFlow() { return _connectFlow; }
    WinConnectSpeedup& speedup() { return _s.speedup; }
    WindowsRecoveryActions& recoveryActions() { return _recovery; }

    // ---- ShellActions -----------------------------------------------------------------------
    QCoro::Task<void> handleBackOrExit() override;
    QCoro::Task<void> handleExit(bool quiet) override;
    void savePreferencesDebounce() override;
    QCoro::Task<void> updateTray() override;
    void updateStart() override;
    void changeMode(Mode mode) override;
    void setTakeoverMode(bool enhanced) override;
    void updateAutoLaunch() override;
    void changeProxyUnifiedDebounce(const QString& group, const QString& node) override;
    QCoro::Task<void> updateVisible() override;
    void updateMode() override;
    void updateSystemProxy() override;
    void updateTun() override;
    void updateViewSize(QSizeF size) override;
    void backBlock() override;
    void unBackBlock() override;
    bool isMobile() const override;

private:
    // The connect flow as the start and stop see it.
    class StartFlow final : public StartConnectFlow {
    public:
        explicit StartFlow(ConnectFlow& flow) : _flow(flow) {}
        bool clickCaptured() const override { return _flow.clickCaptured; }
        void setClickCaptured(bool captured) override { _flow.clickCaptured = captured; }
        std::optional<QString> terminalReason() const override { return _flow.terminalReason; }
        void setTerminalReason(std::optional<QString> reason) override { _flow.terminalReason = std::move(reason); }
        void setStartError(const QString& code, const QString& message) override;
        void addStartRetry() override { ++_flow.startRetries; }
        void failCoreStepAndFinish() override;
        void markIdle() override { _flow.markIdle(); }

    private:
        ConnectFlow& _flow;
    };

    QCoro::Task<void> removeTray();

    Services _s;
    TrayService* _tray = nullptr;

    ConnectFlow& _connectFlow{_s.connectFlow};
    // Stand-ins of the neighbours not built yet.
    StartFlow _startFlow{_connectFlow};
    WindowsRecoveryActions _recovery;
    ExitingOverlay _overlay;

    // In construction order: a group goes before the groups it calls.
    std::unique_ptr<ProxiesControllerExt> _proxies;
    std::unique_ptr<SafeRunner> _runner;
    std::unique_ptr<CoreControllerExt> _coreControl;
    std::unique_ptr<SetupControllerExt> _setup;
    std::unique_ptr<StateControllerExt> _state;
    std::unique_ptr<BackBlockControllExt> _backBlock;
    std::unique_ptr<LogsControllerExt> _logs;
    std::unique_ptr<CommonControllerExt> _common;
    std::unique_ptr<SafeStartControllerExt> _safeStart;
    std::unique_ptr<ProfilesControllerExt> _profiles;
    std::unique_ptr<SystemControllerExt> _system;
    std::unique_ptr<StoreControllerExt> _store;
    std::unique_ptr<InitControllerExt> _init;
    std::unique_ptr<BackupControllerExt> _backup;
};
