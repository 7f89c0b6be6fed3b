#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "common/enum_names.h"
#include "models/connect_switch_info.h"

// The single, observable record of the connection attempt in progress: the checks of the
// current round with their status, the phase derived from them, and the round token that makes
// late writes of an older round harmless. The connect-flow manager and its checks write it; the
// application controller opens a click's attempt, fails the core step of a failed start and
// ends the attempt on stop, exit or failed start; the tray and the screens read it.
//
// An attempt runs from the first `begin` after idle until `markIdle`; each `begin` opens a new
// round and hands out a new token. Writes carrying an older token change nothing. Every step
// change goes to the registered manager; without one the flow keeps its state and reports
// nothing. One instance per process, owned by the AppContext; on the event loop.

// The checks of a round, in check order; reports carry the wire names.
enum class ConnectStepId { core, adapterAuth, adapterUp, proxyApply, nodeReach, dataFlow };

enum class ConnectStepStatus { pending, running, ok, warn, fail };

enum class ConnectFlowPhase { idle, checking, connected, degraded, failed };

// A repair the connect-flow sheet offers on a failed step; the manager carries it out.
enum class ConnectRepair { reconnect, reauthorize, switchNode, reapplyProxy };

// Why a step failed; reports carry the wire names.
enum class ConnectFailReason {
    helperNotRunning,
    adapterMissing,
    proxyNotApplied,
    nodeUnreachable,
    dataFrozen,
    tunRouteBroken,
    dataInconclusive,  // reported as skipped, not failed
};

template <>
struct EnumInfo<ConnectStepId> {
    static constexpr std::string_view typeName = "ConnectStepId";
    static constexpr EnumEntry<ConnectStepId> entries[] = {
        {ConnectStepId::core, "core", "core_up"},
        {ConnectStepId::adapterAuth, "adapterAuth", "driver_auth"},
        {ConnectStepId::adapterUp, "adapterUp", "tunnel_up"},
        {ConnectStepId::proxyApply, "proxyApply", "proxy_apply"},
        {ConnectStepId::nodeReach, "nodeReach", "probe_204"},
        {ConnectStepId::dataFlow, "dataFlow", "probe_16k"},
    };
};

template <>
struct EnumInfo<ConnectStepStatus> {
    static constexpr std::string_view typeName = "ConnectStepStatus";
    static constexpr EnumEntry<ConnectStepStatus> entries[] = {
        {ConnectStepStatus::pending, "pending"}, {ConnectStepStatus::running, "running"},
        {ConnectStepStatus::ok, "ok"},           {ConnectStepStatus::warn, "warn"},
        {ConnectStepStatus::fail, "fail"},
    };
};

template <>
struct EnumInfo<ConnectFlowPhase> {
    static constexpr std::string_view typeName = "ConnectFlowPhase";
    static constexpr EnumEntry<ConnectFlowPhase> entries[] = {
        {ConnectFlowPhase::idle, "idle"},         {ConnectFlowPhase::checking, "checking"},
        {ConnectFlowPhase::connected, "connected"}, {ConnectFlowPhase::degraded, "degraded"},
        {ConnectFlowPhase::failed, "failed"},
    };
};

template <>
struct EnumInfo<ConnectRepair> {
    static constexpr std::string_view typeName = "ConnectRepair";
    static constexpr EnumEntry<ConnectRepair> entries[] = {
        {ConnectRepair::reconnect, "reconnect"},
        {ConnectRepair::reauthorize, "reauthorize"},
        {ConnectRepair::switchNode, "switchNode"},
        {ConnectRepair::reapplyProxy, "reapplyProxy"},
    };
};

template <>
struct EnumInfo<ConnectFailReason> {
    static constexpr std::string_view typeName = "ConnectFailReason";
    static constexpr EnumEntry<ConnectFailReason> entries[] = {
        {ConnectFailReason::helperNotRunning, "helperNotRunning", "helper_down"},
        {ConnectFailReason::adapterMissing, "adapterMissing", "tun_not_up"},
        {ConnectFailReason::proxyNotApplied, "proxyNotApplied", "proxy_not_applied"},
        {ConnectFailReason::nodeUnreachable, "nodeUnreachable", "node_unreachable"},
        {ConnectFailReason::dataFrozen, "dataFrozen", "frozen"},
        {ConnectFailReason::tunRouteBroken, "tunRouteBroken", "route_not_taken"},
        {ConnectFailReason::dataInconclusive, "dataInconclusive", "inconclusive"},
    };
};

