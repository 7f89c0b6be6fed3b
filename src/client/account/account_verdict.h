#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "account/account_wire.h"
#include "account/guest_quota_cycle.h"
#include "common/async/with_timeout.h"
#include "common/enum_names.h"
#include "common/record.h"

class AppLocalizations;

// The value types and pure rules on which the account-usability guard decides whether the
// signed-in account can use the service: the quota text of a subscription, the verdict of one
// subscription fetch, the two-step confirmation of a suspicious verdict, the remote prompt
// configuration with its staged rollouts, the prompt's buttons, the near-quota notice and the
// display of a byte count. Nothing here keeps state or talks to the network by itself.

// What one receipt says about the account.
enum class AccountVerdictKind { usable, unusable, unknown };
// Why the account cannot be used.
enum class AccountUnusableKind { authInvalid, accountBlocked, expired, quotaExhausted, noPlan };
// The account's plan class from the membership answer.
enum class AccountTier { member, free, unknown };
// The result of the two-step confirmation.
enum class AccountConfirmOutcome { confirmed, usable, unknown, sessionChanged };
// The guard's answer to a start, logged by member name.
enum class AccountStartDecision { allow, refuse, sessionChanged };
// Why a prompt is requested.
enum class AccountPromptTrigger { startRefused, autoStop, observed };
// A button of the unusable-account prompt.
enum class AccountPromptAction { relogin, contactSupport, purchase, checkin, dismiss };
// Which offer comes first in the prompt.
enum class AccountPromptPrimary { purchase, checkin };

template <>
struct EnumInfo<AccountVerdictKind> {
    static constexpr std::string_view typeName = "AccountVerdictKind";
    static constexpr EnumEntry<AccountVerdictKind> entries[] = {
        {AccountVerdictKind::usable, "usable"},
        {AccountVerdictKind::unusable, "unusable"},
        {AccountVerdictKind::unknown, "unknown"},
    };
};

template <>
struct EnumInfo<AccountUnusableKind> {
    static constexpr std::string_view typeName = "AccountUnusableKind";
    static constexpr EnumEntry<AccountUnusableKind> entries[] = {
        {AccountUnusableKind::authInvalid, "authInvalid", "auth_invalid"},
        {AccountUnusableKind::accountBlocked, "accountBlocked", "account_blocked"},
        {AccountUnusableKind::expired, "expired", "expired"},
        {AccountUnusableKind::quotaExhausted, "quotaExhausted", "quota_exhausted"},
        {AccountUnusableKind::noPlan, "noPlan", "no_plan"},
    };
};

template <>
struct EnumInfo<AccountTier> {
    static constexpr std::string_view typeName = "AccountTier";
    static constexpr EnumEntry<AccountTier> entries[] = {
        {AccountTier::member, "member"},
        {AccountTier::free, "free"},
        {AccountTier::unknown, "unknown"},
    };
};

template <>
struct EnumInfo<AccountConfirmOutcome> {
    static constexpr std::string_view typeName = "AccountConfirmOutcome";
    static constexpr EnumEntry<AccountConfirmOutcome> entries[] = {
        {AccountConfirmOutcome::confirmed, "confirmed"},
        {AccountConfirmOutcome::usable, "usable"},
        {AccountConfirmOutcome::unknown, "unknown"},
        {AccountConfirmOutcome::sessionChanged, "sessionChanged"},
    };
};

template <>
struct EnumInfo<AccountStartDecision> {
    static constexpr std::string_view typeName = "AccountStartDecision";
    static constexpr EnumEntry<AccountStartDecision> entries[] = {
        {AccountStartDecision::allow, "allow"},
        {AccountStartDecision::refuse, "refuse"},
        {AccountStartDecision::sessionChanged, "sessionChanged"},
    };
};

template <>
struct EnumInfo<AccountPromptTrigger> {
    static constexpr std::string_view typeName = "AccountPromptTrigger";
    static constexpr EnumEntry<AccountPromptTrigger> entries[] = {
        {AccountPromptTrigger::startRefused, "startRefused", "start_refused"},
        {AccountPromptTrigger::autoStop, "autoStop", "auto_stop"},
        {AccountPromptTrigger::observed, "observed", "observed"},
    };
};

