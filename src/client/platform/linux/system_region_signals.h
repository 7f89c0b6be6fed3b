#pragma once

#include <QtCore/QString>

#include <functional>

#include "platform/region_signals.h"

// The region signals of a Linux desktop: the languages of LANGUAGE (its "zh_CN:en" list written
// "zh-CN", "en"), else Qt's system interface languages; the locale of LC_ALL, else LANG, without
// codeset and modifier ("en_US.UTF-8" → "en_US") as both the process and the default locale;
// Qt's system time zone and its current offset.
class SystemRegionSignals final : public RegionSignals {
public:
    // Reads an environment variable; empty when unset.
    using Environment = std::function<QString(const char* name)>;

    explicit SystemRegionSignals(Environment environment = {});

    QCoro::Task<RegionSignalReadings> read() override;

private:
    Environment _environment;
};

namespace region_environment {

// LANGUAGE's colon-separated list with "_" written "-"; empty entries dropped.
QStringList languagesOf(const QString& languageVariable);
// The locale name of LC_ALL, else LANG, cut at its codeset (".") and modifier ("@").
QString localeOf(const QString& lcAll, const QString& lang);

}  // namespace region_environment
