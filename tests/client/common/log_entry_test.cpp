/*
 * Checks how a Log record is read from JSON, built for the app's own messages and written back,
 * with its time text taken from the clock in both ways of creating it.
 */
#include "common/log_entry.h"

#include <gtest/gtest.h>

#include "common/clock.h"

namespace {

// 2025-03-04T05:06:07Z; the tests run with the local zone at UTC.
const WallTime MARCH_4{std::chrono::seconds{1741064767}};

TEST(Log, TakesTheTimeOfReadingFromTheClock) {
    // One microsecond short of the next second: the expected text still ends in :07, so the
    // fraction is cut and not rounded.
    ManualClock clock(MARCH_4 + Micros{999'999});
    const Log log = Log::fromJson(Json::parse(R"({"LogLevel": "warning", "Payload": "x", "dateTime": "2001-01-01 00:00:00"})"), clock);
    EXPECT_EQ(log, (Log{LogLevel::warning, QStringLiteral("x"), QStringLiteral("2025-03-04 05:06:07")}));
    EXPECT_EQ(record::textOf(log), QStringLiteral("Log(logLevel: LogLevel.warning, payload: x, dateTime: 2025-03-04 05:06:07)"));
    EXPECT_EQ(Log::fromJson(Json::object(), clock).logLevel, LogLevel::info);
    EXPECT_EQ(Log::fromJson(Json::object(), clock).payload, QString());
    // An unknown level is an error, while a missing one falls back to info.
    EXPECT_THROW(Log::fromJson(Json::parse(R"({"LogLevel": "fatal"})"), clock), RecordError);
    EXPECT_THROW(Log::fromJson(Json::parse(R"({"logLevel": "info", "LogLevel": "Info"})"), clock), RecordError);
    EXPECT_EQ(record::toJson(log).dump(), R"({"LogLevel":"warning","Payload":"x","dateTime":"2025-03-04 05:06:07"})");

    // 05:06:07.999999 plus 61 seconds is 05:07:08.999999, again cut to the second.
    clock.advance(std::chrono::seconds{61});
    EXPECT_EQ(Log::app(QStringLiteral("hello"), clock), (Log{LogLevel::info, QStringLiteral("hello"), QStringLiteral("2025-03-04 05:07:08")}));
}

}  // namespace
