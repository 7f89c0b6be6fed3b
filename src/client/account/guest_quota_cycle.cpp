/*
 * Reads the back end's quota cycle from JSON into checked values and turns those values into
 * screen text. The cycle's own reset time and quota are checked first, because the nested grant
 * and protection are then tested against them; a nested block that fails is left empty while the
 * cycle survives. The text functions repeat none of these checks and rely on parsed values. Reset
 * and grant times are Unix seconds, while the current time arrives in milliseconds.
 */
#include "account/guest_quota_cycle.h"

#include <QtCore/QDateTime>

#include <cstdlib>

#include "account/account_verdict.h"
#include "account/account_wire.h"
#include "l10n/app_localizations.h"

namespace {

using account_wire::at;
using account_wire::boolAt;
using account_wire::hasVersion;
using account_wire::integerAt;
using account_wire::textAt;

// Cycles are counted in Moscow time; the back end names no other zone.
constexpr auto CYCLE_ZONE = "Europe/Moscow";
// The start of the year 2100 (UTC): the latest reset the back end may announce.
constexpr qint64 LATEST_RESET_AT = 4102444800;
// 16 GiB: no cycle grants more.
constexpr qint64 LARGEST_CYCLE_QUOTA = 17179869184;
// The size of the top-up and of the emergency grant.
constexpr qint64 GRANT_BYTES = 1073741824;
// The top-up comes below 300 MiB.
constexpr qint64 PROTECTION_THRESHOLD_BYTES = 314572800;
constexpr qint64 FIRST_MONTH_FIVE_GIB = 5368709120;
constexpr qint64 FIRST_MONTH_TEN_GIB = 10737418240;
// The 10 GB first month was offered for October 2026 (Moscow time) only.
constexpr qint64 TEN_GIB_MONTH_START = 1790802000;
// The start plus 31 days: 1790802000 + 31 * 86400 = 1793480400, midnight of 1 November in Moscow.
constexpr qint64 TEN_GIB_MONTH_END = 1793480400;
// The two emergency campaigns: the monthly one recurs, the month-end one does not.
constexpr auto MONTHLY_CAMPAIGN = "monthly-emergency-v1";
constexpr auto MONTH_END_CAMPAIGN = "month-end-emergency-202610";

// An absent text equals no expected word, so a missing key fails like a wrong one.
bool textIs(const Json& map, const char* key, const char* expected) {
    return textAt(map, key) == QLatin1String(expected);
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

std::optional<GuestQuotaProtection> GuestQuotaProtection::parse(const Json& value, qint64 nextResetAt,
                                                                std::optional<qint64> periodStart) {
    // An absent integer differs from the constant, so these comparisons also reject missing keys.
    if (!hasVersion(value, 1) || integerAt(value, "bytes") != GRANT_BYTES ||
        integerAt(value, "threshold_bytes") != PROTECTION_THRESHOLD_BYTES) {
        return std::nullopt;
    }
    const auto firstMonth = integerAt(value, "first_month_min_bytes");
    if (firstMonth != FIRST_MONTH_FIVE_GIB && firstMonth != FIRST_MONTH_TEN_GIB) {
        return std::nullopt;
    }
    const bool used = textIs(value, "state", "used");
    if (!used && !textIs(value, "state", "available")) {
        return std::nullopt;
    }
    // The block must repeat the cycle's reset, which ties it to this very period.
    if (integerAt(value, "next_reset_at") != nextResetAt) {
        return std::nullopt;
    }
    // The test for an absent period start has to stay: two absent values compare equal, so a start
    // missing from both the cycle and this block would otherwise pass the last comparison.
    if (!periodStart || *periodStart <= 0 || *periodStart >= nextResetAt || integerAt(value, "period_start") != periodStart) {
        return std::nullopt;
    }
    const bool ten = firstMonth == FIRST_MONTH_TEN_GIB;
    // A 10 GiB minimum is accepted for exactly one period, from 1790802000 to 1793480400. A 5 GiB
    // minimum may belong to any period, and its expiry key is not looked at.
    if (ten && (integerAt(value, "first_month_min_expires_at") != TEN_GIB_MONTH_END || nextResetAt != TEN_GIB_MONTH_END ||
                *periodStart != TEN_GIB_MONTH_START)) {
        return std::nullopt;
    }
    return GuestQuotaProtection{ten, used, nextResetAt};
}

std::optional<GuestQuotaEmergencyReceipt> GuestQuotaEmergencyReceipt::parse(const Json& value, qint64 nextResetAt,
                                                                            qint64 quotaBytes) {
    if (!hasVersion(value, 1) || !textIs(value, "state", "credited") || integerAt(value, "bytes") != GRANT_BYTES) {
        return std::nullopt;
    }
    const bool monthly = textIs(value, "campaign_id", MONTHLY_CAMPAIGN);
    if (!monthly && !textIs(value, "campaign_id", MONTH_END_CAMPAIGN)) {
        return std::nullopt;
    }
    // The flag has to agree with the campaign: true for the monthly one, false for the month-end
    // one.
    if (boolAt(value, "recurring") != monthly || integerAt(value, "expires_at") != nextResetAt) {
        return std::nullopt;
    }
    const auto appliedAt = integerAt(value, "applied_at");
    const auto periodStart = integerAt(value, "period_start");
    // Requires 0 < period start <= applied < next reset: a grant may fall on the first second of
    // the period but not on the reset itself.
    if (!appliedAt || !periodStart || *periodStart <= 0 || *periodStart > *appliedAt || *appliedAt >= nextResetAt) {
        return std::nullopt;
    }
    // The grant is part of the total, so a total of 1 GiB or less cannot hold it.
    if (quotaBytes <= GRANT_BYTES) {
        return std::nullopt;
    }
    return GuestQuotaEmergencyReceipt{*appliedAt, nextResetAt, monthly};
}

std::optional<GuestQuotaCycle> GuestQuotaCycle::parse(const Json& value) {
    if (!hasVersion(value, 1) || !textIs(value, "timezone", CYCLE_ZONE)) {
        return std::nullopt;
    }
    GuestQuotaCycle cycle;
    cycle.mode = textAt(value, "mode").value_or(QString());
    cycle.state = textAt(value, "state").value_or(QString());
    // Past this test, "not daily" means monthly and "not active" means scheduled; the code below
    // and quotaCycleLines depend on that.
    if ((!cycle.daily() && cycle.mode != QLatin1String("monthly")) ||
        (!cycle.active() && cycle.state != QLatin1String("scheduled"))) {
        return std::nullopt;
    }
    const auto nextResetAt = integerAt(value, "next_reset_at");
    const auto quotaBytes = integerAt(value, "quota_bytes");
    // Both upper limits are themselves allowed. A quota of 0 passes for a scheduled cycle but not
    // for an active one. The limit on the reset also keeps its later conversion to milliseconds
    // far from overflow.
    if (!nextResetAt || *nextResetAt < 1 || *nextResetAt > LATEST_RESET_AT || !quotaBytes || *quotaBytes < 0 ||
        *quotaBytes > LARGEST_CYCLE_QUOTA || (cycle.active() && *quotaBytes == 0)) {
        return std::nullopt;
    }
    cycle.nextResetAt = *nextResetAt;
    cycle.quotaBytes = *quotaBytes;
    cycle.emergency = GuestQuotaEmergencyReceipt::parse(at(value, "emergency"), cycle.nextResetAt, cycle.quotaBytes);
    // The period start is read from the cycle block, and the protection must repeat it. The
    // emergency grant above is tried for every mode and state.
    if (!cycle.daily() && cycle.active()) {
        cycle.protection =
            GuestQuotaProtection::parse(at(value, "protection"), cycle.nextResetAt, integerAt(value, "period_start"));
    }
    return cycle;
}

QString localQuotaResetTime(qint64 seconds) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    const QDate date = local.date();
    const QTime time = local.time();
    const int offsetMinutes = local.offsetFromUtc() / 60;
    // The sign is written separately from the size, since division would lose it for offsets under
    // an hour: -30 minutes gives "-00:30", and -210 gives "-03:30".
    const int magnitude = std::abs(offsetMinutes);
    return QString::number(date.year()) + u'-' + twoDigits(date.month()) + u'-' + twoDigits(date.day()) + u' ' +
           twoDigits(time.hour()) + u':' + twoDigits(time.minute()) + QStringLiteral("\u00A0(UTC") +
           (offsetMinutes < 0 ? u'-' : u'+') + twoDigits(magnitude / 60) + u':' + twoDigits(magnitude % 60) + u')';
}

QStringList quotaCycleLines(const AppLocalizations& texts, const GuestQuotaCycle& cycle, qint64 nowMs) {
    // The reset moment itself already counts as renewed: a reset at 1793480400 switches at
    // 1793480400000 ms. This comes before the state test, so it holds for scheduled cycles too.
    if (nowMs >= cycle.nextResetAt * 1000) {
        return {texts.quotaCycleRenewed()};
    }
    const QString resetTime = localQuotaResetTime(cycle.nextResetAt);
    QStringList lines{cycle.daily() ? texts.quotaCycleDaily() : texts.quotaCycleMonthly()};
    // For a scheduled cycle the next reset is the moment it starts.
    if (!cycle.active()) {
        lines << texts.quotaCycleStarts(resetTime);
        return lines;
    }
    lines << texts.acctQuotaRestoresAt(resetTime);
    const qint64 nowSeconds = nowMs / 1000;
    // A protection hides the grant, so at most one of them adds a line. The grant shows from its
    // applied second up to, but not including, the reset; a local clock running behind the applied
    // time hides it.
    if (cycle.protection) {
        lines << quotaProtectionText(texts, *cycle.protection);
    } else if (const auto& grant = cycle.emergency;
               grant && grant->appliedAt <= nowSeconds && nowSeconds < grant->nextResetAt) {
        // A recurring grant is worded as a used top-up under the standard rule, through a
        // protection value made up for the text.
        lines << (grant->recurring ? quotaProtectionText(texts, GuestQuotaProtection{false, true, grant->nextResetAt})
                                   : texts.quotaAwardOneTimeDetail());
    }
    return lines;
}

QString quotaProtectionText(const AppLocalizations& texts, const GuestQuotaProtection& protection) {
    QString text = texts.quotaProtectionText(
        protection.tenGigabyteFirstMonth ? texts.quotaProtectionRuleTen() : texts.quotaProtectionRule(),
        protection.used ? texts.quotaProtectionUsed() : texts.quotaProtectionAvailable());
    if (protection.tenGigabyteFirstMonth) {
        text += u'\n' + texts.quotaProtectionTenOctoberOnly();
    }
    return text;
}

QString quotaAwardSummary(const AppLocalizations& texts, const GuestQuotaCycle& cycle,
                          const GuestQuotaEmergencyReceipt& grant, qint64 remainingBytes) {
    const QString until = localQuotaResetTime(grant.nextResetAt);
    // A used protection selects the monthly wording even when the grant itself does not recur.
    const bool monthly = (cycle.protection && cycle.protection->used) || grant.recurring;
    return texts.quotaAwardRemaining(formatQuotaBytes(remainingBytes)) + u'\n' +
           (monthly ? texts.quotaAwardMonthlyUsed(until) : texts.quotaAwardOneTime(until));
}
