/*
 * Reads loosely typed JSON maps and turns them into the numbers, texts and states the account
 * screens show. Lookups go through at(), which gives null for a missing key, and then mostly
 * through _parseIntSafe or valueText, which turn null into 0 or an empty text; callers choose
 * their fallback from that. Byte counts are written by _formatBytes or divided by usageRatio,
 * whose result suits percentText and resetView. Nothing is remembered between calls, so the
 * current time is passed in.
 */
#include "pages/account/account_rules.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringList>

#include <algorithm>
#include <array>
#include <limits>

#include "account/store_results.h"
#include "l10n/app_localizations.h"

namespace account_rules {

namespace {

// Indexed by the number of divisions in _formatBytes, so the values of ByteScale (4 for TB, 5 for
// PB) must stay valid positions in this list.
const std::array<const char*, 6> UNITS = {"B", "KB", "MB", "GB", "TB", "PB"};
constexpr qint64 SECONDS_PER_HOUR = 3600;
constexpr qint64 HOURS_PER_DAY = 24;
// The leading characters of a date-and-time text that are its date.
constexpr qsizetype DATE_LENGTH = 10;
// The last second of the year 9999: later moments are no dates a person reads.
constexpr qint64 LAST_SHOWN_SECOND = 253402300799;

// The value as the back end's text: a string as it is, none as empty, anything else its JSON.
QString valueText(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    // Invalid UTF-8 is replaced instead of making the dump throw. A fraction keeps its point in
    // this text, which is why parseDecimal refuses 12.5.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Takes an optional sign and then digits up to the end of the trimmed text. Empty text, a lone
// sign, another character or a value outside 64 bits gives none.
std::optional<qint64> parseDecimal(const QString& text) {
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-')) {
        negative = trimmed[i] == u'-';
        ++i;
    }
    if (i == trimmed.size()) {
        return std::nullopt;
    }
    // Accumulated as a negative number, whose range reaches the lowest int64.
    qint64 value = 0;
    for (; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c - u'0';
        // Checked before multiplying, because signed overflow is undefined. The division truncates
        // towards zero: for digit 8 the limit is -922337203685477580, which just reaches the
        // lowest value; for digit 9 it is -922337203685477579, so the same prefix is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart, so 9223372036854775808 without a minus is
        // out of range.
        if (value == std::numeric_limits<qint64>::min()) {
            return std::nullopt;
        }
        return -value;
    }
    return value;
}

}  // namespace

qint64 _parseIntSafe(const Json& value) {
    if (value.is_null()) {
        return 0;
    }
    if (value.is_number_integer()) {
        // Unsigned numbers count as integers too; one above the signed maximum gives 0 instead of
        // wrapping to a negative.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? 0 : static_cast<qint64>(u);
        }
        return value.get<qint64>();
    }
    return parseDecimal(valueText(value)).value_or(0);
}

const Json& at(const Json& map, const char* key) {
    // Static, so the returned reference stays valid after the call. A found value is a reference
    // into `map` instead, and `map` must outlive its use.
    static const Json NONE;
    if (!map.is_object()) {
        return NONE;
    }
    const auto found = map.find(key);
    return found == map.end() ? NONE : *found;
}

PlanLookup planNameOf(const Json& plans, const Json& planId, const QString& locale) {
    const Json& list = at(plans, "data");
    if (!list.is_array()) {
        return {};
    }
    // Ids are compared as text, so the number 3 matches the string "3".
    const QString wanted = valueText(planId);
    for (const Json& plan : list) {
        if (plan.is_object() && valueText(at(plan, "id")) == wanted) {
            const Json& name = at(plan, "name");
            const QString localized = localizedPlanText(plan, QStringLiteral("name"), locale);
            if (!localized.isEmpty()) {
                return PlanLookup{.list = true, .name = localized};
            }
            return PlanLookup{.list = true, .name = name.is_null() ? std::nullopt : std::optional(valueText(name))};
        }
    }
    // The list was readable but had no match, so the caller drops its old name; the default result
    // above tells it to keep that name.
    return PlanLookup{.list = true};
}