template <>
struct EnumInfo<AccountPromptAction> {
    static constexpr std::string_view typeName = "AccountPromptAction";
    static constexpr EnumEntry<AccountPromptAction> entries[] = {
        {AccountPromptAction::relogin, "relogin", "relogin"},
        {AccountPromptAction::contactSupport, "contactSupport", "contact_support"},
        {AccountPromptAction::purchase, "purchase", "purchase"},
        {AccountPromptAction::checkin, "checkin", "checkin"},
        {AccountPromptAction::dismiss, "dismiss", "dismiss"},
    };
};

template <>
struct EnumInfo<AccountPromptPrimary> {
    static constexpr std::string_view typeName = "AccountPromptPrimary";
    static constexpr EnumEntry<AccountPromptPrimary> entries[] = {
        {AccountPromptPrimary::purchase, "purchase"},
        {AccountPromptPrimary::checkin, "checkin"},
    };
};

// The guard's copy of the outcome of one subscription fetch.
struct SubscribeReceipt {
    std::optional<QString> reason;    // the server's reason beside a refusal ("banned")
    qint64 code = 0;                  // the gateway result code; 0 is success
    std::optional<QString> userinfo;  // the subscription's quota text
    bool fresh = false;               // the fetch ended after the check began
    qint64 at = 0;                    // Unix seconds on the server-corrected clock
    bool operator==(const SubscribeReceipt&) const = default;
};

// A subscription's quota: bytes up, bytes down, bytes in total (at least 1) and the expiry in
// Unix seconds (0: none).
struct UserinfoQuota {
    qint64 upload = 0;
    qint64 download = 0;
    qint64 total = 1;
    qint64 expire = 0;
    bool operator==(const UserinfoQuota&) const = default;

    // upload + download, held at the largest integer rather than wrapping.
    qint64 used() const;
    double usedRatio() const;
    bool exhausted() const { return total >= 1 && used() >= total; }
    qint64 remaining() const { return std::max<qint64>(total - used(), 0); }
    // (upload + download) × 100 / total, truncated.
    qint64 usedPercent() const;

    // The "subscription-userinfo" text: "upload=1; download=2; total=10; expire=". None for none,
    // a repeated key, a value that is no non-negative integer, a missing upload, download or
    // total, or a total of 0. Other keys and parts that are no single "key=value" are skipped.
    static std::optional<UserinfoQuota> parse(const std::optional<QString>& text);
};

struct AccountVerdict {
    AccountVerdictKind kind = AccountVerdictKind::unknown;
    std::optional<AccountUnusableKind> unusableKind;  // only for unusable
    QString evidence;                                 // empty when there is none
    bool operator==(const AccountVerdict&) const = default;

    // "AccountVerdict(unusable quota_exhausted userinfo_quota)", "AccountVerdict(usable)".
    QString text() const;
    bool requiresNodeFailure() const;
};

struct AccountConfirmResult {
    AccountConfirmOutcome outcome = AccountConfirmOutcome::unknown;
    std::optional<AccountVerdict> verdict;     // only for confirmed
    std::optional<SubscribeReceipt> receipt;   // the last receipt the confirmation read
    bool operator==(const AccountConfirmResult&) const = default;
};

// The status line of a start the account guard refused: why the client did not connect. Without
// a kind the account is unusable for a reason not known.
QString startRefusedText(std::optional<AccountUnusableKind> kind, const AppLocalizations& texts);

// The guard's latched state.
struct AccountUnusableState {
    AccountUnusableKind kind = AccountUnusableKind::noPlan;
    AccountTier tier = AccountTier::unknown;  // at the moment of latching
    QString scope;
    QString evidence;
    qint64 since = 0;                         // Unix milliseconds of latching
    std::optional<qint64> freeRecoveryAt;     // Unix seconds: a free account's quota comes back
    bool operator==(const AccountUnusableState&) const = default;

    bool requiresNodeFailure() const;
};

// The status line's label of an unusable account ("Data used up", "Membership expired", "No
// active plan", "Account issue", "Sign-in required"); none for a usable one.
std::optional<QString> accountUnusableStatusLabel(const AppLocalizations& texts,
                                                  const std::optional<AccountUnusableState>& state);

struct AccountPromptRequest {
    qint64 sequence = 0;  // counted from 1 per process
    AccountUnusableState state;
    AccountPromptTrigger trigger = AccountPromptTrigger::observed;
    bool operator==(const AccountPromptRequest&) const = default;
};

