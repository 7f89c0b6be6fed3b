#pragma once

#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <optional>

#include "common/json_value.h"
#include "gateway/operation_results.h"

class AppLocalizations;

// What the account screens decide from the back end's maps: numbers read leniently, dates and
// byte counts written for people, the usage state and the reset section's box. Pure; the clock's
// time and the zone are given.
namespace account_rules {

// None gives 0, an integer as it is, anything else its text read as a decimal integer (blanks
// around it allowed), 0 when that fails: 12.5 and "12.5" both give 0.
qint64 _parseIntSafe(const Json& value);
// A value of a map, null when the map lacks it or is no map.
const Json& at(const Json& map, const char* key);

// "2026-03-05 08:00" in `zone` (none: the local zone) for positive seconds, else the text for an
// unknown time.
QString _formatTimestamp(const Json& value, const QString& unknown, const std::optional<QTimeZone>& zone = std::nullopt);
// Whether positive seconds lie before `nowSecs`.
bool _isExpired(const Json& value, qint64 nowSecs);
// Whole days left, rounded up from the whole hours to the moment: 23 h give 1, under 1 h 0.
qint64 _remainingDays(const Json& value, qint64 nowSecs);

// The plan name a "/plans" reply gives the user's "plan_id": the "name" (as text) of the first plan
// whose "id" as text is the id as text; none without a match or a name. `list` none: the reply's
// "data" is no list, and the name stays as it was.
struct PlanLookup {
    bool list = false;
    std::optional<QString> name;
    bool operator==(const PlanLookup&) const = default;
};
// The name is the plan's own for `locale` ("fa", "zh-HK") where the back end sends one
// ("name_i18n"), as the store's plan cards read it.
PlanLookup planNameOf(const Json& plans, const Json& planId, const QString& locale = QString());

// Units up to TB on the account page, up to PB on the traffic detail page.
enum class ByteScale { toTerabytes = 4, toPetabytes = 5 };
// "0 B" below 1; else two decimals (ties rounded up) and the unit: 1536 → "1.50 KB".
QString _formatBytes(qint64 bytes, ByteScale scale = ByteScale::toTerabytes);
// `numerator` / `denominator` with two decimals, ties rounded up; the denominator is positive.
QString twoDecimals(qint64 numerator, qint64 denominator);

// Upload plus download, held at the ends of the 64-bit range: a sum past it is used up, not a
// wrapped small or negative count.
qint64 usedBytes(qint64 upload, qint64 download);
// Used over the allowance in 0..1; 0 without an allowance of 1 byte or more.
double usageRatio(qint64 used, qint64 allowance);
// From this ratio on the usage shows in the warning colours.
constexpr double HIGH_USAGE = 0.8;
// "80.0%".
QString percentText(double ratio);

// The value as text and trimmed ("" for none); "Unknown" when empty; the first 10 characters
// with `dateOnly` (a date and time of day shows its date).
QString _formatDateTime(const Json& value, bool dateOnly, const QString& unknown);

// What the traffic detail page reads of a usage map.
struct TrafficFigures {
    qint64 upload = 0;
    qint64 download = 0;
    qint64 used = 0;       // "used" when present, else upload + download
    qint64 total = 0;      // 0 or less: no limit
    qint64 remaining = 0;  // "remaining" when present, else total - used, at least 0
    bool empty() const { return used == 0 && total == 0 && upload == 0 && download == 0; }
    bool unlimited() const { return total <= 0; }
    bool operator==(const TrafficFigures&) const = default;
};
TrafficFigures trafficFigures(const Json& usage);

// The traffic-reset section: asked for from 90 % on.
constexpr double RESET_ELIGIBLE = 0.9;
enum class ResetView {
    hidden,    // not eligible, no status, or a status without a box
    button,    // "can_request" is the boolean true
    pending,   // under review
    approved,  // approved, waiting for a refresh
    rejected,  // declined, with its detail
};
ResetView resetView(double ratio, const std::optional<Json>& status);
// The review note and, for the reason "cooldown", the cooldown line; empty lines dropped.
QString _rejectDetail(const Json& status, const AppLocalizations& texts);
// The status maps set after a submission without asking the back end.
Json acceptedResetStatus();
Json freeTierResetStatus();

// The text that reports a deletion's result.
QString accountDeletionOutcomeText(const AppLocalizations& texts, const AccountDeletionResult& result);

}  // namespace account_rules
