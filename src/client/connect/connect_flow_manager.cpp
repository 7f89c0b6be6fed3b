/*
 * Turns changes in the core status, start flag, node selection and configuration into check
 * rounds. A watch callback restarts one debounce timer, and when it expires a round is opened with
 * the flow and the checks run as a coroutine. The round's token travels through the steps, and a
 * step that finds another token in the flow after a wait leaves the rest undone. Step states go to
 * the flow, node quality to the smart selection engine and failure causes to the attribution map.
 * A node that fails is first handed to the remedies, and the failure is shown with a repair when
 * none of them takes over.
 */
#include "connect/connect_flow_manager.h"

#include <QtCore/QPointer>

#include <exception>
#include <utility>

#include "account/account_usability_guard.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/failure_text.h"
#include "common/log_sink.h"
#include "connect/connect_flow_actions.h"
#include "connect/connect_flow_rules.h"
#include "connect/connect_flow_switch.h"
#include "connect/start_collaborators.h"
#include "core/core_controller.h"
#include "gateway/gw_failure.h"
#include "selection/commit_proxy_groups.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "selection/smart_select_engine.h"
#include "system/proxy.h"
#include "telemetry/analytics.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/subscription_funnel.h"

namespace {

constexpr auto FLOW_CONNECT = "connect";
// The source every measurement of this flow names.
constexpr auto FLOW_SOURCE = "flow";

}  // namespace

// The recheck budget takes its clock from _s, so _s must stay declared before _recheckBudget in
// the class: members are initialised in the order of their declaration.
ConnectFlowManager::ConnectFlowManager(Services services, QObject* parent)
    : QObject(parent),
      _s(std::move(services)),
      _recheckBudget(std::make_unique<NodeRecheckBudget>(_s.clock)),
      _terminals([this](const ConnectTerminalEmitter::Row& row) { _recordTerminal(row); }) {
    // mayApplySystemProxy reads its conditions each time it is called, so a stop, a setting turned
    // off or an exit that comes during a check is seen.
    _checks = std::make_unique<ConnectFlowChecks>(ConnectFlowChecks::Services{
        .flow = _s.flow,
        .clock = _s.clock,
        .interfaces = _s.interfaces,
        .log = _s.log,
        .checkService = _s.checkService,
        .detectRivalVpnAdapter = _s.detectRivalVpnAdapter,
        .systemProxy = _s.systemProxy,
        .proxyChannel = _s.proxyChannel,
        .mayApplySystemProxy =
            [this] { return _running() && _s.cells.read(networkSettingProvider).systemProxy && !_s.global.isExiting; },
    });
    // The hooks are plain callbacks while two of the handlers are coroutines, so those are started
    // detached and the flow does not wait for them.
    _s.flow.setManager(this, ConnectFlow::Hooks{
                                 .onRepair = [this](ConnectRepair repair) { detached(_handleRepair(repair)); },
                                 .onRecheck = [this] { scheduleChecks(); },
                                 .onUndoSwitch = [this](const ConnectSwitchInfo& info) { detached(_undoSmartSwitch(info)); },
                             });
    // The funnel gets a function instead of a copy, because the id changes from flow to flow. The
    // function holds this, so dispose() must replace it.
    _s.funnel.setConnectFlowIdSource([this] { return _flowId; });
    _stateConnection = connect(&_s.flow, &ConnectFlow::stateChanged, this, &ConnectFlowManager::_onFlowStateChanged);
    // The starting values are taken before the configuration watch exists. Without them the first
    // change would be compared with false and 0, and an unrelated edit could look like a TUN or
    // mode change.
    const ClashConfig config = _s.cells.read(patchClashConfigProvider);
    _lastTun = config.tun.enable;
    _lastMode = int(config.mode);
    // Core status and start flag share one handler, which reads both cells afresh and so need not
    // know which of them changed.
    _watches.push_back(_s.cells.watch(coreStatusProvider, [this] { _onSignal(); }));
    _watches.push_back(_s.cells.watch(isStartProvider, [this] { _onSignal(); }));
    _watches.push_back(_s.cells.watch(selectedMapProvider, [this] { _onSelectionChanged(); }));
    _watches.push_back(_s.cells.watch(patchClashConfigProvider, [this] { _onConfigChanged(); }));
    _startForce();
}