struct NearQuotaNotice {
    qint64 remaining = 0;       // bytes
    bool daily = false;         // the guest quota cycle resets daily
    bool cyclePresent = false;  // a guest quota cycle was given
    int pct = 0;                // percent used, truncated
    bool operator==(const NearQuotaNotice&) const = default;
};

// The unusable-account prompt's remote configuration ("configs" → "account_unusable_prompt" of
// the /config reply). A value of the wrong type or out of range gives that field's default.
struct AccountPromptConfig {
    bool purchase = true;        // "purchase": the purchase offer
    bool nearQuota = true;       // "near_quota": the near-quota notice
    int nearQuotaPct = 85;       // "near_quota_pct": 80..90
    bool guard = true;           // "guard"
    int guardRollout = 100;      // "guard_rollout": 0..100
    bool checkin = false;        // "checkin": the check-in offer
    int checkinRollout = 100;    // "checkin_rollout": 0..100
    AccountPromptPrimary primary = AccountPromptPrimary::purchase;  // "primary"
    bool operator==(const AccountPromptConfig&) const = default;

    // The block of a /config reply's data; the default unless it is a map with "v" 1.
    static AccountPromptConfig fromConfig(const Json& reply);
    static AccountPromptConfig parse(const Json& block);
    // A copy with the guard switch and rollout replaced, the rollout held to 0..100.
    AccountPromptConfig withGuard(bool on, int rollout) const;
    // Whether the guard, or the check-in offer, applies to this installation.
    bool guardActiveFor(const QString& installId) const;
    bool checkinActiveFor(const QString& installId) const;
};

// The verdict of one receipt, with the membership's reason and tier for code 4004.
AccountVerdict evaluateSubscribeReceipt(const std::optional<SubscribeReceipt>& receipt,
                                        const std::optional<QString>& membershipReason, AccountTier tier);
// Whether the verdict of this receipt depends on the membership answer.
bool receiptNeedsMembership(const SubscribeReceipt& receipt);
// Evidence that alone never refuses a start or stops the tunnel: "code_401", "code_2", "code_403".
bool evidenceRequiresNodeFailure(const QString& evidence);
// The "next_reset_at" of the /entitlements "free_recovery" block when it is valid and later
// than `nowSeconds`.
std::optional<qint64> freeRecoveryResetAt(const Json& block, qint64 nowSeconds);
// The prompt's buttons, "dismiss" last.
QList<AccountPromptAction> accountPromptActions(bool checkinAvailable, const AccountPromptConfig& config,
                                                AccountUnusableKind kind, bool purchaseAvailable, AccountTier tier);
// "0 MB", "2 MB", "1 GB", "1.5 GB".
QString formatQuotaBytes(qint64 bytes);
// The notice for a free account close to its quota, or none.
std::optional<NearQuotaNotice> nearQuotaNotice(const AccountPromptConfig& config, const std::optional<GuestQuotaCycle>& cycle,
                                               const std::optional<UserinfoQuota>& quota, AccountTier tier);

// One subscription fetch of the confirmation: none when it has no receipt to give.
using ReceiptFetch = std::function<QCoro::Task<std::optional<SubscribeReceipt>>(bool force)>;

// One fetch of the confirmation with its force flag, cut at `limit`; a time-out or failure
// gives none.
QCoro::Task<std::optional<SubscribeReceipt>> attemptReceiptFetch(Clock& clock, Micros limit, ReceiptFetch fetch, bool force);

