#pragma once

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QSslCertificate>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "connect/connect_flow.h"
#include "connect/connect_flow_checks.h"
#include "connect/connect_flow_reports.h"
#include "connect/connect_hedge.h"
#include "connect/node_force.h"
#include "connect/real_data_probe.h"
#include "enum/gw_layer.h"
#include "enum/line_hint.h"
#include "enum/profile_enums.h"
#include "providers/cell.h"
#include "selection/node_ranking.h"
#include "selection/probe_confirm.h"
#include "selection/smart_select_pick.h"
#include "selection/session_probe.h"

class AccountUsabilityGuard;
class MembershipState;
class NodeForceState;
class NodeRecheckBudget;
class NodeTierStore;
class ProbeConfirm;
class SchedulerIdentityState;
class SchedulerSelection;
class Analytics;
class AppLocalizations;
class ClientReportOutbox;
class ConnectFlowActions;
class CoreController;
class GlobalState;
class LogSink;
class ProviderContainer;
class SmartSelectEngine;
class SubscriptionFunnel;
class WinConnectSpeedup;

// Turns the proxy's run state into connect-flow rounds and reports them. When the core is
// connected while the proxy runs it opens a round and, 600 ms after the last relevant change
// (core status, start flag, node selection, TUN switch, outbound mode), runs the checks in
// order: core, adapter or system proxy, the node in use, node reach, real data. It carries out
// the connect-flow sheet's repairs, asks the account guard once per failed round, and reports
// on three channels: the client-report outbox (flow "connect": start, steps, terminals), the
// heartbeat telemetry queue and analytics ("conn_result", "node_connect_success",
// "vpn_session_end").
//
// Every check re-checks the manager and its round token after each wait; a run finishes its
// round exactly once. The remedies (the server-forced node, route failover, the smart switch),
// VIP first and the speed-up's picks, hedges and retries live in files of their own
// (connect_flow_force, route_failover, connect_flow_switch, connect_flow_vip,
// connect_speedup_*). Made by the AppContext when the client is entered; on the event loop.
class ConnectFlowManager final : public QObject, public ConnectFlowListener {
    Q_OBJECT

public:
    struct Services {
        ConnectFlow& flow;
        ConnectFlowActions& actions;
        ProviderContainer& cells;
        GlobalState& global;
        CoreController& core;
        SmartSelectEngine& smartSelect;
        AccountUsabilityGuard& account;
        ClientReportOutbox& outbox;
        Analytics& analytics;
        SubscriptionFunnel& funnel;
        WinConnectSpeedup& speedup;
        // What the automatic switches choose by: node tiers and VIP lines, the membership, the
        // scheduler's weights and the applied configuration, probe confirmation.
        NodeTierStore& tiers;
        MembershipState& membership;
        SchedulerSelection& scheduler;
        SchedulerIdentityState& schedulerIdentity;
        ProbeConfirm& probeConfirm;
        NodeForceState& nodeForce;
        const AppLocalizations& texts;
        Clock& clock;
        LogSink& log;
        // The data probe's download targets and the deployment's trust anchors.
        QStringList probeTargets;
        std::vector<QSslCertificate> extraCa;
        // The public 204 page the speed-up's backup screening asks when the test URL fails.
        QString reachPage;
        // The adapter and system-proxy checks' platform (flow, clock and log are taken from here).
        const NetworkInterfaces& interfaces;
        std::function<QCoro::Task<WindowsHelperServiceStatus>()> checkService;
        std::function<std::optional<QString>()> detectRivalVpnAdapter;
        SystemProxySettings* systemProxy = nullptr;
        proxy::Proxy* proxyChannel = nullptr;
        // Installs and starts the helper service (the re-authorisation repair).
        std::function<QCoro::Task<AuthorizeCode>()> authorizeCore;
    };

