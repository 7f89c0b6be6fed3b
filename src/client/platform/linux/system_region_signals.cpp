/*
 * Gathers hints about the user's region from environment variables and from Qt. The variables go
 * through an injectable reader and two pure parsing functions, while the time zone and the
 * fallback languages come straight from Qt. The read has no suspension point, so its values are
 * taken in one go.
 */
#include "platform/linux/system_region_signals.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QTimeZone>

namespace {

constexpr int SECONDS_PER_MINUTE = 60;

QString environmentValue(const char* name) { return qEnvironmentVariable(name); }

}  // namespace

namespace region_environment {

QStringList languagesOf(const QString& languageVariable) {
    QStringList languages;
    for (const QString& entry : languageVariable.split(u':', Qt::SkipEmptyParts)) {
        languages << QString(entry).replace(u'_', u'-');
    }
    return languages;
}

QString localeOf(const QString& lcAll, const QString& lang) {
    QString name = lcAll.isEmpty() ? lang : lcAll;
    // Either mark may appear alone: "sr_RS@latin" becomes "sr_RS", and "de_DE.UTF-8@euro" is cut
    // at the dot to "de_DE".
    for (const QChar end : {QChar(u'.'), QChar(u'@')}) {
        if (const qsizetype at = name.indexOf(end); at >= 0) {
            name.truncate(at);
        }
    }
    return name;
}

}  // namespace region_environment

// An empty function is replaced by the real environment, so the reader can be called without a
// check.
SystemRegionSignals::SystemRegionSignals(Environment environment)
    : _environment(environment ? std::move(environment) : Environment(environmentValue)) {}

QCoro::Task<RegionSignalReadings> SystemRegionSignals::read() {
    RegionSignalReadings readings;
    readings.preferredLanguages = region_environment::languagesOf(_environment("LANGUAGE"));
    // A LANGUAGE of only colons yields no entries and also lands here.
    if (readings.preferredLanguages.isEmpty()) {
        readings.preferredLanguages = QLocale::system().uiLanguages();
    }
    readings.processLocale = region_environment::localeOf(_environment("LC_ALL"), _environment("LANG"));
    readings.defaultLocale = readings.processLocale;
    readings.timeZone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    // Taken for the present moment, so daylight saving counts: 19800 s gives 330, and -12600 s
    // gives -210.
    readings.utcOffsetMinutes = QTimeZone::systemTimeZone().offsetFromUtc(QDateTime::currentDateTimeUtc()) / SECONDS_PER_MINUTE;
    co_return readings;
}
