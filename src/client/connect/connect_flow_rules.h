#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "common/json_value.h"
#include "connect/connect_flow.h"
#include "connect/win_connect_speedup.h"
#include "enum/line_hint.h"
#include "models/group.h"
#include "models/group_views.h"
#include "telemetry/client_report_outbox.h"

// The home screen's status tone, in this order.
enum class HomeStatusTone { off, connecting, verifying, connected, warning, failed };
// What the line hint puts in place of the home status line, in this order.
enum class HomeLineOverride { none, noInternet, unstable };

// none without a hint, while not running or while the core is not connected; marginal:
// unstable while connected; suspect: no internet while connected, checking or idle; else none.
HomeLineOverride homeLineOverride(bool coreConnected, std::optional<LineHint> hint, ConnectFlowPhase phase, bool running);
// off when not running; connecting while the core is not connected; connected when probe
// confirmation is off; warning when the line hint overrides the status line; connected for the
// phases connected and idle, verifying for checking, warning for degraded, failed for failed.
HomeStatusTone homeStatusTone(bool coreConnected, std::optional<LineHint> hint, bool probeConfirm, ConnectFlowPhase phase,
                              bool running);

// The connect flow's pure decisions: the phase of a round, the steps it holds, the step an
// ending attempt is blamed on, and the small rules of the checks.
namespace ConnectFlowRules {

// Any failed check: failed; all ok or warn: degraded with a warning, else connected; otherwise
// failed when the round is done, else checking.
ConnectFlowPhase phaseFor(const std::vector<ConnectStepState>& steps, bool done = false);
// The pending steps of a round: the adapter checks in a TUN round, the system proxy otherwise.
std::vector<ConnectStepState> stepsOfRound(bool enhanced);
// The running step; else the last step that is not pending; none when all are pending.
std::optional<ConnectStepId> idleStageOf(const ConnectFlowState& state);

// The client's own adapter: a name that holds the core's adapter name, case aside.
bool isOwnTunAdapterName(const QString& interfaceName);
// The system proxy points at the mixed port: switched on and naming exactly "127.0.0.1:<port>".
bool systemProxyPointsAt(bool enabled, const QString& server, int port);
// "127.0.0.1:<port>".
QString expectedProxyServer(int port);
// "A · 123ms".
QString reachDetail(const QString& node, qint64 delayMs);
// The kilobytes rounded, then "KB · ", the milliseconds and "ms": "20KB · 812ms".
QString dataDetail(qint64 bytes, qint64 ms);
// The code of a failed delay test: the core's text trimmed, its first 40 characters,
// "node_unreachable" when blank.
QString reachErrCode(const std::optional<QString>& coreError);
// The code of a failed data probe: its own code, else "inconclusive" when nothing was measured,
// else "frozen".
QString dataFailCode(const QString& errCode, qint64 bytes);

// A switch's reason in reports: "frozen" for data that stopped, else "unreachable".
QString switchReasonText(ConnectFailReason reason);
// The main group: the first Selector not named "GLOBAL", else the first group; none without groups.
const Group* mainGroupOf(const std::vector<Group>& groups);
// The URLTest group the main group's selection names; none when it names none.
std::optional<QString> autoGroupOf(const std::vector<Group>& groups, const SelectedMap& selected);
// A group's selection: the user's choice for it, else its current member, else empty.
QString selectionOf(const Group& group, const SelectedMap& selected);

// The node in use: the main group (the first Selector not named "GLOBAL", else the first
// group) gives the user's selection, else its current member; when that names a URLTest
// group, that group's current member. None without groups or for an empty node.
std::optional<QString> currentNodeOf(const std::vector<Group>& groups, const SelectedMap& selected);

}  // namespace ConnectFlowRules

// ---- the connect speed-up's arithmetic and choices ----------------------------------------------

// Where a first pick came from: the scheduler's weights, or the network's last good node.
enum class FirstPickSource { gateway, lastGood };

template <>
struct EnumInfo<FirstPickSource> {
    static constexpr std::string_view typeName = "FirstPickSource";
    static constexpr EnumEntry<FirstPickSource> entries[] = {{FirstPickSource::gateway, "gateway"},
                                                             {FirstPickSource::lastGood, "lastGood"}};
};

struct FirstPick {
    QString node;
    FirstPickSource source = FirstPickSource::gateway;
    bool operator==(const FirstPick&) const = default;
};

using SpeedupNodeTest = std::function<bool(const QString&)>;
using SpeedupWeightOf = std::function<std::optional<double>(const QString&)>;

// The node to move the automatic group to before the first checks: a usable last good node
// unless it is the current one, else the heaviest usable candidate when it outweighs a usable
// current node. A usable node is a candidate that is neither avoided or full, hard-excluded nor
// known frozen.
std::optional<FirstPick> pickFirstConnectNode(const QStringList& candidates, const std::optional<QString>& current,
                                              const SpeedupNodeTest& avoidedOrFull, const SpeedupNodeTest& hardExcluded,
                                              const SpeedupNodeTest& knownFrozen, const std::optional<QString>& lastGood,
                                              const SpeedupWeightOf& weight);
// Heaviest first; names without a finite weight above 0 last, each run in the given order.
QStringList orderByWeight(const QStringList& names, const SpeedupWeightOf& weight);
// The delay of retry `index` (from 0); none past the list.
std::optional<Millis> speedupRetryDelay(const WinConnectSpeedupConfig& config, int index);
// One checkpoint per "probe_target_ms" entry, none earlier than the adaptive start (clamped to
// the last entry).
QList<int> speedupCheckpoints(const WinConnectSpeedupConfig& config, std::optional<int> adaptiveStartMs);
// The tier of a cycle's round: at least round - 1 and the tier reached, within the tiers.
int speedupRoundTier(int round, int tierReached, int count);
// The index of the first checkpoint later than `elapsedMs`; the last one when none is.
int speedupTierAt(qint64 elapsedMs, const QList<int>& checkpoints);
// A limit within the budget left, never below 4 s.
Millis speedupBounded(Millis budgetLeft, Millis limit);

// The abandon report of a round that never reached a terminal.
struct SpeedupAbandon {
    Json fields;  // "waited_ms", "stage", "reason"
    std::optional<QString> errCode;
    ReportOutcome outcome = ReportOutcome::cancel;
    QString event;
};
// An account reason fails the attempt ("conn_failed"), any other cancels it ("conn_unknown").
SpeedupAbandon speedupAbandonTerminal(const std::optional<QString>& reason, const std::optional<QString>& stage,
                                      qint64 waitedMs);
