#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <qcoro/qcorotask.h>

// What the system says about where its user is, as the region check sends it to the back end.
struct RegionSignalReadings {
    // The user's preferred interface languages, in preference order ("zh-CN", "en-US").
    QStringList preferredLanguages;
    // The process locale name ("en_US"); empty when there is none.
    QString processLocale;
    // The user's default locale name ("en-US", "zh-Hant-TW"); empty when there is none.
    QString defaultLocale;
    // The IANA time-zone identifier ("Europe/Berlin"); empty when it cannot be found.
    QString timeZone;
    // The current offset from UTC in whole minutes, east positive.
    int utcOffsetMinutes = 0;

    bool operator==(const RegionSignalReadings&) const = default;
};

// The system's language, locale and time-zone settings. read() starts a reading and ends with
// it; it never fails: what cannot be read stays empty. It may take a while, so callers that must
// not wait put their own limit around it.
class RegionSignals {
public:
    virtual ~RegionSignals() = default;
    virtual QCoro::Task<RegionSignalReadings> read() = 0;
};
