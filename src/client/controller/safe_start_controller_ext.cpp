/*
 * Carries a start request through the gate into _startBody, which wraps _startSteps with the
 * transaction flag and the flow cleanup. _startSteps asks the account guard, may refresh the
 * subscription, then runs the callback-driven transaction once or, after a core repair, twice; the
 * callbacks lead back to methods here. Starts and stops meet in shared state: stopTunnel
 * invalidates the epoch, which a suspended start sees through its stale check, and startGeneration
 * tells a suspended stop that a newer start was admitted. Other work can run at each co_await, so
 * exit and staleness are read again after the long waits.
 */
#include "controller/safe_start_controller_ext.h"

#include <QtCore/QFileInfo>

#include <chrono>
#include <stdexcept>

#include "account/account_usability_guard.h"
#include "account/account_verdict.h"
#include "storage/app_path.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/string_extension.h"
#include "connect/connect_flow_checks.h"
#include "controller/common_controller_ext.h"
#include "controller/core_controller_ext.h"
#include "controller/port_probe.h"
#include "controller/proxies_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/setup_controller_ext.h"
#include "l10n/app_localizations.h"
#include "selection/selection_rules.h"
#include "telemetry/windows_recovery_actions.h"
#include "core/core_controller.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"

namespace {
constexpr auto REFRESH_LIMIT = std::chrono::seconds{8};          // a start waits no longer for a fresh subscription
constexpr auto SERVICE_QUERY_LIMIT = std::chrono::seconds{2};    // the helper's state is only logged
constexpr auto RETRY_SHUTDOWN_LIMIT = std::chrono::seconds{6};   // a stuck core must not block the retry
constexpr auto CLOSE_CONNECTIONS_LIMIT = std::chrono::seconds{3};  // a session-limit stop goes on without the core

const QString TAG = QStringLiteral("[safe-start] ");

using StringExtension::boolText;

// Lets a synchronous step fill a callback slot that must return a task, as the reconcile step of
// the profile apply does.
QCoro::Task<void> nothing() { co_return; }

// The wire name of the guard's latched kind; "unusable" without a state.
QString refusedAccountKind(AccountUsabilityGuard& guard) {
    const auto state = guard.state();
    return state ? wireNameText(state->kind) : QStringLiteral("unusable");
}

// The run time as one of the running proxy's per-second tasks.
QCoro::Task<void> runTimeTick(CommonActions& common) {
    common.updateRunTime();
    co_return;
}
}  // namespace

// startGate is declared ahead of _s, so it takes the log from services before services is moved
// from.
SafeStartControllerExt::SafeStartControllerExt(Services services, Operations operations)
    : startGate(services.log, TAG),
      _s(std::move(services)),
      _ops(std::move(operations)) {}

QCoro::Task<void> SafeStartControllerExt::updateStatus(bool isStart, std::optional<bool> userInitiatedStop) {
    _log(LogLevel::info, QStringLiteral("updateStatus called: isStart=%1, trigger=manual").arg(boolText(isStart)));
    if (isStart) {
        // The outcome is dropped here; a caller that needs it awaits safeStart itself.
        co_await safeStart(StartTrigger::manual);
    } else {
        // The flag only changes what the recovery actions are told: without one the stop counts as
        // the user's, and the recorded reason is user either way.
        co_await stopTunnel(SessionStopReason::user, QStringLiteral("manual"), userInitiatedStop.value_or(true));
    }
}

QCoro::Task<StartOutcome> SafeStartControllerExt::safeStart(StartTrigger trigger) {
    if (trigger == StartTrigger::manual) {
        // Captured before the gate is asked, so the click is on record even when the gate then
        // turns the start down.
        _ops.common.captureConnectClick();
    }
    // The gate supplies the stale check that is passed down through the whole start, so each later
    // check compares against the epoch of this admission.
    co_return co_await guardedSafeStart(
        startGate, [this] { return _exiting(); },
        [this, trigger](StalenessCheck stale) { return _startBody(trigger, std::move(stale)); }, trigger);
}