ConnectFlowManager::~ConnectFlowManager() { dispose(); }

// Timers and watches that could call back into this object go first, then the ties to the flow and
// the funnel. The flag is set before anything else, so a second call returns at once.
void ConnectFlowManager::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    _stopForce();
    _stopHealthTimer();
    _recheckBudget->invalidate();
    _checkTimer.reset();
    _watches.clear();
    disconnect(_stateConnection);
    _s.flow.clearManager(this);
    // An empty source replaces the lambda that holds this, so the funnel does not call into a
    // destroyed manager.
    _s.funnel.setConnectFlowIdSource({});
}

// ---- state of the proxy ------------------------------------------------------------------------

bool ConnectFlowManager::_running() const { return _s.cells.read(isStartProvider); }

bool ConnectFlowManager::_coreConnected() const { return _s.cells.read(coreStatusProvider) == CoreStatus::connected; }

bool ConnectFlowManager::_enhancedIntent() const { return _s.cells.read(patchClashConfigProvider).tun.enable; }

int ConnectFlowManager::_mixedPort() const { return int(_s.cells.read(patchClashConfigProvider).mixedPort); }

QStringList ConnectFlowManager::_bypassDomains() const {
    QStringList domains;
    for (const QString& domain : _s.cells.read(networkSettingProvider).bypassDomain) {
        domains << domain;
    }
    return domains;
}

// An exception while the groups are read or resolved counts as "no node yet", which lets
// _resolveCurrentNode try again instead of ending the round.
std::optional<QString> ConnectFlowManager::_currentNode() const {
    try {
        return ConnectFlowRules::currentNodeOf(_s.cells.read(groupsProvider), _s.cells.read(selectedMapProvider));
    } catch (...) {
        return std::nullopt;
    }
}

// Maps the start flag and the core status onto the session. Running and connecting opens a round,
// running and connected starts the session and schedules the checks, and not running ends the
// session. Running with another status changes nothing but the recheck budget.
void ConnectFlowManager::_onSignal() {
    ConnectFlow& flow = _s.flow;
    // A re-check started before the change must not record what it finds after it.
    _recheckBudget->invalidate();
    if (_running()) {
        const CoreStatus status = _s.cells.read(coreStatusProvider);
        if (status == CoreStatus::connecting) {
            // The flag is passed on but not cleared. _onCheckTimer clears it, so the round shown
            // while the core restarts and the one that checks it both carry the mark.
            flow.begin(_enhancedIntent(), false, _autoRepairedNext);
        } else if (status == CoreStatus::connected) {
            // This handler can run again while the core stays connected. _sessionUp keeps the
            // pending marks, the start time and the analytics event to one per session.
            if (!_sessionUp) {
                _sessionUp = true;
                _forcePendingAtConnect = true;
                // One-shot marks: _runCheckSteps takes this one and the first pick with
                // std::exchange, so later rounds of the session do not try them again.
                _vipFirstPending = true;
                _firstPickPending = true;
                _sessionStartedAt = _s.clock.monotonic();
                _s.analytics.track(QStringLiteral("node_connect_success"), Json{{"enhanced", _enhancedIntent()}});
            }
            // No connecting status has opened a round here, so it is begun now and the flow does
            // not look idle during the debounce.
            if (flow.isIdle()) {
                flow.begin(_enhancedIntent(), false, _autoRepairedNext);
            }
            scheduleChecks();
            _startHealthTimer();
        }
        return;
    }
    // The lines below would clear the session and mark the flow idle, so they must not run yet.
    if (flow.clickCaptured) {
        return;  // a user's start is still under way
    }
    // A start that ended before the core connected has no start time and sends no session end. The
    // reset keeps a second stop signal from sending it twice. Monotonic time keeps the duration
    // right if the system clock is changed.
    if (_sessionStartedAt) {
        const qint64 duration = std::chrono::duration_cast<Millis>(_s.clock.monotonic() - *_sessionStartedAt).count();
        _s.analytics.track(QStringLiteral("vpn_session_end"), Json{{"duration_ms", duration}});
        _sessionStartedAt.reset();
    }
    _sessionUp = false;
    _adapterRestartUsed = false;
    _autoRepairedNext = false;
    _lastResultToken.reset();
    _forcePendingAtConnect = false;
    _vipFirstPending = false;
    _firstPickPending = false;
    _s.smartSelect.onSessionEnd();
    _resetSmartSwitch();
    _csCancelRetry();
    _stopHealthTimer();
    _checkTimer.reset();
    _s.global.connectSwitchInfo = std::nullopt;
    _clearLineHint();
    _endForceSession();
    // Comes last, so whatever reacts to the idle flow finds the session's state already cleared.
    flow.markIdle();
}

