/*
 * Turns the back end's JSON into a session policy and derives from it the time left, and also
 * makes the session id and the snapshot of a running session. Parsing is graded: a fault in a core
 * member rejects the whole policy, a bad basis or issue time is left unset, and bad ux or flags
 * fall back to defaults. Apart from constant tables no state is kept, so each result depends on
 * the arguments alone.
 */
#include "account/session_policy.h"

#include <tuple>

#include "account/account_wire.h"
#include "common/record.h"
#include "common/string_extension.h"

namespace {

using account_wire::at;
using account_wire::integerAt;
using account_wire::intWithin;

// One hour to seven days: the only limits the back end may set.
constexpr qint64 SHORTEST_LIMIT_S = 3600;
constexpr qint64 LONGEST_LIMIT_S = 604800;
// 2100-01-01 00:00:00 UTC: later issue times are taken for garbage.
constexpr qint64 LATEST_ISSUED_AT = 4102444800;
// The session id is a truncated digest: 128 bits are enough to be unique per installation.
constexpr int SESSION_ID_LENGTH = 32;

// The members of "ux" as sent; three of them are checked but not kept.
struct UxWire {
    int v = 0;
    int warnBeforeS = 0;
    int notice = 0;
    int notification = 0;
    int upsell = 0;
    int cooldownS = 0;
    int noticeTtlS = 0;
    int lockdownCopy = 0;
};

// The members whose faults void the whole policy.
struct PolicyWire {
    int v = 0;
    bool enabled = false;
    bool exempt = false;
    qint64 maxSeconds = 0;
};

}  // namespace

template <>
struct record::Schema<UxWire> {
    static constexpr std::string_view name = "SessionUx";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("v", &UxWire::v).required().readWith(intWithin(1, 1)),
            field("warn_before_s", &UxWire::warnBeforeS).required().readWith(intWithin(0, 3600)),
            field("notice", &UxWire::notice).required().readWith(intWithin(0, 1)),
            field("notification", &UxWire::notification).required().readWith(intWithin(0, 1)),
            field("upsell", &UxWire::upsell).required().readWith(intWithin(0, 1)),
            field("cooldown_s", &UxWire::cooldownS).required().readWith(intWithin(0, 86400)),
            field("notice_ttl_s", &UxWire::noticeTtlS).required().readWith(intWithin(0, 604800)),
            field("lockdown_copy", &UxWire::lockdownCopy).required().readWith(intWithin(0, 1))};
        return f;
    }
};

template <>
struct record::Schema<PolicyWire> {
    static constexpr std::string_view name = "ConnectionSessionPolicy";
    static const auto& fields() {
        // Any version but 1 is refused, so a policy in a newer format counts as none.
        static const auto f = std::tuple{field("v", &PolicyWire::v).required().readWith(intWithin(1, 1)),
                                         field("enabled", &PolicyWire::enabled).required(),
                                         field("exempt", &PolicyWire::exempt).required(),
                                         field("max_seconds", &PolicyWire::maxSeconds).required().strict()};
        return f;
    }
};

// All or nothing: a warn_before_s of 3601 also discards the valid members beside it, and the
// caller gets the default ux.
SessionUx SessionUx::parse(const Json& value) {
    try {
        const auto wire = record::fromJson<UxWire>(value);
        return SessionUx{wire.warnBeforeS, wire.notice == 1, wire.upsell == 1, wire.noticeTtlS};
    } catch (const RecordError&) {
        return SessionUx{};
    }
}

SessionClientFlags SessionClientFlags::parse(const Json& value) {
    if (!value.is_object()) {
        return SessionClientFlags{};
    }
    // A missing or unreadable member differs from 0 and so counts as on; only an explicit 0
    // switches these five off. immediate_hb works the other way round and needs an explicit 1. An
    // object holding just "restage": 0 thus gives four flags on, restage and immediateHb off.
    const auto onUnlessZero = [&](const char* key) { return integerAt(value, key) != 0; };
    return SessionClientFlags{onUnlessZero("auto_start_gate"), onUnlessZero("idempotent_start"),
                              onUnlessZero("presence_backoff"), onUnlessZero("reconcile"), onUnlessZero("restage"),
                              integerAt(value, "immediate_hb") == 1};
}