void SafeStartControllerExt::safeStartDetached(StartTrigger trigger) { detached(safeStart(trigger)); }

// Parks an error instead of letting it fly, so _finishStart runs on both paths; otherwise
// startTransactionProvider would stay true and the captured click would leak into the next start.
QCoro::Task<StartOutcome> SafeStartControllerExt::_startBody(StartTrigger trigger, StalenessCheck stale) {
    lastStartTrigger = trigger;
    lastStopReason.reset();
    // Raised before the first wait of the body, so a stop still verifying learns of this start at
    // once.
    ++startGeneration;
    _s.state.notifier(startTransactionProvider).setValue(true);
    std::exception_ptr failure;
    StartOutcome outcome = StartOutcome::failedUnexpected;
    try {
        outcome = co_await _startSteps(trigger, stale);
    } catch (...) {
        failure = std::current_exception();
    }
    _finishStart(stale);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return outcome;
}

QCoro::Task<StartOutcome> SafeStartControllerExt::_startSteps(StartTrigger trigger, StalenessCheck stale) {
    // Read once, so a setting changed during the waits below does not alter which terminal reasons
    // this call records.
    const bool enabled = _s.speedup.currentConfig().enabled;
    // With the proxy already running, the guard and the refresh are both skipped, and the
    // transaction answers alreadyRunning from its own check.
    if (!_isStart()) {
        const AccountStartDecision decision = co_await _s.account.beforeStart(isAutomatic(trigger));
        // Each decision but allow ends as refusedAccount. Only refuse names the account kind and
        // tells the user; another decision is recorded as refused_stale and stays silent.
        if (decision != AccountStartDecision::allow) {
            _log(LogLevel::info, QStringLiteral("[account] start refused: %1 (trigger=%2)")
                                     .arg(enumNameText(decision), startTriggerLabel(trigger)));
            if (enabled) {
                // The latched kind follows the prefix; with no state the reason reads
                // "account:unusable".
                _s.flow.setTerminalReason(decision == AccountStartDecision::refuse
                                              ? QStringLiteral("account:") + refusedAccountKind(_s.account)
                                              : QStringLiteral("refused_stale"));
            }
            if (decision == AccountStartDecision::refuse) {
                // The status line says why nothing connected, so no earlier "ready" stands alone.
                const auto latched = _s.account.state();
                if (const AppLocalizations* texts = _s.global.localizations()) {
                    _s.global.showNotifier(startRefusedText(latched ? std::optional(latched->kind) : std::nullopt, *texts));
                }
            }
            co_return StartOutcome::refusedAccount;
        }
        // The guard may have suspended for a while, so exit and staleness are tested afresh. Exit
        // comes first and wins when both hold.
        if (_exiting()) {
            co_return StartOutcome::refusedExiting;
        }
        if (stale()) {
            co_return StartOutcome::refusedStale;
        }
    }
    // The config is kept for the retry test further down. _isStart() is read anew because the wait
    // on the guard may have let it change.
    const auto active = _s.speedup.active();
    if (active && !_isStart()) {
        // Returns nothing on purpose: whether the refresh worked, failed or timed out, the start
        // goes on with the profile that is there.
        co_await _refreshStaleSubscriptionBeforeStart(*active, stale);
        if (_exiting()) {
            co_return StartOutcome::refusedExiting;
        }
        if (stale()) {
            co_return StartOutcome::refusedStale;
        }
    }
    StartOutcome outcome = co_await _runTransaction(trigger, stale);
    // The repair restarts the core, so it is ruled out once the app is exiting or a newer epoch
    // has taken over; either would have its work disturbed by the restart.
    if (StartOutcomeX::isFailure(outcome) && active && active->coreRetry && !_exiting() && !stale()) {
        // Saved now, because the done stage of the second transaction overwrites lastStartDetail.
        const std::optional<QString> firstDetail = lastStartDetail;
        co_await _repairCoreForRetry(outcome);
        if (_exiting()) {
            co_return StartOutcome::refusedExiting;
        }
        if (stale()) {
            co_return StartOutcome::refusedStale;
        }
        _s.flow.addStartRetry();
        const StartOutcome second = co_await _runTransaction(trigger, stale);
        _log(LogLevel::info, TAG + QStringLiteral("self-repair retry after %1: %2")
                                      .arg(startOutcomeName(outcome), startOutcomeName(second)));
        // Two failures leave both details, the first attempt's before "| retry:". When the second
        // attempt does not fail, its own detail stands alone.
        if (StartOutcomeX::isFailure(second) && firstDetail) {
            lastStartDetail = startOutcomeName(outcome) + QStringLiteral(": ") + *firstDetail +
                              QStringLiteral(" | retry: ") + lastStartDetail.value_or(QString());
        }
        outcome = second;
    }
    // Without a captured click there is no connect flow to fail, as with an automatic start, so
    // nothing is reported then.
    if (StartOutcomeX::isFailure(outcome) && _s.flow.clickCaptured()) {
        if (enabled) {
            _s.flow.setStartError(coreStartErrCode(startOutcomeName(outcome)),
                                  coreStartErrDetail(lastStartDetail.value_or(QString())));
        }
        _s.flow.failCoreStepAndFinish();
    }
    // A reason already recorded stands, so one that a stop set while this start was suspended is
    // not overwritten with refused_stale.
    if (enabled && _s.flow.clickCaptured() && !_s.flow.terminalReason()) {
        switch (outcome) {
        case StartOutcome::refusedStale:
            _s.flow.setTerminalReason(QStringLiteral("refused_stale"));
            break;
        case StartOutcome::deferredNoProfile:
            _s.flow.setTerminalReason(QStringLiteral("deferred_no_profile"));
            break;
        case StartOutcome::refusedExiting:
            _s.flow.setTerminalReason(QStringLiteral("exit"));
            break;
        // Outcomes that are neither listed above nor failures, such as started, leave the terminal
        // reason unset.
        default:
            if (StartOutcomeX::isFailure(outcome)) {
                _s.flow.setTerminalReason(QStringLiteral("start_failed:") + startOutcomeName(outcome));
            }
            break;
        }
    }
    co_return outcome;
}