void ConnectFlowManager::_onSelectionChanged() {
    if (!_running()) {
        return;
    }
    // The smart switch's own move through the main group, and the forced restore's, are not the
    // user's choice.
    const std::vector<Group> groups = _s.cells.read(groupsProvider);
    const Group* main = ConnectFlowRules::mainGroupOf(groups);
    // The selection counts as the manager's own when the main group now selects exactly
    // _switchTarget. With no target set, or another node chosen meanwhile, it is the user's unless
    // the forced restore claims it.
    const bool own = (_switchTarget && main &&
                      ConnectFlowRules::selectionOf(*main, _s.cells.read(selectedMapProvider)) == *_switchTarget) ||
                     _isForceRestoreSelection();
    // A user's choice starts automatic switching afresh, without tried nodes or counts. After the
    // manager's own move they must stay, or the count would fall back to zero after each hop and a
    // limit on it could not hold.
    if (!own) {
        _resetSmartSwitch();
        _s.global.connectSwitchInfo = std::nullopt;
        _clearLineHint();
    }
    scheduleChecks();
}

void ConnectFlowManager::_onConfigChanged() {
    const ClashConfig config = _s.cells.read(patchClashConfigProvider);
    // The cell holds the whole configuration, so the two values that matter are compared with the
    // last ones seen: a change of the mixed port alone starts no checks.
    const bool tunChanged = config.tun.enable != _lastTun;
    const bool modeChanged = int(config.mode) != _lastMode;
    // Stored even while the proxy is stopped, so a switch made then is not taken for a change at a
    // later edit.
    _lastTun = config.tun.enable;
    _lastMode = int(config.mode);
    if (tunChanged) {
        // The one automatic restart was spent under the other TUN setting, so the new setting gets
        // its own.
        _adapterRestartUsed = false;
        _resetSmartSwitch();
    }
    if ((tunChanged || modeChanged) && _running()) {
        scheduleChecks();
    }
}

// ---- the check run -----------------------------------------------------------------------------

void ConnectFlowManager::scheduleChecks() {
    _recheckBudget->invalidate();
    if (_s.global.isExiting) {
        return;
    }
    // Assigning the new timer drops the pending one. Calls at 0, 200 and 500 ms therefore give a
    // single run at 1100 ms.
    _checkTimer = _s.clock.singleShot(CHECK_DEBOUNCE, [this] { _onCheckTimer(); });
}

// The proxy may have stopped or the core dropped during the quiet time, so the conditions are read
// again before a round is begun.
void ConnectFlowManager::_onCheckTimer() {
    if (_s.global.isExiting || !_running() || !_coreConnected()) {
        return;
    }
    const ConnectFlow::Token token = _s.flow.begin(_enhancedIntent(), false, _autoRepairedNext);
    // Cleared after begin() has read it, so this round carries the mark of the automatic restart
    // and the next one does not.
    _autoRepairedNext = false;
    detached(_runChecks(token));
}

// Closes the round however the steps end: they may return early or throw, and finish() still
// follows. WaitEnded is the exception, as it passes through to the caller and skips finish().
QCoro::Task<void> ConnectFlowManager::_runChecks(ConnectFlow::Token token) {
    // Both references are bound before the wait. The manager may be destroyed by the time it ends,
    // and reading _s through this would then be invalid.
    ConnectFlow& flow = _s.flow;
    LogSink& log = _s.log;
    try {
        co_await _runCheckSteps(token);
    } catch (const WaitEnded&) {
        throw;
    } catch (...) {
        log.warning(QStringLiteral("[connect-flow] pipeline exception: ") + failureText(std::current_exception()));
    }
    flow.finish(token);
}

