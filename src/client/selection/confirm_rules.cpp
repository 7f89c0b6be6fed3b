/*
 * Turns node names and trial downloads into decisions, keeping no state beyond constant patterns
 * and word sets. A name is split into parts and loses its trailing protocol words; the family left
 * over becomes the machine key. Batch picking gets its keys through callables instead and works
 * greedily over the pool in three passes. The same tests for completed success and failure feed
 * both the grade and the diagnostics, and the switch fields copy a report's diagnostics under a
 * prefix.
 */
#include "selection/confirm_rules.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>

#include "common/qt_text.h"

namespace {

// Leading decoration before the name proper; a flag (regional indicators) stays.
const QRegularExpression LEADING_DECORATION(QStringLiteral("^[^\\p{L}\\p{N}\\x{1F1E6}-\\x{1F1FF}]+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
const QRegularExpression SEPARATOR(QStringLiteral("\\s*[·|/]\\s*"), QRegularExpression::UseUnicodePropertiesOption);
// A numbered token ("ws2", "vless-3", "hy_e1"); ASCII digits only.
const QRegularExpression TRAILING_NUMBER(QStringLiteral("[-_ ]?e?\\d+$"));
// Upper case only, so it has to be tried on a part before lower-casing: "US" matches, "us" and
// "Tokyo" do not.
const QRegularExpression BARE_COUNTRY(QRegularExpression::anchoredPattern(QStringLiteral("[A-Z]{2,3}")));

// Transport and protocol words that name how a machine is reached, not the machine.
const QSet<QString> PROTOCOL_TOKENS = {
    QStringLiteral("ws"),      QStringLiteral("wss"),      QStringLiteral("tcp"),     QStringLiteral("udp"),
    QStringLiteral("grpc"),    QStringLiteral("quic"),     QStringLiteral("h2"),      QStringLiteral("http"),
    QStringLiteral("tls"),     QStringLiteral("xtls"),     QStringLiteral("reality"), QStringLiteral("vless"),
    QStringLiteral("vmess"),   QStringLiteral("trojan"),   QStringLiteral("ss"),      QStringLiteral("ssr"),
    QStringLiteral("hy"),      QStringLiteral("hy2"),      QStringLiteral("hysteria"), QStringLiteral("hysteria2"),
    QStringLiteral("tuic"),    QStringLiteral("naive"),    QStringLiteral("mtls"),    QStringLiteral("anytls"),
    QStringLiteral("atls"),
};

// Error codes of a failed connection to the node.
const QSet<QString> NODE_FAILURE_CODES = {
    QStringLiteral("timeout"), QStringLiteral("conn_refused"), QStringLiteral("conn_reset"),
    QStringLiteral("io_error"), QStringLiteral("eof"),
};

// Failure points in the order diagnostics report the first one found.
const QString FAIL_POINTS[] = {QStringLiteral("node"), QStringLiteral("target"), QStringLiteral("local")};

constexpr char32_t REGIONAL_INDICATOR_A = 0x1F1E6;
constexpr char32_t REGIONAL_INDICATOR_Z = 0x1F1FF;

// Looks the whole word up first, because some tokens end in a digit themselves: "h2" would strip
// to "h" and be missed. Only then is a number cut off: "ws2" becomes "ws", "hy_e1" becomes "hy".
bool isProtocolToken(const QString& part) {
    const QString lower = part.toLower();
    if (PROTOCOL_TOKENS.contains(lower)) {
        return true;
    }
    QString stripped = lower;
    stripped.remove(TRAILING_NUMBER);
    return stripped != lower && PROTOCOL_TOKENS.contains(stripped);
}

// Counts code points, not QString units: each regional indicator is a surrogate pair in UTF-16, so
// one flag has a QString size of 4 but 2 code points.
bool isOneFlag(const QString& part) {
    const QList<uint> codePoints = part.toUcs4();
    return codePoints.size() == 2 && std::ranges::all_of(codePoints, [](uint c) {
               return c >= REGIONAL_INDICATOR_A && c <= REGIONAL_INDICATOR_Z;
           });
}

bool anyIn(const QStringList& keys, const QSet<QString>& taken) {
    return std::ranges::any_of(keys, [&](const QString& key) { return taken.contains(key); });
}

// An attempt that did not complete is neither a success nor a failure, so these two are not
// opposites.
bool completedSuccess(const ConfirmAttempt& attempt) { return attempt.completed && attempt.detail.result.ok; }
bool completedFailure(const ConfirmAttempt& attempt) { return attempt.completed && !attempt.detail.result.ok; }

}  // namespace

QString protocolKey(const std::optional<QString>& proxyType) { return proxyType ? proxyType->trimmed().toLower() : QString(); }

std::optional<QString> guessMachineFamily(const QString& name) {
    QString rest = name.trimmed();
    if (rest.isEmpty()) {
        return std::nullopt;
    }
    // A name made only of symbols becomes empty here, yields no parts and ends as no family.
    rest.remove(LEADING_DECORATION);
    QStringList parts;
    for (const QString& part : rest.split(SEPARATOR)) {
        if (const QString trimmed = part.trimmed(); !trimmed.isEmpty()) {
            parts << trimmed;
        }
    }
    // The first part stays even when it is a protocol word, so a node named just "vless" has the
    // family "vless".
    while (parts.size() >= 2 && isProtocolToken(parts.last())) {
        parts.removeLast();
    }
    const QString family = parts.join(QStringLiteral(" · ")).trimmed().toLower();
    if (family.isEmpty()) {
        return std::nullopt;
    }
    // Tests the part as written, since the family is already lower-cased. "US | ws2" is cut down
    // to "US" and gives none; "US | LA 3" keeps two parts and gives "us · la 3".
    if (parts.size() == 1 && (BARE_COUNTRY.match(parts.first()).hasMatch() || isOneFlag(parts.first()))) {
        return std::nullopt;
    }
    return family;
}

QStringList machineKeysOf(const QString& name) {
    const auto family = guessMachineFamily(name);
    return family ? QStringList{QStringLiteral("n:") + *family} : QStringList{};
}

QStringList lineGroupKeys(const QString& name, const std::optional<QString>& protocol) {
    const QString key = protocolKey(protocol);
    if (key.isEmpty()) {
        return {};
    }
    QStringList keys;
    for (const QString& machine : machineKeysOf(name)) {
        keys << machine + u'|' + key;
    }
    return keys;
}

// Greedy, in pool order, with rules that loosen from pass to pass. For a race of 3 over A (m1,
// p1), B (m1, p2), C (m2, p1) and D (m2, p2), pass 1 takes A and D, pass 2 finds both the machine
// and the protocol of B and C taken, and pass 3 takes B, giving A, D, B.
QStringList pickConfirmBatch(const std::function<QStringList(const QString&)>& machineKeys,
                             const std::function<QString(const QString&)>& protocolKeyOf, const QStringList& pool,
                             int race) {
    QStringList batch;
    if (race < 1 || pool.isEmpty()) {
        return batch;
    }
    QSet<QString> takenMachines;
    QSet<QString> takenProtocols;
    QSet<QString> takenGroups;
    for (int pass = 1; pass <= 3; ++pass) {
        for (const QString& node : pool) {
            if (batch.size() >= race) {
                return batch;
            }
            if (batch.contains(node)) {
                continue;
            }
            const QStringList machines = machineKeys(node);
            const QString protocol = protocolKeyOf(node);
            // A node without a family races as a machine of its own.
            QStringList groups;
            for (const QString& machine : machines) {
                groups << machine + u'|' + protocol;
            }
            // Having no machine key, such a node never counts as machine-taken, so its protocol
            // alone can hold it back, and only in pass 1.
            if (machines.isEmpty()) {
                groups << QStringLiteral("solo:") + node + u'|' + protocol;
            }
            // Holds in every pass, so the batch can stay shorter than `race` even when nodes are
            // left in the pool.
            if (anyIn(groups, takenGroups)) {
                continue;
            }
            const bool machineTaken = anyIn(machines, takenMachines);
            // An empty protocol is neither recorded nor counted as taken, so two nodes without one
            // do not block each other by protocol.
            const bool protocolTaken = !protocol.isEmpty() && takenProtocols.contains(protocol);
            if ((pass == 1 && (machineTaken || protocolTaken)) || (pass == 2 && machineTaken && protocolTaken)) {
                continue;
            }
            batch << node;
            takenMachines.unite(QSet<QString>(machines.begin(), machines.end()));
            if (!protocol.isEmpty()) {
                takenProtocols.insert(protocol);
            }
            takenGroups.unite(QSet<QString>(groups.begin(), groups.end()));
        }
    }
    return batch;
}

QList<int> confirmTargetOrder(int attempt, int targets) {
    QList<int> order;
    for (int i = 0; i < targets; ++i) {
        order << i;
    }
    // Alternating keeps one bad target from being tried first every time: with three targets,
    // attempt 0 gives 0, 1, 2 and attempt 1 gives 1, 0, 2.
    if (targets >= 2 && attempt % 2 != 0) {
        order.swapItemsAt(0, 1);
    }
    return order;
}

bool confirmAttemptAttributable(const ConfirmAttempt& attempt) {
    if (!completedFailure(attempt) || attempt.refused) {
        return false;
    }
    const DataProbeResult& result = attempt.detail.result;
    const QString failAt = attempt.detail.failAt();
    return result.bytes >= 0 || failAt == QLatin1String("node") || failAt == QLatin1String("target") ||
           NODE_FAILURE_CODES.contains(result.errorCode);
}

ProbeGrade gradeConfirmAttempts(const QList<ConfirmAttempt>& attempts, int planned) {
    if (planned <= 0) {
        return ProbeGrade::inconclusive;
    }
    const auto successes = std::ranges::count_if(attempts, completedSuccess);
    if (successes >= planned) {
        return ProbeGrade::reliable;
    }
    if (successes >= 1) {
        return ProbeGrade::marginal;
    }
    // The count must match as well: with 2 planned, a single attributable failure stays
    // inconclusive, and so does a pair in which one failure is not attributable.
    if (attempts.size() == planned && std::ranges::all_of(attempts, confirmAttemptAttributable)) {
        return ProbeGrade::fail;
    }
    return ProbeGrade::inconclusive;
}

Json confirmDiagnostics(const QList<ConfirmAttempt>& attempts, ProbeGrade grade, int planned) {
    Json diagnostics = Json::object();
    diagnostics["grade"] = std::string(enumName(grade));
    diagnostics["pair_ok"] = std::ranges::count_if(attempts, completedSuccess);
    const auto started = std::ranges::count_if(attempts, [](const ConfirmAttempt& a) { return a.started; });
    // Capped at the plan: 3 started with 2 planned gives 2, and a negative plan gives 0.
    diagnostics["pair_n"] = std::min<qsizetype>(started, std::max(planned, 0));

    int reusedCount = 0;
    QString firstReuse;
    bool anyReuse = false;
    for (const ConfirmAttempt& attempt : attempts) {
        if (attempt.completed && !attempt.detail.reuse.isEmpty()) {
            // The connection label comes from the first completed attempt that has one, while the
            // count covers them all.
            if (!anyReuse) {
                firstReuse = attempt.detail.reuse;
                anyReuse = true;
            }
            reusedCount += attempt.detail.reused() ? 1 : 0;
        }
    }
    if (anyReuse) {
        diagnostics["reused"] = reusedCount;
        diagnostics["conn"] = stdText(firstReuse);
    }

    // Points are the outer loop, so a node failure is reported ahead of a target failure even when
    // the target failed in an earlier attempt.
    for (const QString& point : FAIL_POINTS) {
        if (std::ranges::any_of(attempts, [&](const ConfirmAttempt& a) { return completedFailure(a) && a.detail.failAt() == point; })) {
            diagnostics["fail_at"] = stdText(point);
            break;
        }
    }

    // Failures are searched before successes and the first positive status sticks, so a successful
    // 200 followed by a failed 503 reports 503.
    int status = 0;
    for (const auto& among : {completedFailure, completedSuccess}) {
        for (const ConfirmAttempt& attempt : attempts) {
            if (status == 0 && among(attempt) && attempt.detail.status > 0) {
                status = attempt.detail.status;
            }
        }
    }
    if (status > 0) {
        diagnostics["http_status"] = status;
    }
    return diagnostics;
}

Json confirmSwitchFields(bool verified, const QString& fromProtocol, std::optional<ProbeGrade> grade,
                         const ConfirmPickReport& report, const QString& toProtocol) {
    Json fields = Json::object();
    fields["pconf"] = 1;
    fields["grade"] = verified && grade ? std::string(enumName(*grade)) : std::string("none");
    fields["race"] = report.race;
    fields["batches"] = report.batches;
    fields["skip"] = report.skip;
    fields["pick_ms"] = report.pickMs;
    fields["dl_hit"] = report.deadlineHit;
    fields["cached"] = report.cached;
    if (!fromProtocol.isEmpty()) {
        fields["pt_from"] = stdText(fromProtocol);
    }
    if (!toProtocol.isEmpty()) {
        fields["pt_to"] = stdText(toProtocol);
    }
    if (!fromProtocol.isEmpty() && !toProtocol.isEmpty()) {
        fields["xp"] = fromProtocol != toProtocol;
    }
    // A report whose diagnostics are not an object adds nothing here. The switch has its own
    // "grade", so the report's is left out; "fail_at" arrives as "w_fail_at".
    if (report.diagnostics.is_object()) {
        for (const auto& [key, value] : report.diagnostics.items()) {
            if (key != "grade" && key != "pair_n") {
                fields["w_" + key] = value;
            }
        }
    }
    return fields;
}