// Covers the exits the switch in _startSteps does not reach: its early returns for exit or
// staleness and any escaping error. The flag falls first, then a missing terminal reason is filled
// in, and only then is the click released, since the reason depends on clickCaptured().
void SafeStartControllerExt::_finishStart(const StalenessCheck& stale) {
    _s.state.notifier(startTransactionProvider).setValue(false);
    if (_s.speedup.currentConfig().enabled && _s.flow.clickCaptured() && !_s.flow.terminalReason()) {
        if (_exiting()) {
            _s.flow.setTerminalReason(QStringLiteral("exit"));
        } else if (stale()) {
            _s.flow.setTerminalReason(QStringLiteral("refused_stale"));
        }
    }
    if (_s.flow.clickCaptured()) {
        _s.flow.setClickCaptured(false);
        // A start that ended with the proxy running must not mark the flow idle.
        if (!_isStart()) {
            _s.flow.markIdle();
        }
    }
}

// Binds the transaction's steps to this controller. The lambdas hold this and read the providers
// when they are called, so a setting changed during the start is seen at its step and not as it
// was at the beginning.
QCoro::Task<StartOutcome> SafeStartControllerExt::_runTransaction(StartTrigger trigger, StalenessCheck stale) {
    SafeStartCallbacks c;
    c.checkExiting = [this] { return _exiting(); };
    c.checkRunning = [this] { return _isStart(); };
    c.ensureCoreConnected = [this] { return ensureCoreConnectedForStart(); };
    c.checkStale = stale;
    c.checkProfileReady = [this] { return isProfileFileReady(); };
    c.applyProfile = [this] { return applyProfileCheckedSerial(); };
    c.readMode = [this] { return _s.state.read(patchClashConfigProvider).mode; };
    c.startListeners = [this] { return _startListener(); };
    c.systemProxyEnabled = [this] { return _s.state.read(proxyStateProvider).systemProxy; };
    // The wait gets its own copy of the stale check, so a stop ends the polling early instead of
    // letting it run to its deadline.
    c.waitMixedPort = [this, stale] { return _waitMixedPort(stale); };
    c.stopListeners = [this] { return _stopListener(); };
    c.recordStart = [this] { return _recordStart(); };
    c.onStage = [this](const StartStageEvent& event) {
        _log(LogLevel::info, TAG + event.text());
        // The done message holds the outcome's name and its reason, so only that one is kept; the
        // other stages are just logged.
        if (event.stage == StartStage::done) {
            lastStartDetail = event.message;
        }
    };
    co_return co_await runSafeStartTransaction(_s.clock, std::move(c), trigger);
}