QString _formatTimestamp(const Json& value, const QString& unknown, const std::optional<QTimeZone>& zone) {
    const qint64 seconds = _parseIntSafe(value);
    // Null and unreadable values arrive as 0 and get the unknown text as well.
    if (seconds <= 0 || seconds > LAST_SHOWN_SECOND) {
        return unknown;
    }
    const QDateTime moment =
        zone ? QDateTime::fromSecsSinceEpoch(seconds, *zone) : QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

bool _isExpired(const Json& value, qint64 nowSecs) {
    const qint64 seconds = _parseIntSafe(value);
    // A 0 means no readable time and does not count as expired. A moment equal to now is not
    // expired yet, although _remainingDays already gives 0 for it.
    return seconds >= 1 && seconds < nowSecs;
}

qint64 _remainingDays(const Json& value, qint64 nowSecs) {
    const qint64 seconds = _parseIntSafe(value);
    if (seconds <= 0 || seconds <= nowSecs) {
        return 0;
    }
    const qint64 hours = (seconds - nowSecs) / SECONDS_PER_HOUR;
    // Rounds up: 25 hours give (25 + 23) / 24 = 2 days, 24 hours give 1.
    return (hours + HOURS_PER_DAY - 1) / HOURS_PER_DAY;
}

QString twoDecimals(qint64 numerator, qint64 denominator) {
    // In hundredths, exactly: twice the value plus one denominator, halved, rounds ties up.
    const __int128 doubled = static_cast<__int128>(numerator) * 200 + denominator;
    // For 1 / 200 this is 400 / 400 = 1 hundredth, so the tie 0.005 becomes "0.01". The 128-bit
    // type leaves room for 200 times a 64-bit count.
    const __int128 hundredths = doubled / (static_cast<__int128>(denominator) * 2);
    const auto whole = static_cast<qint64>(hundredths / 100);
    const auto cents = static_cast<int>(hundredths % 100);
    return QString::number(whole) + u'.' + QStringLiteral("%1").arg(cents, 2, 10, QLatin1Char('0'));
}

QString _formatBytes(qint64 bytes, ByteScale scale) {
    if (bytes < 1) {
        return QStringLiteral("0 B");
    }
    const int most = static_cast<int>(scale);
    int divisions = 0;
    qint64 unit = 1;
    // 3145728 passes twice (quotients 3145728 and 3072) and stops at 3, giving "3.00 MB". The
    // scale's limit ends the loop at its largest unit, where the number may exceed 1024.
    while (divisions < most && bytes / unit >= 1024) {
        unit *= 1024;
        ++divisions;
    }
    return twoDecimals(bytes, unit) + u' ' + QLatin1String(UNITS[static_cast<size_t>(divisions)]);
}

qint64 usedBytes(qint64 upload, qint64 download) {
    qint64 sum = 0;
    // A sum can overflow only when both counts have the same sign, so the sign of `upload` tells
    // which end was passed.
    if (__builtin_add_overflow(upload, download, &sum)) {
        return upload > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

double usageRatio(qint64 used, qint64 allowance) {
    if (allowance < 1) {
        return 0;
    }
    // Usage beyond the allowance stays at 1, and a negative count gives 0.
    return std::clamp(static_cast<double>(used) / static_cast<double>(allowance), 0.0, 1.0);
}

QString percentText(double ratio) { return QString::number(ratio * 100, 'f', 1) + u'%'; }

QString _formatDateTime(const Json& value, bool dateOnly, const QString& unknown) {
    const QString text = valueText(value).trimmed();
    if (text.isEmpty()) {
        return unknown;
    }
    // "2026-03-05T08:00" becomes "2026-03-05"; a shorter text is shown whole.
    if (dateOnly && text.size() >= DATE_LENGTH) {
        return text.left(DATE_LENGTH);
    }
    return text;
}

TrafficFigures trafficFigures(const Json& usage) {
    TrafficFigures f;
    f.upload = _parseIntSafe(at(usage, "upload"));
    f.download = _parseIntSafe(at(usage, "download"));
    // Present counts, not a number: a present null is 0.
    const bool hasUsed = usage.is_object() && usage.contains("used");
    // Must be set before `remaining`, which may be derived from it: upload 30, download 80 and
    // total 100 give used 110 and remaining 0, not -10.
    f.used = hasUsed ? _parseIntSafe(at(usage, "used")) : usedBytes(f.upload, f.download);
    f.total = _parseIntSafe(at(usage, "total"));
    const bool hasRemaining = usage.is_object() && usage.contains("remaining");
    f.remaining = hasRemaining ? _parseIntSafe(at(usage, "remaining")) : std::max<qint64>(0, f.total - f.used);
    return f;
}

ResetView resetView(double ratio, const std::optional<Json>& status) {
    if (ratio < RESET_ELIGIBLE || !status) {
        return ResetView::hidden;
    }
    const Json& can = at(*status, "can_request");
    // Looked at before the status, so a rejected request that may be repeated shows the button.
    // The type check comes first because get<bool>() throws on another type.
    if (can.is_boolean() && can.get<bool>()) {
        return ResetView::button;
    }
    const Json& state = at(*status, "status");
    const std::string name = state.is_string() ? state.get<std::string>() : std::string("none");
    if (name == "pending") {
        return ResetView::pending;
    }
    if (name == "approved") {
        return ResetView::approved;
    }
    if (name == "rejected") {
        return ResetView::rejected;
    }
    return ResetView::hidden;
}

QString _rejectDetail(const Json& status, const AppLocalizations& texts) {
    QStringList lines{valueText(at(status, "review_note"))};
    if (valueText(at(status, "reason")) == QLatin1String("cooldown")) {
        lines << texts.trafficResetCooldown();
    }
    // A missing note reads as empty text; dropping it avoids a blank line above the cooldown line.
    lines.removeAll(QString());
    return lines.join(u'\n');
}

// With "can_request" false, resetView passes over the button and shows the pending box, provided
// the ratio is still eligible.
Json acceptedResetStatus() { return Json{{"status", "pending"}, {"can_request", false}, {"reason", "pending"}}; }

// resetView has no box for "none", so the section hides once this status is set.
Json freeTierResetStatus() { return Json{{"status", "none"}, {"can_request", false}, {"reason", "free_tier"}}; }

QString accountDeletionOutcomeText(const AppLocalizations& texts, const AccountDeletionResult& result) {
    if (result.status) {
        // A status other than "purged" is reported as a pending deletion.
        return *result.status == QLatin1String("purged") ? texts.deleteAccountDoneGuest() : texts.deleteAccountDonePending();
    }
    // A result with neither status nor failure is reported like a network failure.
    switch (result.failure.value_or(AccountDeletionFailure::network)) {
        case AccountDeletionFailure::notLoggedIn:
        case AccountDeletionFailure::network:
            return texts.deleteAccountFailed();
        case AccountDeletionFailure::temporary:
            return texts.deleteAccountUnavailable();
        case AccountDeletionFailure::refused:
            return result.message.isEmpty() ? texts.deleteAccountRefused()
                                            : texts.deleteAccountRefused() + u'\n' + result.message;
        case AccountDeletionFailure::guestNotAllowed:
            return texts.deleteAccountGuestNotAllowed();
    }
    return texts.deleteAccountFailed();
}

}  // namespace account_rules
