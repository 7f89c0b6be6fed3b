/*
 * Writes an instant as local date text through ICU. format() builds a Gregorian locale, asks ICU
 * for a formatter that fits the skeleton, gives it a time zone and copies the result into a
 * QString. One status runs through the ICU calls and is tested after each stage, and a failure
 * there yields no text.
 */
#include "l10n/date_format.h"

#include <QtCore/QTimeZone>

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace date_format {
namespace {

// A skeleton names only the wanted fields; ICU picks their order and punctuation for the locale.
const char16_t* skeletonOf(DateShape shape) {
    switch (shape) {
    case DateShape::dateTime:
        return u"yMMMdHm";
    case DateShape::date:
        break;
    }
    return u"yMMMd";
}

}  // namespace

std::optional<QString> format(const QString& locale, const QDateTime& instant, DateShape shape, const QByteArray& timeZone) {
    if (!instant.isValid()) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale where(locale.toUtf8().constData());
    where.setKeywordValue("calendar", "gregorian", status);
    if (U_FAILURE(status) || where.isBogus()) {
        return std::nullopt;
    }
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeletonOf(shape)), where, status));
    if (U_FAILURE(status) || !formatter) {
        return std::nullopt;
    }
    const QByteArray zoneId = timeZone.isEmpty() ? QTimeZone::systemTimeZoneId() : timeZone;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId.toStdString())));
    // ICU answers an unrecognised id with its "unknown" zone rather than an error, so that case
    // falls back to ICU's default zone.
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        zone.reset(icu::TimeZone::createDefault());
    }
    // The formatter takes ownership of the zone, hence release().
    formatter->adoptTimeZone(zone.release());
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(instant.toMSecsSinceEpoch()), text, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // ICU's buffer need not end in a null, so the length is passed along; QString copies the
    // characters before `text` goes away.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace date_format
