/*
 * Tells an age in the largest unit that fits, going down from years to minutes, and joins it to a
 * file's size for the file description.
 */
#include "l10n/age_text.h"

#include "common/num_ext.h"
#include "l10n/app_localizations.h"
#include "models/traffic.h"

namespace {

// Day counts past which the age is told in years and in months.
constexpr qint64 DAYS_BEFORE_YEARS = 364;
constexpr qint64 DAYS_BEFORE_MONTHS = 29;
// Between the size and the age of a file.
constexpr auto FILE_INFO_SEPARATOR = "  \u00b7  ";

}  // namespace

namespace DateTimeExtension {

QString lastUpdateTimeDesc(WallTime moment, Clock& clock, const AppLocalizations& texts) {
    using namespace std::chrono;
    const Micros age = clock.now() - moment;
    const qint64 days = duration_cast<std::chrono::days>(age).count();
    // Strictly more than 364, so the division gives at least 1: 365 days is one year, while 364
    // days is told as 12 months.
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
    // A moment in the future gives a negative age, which fails every test above and ends here as
    // just now.
    return minutes < 1 ? texts.justNow() : texts.minutesAgo(minutes);
}

}  // namespace DateTimeExtension

QString FileInfoExt::desc(const FileInfo& info, Clock& clock, const AppLocalizations& texts) {
    return TrafficShowExt::show(NumExt::traffic(static_cast<double>(info.size))) + QString::fromUtf8(FILE_INFO_SEPARATOR) +
           DateTimeExtension::lastUpdateTimeDesc(info.lastModified, clock, texts);
}
