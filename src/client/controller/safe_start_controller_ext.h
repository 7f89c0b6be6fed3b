#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "system/windows.h"
#include "controller/safe_start_transaction.h"
#include "account/account_usability_guard.h"
#include "account/session_limit_guard.h"
#include "connect/start_collaborators.h"
#include "controller/start_gate.h"
#include "common/log_sink.h"
#include "providers/global_state.h"

class AppPath;
class Clock;
class CommonActions;
class CoreConnection;
class CoreController;
class NetworkInterfaces;
class ProfileApplication;
class ProviderContainer;
class ProxiesControllerExt;
class SafeRunner;
class WindowsRecoveryActions;

// The user's switch of the proxy as the toggle and the profiles call it;
// SafeStartControllerExt is the one implementation.
class ProxySwitch {
public:
    QCoro::Task<void> updateStatus(bool isStart) { return updateStatus(isStart, std::nullopt); }
    virtual QCoro::Task<void> updateStatus(bool isStart, std::optional<bool> userInitiatedStop) = 0;

protected:
    ~ProxySwitch() = default;
};

// Every start and every stop of the proxy. A start passes the gate (one in flight, the epoch,
// the pending intent), the account guard, the pre-start refresh of a stale subscription, the
// start transaction and at most one repair retry; a stop advances the epoch, stops the core's
// listeners and clears the traffic state. Refusals and failures are answered as outcomes; an
// error escaping a start body reaches the caller after the gate was released.
//
// Lives as long as the application controller, on the event loop; every task it starts must end
// before it goes.
class SafeStartControllerExt final : public ProxySwitch {
public:
    // The controller's other groups the start calls, and the helper service's state.
    struct Operations {
        // Connects and initialises the core before a start and for the repair.
        CoreConnection& core;
        // Builds, writes and loads the core configuration of the current profile.
        ProfileApplication& setup;
        // The connect click before a manual start and the per-second tasks of a running proxy.
        CommonActions& common;
        // The proxies' loading flag around the checked apply.
        SafeRunner& runner;
        // The helper service's state; none leaves the repair's line out.
        std::function<QCoro::Task<WindowsHelperServiceStatus>()> checkService;
    };

    struct Services {
        CoreController& core;
        ProxiesControllerExt& proxies;
        ProviderContainer& state;
        GlobalState& global;
        Clock& clock;
        AppPath& paths;
        // The controller's serial profile-apply chain, shared with the plain serial apply.
        SerialChain& applyChain;
        WindowsRecoveryActions& recovery;
        AccountUsabilityGuard& account;
        WinConnectSpeedup& speedup;
        StartConnectFlow& flow;
        const NetworkInterfaces& interfaces;
        LogSink& log;
    };

    SafeStartControllerExt(Services services, Operations operations);

    StartGate startGate;
    // Trigger of the latest admitted start; none before the first.
    std::optional<StartTrigger> lastStartTrigger;
    // Raised for every admitted start; a stop compares it to learn whether a start began after.
    int startGeneration = 0;
    // Reason of the latest stop; cleared when a start is admitted.
    std::optional<SessionStopReason> lastStopReason;
    // Detail of the final stage of the latest start transaction.
    std::optional<QString> lastStartDetail;

    using ProxySwitch::updateStatus;
    // The user's switch: on starts (manual), off stops (user).
    QCoro::Task<void> updateStatus(bool isStart, std::optional<bool> userInitiatedStop) override;
    QCoro::Task<StartOutcome> safeStart(StartTrigger trigger);
    // A start nobody awaits; an error it raises goes to the detached handler.
    void safeStartDetached(StartTrigger trigger);
    QCoro::Task<TunnelStopVerdict> stopTunnel(SessionStopReason reason, std::optional<QString> label = std::nullopt,
                                              std::optional<bool> userInitiated = std::nullopt, bool verify = false);

    QCoro::Task<void> consumePendingAutoConnect(QString reason);
    void noteAutoConnectIntent(const QString& reason) { startGate.noteIntent(reason); }
    void cancelAutoConnectIntent(const QString& reason) { startGate.cancelIntent(reason); }
    bool hasPendingAutoConnect() const { return startGate.pendingIntent(); }
    void invalidateStartEpoch(const QString& reason) { startGate.invalidate(reason); }

    // The checked apply queued on the serial chain; never fails (a failure is a result), so the
    // chain goes on. With `isCurrent` false when its turn comes, nothing is applied.
    QCoro::Task<ProfileApplyResult> applyProfileCheckedSerial(std::function<bool()> isCurrent = {});
    QCoro::Task<ProfileApplyResult> applyProfileChecked();
    QCoro::Task<bool> isProfileFileReady();
    QCoro::Task<bool> ensureCoreConnectedForStart();
    QCoro::Task<bool> probePortListening(int port);

private:
    QCoro::Task<StartOutcome> _startBody(StartTrigger trigger, StalenessCheck stale);
    QCoro::Task<StartOutcome> _startSteps(StartTrigger trigger, StalenessCheck stale);
    void _finishStart(const StalenessCheck& stale);
    QCoro::Task<StartOutcome> _runTransaction(StartTrigger trigger, StalenessCheck stale);
    QCoro::Task<void> _refreshStaleSubscriptionBeforeStart(WinConnectSpeedupConfig config, StalenessCheck stale);
    QCoro::Task<void> _repairCoreForRetry(StartOutcome outcome);
    QCoro::Task<ProfileApplyResult> _checkedStep(std::function<bool()> isCurrent);
    QCoro::Task<void> _reconnectCore();
    QCoro::Task<void> _startListener();
    QCoro::Task<void> _stopListener();
    QCoro::Task<void> _recordStart();
    QCoro::Task<bool> _waitMixedPort(StalenessCheck stale);
    QCoro::Task<bool> _ownAdapterPresent();
    bool _isStart() const;
    bool _exiting() const { return _s.global.isExiting; }
    void _log(LogLevel level, const QString& text) const;

    Services _s;
    Operations _ops;
};
