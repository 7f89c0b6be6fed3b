/*
 * Log::fromJson takes its fields from the record schema and then stamps the entry through
 * _logDateTime, which Log::app also uses.
 */
#include "common/log_entry.h"

#include <QtCore/QDateTime>

#include "common/clock.h"

namespace {

// Log entries carry the local time to the second.
constexpr auto LOG_TIME_FORMAT = "yyyy-MM-dd HH:mm:ss";

}  // namespace

QString _logDateTime(Clock& clock) {
    // Rounding down to whole seconds turns 07.9 into 07, so the text never runs ahead of the
    // clock.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count();
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime).toString(QString::fromLatin1(LOG_TIME_FORMAT));
}

Log Log::fromJson(const Json& j, Clock& clock) {
    Log log = record::fromJson<Log>(j);
    log.dateTime = _logDateTime(clock);
    return log;
}

Log Log::app(const QString& payload, Clock& clock) { return Log{LogLevel::info, payload, _logDateTime(clock)}; }
