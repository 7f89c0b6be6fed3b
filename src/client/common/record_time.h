#pragma once

#include <QtCore/QString>

#include <optional>

#include "common/clock.h"

// Stored date-times are local time texts, "2025-03-04T05:06:07.089123": milliseconds always,
// the further three digits only when they are not zero, no offset.
QString isoLocalText(WallTime time);
// Reads the usual ISO 8601 forms: a date with "T" or a blank before the time, 0 to 6 fraction
// digits, and "Z", "+hh:mm", "+hhmm" or no offset (local time). None for anything else, and for a
// moment whose local date is outside the years 1 to 9999, which no stored text can hold.
std::optional<WallTime> parseIsoTime(const QString& text);
// The text form of a date-time, "2025-03-04 05:06:07.089123", local time.
QString dateTimeText(WallTime time);
// The text form of a duration, "1:02:03.500000".
QString durationText(Micros duration);