QCoro::Task<bool> SafeStartControllerExt::_waitMixedPort(StalenessCheck stale) {
    co_return co_await waitForListening(
        _s.clock, std::move(stale), [this](QString text) { _log(LogLevel::info, TAG + text); },
        [this] { return probePortListening(static_cast<int>(_s.state.read(patchClashConfigProvider).mixedPort)); });
}

QCoro::Task<void> SafeStartControllerExt::_startListener() { co_await _s.core.startListener(); }

QCoro::Task<void> SafeStartControllerExt::_stopListener() { co_await _s.core.stopListener(); }

QCoro::Task<void> SafeStartControllerExt::_recordStart() {
    _s.global.bootStatusPending = false;
    // The tasks run on after this call has returned, so they capture this and no locals.
    std::vector<GlobalState::UpdateTask> tasks{[this] { return runTimeTick(_ops.common); },
                                               [this] { return _ops.common.updateTraffic(); }};
    co_await _s.global.handleStart(std::move(tasks));
}

QCoro::Task<void> SafeStartControllerExt::_refreshStaleSubscriptionBeforeStart(WinConnectSpeedupConfig config,
                                                                              StalenessCheck stale) {
    const auto refresher = _s.speedup.refreshSubscription();
    // A limit of zero or less turns the refresh off, as does a missing refresher.
    if (!refresher || config.subStaleH <= 0) {
        co_return;
    }
    const auto profile = _s.state.read(currentProfileProvider);
    if (!profile || !subscriptionIsStale(profile->lastUpdateDate, _s.clock.now(), config.subStaleH)) {
        co_return;
    }
    _log(LogLevel::info,
         QStringLiteral("[connect-speedup] subscription older than %1h, refreshing before start").arg(config.subStaleH));
    std::exception_ptr failure;
    bool applied = false;
    try {
        // A timeout answers false instead of throwing, so after 8 seconds the line reads "not
        // applied" and the start goes on; a thrown error takes the other log line.
        applied = co_await withTimeout(_s.clock, refresher(), REFRESH_LIMIT, [] { return false; });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _log(LogLevel::info, QStringLiteral("[connect-speedup] pre-start subscription refresh: ") + failureText(failure));
        co_return;
    }
    // Staleness is only logged here; the caller makes its own check and ends the start.
    _log(LogLevel::info, QStringLiteral("[connect-speedup] pre-start subscription refresh: %1 (stale=%2)")
                             .arg(applied ? QStringLiteral("applied") : QStringLiteral("not applied"), boolText(stale())));
}