// Runs the checks in order and returns at the first result that settles the round. After a wait
// the pointer is tested before the token, because _isCurrent() itself reads a member of the
// manager.
QCoro::Task<void> ConnectFlowManager::_runCheckSteps(ConnectFlow::Token token) {
    const QPointer<ConnectFlowManager> self(this);
    ConnectFlow& flow = _s.flow;
    const bool enhanced = flow.state().enhanced;
    // _onCheckTimer starts a run only with the core connected, so this step needs no test of its
    // own.
    flow.setStep(token, ConnectStepId::core, ConnectStepStatus::ok);
    if (enhanced) {
        const bool adapterUp = co_await _checks->checkAdapter(token);
        if (!self || !_isCurrent(token)) {
            co_return;
        }
        if (!adapterUp) {
            // The limit of one restart keeps an adapter that does not come up from sending the
            // core into a restart loop.
            if (!_adapterRestartUsed) {
                _restartCoreOnce(QStringLiteral("[connect-flow] TUN adapter missing, auto-restarting core (once per session)"));
            }
            co_return;
        }
    } else {
        // No result is used here, so the node and data checks follow whatever this check finds.
        // Without TUN the data probe goes through the mixed port itself and does not depend on the
        // system's setting.
        co_await _checks->checkSystemProxy(token, _mixedPort(), _bypassDomains());
        if (!self || !_isCurrent(token)) {
            co_return;
        }
    }
    const std::optional<QString> node = co_await _resolveCurrentNode(token);
    if (!self || !_isCurrent(token)) {
        co_return;
    }
    // Taken before the forced run, so a run that ends the round leaves no VIP first for later.
    const bool vipFirst = std::exchange(_vipFirstPending, false);
    if (co_await _forceAtConnect(token, node)) {
        co_return;
    }
    if (vipFirst) {
        const bool moved = co_await _maybeVipFirst(token, node);
        // After a move a new round checks the new node. Going on here would test the old one,
        // which is still held in node.
        if (!self || moved || !_isCurrent(token)) {
            co_return;
        }
    }
    // The mark is taken before _cs() is asked, so a round that gets here with the speed-up off
    // uses up the first pick as well.
    if (std::exchange(_firstPickPending, false) && _cs()) {
        const bool moved = co_await _maybeFirstPick(token, node);
        if (!self || moved || !_isCurrent(token)) {
            co_return;
        }
    }
    if (const std::optional<WinConnectSpeedupConfig> config = _cs()) {
        co_await _checkNodeAndDataSpeedup(token, enhanced, node, *config);
        co_return;
    }
    const bool reached = co_await _checkNodeReach(token, node);
    if (!self || !_isCurrent(token)) {
        co_return;
    }
    // Data is probed only through a node that answered the delay test; otherwise the failure would
    // say nothing new about the node.
    if (reached) {
        co_await _checkDataFlow(token, enhanced, node);
    } else {
        co_await _onNodeUnreachable(token, node);
    }
}

// Callers must test _adapterRestartUsed first, since this method sets it without looking. Both
// flags are set before the restart because the status changes it causes can begin rounds while it
// is still running.
void ConnectFlowManager::_restartCoreOnce(const QString& line) {
    _adapterRestartUsed = true;
    _autoRepairedNext = true;
    _s.log.info(line);
    _s.actions.repairDispatched();
    detached(_s.actions.restartCore());
}

// Waits for the groups to name a node: 16 tries with 15 pauses of 500 ms, so about 7.5 s at most.
// An empty result means no node or a round that has been replaced, so the caller must test the
// token.
QCoro::Task<std::optional<QString>> ConnectFlowManager::_resolveCurrentNode(ConnectFlow::Token token) {
    const QPointer<ConnectFlowManager> self(this);
    Clock& clock = _s.clock;
    for (int attempt = 0; attempt < NODE_TRIES; ++attempt) {
        if (!self || !_isCurrent(token)) {
            co_return std::nullopt;
        }
        if (std::optional<QString> node = _currentNode()) {
            co_return node;
        }
        if (attempt + 1 < NODE_TRIES) {
            co_await clock.sleepFor(NODE_RETRY);
        }
    }
    co_return std::nullopt;
}