// Writes each flag as 0 or 1, which parse reads back to the same value.
Json SessionClientFlags::toJson() const {
    return Json{{"auto_start_gate", autoStartGate ? 1 : 0}, {"idempotent_start", idempotentStart ? 1 : 0},
                {"presence_backoff", presenceBackoff ? 1 : 0}, {"reconcile", reconcile ? 1 : 0},
                {"restage", restage ? 1 : 0}, {"immediate_hb", immediateHb ? 1 : 0}};
}

std::optional<ConnectionSessionPolicy> ConnectionSessionPolicy::tryParse(const Json& replyData) {
    if (!replyData.is_object()) {
        return std::nullopt;
    }
    return parse(at(replyData, "session_policy"));
}

std::optional<ConnectionSessionPolicy> ConnectionSessionPolicy::parse(const Json& value) {
    PolicyWire wire;
    try {
        wire = record::fromJson<PolicyWire>(value);
    } catch (const RecordError&) {
        return std::nullopt;
    }
    const bool limited = wire.enabled && !wire.exempt;
    // Without a limit in force max_seconds must be exactly 0. So 3599 is refused for an enabled,
    // non-exempt policy, and 3600 is refused for an exempt one, as the members contradict each
    // other.
    if (limited ? (wire.maxSeconds < SHORTEST_LIMIT_S || wire.maxSeconds > LONGEST_LIMIT_S) : wire.maxSeconds != 0) {
        return std::nullopt;
    }
    ConnectionSessionPolicy policy{wire.enabled, wire.exempt, wire.maxSeconds};
    static const QStringList bases = {"free", "paid", "unknown", "disabled", "config_unavailable"};
    if (const auto basis = account_wire::textAt(value, "basis"); basis && bases.contains(*basis)) {
        policy.basis = basis;
    }
    // The session guard ignores policies older than the highest issue time it has taken, so one
    // absurdly late value would shut out all the following ones.
    if (const auto issuedAt = integerAt(value, "issued_at"); issuedAt && *issuedAt >= 1 && *issuedAt <= LATEST_ISSUED_AT) {
        policy.issuedAt = issuedAt;
    }
    policy.ux = SessionUx::parse(at(value, "ux"));
    policy.clientFlags = SessionClientFlags::parse(at(value, "client_flags"));
    return policy;
}

// None means no limit, zero means the time is used up. With 3600 s allowed, 3590500 ms elapsed
// leaves 9500 ms, and 3700 s elapsed leaves 0, not a negative time.
std::optional<Millis> ConnectionSessionPolicy::remainingForElapsed(Millis elapsed) const {
    if (!limits()) {
        return std::nullopt;
    }
    return std::max(Millis{0}, std::chrono::seconds{maxSeconds} - elapsed);
}

bool ConnectionSessionPolicy::basisUncertain() const {
    // An unset basis equals neither text and therefore counts as certain.
    return basis == QLatin1String("unknown") || basis == QLatin1String("config_unavailable");
}

QStringList ConnectionSessionPolicy::desktopCapabilities() {
    return {"session-policy-v1", "session-native-v2", "session-end-v1", "session-ux-v1"};
}

// For the install id "abc" and a start at 1700000000000 ms it hashes "abc:1700000000000" and keeps
// the first 32 of the 64 hex digits. The snapshot and the session-end record both get their id
// here, so the same run carries the same id in both.
QString vpnSessionId(const QString& installId, WallTime start) {
    const auto startMs = std::chrono::duration_cast<Millis>(start.time_since_epoch()).count();
    return StringExtension::sha256Hex((installId + u':' + QString::number(startMs)).toUtf8()).left(SESSION_ID_LENGTH);
}

std::optional<Json> buildVpnSessionSnapshot(bool connected, std::optional<Millis> elapsed, const QString& installId,
                                            std::optional<WallTime> start) {
    // An elapsed time of zero is valid, so a session that has just started already has a snapshot;
    // a negative one gives none.
    if (!connected || installId.isEmpty() || !start || !elapsed || *elapsed < Millis{0}) {
        return std::nullopt;
    }
    return Json{{"v", 1},
                {"id", vpnSessionId(installId, *start).toStdString()},
                {"started_at_ms", std::chrono::duration_cast<Millis>(start->time_since_epoch()).count()},
                {"elapsed_s", std::chrono::duration_cast<std::chrono::seconds>(*elapsed).count()}};
}
