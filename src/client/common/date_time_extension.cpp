#include "common/date_time_extension.h"

#include "common/record_time.h"
#include "l10n/app_localizations.h"

namespace {

// Length of "yyyy-MM-dd" and of "yyyy-MM-dd HH:mm:ss".
constexpr qsizetype DATE_LENGTH = 10;
constexpr qsizetype DATE_TIME_LENGTH = 19;
// Day counts past which the age is told in years and in months.
constexpr qint64 DAYS_BEFORE_YEARS = 364;
constexpr qint64 DAYS_BEFORE_MONTHS = 29;

}  // namespace

namespace DateTimeExtension {

QString show(WallTime moment) { return dateTimeText(moment).left(DATE_LENGTH); }

QString showFull(WallTime moment) { return dateTimeText(moment).left(DATE_TIME_LENGTH); }

bool isBeforeNow(WallTime moment, Clock& clock) { return moment < clock.now(); }

QString lastUpdateTimeDesc(WallTime moment, Clock& clock, const AppLocalizations& texts) {
    using namespace std::chrono;
    const Micros age = clock.now() - moment;
    const qint64 days = duration_cast<std::chrono::days>(age).count();
    if (days > DAYS_BEFORE_YEARS) {
        return texts.yearsAgo(days / 365);
    }
    if (days > DAYS_BEFORE_MONTHS) {
        return texts.monthsAgo(days / 30);
    }
    if (days > 0) {
        return texts.daysAgo(days);
    }
    if (const qint64 hours = duration_cast<std::chrono::hours>(age).count(); hours > 0) {
        return texts.hoursAgo(hours);
    }
    const qint64 minutes = duration_cast<std::chrono::minutes>(age).count();
    return minutes < 1 ? texts.justNow() : texts.minutesAgo(minutes);
}

}  // namespace DateTimeExtension
