/*
 * Chooses the frame's locale and turns it into text. frameLocale() takes the locale named by the
 * setting when that gives a language, otherwise the parts of the system locale; localeName() joins
 * such parts.
 */
#include "app/frame_locale.h"

namespace frame_locale {

std::optional<UtilsExt::LocaleParts> explicitLocale(const std::optional<QString>& setting) {
    auto parts = UtilsExt::getLocaleForString(setting);
    // Parts without a language count as no choice, so the system locale is used.
    if (parts && parts->languageCode.isEmpty()) {
        return std::nullopt;
    }
    return parts;
}

UtilsExt::LocaleParts partsOf(const QLocale& locale) {
    UtilsExt::LocaleParts parts;
    parts.languageCode = QLocale::languageToCode(locale.language());
    // The script only when it is not the one the language and country imply ("de_DE", not
    // "de_Latn_DE").
    if (locale.script() != QLocale::AnyScript && QLocale(locale.language(), locale.territory()).script() != locale.script()) {
        // Chinese in Hong Kong implies Hant, so zh_Hans_HK keeps its script while zh_Hant_HK gives
        // only zh and HK.
        parts.scriptCode = QLocale::scriptToCode(locale.script());
    }
    if (locale.territory() != QLocale::AnyTerritory) {
        parts.countryCode = QLocale::territoryToCode(locale.territory());
    }
    return parts;
}

UtilsExt::LocaleParts frameLocale(const std::optional<QString>& setting, const QLocale& system) {
    if (auto chosen = explicitLocale(setting)) {
        return *chosen;
    }
    return partsOf(system);
}

QString localeName(const UtilsExt::LocaleParts& locale) {
    QString name = locale.languageCode;
    if (locale.scriptCode) {
        name += u'_' + *locale.scriptCode;
    }
    if (locale.countryCode) {
        name += u'_' + *locale.countryCode;
    }
    return name;
}

// Lower-casing makes "FA" match too.
bool isRightToLeft(const UtilsExt::LocaleParts& locale) { return locale.languageCode.toLower() == u"fa"; }

}  // namespace frame_locale
