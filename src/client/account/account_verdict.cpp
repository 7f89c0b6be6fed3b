#include "account/account_verdict.h"

#include <limits>

#include "l10n/app_localizations.h"
#include "telemetry/gw_crc32.h"

namespace {

using account_wire::at;
using account_wire::hasVersion;
using account_wire::integerAt;
using account_wire::textAt;

constexpr qint64 MIB = 1048576;
constexpr qint64 GIB = 1073741824;
// A quota that expired this long before the receipt counts as expired: the server's clock and
// the subscription's expiry may disagree by a little.
constexpr qint64 EXPIRE_GRACE_SECONDS = 120;
// The result codes of a refused subscription fetch.
constexpr qint64 CODE_AUTH_INVALID = 2;
constexpr qint64 CODE_UNAUTHORIZED = 401;
constexpr qint64 CODE_FORBIDDEN = 403;
constexpr qint64 CODE_NO_SERVICE = 4004;
// Rollout buckets: the prefix keeps the guard's and the check-in's buckets independent.
constexpr auto GUARD_BUCKET_PREFIX = "acctguard:";
constexpr auto CHECKIN_BUCKET_PREFIX = "acctcheckin:";

// The reasons a 4004 names by itself, with the kind each means.
constexpr std::pair<const char*, AccountUnusableKind> NO_SERVICE_REASONS[] = {
    {"banned", AccountUnusableKind::accountBlocked},
    {"expired", AccountUnusableKind::expired},
    {"quota_exhausted", AccountUnusableKind::quotaExhausted},
    {"no_plan", AccountUnusableKind::noPlan},
};

std::optional<AccountUnusableKind> namedNoServiceReason(const std::optional<QString>& reason) {
    if (reason) {
        for (const auto& [name, kind] : NO_SERVICE_REASONS) {
            if (*reason == QLatin1String(name)) {
                return kind;
            }
        }
    }
    return std::nullopt;
}

AccountVerdict unusable(AccountUnusableKind kind, QString evidence) {
    return {AccountVerdictKind::unusable, kind, std::move(evidence)};
}

bool rolloutActive(bool on, int rollout, const char* prefix, const QString& installId) {
    if (!on || rollout <= 0) {
        return false;
    }
    if (rollout > 99) {
        return true;
    }
    const QString id = installId.trimmed();
    if (id.isEmpty()) {
        return false;
    }
    return static_cast<int>(gwCrc32(QLatin1String(prefix) + id) % 100) < rollout;
}

QCoro::Task<std::optional<SubscribeReceipt>> receiptOrNone(ReceiptFetch fetch, bool force) {
    try {
        co_return co_await fetch(force);
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace

QString startRefusedText(std::optional<AccountUnusableKind> kind, const AppLocalizations& texts) {
    if (!kind) {
        return texts.startRefusedUnusable();
    }
    switch (*kind) {
    case AccountUnusableKind::authInvalid:
        return texts.startRefusedReauth();
    case AccountUnusableKind::accountBlocked:
        return texts.startRefusedBlocked();
    case AccountUnusableKind::expired:
        return texts.startRefusedExpired();
    case AccountUnusableKind::quotaExhausted:
        return texts.startRefusedQuota();
    case AccountUnusableKind::noPlan:
        return texts.startRefusedNoPlan();
    }
    return texts.startRefusedUnusable();
}

std::optional<QString> accountUnusableStatusLabel(const AppLocalizations& texts,
                                                  const std::optional<AccountUnusableState>& state) {
    if (!state) {
        return std::nullopt;
    }
    switch (state->kind) {
    case AccountUnusableKind::quotaExhausted:
        return texts.acctStatusQuota();
    case AccountUnusableKind::expired:
        return texts.acctStatusExpired();
    case AccountUnusableKind::noPlan:
        return texts.acctStatusNoPlan();
    case AccountUnusableKind::accountBlocked:
        return texts.acctStatusBlocked();
    case AccountUnusableKind::authInvalid:
        return texts.acctStatusReauth();
    }
    return std::nullopt;
}

qint64 UserinfoQuota::used() const {
    return upload > std::numeric_limits<qint64>::max() - download ? std::numeric_limits<qint64>::max() : upload + download;
}

double UserinfoQuota::usedRatio() const {
    return total < 1 ? 0.0 : static_cast<double>(used()) / static_cast<double>(total);
}

qint64 UserinfoQuota::usedPercent() const {
    if (total < 1) {
        return 0;
    }
    __extension__ using Wide = __int128;  // used × 100 exceeds 64 bits for quotas above 92 PB
    return static_cast<qint64>(static_cast<Wide>(used()) * 100 / total);
}

std::optional<UserinfoQuota> UserinfoQuota::parse(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::optional<qint64> upload, download, total, expire;
    const std::pair<const char*, std::optional<qint64>*> keyed[] = {
        {"upload", &upload}, {"download", &download}, {"total", &total}, {"expire", &expire}};
    for (const QString& part : text->split(u';')) {
        const QStringList pieces = part.trimmed().split(u'=');
        if (pieces.size() != 2) {
            continue;
        }
        const QString key = pieces[0].trimmed();
        std::optional<qint64>* slot = nullptr;
        for (const auto& [name, target] : keyed) {
            if (key == QLatin1String(name)) {
                slot = target;
            }
        }
        if (!slot) {
            continue;
        }
        if (slot->has_value()) {
            return std::nullopt;
        }
        const QString value = pieces[1].trimmed();
        if (slot == &expire && value.isEmpty()) {
            *slot = 0;
            continue;
        }
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (!ok || number < 0) {
            return std::nullopt;
        }
        *slot = number;
    }
    if (!upload || !download || !total || *total <= 0) {
        return std::nullopt;
    }
    return UserinfoQuota{*upload, *download, *total, expire.value_or(0)};
}

QString AccountVerdict::text() const {
    QString out = QStringLiteral("AccountVerdict(") + enumNameText(kind);
    if (unusableKind) {
        out += u' ' + wireNameText(*unusableKind);
    }
    if (!evidence.isEmpty()) {
        out += u' ' + evidence;
    }
    return out + u')';
}

bool AccountVerdict::requiresNodeFailure() const { return evidenceRequiresNodeFailure(evidence); }

bool AccountUnusableState::requiresNodeFailure() const { return evidenceRequiresNodeFailure(evidence); }

bool evidenceRequiresNodeFailure(const QString& evidence) {
    return evidence == QLatin1String("code_401") || evidence == QLatin1String("code_2") ||
           evidence == QLatin1String("code_403");
}

AccountVerdict evaluateSubscribeReceipt(const std::optional<SubscribeReceipt>& receipt,
                                        const std::optional<QString>& membershipReason, AccountTier tier) {
    if (!receipt) {
        return {};
    }
    switch (receipt->code) {
    case 0: {
        const auto quota = UserinfoQuota::parse(receipt->userinfo);
        if (!quota) {
            return {};
        }
        if (quota->exhausted()) {
            return unusable(AccountUnusableKind::quotaExhausted, QStringLiteral("userinfo_quota"));
        }
        // Compared as a difference so that no sum can overflow.
        if (quota->expire > 0 && receipt->at >= quota->expire && receipt->at - quota->expire >= EXPIRE_GRACE_SECONDS) {
            return unusable(AccountUnusableKind::expired, QStringLiteral("userinfo_expire"));
        }
        return {AccountVerdictKind::usable, std::nullopt, QString()};
    }
    case CODE_AUTH_INVALID:
    case CODE_UNAUTHORIZED:
        return unusable(AccountUnusableKind::authInvalid, QStringLiteral("code_") + QString::number(receipt->code));
    case CODE_FORBIDDEN:
        return unusable(AccountUnusableKind::accountBlocked, QStringLiteral("code_403"));
    case CODE_NO_SERVICE:
        break;
    default:
        return {};
    }
    if (const auto kind = namedNoServiceReason(receipt->reason)) {
        return unusable(*kind, QStringLiteral("code_4004_") + *receipt->reason);
    }
    if (membershipReason == QLatin1String("expired")) {
        return unusable(AccountUnusableKind::expired, QStringLiteral("code_4004"));
    }
    if (membershipReason == QLatin1String("store_grant") || membershipReason == QLatin1String("panel_plan")) {
        // A paid plan that is still active yet refused: the account is blocked, not lapsed.
        return tier == AccountTier::member
                   ? unusable(AccountUnusableKind::accountBlocked, QStringLiteral("code_4004_paid_active"))
                   : unusable(AccountUnusableKind::expired, QStringLiteral("code_4004"));
    }
    return unusable(AccountUnusableKind::noPlan, QStringLiteral("code_4004"));
}

bool receiptNeedsMembership(const SubscribeReceipt& receipt) {
    if (receipt.code == CODE_NO_SERVICE) {
        return !namedNoServiceReason(receipt.reason);
    }
    if (receipt.code == 0) {
        const auto quota = UserinfoQuota::parse(receipt.userinfo);
        return quota && quota->exhausted();
    }
    return false;
}

std::optional<qint64> freeRecoveryResetAt(const Json& block, qint64 nowSeconds) {
    if (!hasVersion(block, 1)) {
        return std::nullopt;
    }
    const auto next = integerAt(block, "next_reset_at");
    const auto source = textAt(block, "source");
    if (!next || *next <= nowSeconds || !source ||
        (*source != QLatin1String("panel_plan") && *source != QLatin1String("guest_ledger") &&
         *source != QLatin1String("free_quota"))) {
        return std::nullopt;
    }
    return next;
}

QCoro::Task<std::optional<SubscribeReceipt>> attemptReceiptFetch(Clock& clock, Micros limit, ReceiptFetch fetch, bool force) {
    try {
        co_return co_await withTimeout(clock, receiptOrNone(std::move(fetch), force), limit,
                                       [] { return std::optional<SubscribeReceipt>{}; });
    } catch (...) {
        co_return std::nullopt;  // the clock ended: the application is going
    }
}

QList<AccountPromptAction> accountPromptActions(bool checkinAvailable, const AccountPromptConfig& config,
                                                AccountUnusableKind kind, bool purchaseAvailable, AccountTier tier) {
    if (kind == AccountUnusableKind::authInvalid) {
        return {AccountPromptAction::relogin, AccountPromptAction::dismiss};
    }
    if (kind == AccountUnusableKind::accountBlocked) {
        return {AccountPromptAction::contactSupport, AccountPromptAction::dismiss};
    }
    const bool purchase = config.purchase && purchaseAvailable;
    const bool checkin =
        kind == AccountUnusableKind::quotaExhausted && tier == AccountTier::free && config.checkin && checkinAvailable;
    QList<AccountPromptAction> actions;
    if (config.primary == AccountPromptPrimary::checkin && checkin) {
        actions << AccountPromptAction::checkin;
    }
    if (purchase) {
        actions << AccountPromptAction::purchase;
    }
    if (config.primary != AccountPromptPrimary::checkin && checkin) {
        actions << AccountPromptAction::checkin;
    }
    actions << AccountPromptAction::dismiss;
    return actions;
}

QString formatQuotaBytes(qint64 bytes) {
    if (bytes <= 0) {
        return QStringLiteral("0 MB");
    }
    if (bytes < GIB) {
        return QString::number((bytes + MIB - 1) / MIB) + QStringLiteral(" MB");
    }
    // Whole and remainder apart, so that bytes × 10 cannot overflow.
    const qint64 tenths = bytes / GIB * 10 + bytes % GIB * 10 / GIB;
    const qint64 digit = tenths % 10;
    return QString::number(tenths / 10) + (digit == 0 ? QString() : u'.' + QString::number(digit)) + QStringLiteral(" GB");
}

std::optional<NearQuotaNotice> nearQuotaNotice(const AccountPromptConfig& config, const std::optional<GuestQuotaCycle>& cycle,
                                               const std::optional<UserinfoQuota>& quota, AccountTier tier) {
    if (tier != AccountTier::free || !config.nearQuota || !quota || quota->total < 1 || quota->exhausted() ||
        (cycle && !cycle->active())) {
        return std::nullopt;
    }
    const int pct = static_cast<int>(quota->usedPercent());
    if (pct < config.nearQuotaPct) {
        return std::nullopt;
    }
    return NearQuotaNotice{quota->remaining(), cycle && cycle->daily(), cycle.has_value(), pct};
}

AccountPromptConfig AccountPromptConfig::fromConfig(const Json& reply) {
    return parse(at(at(reply, "configs"), "account_unusable_prompt"));
}

AccountPromptConfig AccountPromptConfig::parse(const Json& block) {
    if (!hasVersion(block, 1)) {
        return {};
    }
    return record::fromJson<AccountPromptConfig>(block);
}

AccountPromptConfig AccountPromptConfig::withGuard(bool on, int rollout) const {
    AccountPromptConfig copy = *this;
    copy.guard = on;
    copy.guardRollout = std::clamp(rollout, 0, 100);
    return copy;
}

bool AccountPromptConfig::guardActiveFor(const QString& installId) const {
    return rolloutActive(guard, guardRollout, GUARD_BUCKET_PREFIX, installId);
}

bool AccountPromptConfig::checkinActiveFor(const QString& installId) const {
    return rolloutActive(checkin, checkinRollout, CHECKIN_BUCKET_PREFIX, installId);
}
