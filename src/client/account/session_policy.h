#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <optional>

#include "common/clock.h"
#include "common/json_value.h"

// The back end's verdict on the current VPN session, sent as "session_policy" in every successful
// heartbeat reply: whether it is a limited free session, how long it may last, how the limit is
// announced and a few client switches. Read strictly: a block that breaks a rule of its core
// members is no policy at all, while the announcement and the switches fall back to defaults.

// How the limit is announced; any fault in the block gives the default.
struct SessionUx {
    int warnBeforeS = 0;       // the in-app warning shows this long before the cut; 0: none
    bool notice = false;       // a notice is posted after a cut
    bool upsell = false;       // the after-cut notice offers the upgrade
    int noticeTtlS = 86400;    // a posted notice stays showable this long
    bool operator==(const SessionUx&) const = default;

    static SessionUx parse(const Json& value);
};

// Client behaviour switches, persisted by the shell as "session_client_flags_v1".
struct SessionClientFlags {
    bool autoStartGate = true;
    bool idempotentStart = true;
    bool presenceBackoff = true;
    bool reconcile = true;
    bool restage = true;      // a stale pending heartbeat batch may move to a new request id
    bool immediateHb = false;  // the next heartbeat comes 3 s after a connection comes up
    bool operator==(const SessionClientFlags&) const = default;

    // The five switches that default on are off only for the integer 0; "immediate_hb" is on
    // only for the integer 1. Anything but a map gives the default record.
    static SessionClientFlags parse(const Json& value);
    // The six keys in their order, as 1 and 0.
    Json toJson() const;
};

struct ConnectionSessionPolicy {
    bool enabled = false;
    bool exempt = false;
    qint64 maxSeconds = 0;
    // "free", "paid", "unknown", "disabled" or "config_unavailable"; none for anything else.
    std::optional<QString> basis;
    std::optional<qint64> issuedAt;  // Unix seconds
    SessionUx ux;
    SessionClientFlags clientFlags;
    bool operator==(const ConnectionSessionPolicy&) const = default;

    // The "session_policy" member of a heartbeat reply's data; none when the data is no map.
    static std::optional<ConnectionSessionPolicy> tryParse(const Json& replyData);
    static std::optional<ConnectionSessionPolicy> parse(const Json& value);

    bool limits() const { return enabled && !exempt && maxSeconds > 0; }
    // What is left of the limit after `elapsed`, never below zero; none when nothing limits.
    std::optional<Millis> remainingForElapsed(Millis elapsed) const;
    // The back end could not decide: "unknown" or "config_unavailable".
    bool basisUncertain() const;

    // What the client announces in every heartbeat's "capabilities", in order.
    static QStringList desktopCapabilities();
};

// The first 32 hex digits of SHA-256 over "<install id>:<start in Unix ms>".
QString vpnSessionId(const QString& installId, WallTime start);

// The heartbeat's "vpn_session": none unless connected with an install id, a start time and an
// elapsed time that is not negative.
std::optional<Json> buildVpnSessionSnapshot(bool connected, std::optional<Millis> elapsed, const QString& installId,
                                            std::optional<WallTime> start);
