#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>
#include <variant>

#include "common/json_value.h"

// What sign-in, registration and the transfer request tell about VIP time a guest bought
// before registering. Readers are lenient about number forms and strict about the rest; a value
// that breaks a rule gives no record.

enum class GuestVipTransferMode { adopt, extend, extendKeepPlan, unknown };

// A transfer the user may confirm.
struct GuestVipPending {
    std::optional<QDateTime> guestUntil;
    qint64 guestDaysLeft = 0;
    QString transferToken;
    bool targetHasVip = false;
    std::optional<QDateTime> targetUntil;
    std::optional<QDateTime> resultUntil;
    GuestVipTransferMode mode = GuestVipTransferMode::unknown;

    bool operator==(const GuestVipPending&) const = default;
    static std::optional<GuestVipPending> tryParse(const Json& value);
};

// A transfer that has happened.
struct GuestVipTransferred {
    qint64 planId = 0;
    std::optional<QDateTime> until;

    bool operator==(const GuestVipTransferred&) const = default;
    static std::optional<GuestVipTransferred> tryParse(const Json& value);
};

// The guest-VIP part of a sign-in or registration reply: one of the two records, never both.
struct GuestVipAuthOutcome {
    std::optional<GuestVipTransferred> transferred;
    std::optional<GuestVipPending> pending;

    bool operator==(const GuestVipAuthOutcome&) const = default;
    static std::optional<GuestVipAuthOutcome> fromAuthData(const Json& data);
};

struct GuestVipTransferSucceeded {
    GuestVipTransferred record;
    bool operator==(const GuestVipTransferSucceeded&) const = default;
};
struct GuestVipTransferUnconfirmedSuccess {
    bool operator==(const GuestVipTransferUnconfirmedSuccess&) const = default;
};
struct GuestVipTransferReconfirm {
    GuestVipPending pending;
    bool operator==(const GuestVipTransferReconfirm&) const = default;
};
struct GuestVipTransferNeedsRelogin {
    bool operator==(const GuestVipTransferNeedsRelogin&) const = default;
};
struct GuestVipTransferNothingLeft {
    bool operator==(const GuestVipTransferNothingLeft&) const = default;
};
struct GuestVipTransferDisabled {
    bool operator==(const GuestVipTransferDisabled&) const = default;
};
struct GuestVipTransferRetryable {
    bool operator==(const GuestVipTransferRetryable&) const = default;
};

// The result of the transfer request.
struct GuestVipTransferReply {
    using Kind = std::variant<GuestVipTransferSucceeded, GuestVipTransferUnconfirmedSuccess, GuestVipTransferReconfirm,
                              GuestVipTransferNeedsRelogin, GuestVipTransferNothingLeft, GuestVipTransferDisabled,
                              GuestVipTransferRetryable>;
    Kind kind;

    bool operator==(const GuestVipTransferReply&) const = default;
    static GuestVipTransferReply classify(qint64 code, const Json& data);
};
