#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

// Dates in the reader's locale through ICU, which knows each locale's order and month names.
// Every locale counts in the Gregorian calendar: the back end's dates are Gregorian, and ICU's
// default for some locales ("fa") is another one.
namespace date_format {

// What of an instant is written.
enum class DateShape {
    date,      // skeleton "yMMMd": year, abbreviated month and day ("Dec 17, 2026")
    dateTime,  // "yMMMd" with "Hm": the date and 24-hour hours and minutes ("Dec 17, 2026, 15:04")
};

// `instant` in the locale named `locale` ("en_US", "zh_Hant_TW", "fa") and the IANA time zone
// `timeZone` (empty: the system's); none when ICU cannot format it or the instant is invalid.
std::optional<QString> format(const QString& locale, const QDateTime& instant, DateShape shape,
                              const QByteArray& timeZone = {});

}  // namespace date_format
