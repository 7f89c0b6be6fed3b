/*
 * Runs the rules that lead from a locale to a text, each on a table of inputs and expected
 * results. A tag is turned into names to load, the user's preferred locales are matched against
 * the supported ones, a plural form is picked for a count, and arguments are put into the text.
 * Last comes the separate choice between four ready-made versions of a text. The rules are called
 * directly, without a catalogue being loaded, and the tests share no state, so their order doesn't
 * matter.
 */
#include "l10n/locale_rules.h"

#include <gtest/gtest.h>

#include "l10n/intl/message_lookup.h"
#include "l10n/locale_scope.h"

namespace {

// Only for tags that parse, since the result is dereferenced at once.
LocaleId rulesLocale(const char* tag) { return *locale_rules::localeFromTag(QString::fromLatin1(tag)); }

TEST(LocaleNames, LoadNamesCanonicalAndShortForms) {
    using locale_rules::loadName;
    // The parts are language, script and country, joined by underscores with empty or null ones
    // left out. Withdrawn codes are replaced on the way, for languages ("iw" gives "he") and for
    // countries ("BU" gives "MM").
    const std::pair<LocaleId, const char*> loads[] = {
        {{QStringLiteral("en"), {}, {}}, "en"},
        {{QStringLiteral("en"), {}, QStringLiteral("US")}, "en_US"},
        {{QStringLiteral("zh"), {}, QStringLiteral("TW")}, "zh_TW"},
        {{QStringLiteral("ja"), {}, QString()}, "ja"},
        {{QStringLiteral("zh"), QStringLiteral("Hant"), QStringLiteral("TW")}, "zh_Hant_TW"},
        {{QStringLiteral("iw"), {}, {}}, "he"},
        {{QStringLiteral("in"), {}, {}}, "id"},
        {{QStringLiteral("mo"), {}, {}}, "ro"},
        {{QStringLiteral("my"), {}, QStringLiteral("BU")}, "my_MM"},
        {{QStringLiteral("fr"), {}, QStringLiteral("ZR")}, "fr_CD"},
    };
    for (const auto& [locale, name] : loads) {
        EXPECT_EQ(loadName(locale), QString::fromLatin1(name)) << name;
    }
    // Only the spelling is put in order here: "zh-tw" gets an underscore and a capital country.
    // "C" has a fixed answer, and a name without that shape, such as "abcdef", comes back as it
    // was.
    const std::pair<const char*, const char*> canonical[] = {
        {"zh-tw", "zh_TW"}, {"en_us", "en_US"}, {"zh_Hant_TW", "zh_Hant_TW"}, {"C", "en_ISO"},
        {"en", "en"},       {"abcdef", "abcdef"}, {"fil-ph", "fil_PH"},
    };
    for (const auto& [name, form] : canonical) {
        EXPECT_EQ(locale_rules::canonicalizedLocale(QString::fromLatin1(name)), QString::fromLatin1(form)) << name;
    }
    // The short form is not simply what stands before the separator: "invalid" is cut to "in",
    // while "Latn" and "e" come back whole.
    const std::pair<const char*, const char*> shortForms[] = {
        {"invalid", "in"}, {"zh_TW", "zh"}, {"EN", "en"}, {"e", "e"}, {"Latn", "Latn"}, {"fil-PH", "fil"},
    };
    for (const auto& [name, form] : shortForms) {
        EXPECT_EQ(locale_rules::shortLocale(QString::fromLatin1(name)), QString::fromLatin1(form)) << name;
    }
    // The list is compared with its order and its repeats, "iw-il" and "iw_IL" each standing
    // twice. The newer code "he" comes after the short form "iw", and "fallback" closes the list.
    EXPECT_EQ(locale_rules::candidateNames(QStringLiteral("iw-il")),
              (QStringList{"iw-il", "iw_IL", "iw", "iw-il", "he", "iw_IL", "fallback"}));
}

TEST(LocaleDelegate, SupportsEveryCountryOfItsLanguages) {
    // Only the language decides. zh_HK passes although resolution below has to settle it on zh_CN,
    // and "iw" fails as a language that isn't offered.
    const std::pair<LocaleId, bool> cases[] = {
        {rulesLocale("zh_HK"), true},
        {{QStringLiteral("zh"), QStringLiteral("Hant"), {}}, true},
        {rulesLocale("en_GB"), true},
        {rulesLocale("de_DE"), false},
        {rulesLocale("iw"), false},
    };
    for (const auto& [locale, supported] : cases) {
        EXPECT_EQ(AppLocalizationDelegate::isSupported(locale), supported) << locale_rules::loadName(locale).toStdString();
    }
    EXPECT_FALSE(AppLocalizationDelegate::shouldReload());
}

TEST(LocaleResolution, PreferredLocalesAgainstTheSupportedOnes) {
    const auto& supported = AppLocalizationDelegate::supportedLocales();
    // A match on language and country wins even if the script differs, so zh_Hant_TW gives zh_TW.
    // zh_HK alone settles for zh_CN, but followed by zh_TW it gives way to that exact match; en_AU
    // followed by zh_TW stays with "en", the next language being another one. de_TW matches by
    // country only, and de_DE or an empty list ends at "en".
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"zh_TW"}, "zh_TW"},
        {{"zh_Hant_TW"}, "zh_TW"},
        {{"zh_Hans_CN"}, "zh_CN"},
        {{"zh_HK"}, "zh_CN"},
        {{"zh_HK", "zh_TW"}, "zh_TW"},
        {{"en_AU"}, "en"},
        {{"en_AU", "zh_TW"}, "en"},
        {{"de_DE"}, "en"},
        {{"de_TW"}, "zh_TW"},
        {{"fr_FR", "ja_JP"}, "ja"},
        {{"fa_IR"}, "fa"},
        {{}, "en"},
    };
    for (const auto& [preferred, expected] : cases) {
        QList<LocaleId> locales;
        for (const char* tag : preferred) {
            locales << rulesLocale(tag);
        }
        EXPECT_EQ(locale_rules::loadName(locale_rules::resolveLocale(locales, supported)), QString::fromLatin1(expected))
            << (preferred.empty() ? "none" : preferred.front());
    }
}