// The wire name of an enumeration value as a QString ("probe_204", "connected").
template <NamedEnum E>
QString connectWireName(E value) {
    const std::string_view name = wireName(value);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

struct ConnectStepState {
    ConnectStepId id = ConnectStepId::core;
    ConnectStepStatus status = ConnectStepStatus::pending;
    std::optional<QString> detail;  // shown under the step (an address, a measurement)
    std::optional<ConnectFailReason> reason;
    std::optional<ConnectRepair> repair;  // the sheet offers a button for it
    bool operator==(const ConnectStepState&) const = default;
};

struct ConnectFlowState {
    bool enhanced = false;  // a TUN round: adapter checks instead of the system-proxy check
    std::vector<ConnectStepState> steps;
    ConnectFlowPhase phase = ConnectFlowPhase::idle;
    bool autoRepaired = false;  // the round follows a core restart by the flow itself
    std::optional<ConnectSwitchInfo> switching;  // the automatic node switch that opened it
    bool operator==(const ConnectFlowState&) const = default;

    // The step with that id, or none.
    const ConnectStepState* step(ConnectStepId id) const;
    // The first running step, or none.
    const ConnectStepState* running() const;
};

// What the connect-flow manager hears of the flow: a round began, a step settled (ok, warn or
// fail, with the milliseconds since it went running or since the round began, -1 when
// neither is known), a round finished, the attempt ended.
class ConnectFlowListener {
public:
    virtual ~ConnectFlowListener() = default;
    virtual void onFlowBegin() = 0;
    virtual void onStep(ConnectStepId id, ConnectStepStatus status, qint64 elapsedMs,
                        std::optional<ConnectFailReason> reason) = 0;
    virtual void onFlowFinish(ConnectFlowPhase phase, qint64 attemptMs) = 0;
    virtual void onFlowIdle(qint64 attemptMs, qint64 round) = 0;
};

class ConnectFlow : public QObject {
    Q_OBJECT

public:
    using Token = qint64;
    // The sheet's and the toast's buttons, installed by the manager.
    struct Hooks {
        std::function<void(ConnectRepair)> onRepair;
        std::function<void()> onRecheck;
        std::function<void(const ConnectSwitchInfo&)> onUndoSwitch;
    };

    explicit ConnectFlow(Clock& clock);

    // The current state; a new value is published (stateChanged) on every change, equal or not.
    const ConnectFlowState& state() const { return *_state; }
    // The published value itself: states compare by identity.
    std::shared_ptr<const ConnectFlowState> stateHandle() const { return _state; }
    ConnectFlowPhase phase() const { return _state->phase; }
    bool isIdle() const { return _state->phase == ConnectFlowPhase::idle; }
    Token token() const { return _token; }
    qint64 round() const { return _round; }
    bool userInitiated() const { return _userInitiated; }
    std::optional<MonoTime> attemptStartedAt() const { return _attemptStartedAt; }
    std::optional<MonoTime> roundStartedAt() const { return _roundStartedAt; }
    // Milliseconds since the attempt's first round began; -1 while no attempt is open.
    qint64 attemptElapsedMs() const;
    // The step the last markIdle blamed the ending attempt on.
    std::optional<ConnectStepId> lastIdleStage() const { return _lastIdleStage; }

    // Opens a round with its checks pending (phase checking), tells the manager and answers the
    // new token. The attempt's first round decides userInitiated.
    Token begin(bool enhanced, bool userInitiated = false, bool autoRepaired = false,
                std::optional<ConnectSwitchInfo> switching = std::nullopt);
    // Sets one check of the round `token`; an older token changes nothing. A check the round
    // does not hold leaves the steps as they are but is still reported.
    void setStep(Token token, ConnectStepId id, ConnectStepStatus status, std::optional<QString> detail = std::nullopt,
                 std::optional<ConnectFailReason> reason = std::nullopt,
                 std::optional<ConnectRepair> repair = std::nullopt);
    // Ends the round `token`: checks still pending or running make it failed. Finishing twice
    // publishes and reports twice; the manager's terminals are once per round.
    void finish(Token token);
    // Ends the attempt (also when idle): back to idle, the reason moved to lastIdleReason, and
    // clickCaptured, the start error and the retry count cleared.
    void markIdle();

    // The manager registers itself and its buttons; each is removed only by its owner.
    void setManager(ConnectFlowListener* manager, Hooks hooks);
    void clearManager(const ConnectFlowListener* manager);
    ConnectFlowListener* manager() const { return _manager; }
    // The sheet's and the toast's buttons; nothing without a manager.
    void repair(ConnectRepair repair) const;
    void recheck() const;
    void undoSwitch(const ConnectSwitchInfo& info) const;

    // Set when the controller opened this attempt for a user's start click.
    bool clickCaptured = false;
    // Why the attempt is ending; set before markIdle.
    std::optional<QString> terminalReason;
    // terminalReason as it was at the last markIdle.
    std::optional<QString> lastIdleReason;
    // Report code and detail of a failed start.
    std::optional<QString> startErrCode;
    std::optional<QString> startErrMsg;
    // Self-repair retries of the start in this attempt.
    qint64 startRetries = 0;

signals:
    void stateChanged();

private:
    void publish(ConnectFlowState next);
    void observeStep(ConnectStepId id, ConnectStepStatus status, std::optional<ConnectFailReason> reason);
    qint64 msSince(MonoTime start) const;

    Clock& _clock;
    std::shared_ptr<const ConnectFlowState> _state;
    Token _token = 0;
    qint64 _round = 0;
    bool _userInitiated = false;
    std::map<ConnectStepId, MonoTime> _stepStartedAt;
    std::optional<MonoTime> _attemptStartedAt;
    std::optional<MonoTime> _roundStartedAt;
    std::optional<ConnectStepId> _lastIdleStage;
    ConnectFlowListener* _manager = nullptr;
    Hooks _hooks;
};