// ---- node reach and data -----------------------------------------------------------------------

void ConnectFlowManager::_noteAttribution(ConnectStepId id, GwLayer layer, const QString& errCode,
                                          const std::optional<QString>& node) {
    // Overwrites the step's earlier entry, so the last attempt's cause is the one kept. A success
    // writes GwLayer::none and thereby wipes out the failure of a first attempt.
    _attributions[id] = StepAttribution{layer, errCode, node};
}

NodeTransport ConnectFlowManager::_transportOfNode(const QString& node) const {
    std::optional<QString> type;
    for (const Group& group : _s.cells.read(groupsProvider)) {
        for (const Proxy& proxy : group.all) {
            if (proxy.name == node) {
                type = proxy.type;
                break;
            }
        }
        // The inner break leaves only the member loop. This one ends the group loop, so the first
        // group that lists the node decides its type.
        if (type) {
            break;
        }
    }
    return transportOfProxyType(type);
}

// True means a positive delay in a round that is still current. False covers a missing node,
// failed tests and a replaced round alike, so the caller tests the token before it treats the node
// as unreachable. The step is left at running on failure, as a remedy may still take over before
// _onNodeUnreachable marks it failed.
QCoro::Task<bool> ConnectFlowManager::_checkNodeReach(ConnectFlow::Token token, std::optional<QString> node) {
    const QPointer<ConnectFlowManager> self(this);
    _s.flow.setStep(token, ConnectStepId::nodeReach, ConnectStepStatus::running);
    if (!node) {
        co_return false;
    }
    const QString testUrl = _s.cells.read(appSettingProvider).testUrl;
    for (int attempt = 0; attempt < REACH_ATTEMPTS && _isCurrent(token); ++attempt) {
        // The delay test's own 6 s limit bounds the wait: a silent core answers "core_silent".
        std::optional<Delay> delay;
        try {
            delay = co_await _s.core.getDelay(testUrl, *node);
        } catch (const WaitEnded&) {
            throw;
        } catch (...) {
            delay.reset();
        }
        if (!self || !_isCurrent(token)) {
            co_return false;
        }
        // An exception and an empty answer are both put down to the core. A reply that reports a
        // failed test is classified further below by its own error and phase.
        if (!delay) {
            _noteAttribution(ConnectStepId::nodeReach, GwLayer::core, QStringLiteral("core_silent"), node);
            continue;
        }
        // A missing value or 0 is a failed test. A delay of 120 ends the loop at the first
        // attempt, while 0 leads to the second.
        if (delay->value && *delay->value > 0) {
            _noteAttribution(ConnectStepId::nodeReach, GwLayer::none, QString(), node);
            _s.flow.setStep(token, ConnectStepId::nodeReach, ConnectStepStatus::ok,
                            ConnectFlowRules::reachDetail(*node, *delay->value));
            co_return true;
        }
        _noteAttribution(ConnectStepId::nodeReach, gwLayerFromCore(delay->err, delay->phase),
                         ConnectFlowRules::reachErrCode(delay->err), node);
    }
    co_return false;
}

// Running out of time gives a ready-made result instead of an exception, so callers handle it like
// the outcome of any other probe.
QCoro::Task<DataProbeResult> ConnectFlowManager::_probe(ProbeVia via, int mixedPort) {
    return withTimeout(_s.clock,
                       probeRealData(RealDataProbeSetup{_s.clock, _s.probeTargets, _s.extraCa}, via, mixedPort),
                       DATA_LIMIT, [] { return probeTimedOutResult(); });
}

QCoro::Task<void> ConnectFlowManager::_checkDataFlow(ConnectFlow::Token token, bool tun, std::optional<QString> node) {
    const QPointer<ConnectFlowManager> self(this);
    _s.flow.setStep(token, ConnectStepId::dataFlow, ConnectStepStatus::running);
    // Read once, so this probe and the comparison probe in _onDataFail use the same port even if
    // the setting changes in between.
    const int port = _mixedPort();
    _recheckNode(node, QString::fromLatin1(FLOW_SOURCE));
    // TUN: the system route runs through the adapter; otherwise through the mixed port.
    const DataProbeResult result = co_await _probe(tun ? ProbeVia::direct : ProbeVia::mixed, port);
    if (!self || !_isCurrent(token)) {
        co_return;
    }
    if (result.ok) {
        _onDataOk(token, node, result);
    } else {
        co_await _onDataFail(token, tun, node, result, port);
    }
}

