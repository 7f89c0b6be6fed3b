#pragma once

#include <QtCore/QString>

#include "common/log_level.h"
#include "common/record.h"

class Clock;

// One log line, of the core or of the client. The core spells its keys "LogLevel" and
// "Payload"; "dateTime" is the local time at which the entry was read, to the second
// ("2025-03-04 05:06:07"), never the time the line carries.
struct Log {
    LogLevel logLevel = LogLevel::info;
    QString payload;
    QString dateTime;
    bool operator==(const Log&) const = default;

    // Reads a log line; the time of reading comes from `clock`. Throws RecordError.
    static Log fromJson(const Json& j, Clock& clock);
    // A client entry: level info, `payload`, the current time.
    static Log app(const QString& payload, Clock& clock);
};

// The current local time text of log entries, 19 characters.
QString _logDateTime(Clock& clock);

template <>
struct record::Schema<Log> {
    static constexpr std::string_view name = "Log";
    static const auto& fields() {
        static const auto f = std::tuple{field("logLevel", &Log::logLevel).key("LogLevel"),
                                         field("payload", &Log::payload).key("Payload"),
                                         field("dateTime", &Log::dateTime).writeOnly()};
        return f;
    }
};