// The two-step confirmation: trusts an unusable verdict only when a fresh receipt repeats the
// same unusable kind. Without a first signal an unforced fetch gives it, and a forced one
// confirms it. `reason`, `tier` and `identity` are read anew each time; `identity` yields any
// value with equality (the session's user and secret), and a change between fetches ends the
// confirmation as sessionChanged. Never fails.
template <typename Identity>
QCoro::Task<AccountConfirmResult> confirmAccountUnusable(Clock& clock, Micros attemptTimeout, ReceiptFetch fetch,
                                                         std::optional<AccountVerdict> firstSignal,
                                                         std::function<std::optional<QString>()> reason,
                                                         std::function<AccountTier()> tier, Identity identity) {
    const auto start = identity();
    std::optional<SubscribeReceipt> firstReceipt;
    AccountVerdict verdict;
    if (firstSignal) {
        verdict = *firstSignal;
    } else {
        firstReceipt = co_await attemptReceiptFetch(clock, attemptTimeout, fetch, false);
        if (!(identity() == start)) {
            co_return AccountConfirmResult{AccountConfirmOutcome::sessionChanged, std::nullopt, firstReceipt};
        }
        verdict = evaluateSubscribeReceipt(firstReceipt, reason(), tier());
    }
    if (verdict.kind != AccountVerdictKind::unusable) {
        const bool usable = verdict.kind == AccountVerdictKind::usable && firstReceipt && firstReceipt->fresh;
        co_return AccountConfirmResult{usable ? AccountConfirmOutcome::usable : AccountConfirmOutcome::unknown,
                                       std::nullopt, firstReceipt};
    }
    const auto again = co_await attemptReceiptFetch(clock, attemptTimeout, fetch, true);
    if (!(identity() == start)) {
        co_return AccountConfirmResult{AccountConfirmOutcome::sessionChanged, std::nullopt, again};
    }
    const AccountVerdict confirmed = evaluateSubscribeReceipt(again, reason(), tier());
    if (again && again->fresh) {
        if (confirmed.kind == AccountVerdictKind::usable) {
            co_return AccountConfirmResult{AccountConfirmOutcome::usable, std::nullopt, again};
        }
        if (confirmed.kind == AccountVerdictKind::unusable && confirmed.unusableKind == verdict.unusableKind) {
            co_return AccountConfirmResult{AccountConfirmOutcome::confirmed, confirmed, again};
        }
    }
    co_return AccountConfirmResult{AccountConfirmOutcome::unknown, std::nullopt, again};
}

template <>
struct record::Schema<SubscribeReceipt> {
    static constexpr std::string_view name = "SubscribeReceipt";
    static const auto& fields() {
        static const auto f = std::tuple{record::field("reason", &SubscribeReceipt::reason),
                                         record::field("code", &SubscribeReceipt::code),
                                         record::field("userinfo", &SubscribeReceipt::userinfo),
                                         record::field("fresh", &SubscribeReceipt::fresh),
                                         record::field("at", &SubscribeReceipt::at)};
        return f;
    }
};

template <>
struct record::Schema<UserinfoQuota> {
    static constexpr std::string_view name = "UserinfoQuota";
    static const auto& fields() {
        static const auto f = std::tuple{record::field("upload", &UserinfoQuota::upload),
                                         record::field("download", &UserinfoQuota::download),
                                         record::field("total", &UserinfoQuota::total),
                                         record::field("expire", &UserinfoQuota::expire)};
        return f;
    }
};

template <>
struct record::Schema<AccountPromptConfig> {
    static constexpr std::string_view name = "AccountPromptConfig";
    // Each field falls back to its own default; integers are JSON integers within their range.
    static const auto& fields() {
        using C = AccountPromptConfig;
        static const auto f = std::tuple{
            record::field("purchase", &C::purchase).orDefault(),
            record::field("nearQuota", &C::nearQuota).key("near_quota").orDefault(),
            record::field("nearQuotaPct", &C::nearQuotaPct)
                .key("near_quota_pct")
                .readWith(account_wire::intWithin(80, 90))
                .orDefault(),
            record::field("guard", &C::guard).orDefault(),
            record::field("guardRollout", &C::guardRollout)
                .key("guard_rollout")
                .readWith(account_wire::intWithin(0, 100))
                .orDefault(),
            record::field("checkin", &C::checkin).orDefault(),
            record::field("checkinRollout", &C::checkinRollout)
                .key("checkin_rollout")
                .readWith(account_wire::intWithin(0, 100))
                .orDefault(),
            record::field("primary", &C::primary).orDefault()};
        return f;
    }
};

template <>
struct record::Schema<NearQuotaNotice> {
    static constexpr std::string_view name = "NearQuotaNotice";
    static const auto& fields() {
        static const auto f = std::tuple{record::field("remaining", &NearQuotaNotice::remaining),
                                         record::field("daily", &NearQuotaNotice::daily),
                                         record::field("cyclePresent", &NearQuotaNotice::cyclePresent),
                                         record::field("pct", &NearQuotaNotice::pct)};
        return f;
    }
};