void ConnectFlowManager::_onDataOk(ConnectFlow::Token token, const std::optional<QString>& node,
                                   const DataProbeResult& result) {
    if (node) {
        _s.smartSelect.recordSession(*node, result.bytes, result.ms, true, QString::fromLatin1(FLOW_SOURCE),
                                     _transportOfNode(*node));
    }
    _s.flow.setStep(token, ConnectStepId::dataFlow, ConnectStepStatus::ok,
                    ConnectFlowRules::dataDetail(result.bytes, result.ms));
    // Recorded for a flow with any arm, not just the treatment that _cs() asks for. A time of 0 ms
    // is left out, as it would distort the figures.
    if (_speedupArm && node && result.ms > 0) {
        _s.speedup.recordSuccessMs(result.ms);
        detached(_recordLastGood(*node));
    }
}

// Takes the node by value because the task outlives the call that started it. The token is not
// tested after the wait: the node did carry data, even if a newer round has begun since.
QCoro::Task<void> ConnectFlowManager::_recordLastGood(QString node) {
    const QPointer<ConnectFlowManager> self(this);
    const QString key = co_await _s.speedup.networkKey();
    if (self) {
        _s.speedup.recordLastGood(key, node);
    }
}

QCoro::Task<void> ConnectFlowManager::_onDataFail(ConnectFlow::Token token, bool tun, std::optional<QString> node,
                                                  DataProbeResult result, int mixedPort,
                                                  std::optional<SharedResult<DataProbeResult>> mixedRecheck,
                                                  bool skipRecheck) {
    const QPointer<ConnectFlowManager> self(this);
    // With TUN, a second probe through the mixed port tells a broken route from a bad node. If it
    // passes, the route is at fault; if it fails too, the node is recorded as failed and the
    // remedies are tried.
    if (tun && !skipRecheck) {
        DataProbeResult mixed;
        if (mixedRecheck) {
            mixed = co_await *mixedRecheck;
        } else {
            mixed = co_await _probe(ProbeVia::mixed, mixedPort);
        }
        if (!self || !_isCurrent(token)) {
            co_return;
        }
        if (mixed.ok) {
            // The node carries data, but the traffic does not take the adapter's route.
            _noteAttribution(ConnectStepId::dataFlow, GwLayer::core, QStringLiteral("route_not_taken"), node);
            // The first time, the core is restarted without asking; once that is used up, the user
            // is offered a reconnect. Both paths return before the remedies, since another node
            // would meet the same broken route.
            if (_adapterRestartUsed) {
                _s.flow.setStep(token, ConnectStepId::dataFlow, ConnectStepStatus::fail, std::nullopt,
                                ConnectFailReason::tunRouteBroken, ConnectRepair::reconnect);
            } else {
                _restartCoreOnce(
                    QStringLiteral("[connect-flow] TUN route not taking over (mixed OK, direct dead), auto-restarting core"));
            }
            co_return;
        }
    }
    const QString code = ConnectFlowRules::dataFailCode(result.errorCode, result.bytes);
    _noteAttribution(ConnectStepId::dataFlow, result.layer, code, node);
    if (node) {
        // Negative bytes mean that nothing was measured. A probe with -1 is recorded with -1 and
        // the derived code, one with 4096 bytes with that count and its own error code. A count of
        // 0 still counts as measured.
        const bool measured = result.bytes >= 0;
        _s.smartSelect.recordSession(*node, measured ? result.bytes : -1, result.ms, false, QString::fromLatin1(FLOW_SOURCE),
                                     _transportOfNode(*node), measured ? result.errorCode : code, result.layer);
    }
    const bool taken = co_await _tryRemedies(token, ConnectFailReason::dataFrozen, node);
    if (!self || taken) {
        co_return;
    }
    // The remedies were asked with dataFrozen in either case; here the two are told apart. With -1
    // bytes the user sees dataInconclusive, with 0 or more dataFrozen, both as a warning and not
    // as a failure.
    if (_isCurrent(token)) {
        _s.flow.setStep(token, ConnectStepId::dataFlow, ConnectStepStatus::warn, std::nullopt,
                        result.bytes < 0 ? ConnectFailReason::dataInconclusive : ConnectFailReason::dataFrozen,
                        ConnectRepair::switchNode);
    }
}