TEST(PluralSelection, ExactFormsThenTheLanguageRule) {
    PluralSelector selector;
    // Each form's text is its own name, so the chosen text tells which form was taken.
    const PluralForms russian{{"one", "one"}, {"few", "few"}, {"many", "many"}, {"other", "other"}};
    const PluralForms oneOther{{"one", "one"}, {"other", "other"}};
    const PluralForms exact{{"zero", "zero"}, {"one", "one"}, {"two", "two"}, {"other", "other"}};
    struct Case {
        const char* locale;
        double count;
        const PluralForms* forms;
        const char* chosen;
    };
    // Forms for exact counts come before the language's rule: Japanese 1 takes "one" when there is
    // such a form, though 5 takes "other", and English 0 takes "zero". After that the rule
    // decides, as with Russian 21, 22 and 25. A form the rule asks for but the message lacks falls
    // back to "other", as for Russian 5 with only "one" and "other".
    const Case cases[] = {
        {"ru", 21, &russian, "one"},  {"ru", 22, &russian, "few"},    {"ru", 25, &russian, "many"},
        {"ru", 1.5, &russian, "other"}, {"fa", 0, &oneOther, "one"},  {"ja", 5, &oneOther, "other"},
        {"en", 1.5, &oneOther, "other"}, {"en", 1.0, &oneOther, "one"}, {"ja", 1, &oneOther, "one"},
        {"en", 0, &exact, "zero"},    {"en", 2, &exact, "two"},       {"ru", 5, &oneOther, "other"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selector.choose(c.count, *c.forms, QString::fromLatin1(c.locale)), QString::fromLatin1(c.chosen))
            << c.locale << " " << c.count;
    }
}

TEST(MessageFormat, ArgumentsGoInOnce) {
    using message_format::fill;
    // The first argument contains "{1}" itself. It must stay as it is in the result; filling
    // placeholder after placeholder over the whole text would put "X" there too.
    const QList<MessageArgument> arguments{QStringLiteral("a {1} b"), QStringLiteral("X")};
    EXPECT_EQ(fill(QStringLiteral("{0}|{1}"), arguments), QStringLiteral("a {1} b|X"));
    // A placeholder without an argument is left standing, and a whole number held as a double
    // loses its decimals and gets no grouping.
    EXPECT_EQ(fill(QStringLiteral("{0} {2}"), {1000.0}), QStringLiteral("1000 {2}"));
    EXPECT_EQ(fill(QStringLiteral("{0}"), {1.5}), QStringLiteral("1.5"));
    EXPECT_EQ(fill(QStringLiteral("{0}"), {-3.0}), QStringLiteral("-3"));
}

TEST(CodeTexts, FourVersionsGoByTheLocalesPrefix) {
    // The prefix is compared with its case, so "ZH_CN" and "RU" get English, as do an empty locale
    // and languages without a version of their own.
    const struct {
        const char* locale;
        const char* chosen;
    } cases[] = {{"zh_CN", "zh"}, {"zh_TW", "zh"}, {"zh_Hant_TW", "zh"}, {"ja", "ja"},    {"ja_JP", "ja"}, {"ru_RU", "ru"},
                 {"fa_IR", "en"}, {"en_US", "en"}, {"", "en"},           {"ZH_CN", "en"}, {"uz", "en"},    {"RU", "en"}};
    const std::string english = "en", japanese = "ja", russian = "ru", chinese = "zh";
    for (const auto& c : cases) {
        // The result is a reference to one of the four strings passed in, so they have to outlive
        // it. That is why they are named variables here; the address check below would fail on a
        // copy with equal text.
        const std::string& chosen =
            locale_rules::chooseCodeText(QString::fromLatin1(c.locale), english, japanese, russian, chinese);
        EXPECT_EQ(chosen, c.chosen) << c.locale;
        EXPECT_TRUE(&chosen == &english || &chosen == &japanese || &chosen == &russian || &chosen == &chinese)
            << "the chosen version itself, not a copy";
    }
}

}  // namespace
