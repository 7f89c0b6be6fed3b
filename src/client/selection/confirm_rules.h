#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

#include "common/json_value.h"
#include "selection/probe_confirm.h"

// The pure rules of a confirmed pick: how a node name reduces to a machine family, which nodes
// race together in one batch, in which order an attempt tries the download targets, how a
// node's attempts are graded and summarised, and what a confirmed switch adds to its telemetry.

// A node's proxy type trimmed and lower-cased; empty for none.
QString protocolKey(const std::optional<QString>& proxyType);

// The machine a node name points at, with its protocol and transport tokens dropped from the
// end ("🇯🇵 Tokyo 01 · vless · reality" → "🇯🇵 tokyo 01"). None for an empty name, and for a
// name that leaves only a bare country: two or three capital letters, or one flag.
std::optional<QString> guessMachineFamily(const QString& name);

// "n:" and the family; empty without a family.
QStringList machineKeysOf(const QString& name);

// Each machine key, "|" and the protocol key ("n:us · la 3|hysteria2"); empty when the protocol
// key is empty. Line failures are counted under these keys.
QStringList lineGroupKeys(const QString& name, const std::optional<QString>& protocol);

// The next batch from `pool` (the candidates not raced yet, best first), at most `race` nodes.
// It first spreads over new machines and new protocols, then takes nodes that bring a new
// machine or a new protocol, then any node, and never holds two of the same machine and
// protocol (a node without a family is a machine of its own).
QStringList pickConfirmBatch(const std::function<QStringList(const QString&)>& machineKeys,
                             const std::function<QString(const QString&)>& protocolKeyOf, const QStringList& pool,
                             int race);

// The order in which attempt `attempt` tries `targets` download targets: in index order, the
// first two swapped on odd attempts.
QList<int> confirmTargetOrder(int attempt, int targets);

// A completed, not refused, failed attempt that points at the node: something was downloaded
// (bytes 0 or more), it broke at the node or the target, or its code is a connection failure.
bool confirmAttemptAttributable(const ConfirmAttempt& attempt);

// reliable when all `planned` attempts succeeded, marginal when one did, fail when exactly the
// planned slots all failed attributably, else (or for nothing planned) inconclusive.
ProbeGrade gradeConfirmAttempts(const QList<ConfirmAttempt>& attempts, int planned);

// {"grade", "pair_ok", "pair_n"} and, when they apply, "reused", "conn", "fail_at" and
// "http_status", in that order.
Json confirmDiagnostics(const QList<ConfirmAttempt>& attempts, ProbeGrade grade, int planned);

// The fields a confirmed switch adds to its "smart_switch" event: "pconf", "grade" ("none"
// unless verified with a grade), the report's counters and flags, the protocol keys of the old
// and new node when known with "xp" when both are, and the report's diagnostics but for "grade"
// and "pair_n" under a "w_" prefix.
Json confirmSwitchFields(bool verified, const QString& fromProtocol, std::optional<ProbeGrade> grade,
                         const ConfirmPickReport& report, const QString& toProtocol);