QCoro::Task<void> ConnectFlowManager::_onNodeUnreachable(ConnectFlow::Token token, std::optional<QString> node) {
    const QPointer<ConnectFlowManager> self(this);
    const bool taken = co_await _tryRemedies(token, ConnectFailReason::nodeUnreachable, node);
    if (!self || taken || !_isCurrent(token)) {
        co_return;
    }
    ConnectFlow& flow = _s.flow;
    flow.setStep(token, ConnectStepId::nodeReach, ConnectStepStatus::fail, node, ConnectFailReason::nodeUnreachable,
                 ConnectRepair::switchNode);
    // The plain check path does not start the data step for an unreachable node, so it is closed
    // here with the same reason.
    flow.setStep(token, ConnectStepId::dataFlow, ConnectStepStatus::fail, std::nullopt,
                 ConnectFailReason::nodeUnreachable, ConnectRepair::switchNode);
    // _runChecks calls finish() again with the same token once the steps return, so what reacts to
    // a finished round must cope with two calls.
    flow.finish(token);
}

// Another route of the same node is tried before a different node. A remedy that declines may have
// waited, so the round is tested again before the next one. False also stands for a replaced round
// or a destroyed manager, and callers must test for both before they write a step.
QCoro::Task<bool> ConnectFlowManager::_tryRemedies(ConnectFlow::Token token, ConnectFailReason reason,
                                                   std::optional<QString> node) {
    const QPointer<ConnectFlowManager> self(this);
    if (!_isCurrent(token)) {
        co_return false;
    }
    if (co_await _maybeForceContinue(token, reason, node)) {
        co_return true;
    }
    if (!self || !_isCurrent(token)) {
        co_return false;
    }
    if (co_await _maybeRouteFailover(token, reason, node)) {
        co_return true;
    }
    if (!self || !_isCurrent(token)) {
        co_return false;
    }
    co_return co_await _maybeSmartSwitch(token, reason);
}

ProxyTypes ConnectFlowManager::_candidateTypes() const {
    ProxyTypes types;
    for (const Group& group : _s.cells.read(groupsProvider)) {
        for (const Proxy& proxy : group.all) {
            if (!types.contains(proxy.name)) {
                types.insert(proxy.name, proxy.type);
            }
        }
    }
    return types;
}

void ConnectFlowManager::_finishConnections() {
    // The callbacks hold the core and not the manager, so they do not depend on the manager's
    // lifetime.
    CoreController& core = _s.core;
    finalizeProxySwitchConnections([&core] { core.closeConnections(); }, _s.cells.read(appSettingProvider).closeConnections,
                                   false, [&core] { core.resetConnections(); });
}

void ConnectFlowManager::_recordNodeSwitch(bool entry, const QString& from, int hop, ConnectFailReason reason,
                                           const QString& to, bool verified, const Json& extra) {
    Json detail{{"from", from.toStdString()},
                {"reason", ConnectFlowRules::switchReasonText(reason).toStdString()},
                {"hop", hop},
                {"verified", verified},
                {"entry", entry}};
    // Merged last, so an extra field with the name of a basic one replaces it. A value that is not
    // an object, such as null, adds nothing.
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) {
            detail[key] = value;
        }
    }
    detached(_s.outbox.record(std::move(detail), QString::fromLatin1(FLOW_CONNECT), _ensureFlowId(), ReportOutcome::ok,
                              QStringLiteral("node_switch"), ClientReportOptions{.node = to}));
}

// ---- repairs and the account -------------------------------------------------------------------

