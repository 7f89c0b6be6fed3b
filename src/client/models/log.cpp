#include "models/log.h"

#include <QtCore/QDateTime>

#include "common/clock.h"

namespace {

// Log entries carry the local time to the second.
constexpr auto LOG_TIME_FORMAT = "yyyy-MM-dd HH:mm:ss";

QString levelName(LogLevel level) {
    const auto name = enumName(level);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

QString _logDateTime(Clock& clock) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count();
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime).toString(QString::fromLatin1(LOG_TIME_FORMAT));
}

Log Log::fromJson(const Json& j, Clock& clock) {
    Log log = record::fromJson<Log>(j);
    log.dateTime = _logDateTime(clock);
    return log;
}

Log Log::app(const QString& payload, Clock& clock) { return Log{LogLevel::info, payload, _logDateTime(clock)}; }

namespace LogsStateExt {

std::vector<Log> list(const LogsState& state) {
    const QString query = state.query.toLower();
    std::vector<Log> out;
    for (const auto& log : state.logs) {
        const QString level = levelName(log.logLevel);
        const bool keywordsMatch = std::ranges::all_of(state.keywords, [&](const QString& k) { return k == level; });
        if (keywordsMatch && (log.payload.toLower().contains(query) || level.contains(query))) {
            out.push_back(log);
        }
    }
    return out;
}

}  // namespace LogsStateExt