// Shuts the core down and connects it again before the second attempt. A failing step is logged
// and passed over, because the retry's own ensureCoreConnected step checks the connection again
// and decides the outcome.
QCoro::Task<void> SafeStartControllerExt::_repairCoreForRetry(StartOutcome outcome) {
    _log(LogLevel::info, QStringLiteral("[connect-speedup] start failed (%1); restarting core before one retry")
                             .arg(startOutcomeName(outcome)));
    if (_ops.checkService) {
        std::optional<WindowsHelperServiceStatus> status;
        try {
            // The timeout throws, so it lands in the same handler as a failed query and leaves
            // status empty.
            status = co_await withTimeout(_s.clock, _ops.checkService(), SERVICE_QUERY_LIMIT,
                                          []() -> WindowsHelperServiceStatus { throw std::runtime_error("timed out"); });
        } catch (...) {
            // the state is only logged: a failed query skips the line
        }
        if (status) {
            _log(LogLevel::info, QStringLiteral("[connect-speedup] helper service: ") + wireNameText(*status));
        }
    }
    // Lowered before the shutdown is awaited, so whoever reads the status during the wait does not
    // find the core still shown as connected.
    setCoreStatus(_s.state, CoreStatus::disconnected, _s.log);
    std::exception_ptr failure;
    try {
        co_await withTimeout(_s.clock, _s.core.shutdown(true), RETRY_SHUTDOWN_LIMIT,
                             [] { throw std::runtime_error("timed out after 6 s"); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _log(LogLevel::info, QStringLiteral("[connect-speedup] core shutdown before retry: ") + failureText(failure));
        // Cleared so that a failed shutdown is not logged a second time as a failed restart.
        failure = nullptr;
    }
    try {
        co_await _reconnectCore();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _log(LogLevel::info, QStringLiteral("[connect-speedup] core restart before retry: ") + failureText(failure));
    }
}

// Does nothing when the core is already up. An error is not caught here; the transaction turns it
// into failedUnexpected, and a reconnect that ends without a completed core gives false and so
// failedCore.
QCoro::Task<bool> SafeStartControllerExt::ensureCoreConnectedForStart() {
    if (_s.core.isCompleted()) {
        co_return true;
    }
    _log(LogLevel::info, TAG + QStringLiteral("core not connected, restarting it"));
    setCoreStatus(_s.state, CoreStatus::disconnected, _s.log);
    co_await _s.core.shutdown(true);
    co_await _reconnectCore();
    co_return _s.core.isCompleted();
}

QCoro::Task<void> SafeStartControllerExt::_reconnectCore() {
    // The connection has to stand before the core can be initialised over it, so the order is
    // fixed.
    co_await _ops.core._connectCore();
    co_await _ops.core._initCore();
}

// Ready means a current profile whose file exists and is not empty. A false answer, also after a
// caught error, makes the transaction defer with deferredNoProfile.
QCoro::Task<bool> SafeStartControllerExt::isProfileFileReady() {
    try {
        const auto profile = _s.state.read(currentProfileProvider);
        if (!profile) {
            co_return false;
        }
        const QFileInfo file(_s.paths.getProfilePath(QString::number(profile->id)));
        co_return file.exists() && file.size() > 0;
    } catch (const std::exception& error) {
        _log(LogLevel::info, TAG + QStringLiteral("profile readiness check failed: ") + QString::fromUtf8(error.what()));
    }
    co_return false;
}

QCoro::Task<ProfileApplyResult> SafeStartControllerExt::applyProfileCheckedSerial(std::function<bool()> isCurrent) {
    // GCC 12 miscompiles a lambda inside a co_await expression: the task is named first.
    auto queued = _s.applyChain.run([this, isCurrent] { return _checkedStep(isCurrent); });
    co_return co_await std::move(queued);
}

QCoro::Task<ProfileApplyResult> SafeStartControllerExt::_checkedStep(std::function<bool()> isCurrent) {
    // Tested when the queued step runs, not when it was queued, since the owner may change while
    // earlier applies finish. An empty isCurrent, as the start transaction passes, skips the test.
    if (isCurrent && !isCurrent()) {
        co_return ProfileApplyResult{false, ProfileApplyStage::setupConfig,
                                     QStringLiteral("profile owner changed before queued apply"), 0, std::nullopt};
    }
    std::exception_ptr failure;
    try {
        // Awaited inside the try, so an error of the apply becomes a result with stage
        // setupConfig, which the transaction reports as failedSetupConfig.
        co_return co_await applyProfileChecked();
    } catch (...) {
        failure = std::current_exception();
    }
    co_return ProfileApplyResult{false, ProfileApplyStage::setupConfig, failureText(failure), 0, std::nullopt};
}

QCoro::Task<ProfileApplyResult> SafeStartControllerExt::applyProfileChecked() {
    // Follows the sequence so that an error can be pinned to a stage. updateProviders and
    // reconcileLockedNode do not move it, so an error there carries the stage set last. The steps
    // hold it by reference, which works because this frame waits until the sequence has ended.
    ProfileApplyStage stage = ProfileApplyStage::setupConfig;
    _ops.runner.startLoading(LoadingTag::proxies);
    ProfileApplySteps steps;
    steps.setupConfig = [this] { return _ops.setup._setupConfig(); };
    steps.updateGroups = [this, &stage] {
        stage = ProfileApplyStage::groups;
        return _s.proxies.updateGroups();
    };
    steps.updateProviders = [this] { return _s.proxies.updateProviders(); };
    steps.syncGlobal = [this, &stage] {
        stage = ProfileApplyStage::globalSync;
        return _s.proxies.syncGlobalSelectionEnsured();
    };
    steps.reconcileLockedNode = [this] {
        _s.proxies.reconcileLockedNode();
        return nothing();
    };
    std::exception_ptr failure;
    GlobalSyncResult sync;
    try {
        sync = co_await runProfileApplySequence(std::move(steps));
    } catch (...) {
        failure = std::current_exception();
    }
    // Counted after an error too, so a failed result still tells how many groups there were.
    const auto groups = static_cast<qint64>(_s.state.read(groupsProvider).size());
    ProfileApplyResult result;
    if (failure) {
        _log(LogLevel::warning, TAG + QStringLiteral("applyProfileChecked failed at %1: %2")
                                         .arg(enumNameText(stage), failureText(failure)));
        result = {false, stage, failureText(failure), groups, std::nullopt};
    } else if (groups < 1) {
        result = {false, ProfileApplyStage::groups, QStringLiteral("core returned no proxy group"), 0, std::nullopt};
    } else {
        result = {true, ProfileApplyStage::done, QString(), groups, sync.status};
    }
    // Reached after a failed sequence as well, because its error was parked; the loading flag
    // would otherwise stay on.
    _ops.runner.stopLoading(LoadingTag::proxies);
    co_return result;
}

QCoro::Task<bool> SafeStartControllerExt::probePortListening(int port) {
    // The namespace is needed: the bare name would find this method and call it again.
    co_return co_await port_probe::probePortListening(_s.clock, port);
}

// Invalidates running starts, stops through the global state, clears the traffic figures and, if
// asked, verifies the result. All that describes the old session is read before the first wait.
QCoro::Task<TunnelStopVerdict> SafeStartControllerExt::stopTunnel(SessionStopReason reason, std::optional<QString> label,
                                                                  std::optional<bool> userInitiated, bool verify) {
    const bool user = userInitiated.value_or(reason == SessionStopReason::user);
    lastStopReason = reason;
    // If this stop noted 3 and another start is admitted, startGeneration becomes 4 and the
    // verification below is told to cancel, since an open port would then belong to the new start.
    const int generation = startGeneration;
    // Taken before the stop, so the verification probes the port the old session used even if the
    // setting changes meanwhile.
    const int port = static_cast<int>(_s.state.read(patchClashConfigProvider).mixedPort);
    const bool tunWasOn = _s.state.read(realTunEnableProvider);
    // Must come before the first co_await: a start suspended in its pipeline then sees itself
    // stale when it resumes and does not go on to record itself as running.
    invalidateStartEpoch(QStringLiteral("stop requested (trigger=%1)").arg(label.value_or(wireNameText(reason))));
    _s.recovery.stopping(user);
    // A reason set earlier is kept. Exit outranks the stop's own reason.
    if (_s.speedup.currentConfig().enabled && !_s.flow.terminalReason()) {
        _s.flow.setTerminalReason(_exiting() ? QStringLiteral("exit")
                                  : reason == SessionStopReason::user ? QStringLiteral("user")
                                                                      : wireNameText(reason));
    }
    _s.flow.markIdle();
    const bool ack = co_await _s.global.handleStop();
    // Only a session-limit stop closes the open connections. A timeout, an error or a missing
    // confirmation is logged, and the stop goes on.
    if (reason == SessionStopReason::sessionLimit) {
        std::exception_ptr failure;
        bool closed = false;
        try {
            closed = co_await withTimeout(_s.clock, _s.core.closeConnectionsAwaited(), CLOSE_CONNECTIONS_LIMIT,
                                          []() -> bool { throw std::runtime_error("timed out after 3 s"); });
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure || !closed) {
            _log(LogLevel::warning, QStringLiteral("[session-limit] closeConnections failed: ") +
                                        (failure ? failureText(failure) : QStringLiteral("the core did not confirm")));
        }
    }
    _s.core.resetTraffic();
    _s.state.notifier(trafficsProvider).clear();
    _s.state.notifier(totalTrafficProvider).setValue(Traffic{});
    _s.state.notifier(runTimeProvider).setValue(std::nullopt);
    addCheckIp(_s.state);
    // Without verification the verdict carries only the acknowledgement; port and adapter are not
    // looked at.
    if (!verify) {
        co_return TunnelStopVerdict{ack, false, std::nullopt, false};
    }
    const TunnelStopVerdict verdict = co_await verifyTunnelStopped(
        _s.clock, ack, [this, generation] { return startGeneration != generation; },
        [this, port] { return probePortListening(port); },
        tunWasOn ? std::function<QCoro::Task<bool>()>([this] { return _ownAdapterPresent(); }) : nullptr);
    _log(verdict.cancelled || verdict.showsFailure() ? LogLevel::warning : LogLevel::info,
         QStringLiteral("[session-limit] stop verdict: ") + verdict.text());
    co_return verdict;
}

QCoro::Task<bool> SafeStartControllerExt::_ownAdapterPresent() {
    co_return findOwnTunAdapterIp(_s.interfaces).has_value();
}

// Turns a noted intent into a start once its cause has arrived. While the app is exiting the
// intent is left as it is; a running proxy or a switched-off autoRun cancels it.
QCoro::Task<void> SafeStartControllerExt::consumePendingAutoConnect(QString reason) {
    if (!startGate.pendingIntent() || _exiting()) {
        co_return;
    }
    if (_isStart()) {
        cancelAutoConnectIntent(QStringLiteral("already connected"));
        co_return;
    }
    // Read now and not when the intent was noted, because the user may have turned autoRun off in
    // between.
    if (_s.state.read(appSettingProvider).autoRun) {
        _log(LogLevel::info, TAG + QStringLiteral("consuming pending auto-connect (%1)").arg(reason));
        co_await safeStart(StartTrigger::autoRunPending);
        co_return;
    }
    cancelAutoConnectIntent(QStringLiteral("autoRun turned off"));
}

bool SafeStartControllerExt::_isStart() const { return _s.state.read(isStartProvider); }

void SafeStartControllerExt::_log(LogLevel level, const QString& text) const { _s.log.log(text, level); }