    // Quiet time after the last change before the checks run.
    static constexpr Millis CHECK_DEBOUNCE{600};
    // Tries and spacing of the node-in-use lookup.
    static constexpr int NODE_TRIES = 16;
    static constexpr Millis NODE_RETRY{500};
    // Delay tests of the reach check; each is bounded by the core request's own 6 s.
    static constexpr int REACH_ATTEMPTS = 2;
    // The health tick's delay test.
    static constexpr Millis HEALTH_DELAY_LIMIT{6'000};
    static constexpr Millis DATA_LIMIT{20'000};
    // Route failovers allowed per connection session.
    static constexpr int ROUTE_FAILOVER_CAP = 3;
    // The period of the health tick while the connection is up.
    static constexpr Millis HEALTH_PERIOD{480'000};
    // The VIP-first race's time without the speed-up (with it, the configuration's "vip_budget_ms").
    static constexpr Millis VIP_BUDGET{12'000};

    // Registers with the flow, the funnel and the cells at once.
    explicit ConnectFlowManager(Services services, QObject* parent = nullptr);
    // Undoes every registration that is still its own.
    ~ConnectFlowManager() override;
    ConnectFlowManager(const ConnectFlowManager&) = delete;
    ConnectFlowManager& operator=(const ConnectFlowManager&) = delete;

    // The only way to run the checks: 600 ms after the last call, unless the client exits.
    void scheduleChecks();
    // The name of the main group: the first Selector not named "GLOBAL", else the first group.
    QString autoGroupPrimaryName() const;
    // The current connect flow id; none while the flow is idle.
    const std::optional<QString>& flowId() const { return _flowId; }

    // ---- ConnectFlowListener ----------------------------------------------------------------
    void onFlowBegin() override;
    void onStep(ConnectStepId id, ConnectStepStatus status, qint64 elapsedMs,
                std::optional<ConnectFailReason> reason) override;
    void onFlowFinish(ConnectFlowPhase phase, qint64 attemptMs) override;
    void onFlowIdle(qint64 attemptMs, qint64 round) override;

private:
    // Why a step failed, for the step's next report row.
    struct StepAttribution {
        GwLayer layer = GwLayer::none;
        QString errCode;
        std::optional<QString> node;
    };

    void dispose();
    void _onSignal();
    void _onSelectionChanged();
    void _onConfigChanged();
    void _onCheckTimer();
    QCoro::Task<void> _runChecks(ConnectFlow::Token token);
    QCoro::Task<void> _runCheckSteps(ConnectFlow::Token token);
    QCoro::Task<std::optional<QString>> _resolveCurrentNode(ConnectFlow::Token token);
    std::optional<QString> _currentNode() const;
    QCoro::Task<void> _handleRepair(ConnectRepair repair);
    void _maybeCheckAccount(const ConnectFlowState& state);
    QCoro::Task<void> _askAccount(bool noCandidate, ConnectFlow::Token token);
    void _onFlowStateChanged();
    void _reportConnResult(const AnalyticsConnectResult& result);
    QString _ensureFlowId();
    void _recordTerminal(const ConnectTerminalEmitter::Row& row);
    bool _isCurrent(ConnectFlow::Token token) const { return _s.flow.token() == token; }
    void _restartCoreOnce(const QString& line);

    // Node reach and data.
    QCoro::Task<bool> _checkNodeReach(ConnectFlow::Token token, std::optional<QString> node);
    QCoro::Task<void> _checkDataFlow(ConnectFlow::Token token, bool tun, std::optional<QString> node);
    void _onDataOk(ConnectFlow::Token token, const std::optional<QString>& node, const DataProbeResult& result);
    // The network's last good node, once the network key is known.
    QCoro::Task<void> _recordLastGood(QString node);
    // `mixedRecheck`: a probe through the mixed port already under way; `skipRecheck`: none at all.
    QCoro::Task<void> _onDataFail(ConnectFlow::Token token, bool tun, std::optional<QString> node, DataProbeResult result,
                                  int mixedPort, std::optional<SharedResult<DataProbeResult>> mixedRecheck = std::nullopt,
                                  bool skipRecheck = false);
    QCoro::Task<void> _onNodeUnreachable(ConnectFlow::Token token, std::optional<QString> node);
    void _noteAttribution(ConnectStepId id, GwLayer layer, const QString& errCode, const std::optional<QString>& node);
    NodeTransport _transportOfNode(const QString& node) const;
    QCoro::Task<DataProbeResult> _probe(ProbeVia via, int mixedPort);
    // The remedies of a failed node in their order; true once one has taken the round over.
    QCoro::Task<bool> _tryRemedies(ConnectFlow::Token token, ConnectFailReason reason, std::optional<QString> node);
    // The server-forced node (connect_flow_force.cpp): its next node, or the user's selection
    // back, when the forced node failed; true once a new round has begun.
    QCoro::Task<bool> _maybeForceContinue(ConnectFlow::Token token, ConnectFailReason reason, std::optional<QString> node);
    // Another route of the node in use (route_failover.cpp).
    QCoro::Task<bool> _maybeRouteFailover(ConnectFlow::Token token, ConnectFailReason reason, std::optional<QString> node);

    // The group view and the smart switch (connect_flow_switch.cpp).
    std::optional<QString> _autoGroupName() const;
    // The main group's nodes automatic choices may use, less a free account's VIP lines.
    QStringList _candidateNames(std::optional<QString> excludeCurrent = std::nullopt) const;
    int _switchCap() const;
    std::optional<ProbeConfirmConfig> _confirmConfig() const;
    // Another node for the failed one; true once switched (a new round has begun).
    // `preverified`: a line the speed-up's hedge found working.
    QCoro::Task<bool> _maybeSmartSwitch(ConnectFlow::Token token, ConnectFailReason reason,
                                        std::optional<QString> preverified = std::nullopt);
    // The best node by tier and probe, the choice without the speed-up.
    QCoro::Task<SmartPickResult> _tieredPick(ConnectFlow::Token token, QStringList candidates,
                                             std::optional<ProbeConfirmConfig> confirm, SmartPickOptions options,
                                             ProxyTypes types, QString testUrl);
    // Moves to `info.to` and begins the round that checks it; true once switched.
    QCoro::Task<bool> _applySmartSwitch(ConnectFlow::Token token, ConnectFailReason reason, ConnectSwitchInfo info, int hop,
                                        bool verified, SmartPickResult pick, std::optional<QString> csPick,
                                        std::optional<ProbeConfirmConfig> confirm, ProxyTypes types,
                                        std::optional<QString> currentType);
    // The dashboard toast's undo: back to the previous node, automatic switching suspended.
    QCoro::Task<void> _undoSmartSwitch(ConnectSwitchInfo info);
    // A budgeted background probe of the node that refreshes its record.
    void _recheckNode(std::optional<QString> node, QString source);
    QCoro::Task<void> _runRecheck(QString node, QString source);
    // The VIP lines to prefer now, and the eligible ones among `names` (connect_flow_vip.cpp).
    QSet<QString> _vipPreferredNow() const;
    QStringList _eligibleVip(const QStringList& names) const;
    // Moves the automatic group onto a VIP line that passes; true once moved (a new round has begun).
    QCoro::Task<bool> _maybeVipFirst(ConnectFlow::Token token, std::optional<QString> node);
    // The health tick (connect_flow_health.cpp).
    void _startHealthTimer();
    void _stopHealthTimer();
    QCoro::Task<void> _healthTick();
    QCoro::Task<void> _healthTickBody(QString node);
    // Marks the line suspect, only while probe confirmation is active.
    void _markLineSuspect();
    // Settles a suspect hint once a new round has decided; idle clears every hint.
    void _settleLineHint(ConnectFlowPhase phase);
    // Publishes the line hint when it changes.
    void _setLineHint(std::optional<LineHint> hint);
    void _clearLineHint();
    // The outbox row "node_switch" of an automatic switch (route failover: `entry`).
    void _recordNodeSwitch(bool entry, const QString& from, int hop, ConnectFailReason reason, const QString& to,
                           bool verified, const Json& extra);
    // What a pick switches to: its verified node, else its fallback unless a fresh probe failed it.
    std::optional<QString> _pickTarget(const SmartPickResult& pick) const;
    // Ends the session's automatic switching state: tried nodes and routes, counts, suspension.
    void _resetSmartSwitch();
    // Every member of every group to its proxy type; the first type seen wins.
    ProxyTypes _candidateTypes() const;
    // Drops the core's open connections by the setting "closeConnections".
    void _finishConnections();

    // ---- the connect speed-up (connect_speedup_*.cpp) -----------------------------------------
    // The configuration while the flow's arm is the treatment and the speed-up is active.
    std::optional<WinConnectSpeedupConfig> _cs() const;
    void _csOnFlowBegin();
    void _csResetCycle();
    void _csOnRoundBegin();
    void _csOnRoundFinish(ConnectTerminal terminal);
    void _csCancelRetry();
    void _csMaybeScheduleRetry(const WinConnectSpeedupConfig& config, ConnectTerminal terminal);
    void _csOnRetryTimer(int n);
    // "attempt_budget_s" less the cycle's time; may be negative.
    Millis _csBudgetLeft(const WinConnectSpeedupConfig& config) const;
    Millis _csBounded(const WinConnectSpeedupConfig& config, Millis limit) const;
    Json _csTerminalFields() const;
    void _csMaybeUiReady(const ConnectFlowState& state);
    // Files the round's abandon row; false when the flow has no arm.
    bool _csRecordAbandon(qint64 attemptMs, qint64 round);
    // Node reach and data at once, with a hedge racing other lines beside them.
    QCoro::Task<void> _checkNodeAndDataSpeedup(ConnectFlow::Token token, bool tun, std::optional<QString> node,
                                               WinConnectSpeedupConfig config);
    std::optional<SharedResult<ConnectHedgeOutcome>> _startConnectHedge(const WinConnectSpeedupConfig& config,
                                                                        const QString& primary, SharedResult<bool> primaryOk,
                                                                        ConnectFlow::Token token);
    QCoro::Task<void> _reportConnectHedge(SharedResult<ConnectHedgeOutcome> outcome, ConnectFlow::Token token,
                                          QString primary, QStringList targets, WinConnectSpeedupConfig config);
    std::optional<QString> _speedupBlockedBy(const WinConnectSpeedupConfig& config) const;
    QSet<QString> _autoMembers() const;
    bool _knownFrozen(const QString& node) const;
    QCoro::Task<std::optional<QString>> _hedgeWinnerFor(ConnectFlow::Token token);
    bool _hedgeWinnerUsable(const std::optional<QString>& winner, const std::optional<QString>& current) const;
    // True once the first pick moved the automatic group and began a new round.
    QCoro::Task<bool> _maybeFirstPick(ConnectFlow::Token token, std::optional<QString> current);
    QCoro::Task<SmartPickResult> _speedupPick(WinConnectSpeedupConfig config, ConnectFlow::Token token,
                                              QStringList candidates);
    // A CDN line that passed, or whether a refreshed subscription took the round over.
    struct PoolRescue {
        std::optional<QString> node;
        bool refreshed = false;
    };
    QCoro::Task<PoolRescue> _speedupPoolRescue(WinConnectSpeedupConfig config, ConnectFlow::Token token,
                                               QStringList candidates);
    // The speed-up's probe of a line: a real-data probe through the core.
    HedgeProbe _speedupProbe(const QString& source);
    // Mounted, the round current and the speed-up still active.
    Liveness _speedupLiveness(ConnectFlow::Token token);

    // The rest of the server-forced node (connect_flow_force.cpp).
    void _startForce();
    void _stopForce();
    // The connect-time run of the session's first round that knows its node; true when the
    // round must stop there.
    QCoro::Task<bool> _forceAtConnect(ConnectFlow::Token token, std::optional<QString> node);
    void _onForceTransition(const NodeForceTransition& transition);
    // The release, then the evaluation, of one transition.
    QCoro::Task<void> _applyForceTransition(NodeForceTransition transition);
    QCoro::Task<void> _evaluateForceOnIngest();
    // Queues the evaluation put off while a round was checking.
    void _onForceRoundFinished();
    void _endForceSession();
    QCoro::Task<bool> _runForce(NodeForceSwitchCause cause, std::optional<QString> after,
                                std::optional<ConnectFailReason> failReason, std::optional<ConnectFlow::Token> session);
    QCoro::Task<NodeForceProbeAttempt> _probeForceNode(NodeForceDirective directive, QString node, int attempt,
                                                       std::function<bool()> isCurrent);
    QCoro::Task<bool> _waitForceReady(std::optional<ConnectFlow::Token> session);
    QCoro::Task<bool> _forceSwitchTo(NodeForceDirective directive, QString winner, NodeForceProfile profile,
                                     NodeForceSwitchCause cause, std::optional<ConnectFlow::Token> session);
    QCoro::Task<bool> _forceBackToLocal(ConnectFlow::Token token, QString failed);
    QCoro::Task<bool> _restoreForceSelection(NodeForceRestore record, NodeForceSwitchCause cause);
    QCoro::Task<void> _releaseForce(NodeForceTransition transition);
    void _beginForcedRound();
    bool _forceCoreReady() const;
    bool _forceAlive(const std::optional<ConnectFlow::Token>& session) const;
    std::optional<NodeForceProfile> _forceProfile() const;
    // The restore's own change of the selection, which is not the user's.
    bool _isForceRestoreSelection() const;
    void _reportForce(const NodeForceDirective& directive, NodeForceResult result, const QString& node,
                      const QString& err = QString());
    void _reportForceOnce(const NodeForceDirective& directive, NodeForceResult result, const QString& node);
    void _forceLog(const QString& step, const NodeForceLogFields& fields);

    bool _enhancedIntent() const;
    int _mixedPort() const;
    QStringList _bypassDomains() const;
    bool _running() const;
    bool _coreConnected() const;

    Services _s;
    std::unique_ptr<ConnectFlowChecks> _checks;
    std::unique_ptr<Timer> _checkTimer;
    std::unique_ptr<Timer> _healthTimer;
    bool _adapterRestartUsed = false;
    bool _sessionUp = false;
    std::optional<MonoTime> _sessionStartedAt;
    bool _autoRepairedNext = false;
    bool _forcePendingAtConnect = false;
    bool _vipFirstPending = false;
    bool _firstPickPending = false;
    std::optional<ConnectFlow::Token> _lastResultToken;
    std::optional<ConnectFlow::Token> _accountCheckedToken;
    std::optional<ConnectFlow::Token> _noCandidateToken;
    std::optional<QString> _flowId;
    // The session's automatic switching: set by the user's undo, it stops every automatic switch.
    bool _switchSuspended = false;
    // Nodes automatic switches moved to, and the switches, in this session.
    QSet<QString> _switchTried;
    int _switchCount = 0;
    // The node a switch through the main group is moving to: its selection is not the user's.
    std::optional<QString> _switchTarget;
    // A forced run is probing: no second one starts.
    bool _forceRunning = false;
    // An evaluation put off while a round was checking; it runs once the round finishes.
    bool _forceDeferred = false;
    // The group and node the forced restore moved to: that selection is not the user's.
    std::optional<std::pair<QString, QString>> _restoreTarget;
    std::unique_ptr<NodeRecheckBudget> _recheckBudget;
    // The round in which the line was marked suspect; the node switched to with a marginal grade.
    std::optional<ConnectFlow::Token> _suspectToken;
    std::optional<QString> _marginalNode;
    // Route entries left or switched to by failover, and the failovers, in this session.
    QSet<QString> _routeTried;
    int _routeFailovers = 0;
    // The connect speed-up's flow and cycle.
    std::optional<QString> _speedupArm;
    MonoTime _cycleStartedAt{};
    bool _resetCyclePending = false;
    int _speedupRound = 0;
    int _speedupTier = 0;
    int _pickCount = 0;
    int _hedgeCount = 0;
    int _preemptCount = 0;
    int _shortcutCount = 0;
    int _autoRetries = 0;
    std::optional<int> _adaptiveStart;
    std::optional<qint64> _uiReadyMs;
    std::optional<QString> _firstPickSource;
    bool _poolRescueUsed = false;
    // A round may be finished twice; its retry is decided once.
    std::optional<ConnectFlow::Token> _csFinishedToken;
    std::unique_ptr<Timer> _retryTimer;
    std::optional<std::pair<SharedResult<ConnectHedgeOutcome>, ConnectFlow::Token>> _hedgeInFlight;
    std::optional<std::pair<QString, ConnectFlow::Token>> _hedgePassed;
    ConnectTerminalEmitter _terminals;
    std::map<ConnectStepId, StepAttribution> _attributions;
    // What the configuration watch saw last.
    bool _lastTun = false;
    int _lastMode = 0;
    std::vector<Subscription> _watches;
    QMetaObject::Connection _stateConnection;
    bool _disposed = false;
};
