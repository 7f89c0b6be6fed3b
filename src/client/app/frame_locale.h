#pragma once

#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "common/utils_ext.h"

// What the application frame hands the toolkit about languages: the locale the `locale` setting
// asks for. The texts' own locale is resolved by the locale scope, against the locales the client
// ships texts for.
namespace frame_locale {

// The locale a setting names ("zh_TW", "zh_Hans_CN", "ja"); none for no setting or another shape,
// and the system language follows.
std::optional<UtilsExt::LocaleParts> explicitLocale(const std::optional<QString>& setting);

// The parts of a toolkit locale (language, script when it names one, country).
UtilsExt::LocaleParts partsOf(const QLocale& locale);

// The frame's locale: the explicit one, else the system's.
UtilsExt::LocaleParts frameLocale(const std::optional<QString>& setting, const QLocale& system);

// "zh_Hant_TW", "fa", "en_US": the parts joined with "_", as the toolkit reads them.
QString localeName(const UtilsExt::LocaleParts& locale);

// Whether the language is written right to left (Persian), so the layout mirrors.
bool isRightToLeft(const UtilsExt::LocaleParts& locale);

}  // namespace frame_locale