QCoro::Task<void> ConnectFlowManager::_handleRepair(ConnectRepair repair) {
    const QPointer<ConnectFlowManager> self(this);
    // Bound before the waits, so the outcome of a failed restart can still be logged when the
    // manager is gone by then.
    LogSink& log = _s.log;
    log.info(QStringLiteral("[connect-flow] user repair: ConnectRepair.") + connectWireName(repair));
    // A repair asked for by the user gives the session a new automatic restart, even if the repair
    // only opens a page.
    _adapterRestartUsed = false;
    if (repair == ConnectRepair::reauthorize) {
        // Starts as error, so a missing authorizeCore ends in the failure notice as a throwing one
        // does.
        AuthorizeCode code = AuthorizeCode::error;
        try {
            if (_s.authorizeCore) {
                code = co_await _s.authorizeCore();
            }
        } catch (const WaitEnded&) {
            throw;
        } catch (...) {
            code = AuthorizeCode::error;  // a query that cannot start authorises nothing
        }
        if (!self) {
            co_return;
        }
        const std::string_view name = enumName(code);
        log.info(QStringLiteral("[connect-flow] reauthorize result: AuthorizeCode.") +
                 QString::fromLatin1(name.data(), qsizetype(name.size())));
        if (code == AuthorizeCode::error) {
            _s.global.showNotifier(_s.texts.connRepairAuthFailed());
            co_return;
        }
        // Any code but error goes on to a restart of the core. The reauthorize label in the switch
        // below is therefore not reached with that value.
        repair = ConnectRepair::reconnect;
    }
    switch (repair) {
        case ConnectRepair::reauthorize:
        case ConnectRepair::reconnect: {
            _s.actions.repairDispatched();
            // A restart that fails is the user's to see in the flow, not a crash of the client.
            try {
                co_await _s.actions.restartCore();
            } catch (const WaitEnded&) {
                throw;
            } catch (const std::exception& error) {
                log.warning(QStringLiteral("[connect-flow] user repair failed: ") + QString::fromUtf8(error.what()));
            }
            break;
        }
        case ConnectRepair::reapplyProxy:
            _s.actions.repairDispatched();
            // Without a proxy channel nothing is applied, but the checks are still scheduled and
            // report the state as it is.
            if (_s.proxyChannel != nullptr) {
                co_await _s.proxyChannel->startProxy(_mixedPort(), _bypassDomains());
                if (!self) {
                    co_return;
                }
            }
            // A reconnect gets its checks through the watch on the core status. This repair does
            // not restart the core, so it asks for them itself.
            scheduleChecks();
            break;
        case ConnectRepair::switchNode:
            _s.actions.toPage(PageLabel::proxies);
            break;
    }
}

void ConnectFlowManager::_maybeCheckAccount(const ConnectFlowState& state) {
    const ConnectFlow::Token token = _s.flow.token();
    // An empty mark or one left by an earlier round does not equal the current token, so it cannot
    // affect this round.
    const bool noCandidate = _noCandidateToken == token;
    // A failed round is enough by itself. A degraded one counts only when the search for another
    // node found no candidate, so a slow line with alternatives left does not question the
    // account.
    const bool failing = state.phase == ConnectFlowPhase::failed || (state.phase == ConnectFlowPhase::degraded && noCandidate);
    if (!failing || _accountCheckedToken == token) {
        return;
    }
    // Returns before the round is marked as asked, so a later state change in the same round can
    // still ask.
    if (_s.global.isExiting || !_running() || !_coreConnected()) {
        return;
    }
    // Set before the question goes out, so further state changes of this round stop at the test
    // above.
    _accountCheckedToken = token;
    if (noCandidate) {
        _noCandidateToken.reset();
    }
    detached(_askAccount(noCandidate, token));
}

// The guard itself decides and stops the tunnel; this task only logs the outcome. After the wait
// it uses just the log reference and its own copy of the token, so it needs no check that the
// manager still exists.
QCoro::Task<void> ConnectFlowManager::_askAccount(bool noCandidate, ConnectFlow::Token token) {
    LogSink& log = _s.log;
    const bool stopped = co_await _s.account.onConnectionFailing(noCandidate);
    if (stopped) {
        log.warning(QStringLiteral("[account] tunnel stopped: account confirmed unusable (session=%1)").arg(token));
    }
}
