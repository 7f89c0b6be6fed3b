/*
 * Turns locale names and tags into comparable forms and picks a supported locale from them,
 * keeping no state between calls. Two paths share the replacement tables. Structured locales pass
 * through withCurrentCodes, so that resolveLocale and loadName compare and print current codes
 * only. Plain names pass through candidateNames, which lists the spellings verifiedLocale offers
 * to its caller's test one after another. Codes are matched by exact case, so "IW" is not taken
 * for "iw".
 */
#include "l10n/locale_rules.h"

#include <QtCore/QHash>

#include <utility>

#include "common/utils_ext.h"

namespace {

// Deprecated language subtags of the IANA registry with their preferred values, the form the
// toolkit's locale object gives them.
constexpr std::pair<const char16_t*, const char16_t*> LOCALE_DEPRECATED_LANGUAGES[] = {
    {u"in", u"id"},   {u"iw", u"he"},   {u"ji", u"yi"},   {u"jw", u"jv"},   {u"mo", u"ro"},   {u"aam", u"aas"},
    {u"adp", u"dz"},  {u"aue", u"ktz"}, {u"ayx", u"nun"}, {u"bgm", u"bcg"}, {u"bjd", u"drl"}, {u"ccq", u"rki"},
    {u"cjr", u"mom"}, {u"cka", u"cmr"}, {u"cmk", u"xch"}, {u"coy", u"pij"}, {u"cqu", u"quh"}, {u"drh", u"khk"},
    {u"drw", u"prs"}, {u"gav", u"dev"}, {u"gfx", u"vaj"}, {u"ggn", u"gvr"}, {u"gti", u"nyc"}, {u"guv", u"duz"},
    {u"hrr", u"jal"}, {u"ibi", u"opa"}, {u"ilw", u"gal"}, {u"jeg", u"oyb"}, {u"kgc", u"tdf"}, {u"kgh", u"kml"},
    {u"koj", u"kwv"}, {u"krm", u"bmf"}, {u"ktr", u"dtp"}, {u"kvs", u"gdj"}, {u"kwq", u"yam"}, {u"kxe", u"tvd"},
    {u"kzj", u"dtp"}, {u"kzt", u"dtp"}, {u"lii", u"raq"}, {u"lmm", u"rmx"}, {u"meg", u"cir"}, {u"mst", u"mry"},
    {u"mwj", u"vaj"}, {u"myt", u"mry"}, {u"nad", u"xny"}, {u"ncp", u"kdz"}, {u"nnx", u"ngv"}, {u"nts", u"pij"},
    {u"oun", u"vaj"}, {u"pcr", u"adx"}, {u"pmc", u"huw"}, {u"pmu", u"phr"}, {u"ppa", u"bfy"}, {u"ppr", u"lcq"},
    {u"pry", u"prt"}, {u"puz", u"pub"}, {u"sca", u"hle"}, {u"skk", u"oyb"}, {u"tdu", u"dtp"}, {u"thc", u"tpo"},
    {u"thx", u"oyb"}, {u"tie", u"ras"}, {u"tkk", u"twm"}, {u"tlw", u"weo"}, {u"tmp", u"tyj"}, {u"tne", u"kak"},
    {u"tnf", u"prs"}, {u"tsf", u"taj"}, {u"uok", u"ema"}, {u"xba", u"cax"}, {u"xia", u"acn"}, {u"xkh", u"waw"},
    {u"xsj", u"suj"}, {u"ybd", u"rki"}, {u"yma", u"lrr"}, {u"ymt", u"mtm"}, {u"yos", u"zom"}, {u"yuu", u"yug"},
};

// Deprecated region codes and their successors.
constexpr std::pair<const char16_t*, const char16_t*> LOCALE_DEPRECATED_COUNTRIES[] = {
    {u"BU", u"MM"}, {u"DD", u"DE"}, {u"FX", u"FR"}, {u"TP", u"TL"}, {u"YD", u"YE"}, {u"ZR", u"CD"},
};

// Whole names the lookup tries in each other's place.
constexpr std::pair<const char16_t*, const char16_t*> LOCALE_NAME_SWAPS[] = {
    {u"iw", u"he"}, {u"he", u"iw"}, {u"fil", u"tl"}, {u"tl", u"fil"},
    {u"id", u"in"}, {u"in", u"id"}, {u"no", u"nb"}, {u"nb", u"no"},
};

// Returns after the first matching row and never looks up the result again. The swap table relies
// on this: it holds both "iw" to "he" and "he" to "iw", and a repeated lookup would go round in
// circles. The array is taken by reference so that its length N is deduced and a new row needs no
// count.
template <std::size_t N>
QString localeReplaced(const std::pair<const char16_t*, const char16_t*> (&table)[N], const QString& code) {
    for (const auto& [from, to] : table) {
        if (code == QStringView(from)) {
            return QString::fromUtf16(to);
        }
    }
    return code;
}

// The index of the separator of a locale name: "-" or "_" at 2, else at 3; -1 without one.
qsizetype localeSeparatorIndex(const QString& name) {
    for (qsizetype at : {2, 3}) {
        // The size test comes first because the index must lie inside the name: a bare "zh" has no
        // character at 2.
        if (name.size() > at && (name[at] == u'-' || name[at] == u'_')) {
            return at;
        }
    }
    return -1;
}

bool localePresent(const std::optional<QString>& code) { return code && !code->isEmpty(); }

}  // namespace

