#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

// A locale of the interface: a language code, an optional script code and an optional country
// code. A country code that is present but empty is kept as such: the load names such a locale
// by its language alone.
struct LocaleId {
    QString languageCode;
    std::optional<QString> scriptCode;
    std::optional<QString> countryCode;

    bool operator==(const LocaleId&) const = default;
};

// Locale names and the choice of a supported locale: pure functions.
namespace locale_rules {

// "iw" → "he", "in" → "id", "mo" → "ro" and the other deprecated language subtags that have a
// preferred value; any other code unchanged.
QString replaceDeprecatedLanguage(const QString& language);
// "BU" → "MM", "DD" → "DE", "FX" → "FR", "TP" → "TL", "YD" → "YE", "ZR" → "CD"; others unchanged.
QString replaceDeprecatedCountry(const QString& country);
// The locale with its deprecated codes replaced.
LocaleId withCurrentCodes(const LocaleId& locale);
// "language[_script][_country]" after the codes are replaced; the language alone when the
// country code is present but empty.
QString loadName(const LocaleId& locale);
// The locale a tag names: "zh" → (zh), "zh_CN" or "zh-CN" → (zh, CN), "zh_Hant_TW" → (zh, Hant,
// TW); none for an empty tag or more than three parts.
std::optional<LocaleId> localeFromTag(const QString& tag);

// "C" → "en_ISO"; "zh-tw" → "zh_TW"; names under five characters and names without a "-" or
// "_" at index 2 or 3 unchanged; the part after the separator upper-cased when at most three long.
QString canonicalizedLocale(const QString& name);
// The language part: "invalid" → "in"; "zh_TW" → "zh"; "EN" → "en"; "zh_Hant" kept whole when
// it has no separator at 2 or 3 and is longer than three.
QString shortLocale(const QString& name);
// "iw" ↔ "he", "fil" ↔ "tl", "id" ↔ "in", "no" ↔ "nb"; whole names only; others unchanged.
QString swapDeprecatedName(const QString& name);
// The forms a name is tried by, in order: itself, canonical, short, the swaps of those three
// (of the name, of the short form, of the canonical form), then "fallback".
QStringList candidateNames(const QString& name);
// The first candidate of `name` that `exists`; none when no candidate does.
std::optional<QString> verifiedLocale(const QString& name, const std::function<bool(const QString&)>& exists);

// True when the language of one of `supported` equals the locale's, deprecated codes replaced.
bool isSupported(const LocaleId& locale, const QList<LocaleId>& supported);
// The supported locale for the preferred ones, in the interface toolkit's usual order: an exact
// match, then language and script, language and country, a language-only match (at once for the
// first preferred locale unless the next one has the same language), a country-only match, else
// the first supported locale.
LocaleId resolveLocale(const QList<LocaleId>& preferred, const QList<LocaleId>& supported);

// The languages of the few texts written into the code rather than the catalogues.
enum class CodeTextLanguage { english, japanese, russian, chinese };
// A locale name beginning "zh" reads Chinese (Simplified, also for "zh_TW"), "ja" Japanese, "ru"
// Russian, anything else English; the prefixes are matched case-sensitively.
CodeTextLanguage codeTextLanguage(const QString& locale);
// The one of the four versions of a text for `locale`, by codeTextLanguage; the reference is to
// the argument chosen.
template <typename T>
const T& chooseCodeText(const QString& locale, const T& english, const T& japanese, const T& russian, const T& chinese) {
    switch (codeTextLanguage(locale)) {
    case CodeTextLanguage::japanese:
        return japanese;
    case CodeTextLanguage::russian:
        return russian;
    case CodeTextLanguage::chinese:
        return chinese;
    case CodeTextLanguage::english:
        break;
    }
    return english;
}

}  // namespace locale_rules
