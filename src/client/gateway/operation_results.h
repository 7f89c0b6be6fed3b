#pragma once

#include <QtCore/QString>

#include <optional>

#include "common/enum_names.h"
#include "common/json_value.h"

// Why an account deletion did not happen. The account screens show the first two with one
// text (check the network), temporary as temporarily unavailable, refused with the server's
// text when there is one, and guestNotAllowed with a text of its own.
enum class AccountDeletionFailure {
    notLoggedIn,      // no session: nothing was sent
    network,          // the request never got an answer
    temporary,        // the back end is busy or failing (3, 429, 500 to 599, negative codes)
    refused,          // the back end said no, with its reason
    guestNotAllowed,  // a guest account cannot be deleted (4010)
};

template <>
struct EnumInfo<AccountDeletionFailure> {
    static constexpr std::string_view typeName = "AccountDeletionFailure";
    static constexpr EnumEntry<AccountDeletionFailure> entries[] = {
        {AccountDeletionFailure::notLoggedIn, "notLoggedIn"},
        {AccountDeletionFailure::network, "network"},
        {AccountDeletionFailure::temporary, "temporary"},
        {AccountDeletionFailure::refused, "refused"},
        {AccountDeletionFailure::guestNotAllowed, "guestNotAllowed"},
    };
};

// The answer of an account deletion: a status on success, a failure otherwise.
struct AccountDeletionResult {
    std::optional<QString> status;                  // the reply's "status", "pending" when empty
    std::optional<AccountDeletionFailure> failure;  // set exactly when status is not
    QString message;                                // the server's reason for refused, else empty
    std::optional<qint64> purgeAt;                  // the reply's "purge_at" when it reads as an integer

    bool operator==(const AccountDeletionResult&) const = default;
    static AccountDeletionResult failed(AccountDeletionFailure why, QString message = {}) {
        return AccountDeletionResult{.failure = why, .message = std::move(message)};
    }
};

// The membership block of an entitlements reply, with its free-recovery offer as it came.
struct MembershipWithRecovery {
    Json membership;    // always an object
    Json freeRecovery;  // anything, null when absent

    bool operator==(const MembershipWithRecovery&) const = default;
};