namespace locale_rules {

QString replaceDeprecatedLanguage(const QString& language) { return localeReplaced(LOCALE_DEPRECATED_LANGUAGES, language); }

QString replaceDeprecatedCountry(const QString& country) { return localeReplaced(LOCALE_DEPRECATED_COUNTRIES, country); }

// The script code is carried over untouched. A missing country stays missing and an empty one
// stays empty, since no row matches it; loadName depends on that difference.
LocaleId withCurrentCodes(const LocaleId& locale) {
    LocaleId current = locale;
    current.languageCode = replaceDeprecatedLanguage(locale.languageCode);
    if (current.countryCode) {
        current.countryCode = replaceDeprecatedCountry(*current.countryCode);
    }
    return current;
}

// An empty country drops the script too: (zh, Hant, "") gives "zh", while the same locale with no
// country gives "zh_Hant". With current codes put in first, (iw, none, IL) gives "he_IL".
QString loadName(const LocaleId& locale) {
    const LocaleId current = withCurrentCodes(locale);
    if (current.countryCode && current.countryCode->isEmpty()) {
        return current.languageCode;
    }
    QString name = current.languageCode;
    for (const auto& part : {current.scriptCode, current.countryCode}) {
        if (localePresent(part)) {
            name += u'_' + *part;
        }
    }
    return name;
}

std::optional<LocaleId> localeFromTag(const QString& tag) {
    if (tag.isEmpty()) {
        return std::nullopt;
    }
    // The replacement works on a copy because replace() changes the string it is called on.
    // Deprecated codes are kept as the tag wrote them; withCurrentCodes deals with them later.
    const auto parts = UtilsExt::getLocaleForString(QString(tag).replace(u'-', u'_'));
    if (!parts) {
        return std::nullopt;
    }
    return LocaleId{parts->languageCode, parts->scriptCode, parts->countryCode};
}

// For "zh-tw" the separator is at 2 and the rest "tw" is upper-cased, giving "zh_TW". For
// "zh-Hant" the rest has four letters, so its case stays and only the separator changes:
// "zh_Hant". The language part keeps its case here; shortLocale is the one that lowers it.
QString canonicalizedLocale(const QString& name) {
    if (name == u"C") {
        return QStringLiteral("en_ISO");
    }
    if (name.size() < 5) {
        return name;
    }
    const qsizetype at = localeSeparatorIndex(name);
    if (at < 0) {
        return name;
    }
    const QString rest = name.mid(at + 1);
    return name.left(at) + u'_' + (rest.size() <= 3 ? rest.toUpper() : rest);
}

QString shortLocale(const QString& name) {
    if (name == u"invalid") {
        return QStringLiteral("in");
    }
    if (name.size() < 2) {
        return name;
    }
    // A separator is only ever found at 2 or 3, so a positive index means there is one and -1
    // falls through to the whole-name case.
    if (const qsizetype at = localeSeparatorIndex(name); at > 0) {
        return name.left(at).toLower();
    }
    // Without a separator, two or three letters are taken as a language code and lowered; a longer
    // name is returned with its case as it was.
    return name.size() > 3 ? name : name.toLower();
}

QString swapDeprecatedName(const QString& name) { return localeReplaced(LOCALE_NAME_SWAPS, name); }

// For "iw_IL" the list is "iw_IL", "iw_IL", "iw", "iw_IL", "he", "iw_IL", "fallback": swaps work
// on whole names, so "he" is reached only through the short form. Repeats are left in, so a test
// may be asked about the same name more than once.
QStringList candidateNames(const QString& name) {
    const QString canonical = canonicalizedLocale(name);
    const QString language = shortLocale(name);
    return {name,
            canonical,
            language,
            swapDeprecatedName(name),
            swapDeprecatedName(language),
            swapDeprecatedName(canonical),
            QStringLiteral("fallback")};
}

// Gives back the candidate's spelling rather than the requested one, so "zh-tw" can come back as
// "zh_TW". "fallback" is put to the test like the others and is not returned unless accepted.
// `exists` must hold a function, since calling an empty one throws.
std::optional<QString> verifiedLocale(const QString& name, const std::function<bool(const QString&)>& exists) {
    for (const QString& candidate : candidateNames(name)) {
        if (exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool isSupported(const LocaleId& locale, const QList<LocaleId>& supported) {
    // Both sides are brought to current codes, so "iw" matches a supported "he" whichever of them
    // uses the old code.
    const QString language = replaceDeprecatedLanguage(locale.languageCode);
    for (const LocaleId& candidate : supported) {
        if (replaceDeprecatedLanguage(candidate.languageCode) == language) {
            return true;
        }
    }
    return false;
}

LocaleId resolveLocale(const QList<LocaleId>& preferred, const QList<LocaleId>& supported) {
    // The two empty cases are settled first because the last resort below calls supported.first(),
    // which needs a non-empty list. With nothing supported, the first preferred locale is returned
    // unchecked.
    if (supported.isEmpty()) {
        return preferred.isEmpty() ? LocaleId{QStringLiteral("en"), {}, {}} : preferred.first();
    }
    if (preferred.isEmpty()) {
        return supported.first();
    }
    // The full name; a missing and an empty country are the same here.
    const auto tagOf = [](const LocaleId& l) {
        // The country is withheld from loadName because an empty one would make it drop the
        // script, and is then added by hand when it has text.
        return loadName(LocaleId{l.languageCode, l.scriptCode, std::nullopt}) +
               (localePresent(l.countryCode) ? u'_' + *l.countryCode : QString());
    };
    QHash<QString, LocaleId> exact;
    QHash<QString, LocaleId> byLanguageAndScript;
    QHash<QString, LocaleId> byLanguageAndCountry;
    QHash<QString, LocaleId> byLanguage;
    QHash<QString, LocaleId> byCountry;
    for (const LocaleId& raw : supported) {
        const LocaleId l = withCurrentCodes(raw);
        // Keys use current codes but the values are the entries as listed, so the caller gets back
        // a member of `supported` in its own spelling.
        exact.insert(tagOf(l), raw);
        if (localePresent(l.scriptCode)) {
            byLanguageAndScript.insert(l.languageCode + u'_' + *l.scriptCode, raw);
        }
        if (localePresent(l.countryCode)) {
            byLanguageAndCountry.insert(l.languageCode + u'_' + *l.countryCode, raw);
        }
    }
    // The first supported locale of a language or country wins over later ones.
    for (auto it = supported.crbegin(); it != supported.crend(); ++it) {
        // Inserting replaces an earlier value, so walking backwards leaves the first entry in
        // place: with zh_CN before zh_TW, "zh" ends up at zh_CN.
        const LocaleId l = withCurrentCodes(*it);
        byLanguage.insert(l.languageCode, *it);
        if (localePresent(l.countryCode)) {
            byCountry.insert(*l.countryCode, *it);
        }
    }
    std::optional<LocaleId> languageMatch;
    std::optional<LocaleId> countryMatch;
    for (qsizetype i = 0; i < preferred.size(); ++i) {
        const LocaleId user = withCurrentCodes(preferred[i]);
        if (auto it = exact.constFind(tagOf(user)); it != exact.cend()) {
            return *it;
        }
        if (localePresent(user.scriptCode)) {
            if (auto it = byLanguageAndScript.constFind(user.languageCode + u'_' + *user.scriptCode);
                it != byLanguageAndScript.cend()) {
                return *it;
            }
        }
        if (localePresent(user.countryCode)) {
            if (auto it = byLanguageAndCountry.constFind(user.languageCode + u'_' + *user.countryCode);
                it != byLanguageAndCountry.cend()) {
                return *it;
            }
        }
        // A language-only match of a higher-ranked locale stands unless this one matched better.
        if (languageMatch) {
            return *languageMatch;
        }
        if (auto it = byLanguage.constFind(user.languageCode); it != byLanguage.cend()) {
            languageMatch = *it;
            // The first preferred locale settles for its language alone unless the next one may
            // fit better. With zh_CN and zh_TW supported, the preferences zh_HK, zh_TW hold zh_CN
            // back for one round and then return the exact zh_TW; zh_HK followed by en returns
            // zh_CN at once.
            const bool nextSameLanguage = i + 1 < preferred.size() &&
                                          replaceDeprecatedLanguage(preferred[i + 1].languageCode) == user.languageCode;
            if (i == 0 && !nextSameLanguage) {
                return *languageMatch;
            }
        }
        // Only the first country match is kept, and it counts only if no language matches: de_TW
        // alone resolves to zh_TW when that is the sole supported locale of TW.
        if (!countryMatch && localePresent(user.countryCode)) {
            if (auto it = byCountry.constFind(*user.countryCode); it != byCountry.cend()) {
                countryMatch = *it;
            }
        }
    }
    return languageMatch ? *languageMatch : countryMatch ? *countryMatch : supported.first();
}

// An empty name matches no prefix and so reads as English.
CodeTextLanguage codeTextLanguage(const QString& locale) {
    if (locale.startsWith(QLatin1String("zh"))) {
        return CodeTextLanguage::chinese;
    }
    if (locale.startsWith(QLatin1String("ja"))) {
        return CodeTextLanguage::japanese;
    }
    if (locale.startsWith(QLatin1String("ru"))) {
        return CodeTextLanguage::russian;
    }
    return CodeTextLanguage::english;
}

}  // namespace locale_rules
