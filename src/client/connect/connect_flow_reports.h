#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

#include "connect/connect_flow.h"
#include "telemetry/client_report_outbox.h"

// How a connect attempt is reported: the terminal of a finished round, the emitter that lets
// each terminal out at most once, the error code of a step row, and the outcome, phase, blamed
// step and failure that the "conn_result" event says.

enum class ConnectTerminal { success, failure, unknown, undecided };

// Connected; degraded unless its first data step is not ok (no data step counts as success).
bool connectTerminalIsSuccess(ConnectFlowPhase phase, const std::vector<ConnectStepState>& steps);
// Degraded, not a success, and a data step warned as inconclusive.
bool connectTerminalIsUnknown(ConnectFlowPhase phase, const std::vector<ConnectStepState>& steps);
ConnectTerminal connectTerminalOf(ConnectFlowPhase phase, const std::vector<ConnectStepState>& steps);
// Step rows of these steps carry the node.
bool connectStepCarriesNode(ConnectStepId id);
// The report code of a failure reason; "unknown" for none.
QString connectStepErrCode(std::optional<ConnectFailReason> reason);

// Lets each terminal row out at most once: "conn_done" once per flow, "conn_failed" and
// "conn_unknown" once per round, an abandoned round only while the flow has no terminal.
class ConnectTerminalEmitter {
public:
    struct Row {
        QString step;
        ReportOutcome outcome = ReportOutcome::ok;
        qint64 round = 0;
        qint64 elapsedMs = -1;
        ConnectFlowPhase phase = ConnectFlowPhase::idle;
    };
    using Callback = std::function<void(const Row&)>;

    explicit ConnectTerminalEmitter(Callback callback) : _callback(std::move(callback)) {}

    void reset();
    void onFinish(qint64 elapsedMs, ConnectFlowPhase phase, qint64 round, ConnectTerminal terminal);
    void onAbandon(qint64 elapsedMs, qint64 round);
    // Takes the abandon of `round` without reporting it: true once, for a flow without terminal.
    bool claimAbandon(qint64 round);
    bool hasTerminal() const { return _done || !_keys.isEmpty(); }

private:
    bool addKey(qint64 round, const char* step);

    Callback _callback;
    bool _done = false;
    QSet<QString> _keys;
};

enum class AnalyticsConnectOutcome { success, failure, unknown };

enum class AnalyticsConnectFailure {
    helperNotRunning,
    adapterMissing,
    proxyNotApplied,
    nodeUnreachable,
    dataFrozen,
    tunRouteBroken,
    dataInconclusive,
    unknown,
};

template <>
struct EnumInfo<AnalyticsConnectFailure> {
    static constexpr std::string_view typeName = "AnalyticsConnectFailure";
    static constexpr EnumEntry<AnalyticsConnectFailure> entries[] = {
        {AnalyticsConnectFailure::helperNotRunning, "helperNotRunning", "helper_not_running"},
        {AnalyticsConnectFailure::adapterMissing, "adapterMissing", "adapter_missing"},
        {AnalyticsConnectFailure::proxyNotApplied, "proxyNotApplied", "proxy_not_applied"},
        {AnalyticsConnectFailure::nodeUnreachable, "nodeUnreachable", "node_unreachable"},
        {AnalyticsConnectFailure::dataFrozen, "dataFrozen", "data_frozen"},
        {AnalyticsConnectFailure::tunRouteBroken, "tunRouteBroken", "tun_route_broken"},
        {AnalyticsConnectFailure::dataInconclusive, "dataInconclusive", "data_inconclusive"},
        {AnalyticsConnectFailure::unknown, "unknown"},
    };
};

struct AnalyticsConnectResult {
    AnalyticsConnectOutcome outcome = AnalyticsConnectOutcome::unknown;
    ConnectFlowPhase phase = ConnectFlowPhase::idle;
    std::optional<ConnectStepId> step;
    std::optional<AnalyticsConnectFailure> failure;
    bool operator==(const AnalyticsConnectResult&) const = default;
};

// None while the round is not decided (idle, checking).
std::optional<AnalyticsConnectResult> analyticsConnectResult(const ConnectFlowState& state);
AnalyticsConnectOutcome analyticsConnectOutcome(ConnectFlowPhase phase, const std::vector<ConnectStepState>& steps);
AnalyticsConnectFailure analyticsFailureOf(std::optional<ConnectFailReason> reason);
// The first step that failed or warned.
std::optional<ConnectStepState> analyticsBlamedStep(const std::vector<ConnectStepState>& steps);
