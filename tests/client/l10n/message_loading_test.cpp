// Loads through the real loader: the compiled-in English catalogue and fixture catalogues of
// other languages.

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "l10n/app_localizations.h"
#include "l10n/intl/messages_all.h"
#include "l10n/locale_scope.h"
#include "platform/fake/fake_system_locales.h"
#include "support/fixture_catalogues.h"

namespace {

// Each call gets its own registry, so a test starts with nothing registered and the counters at
// zero.
std::unique_ptr<AppLocalizations> fixtureTexts() {
    return std::make_unique<AppLocalizations>(std::make_shared<FixtureCatalogues>());
}

// Locale and text are checked apart, because a name can be kept while no catalogue answers for it:
// "zh_HK" stays "zh_HK" but reads "Exit", while "ru_RU" keeps its name and reads Russian. "C" and
// "iw" are renamed, to "en_ISO" and "he".
TEST(MessageLoading, LoadNamesAndTheirCatalogues) {
    struct Case {
        const char* tag;
        const char* locale;
        const char* exit;
    };
    const Case cases[] = {
        {"en", "en", "Exit"},          {"en_US", "en_US", "Exit"},    {"zh_CN", "zh_CN", "退出"},
        {"zh-cn", "zh_CN", "退出"},     {"ja", "ja", "終了"},           {"ru_RU", "ru_RU", "Выход"},
        {"zh", "zh", "Exit"},          {"zh_HK", "zh_HK", "Exit"},    {"zh_Hans_CN", "zh_Hans_CN", "Exit"},
        {"C", "en_ISO", "Exit"},       {"iw", "he", "Exit"},
    };
    for (const Case& c : cases) {
        // A new object for each case keeps a catalogue loaded by one case from answering in the
        // next.
        auto texts = fixtureTexts();
        texts->load(QString::fromLatin1(c.tag));
        EXPECT_EQ(texts->locale(), QString::fromLatin1(c.locale)) << c.tag;
        EXPECT_EQ(texts->exit(), QString::fromUtf8(c.exit)) << c.tag;
    }
}

TEST(MessageLoading, EnglishRegistersUnderItsShortName) {
    AppLocalizations texts;
    texts.load(LocaleId{QStringLiteral("en"), {}, QStringLiteral("US")});
    EXPECT_EQ(texts.locale(), QStringLiteral("en_US"));
    // The whole list is compared, so a second entry under "en_US" would fail here even though the
    // texts would read the same.
    EXPECT_EQ(texts.messages().registeredNames(), QStringList{QStringLiteral("en")});
    EXPECT_EQ(texts.lookup(QStringLiteral("dashboard")), QStringLiteral("Dashboard"));
}

TEST(MessageLoading, NamesWithoutACatalogueShowEnglish) {
    for (const char* tag : {"zh", "zh_HK", "zh_Hans_CN"}) {
        auto texts = fixtureTexts();
        // Russian goes first so that a text left over from the previous language would show as
        // "Выход" instead of "Exit".
        texts->load(QStringLiteral("ru"));
        const QStringList before = texts->messages().registeredNames();
        texts->load(QString::fromLatin1(tag));
        EXPECT_EQ(texts->messages().registeredNames(), before) << tag;
        EXPECT_EQ(texts->exit(), QStringLiteral("Exit")) << tag;
        EXPECT_EQ(texts->locale(), QString::fromLatin1(tag));
    }
    auto texts = fixtureTexts();
    // Asked directly, the registry answers false for a name without a catalogue and stays
    // uninstalled; load() below accepts the same name and shows English.
    EXPECT_FALSE(texts->messages().initializeMessages(QStringLiteral("de_DE")));
    EXPECT_FALSE(texts->messages().installed());
    texts->load(QStringLiteral("de_DE"));
    EXPECT_EQ(texts->locale(), QStringLiteral("de_DE"));
    EXPECT_EQ(texts->cancel(), QStringLiteral("Cancel"));
}

TEST(MessageLoading, SwitchingBackBuildsNothingAgain) {
    auto texts = fixtureTexts();
    MessageRegistry& registry = texts->messages();
    // Four loads over two languages, with two reads after each. A catalogue is made once per
    // language, which gives 2, and resolved once per load rather than once per read, which gives 4
    // and not 8.
    for (const char* tag : {"ru", "ja", "ru", "ja"}) {
        texts->load(QString::fromLatin1(tag));
        texts->exit();
        texts->cancel();
    }
    EXPECT_EQ(registry.cataloguesMade(), 2);
    EXPECT_EQ(registry.resolutions(), 4);
}

TEST(MessageLoading, CountsAndArgumentsUnderOtherLanguages) {
    auto texts = fixtureTexts();
    texts->load(QStringLiteral("ru"));
    // 21 takes the form of 1, while 22 and 25 each take another, so a plain "equal to 1" test
    // would fail here.
    const std::pair<qint64, const char*> russian[] = {
        {1, "1 минуту назад"}, {21, "21 минуту назад"}, {22, "22 минуты назад"}, {25, "25 минут назад"}};
    for (const auto& [count, text] : russian) {
        EXPECT_EQ(texts->minutesAgo(count), QString::fromUtf8(text)) << count;
    }
    // The first argument looks like the second placeholder. Filling them in one after the other
    // would give "B | B", so inserted text must not be searched again.
    EXPECT_EQ(texts->quotaProtectionText(QStringLiteral("{1}"), QStringLiteral("B")), QStringLiteral("{1} | B"));
    // A key the fixture lacks falls back to English with its arguments in place.
    EXPECT_EQ(texts->hoursAgo(1), QStringLiteral("1 hour ago"));
    EXPECT_EQ(texts->hoursAgo(0), QStringLiteral("0 hours ago"));
    EXPECT_EQ(texts->textForKey(QStringLiteral("rule")), QStringLiteral("Правило"));

    texts->load(QStringLiteral("fa"));
    EXPECT_EQ(texts->minutesAgo(1000), QStringLiteral("1000 دقیقه پیش"));
    EXPECT_EQ(texts->minutesAgo(0), QStringLiteral("0 دقیقه\u200cی پیش"));
    texts->load(QStringLiteral("zh_CN"));
    EXPECT_EQ(texts->updateAvailableBody(QStringLiteral("2.1.0")), QStringLiteral("新版本 2.1.0 可用。"));
}

TEST(MessageLoading, CountTextsFollowTheLanguageTheKeyAndTheCount) {
    auto texts = fixtureTexts();
    struct Step {
        const char* tag;
        QString (AppLocalizations::*text)(qint64) const;
        qint64 count;
        const char* expected;
    };
    // The same count under other languages and other keys, and back again.
    const Step steps[] = {
        {"ru", &AppLocalizations::minutesAgo, 1000, "1000 минут назад"},
        {"ru", &AppLocalizations::hoursAgo, 1000, "1000 hours ago"},
        {"fa", &AppLocalizations::minutesAgo, 1000, "1000 دقیقه پیش"},
        {"en", &AppLocalizations::minutesAgo, 1000, "1000 minutes ago"},
        {"en", &AppLocalizations::minutesAgo, 1, "1 minute ago"},
        {"ru", &AppLocalizations::minutesAgo, 1000, "1000 минут назад"},
        {"ru", &AppLocalizations::minutesAgo, 21, "21 минуту назад"},
        {"en", &AppLocalizations::hoursAgo, 1000, "1000 hours ago"},
    };
    for (const Step& step : steps) {
        // All steps share one object, so a kept text that ignores the language, the key or the
        // count shows up here: 1000 minutes is read in Russian, Persian, English and then Russian
        // again.
        texts->load(QString::fromLatin1(step.tag));
        EXPECT_EQ((texts.get()->*step.text)(step.count), QString::fromUtf8(step.expected)) << step.tag << " " << step.count;
    }
    // More counts than the texts kept at once: every one still reads right.
    texts->load(QStringLiteral("en"));
    // The counts run 2, 5, 8 up to 9998, 3333 in all, and never hit 1, so the plural form is right
    // for each of them.
    for (qint64 count = 2; count < 10'000; count += 3) {
        ASSERT_EQ(texts->minutesAgo(count), QStringLiteral("%1 minutes ago").arg(count)) << count;
    }
    EXPECT_EQ(texts->minutesAgo(1), QStringLiteral("1 minute ago"));
}

TEST(MessageLoading, ReferencesTakenEarlierReadTheNewTexts) {
    auto owner = fixtureTexts();
    const AppLocalizations& early = *owner;
    QSignalSpy texts(owner.get(), &AppLocalizations::textsChanged);
    owner->load(QStringLiteral("ru"));
    EXPECT_EQ(early.exit(), QStringLiteral("Выход"));
    EXPECT_EQ(texts.count(), 1);
    owner->load(QStringLiteral("ru"));
    // Loading the language already in use sends no second signal.
    EXPECT_EQ(texts.count(), 1);
}

TEST(LocaleScope, FollowsTheSettingElseTheSystem) {
    auto texts = fixtureTexts();
    FakeSystemLocales system({QStringLiteral("de-DE"), QStringLiteral("ja-JP")});
    LocaleScope scope(*texts, system);
    QSignalSpy loads(texts.get(), &AppLocalizations::localeChanged);

    // Without a setting the system's list decides. "de-DE" has no fixture catalogue, so the second
    // entry wins.
    scope.settleFromSetting(std::nullopt);
    EXPECT_EQ(texts->locale(), QStringLiteral("ja"));
    system.setPreferredLocales({QStringLiteral("ru-RU")});
    EXPECT_EQ(texts->locale(), QStringLiteral("ru"));
    // This value changes nothing: the system's list still holds "ru-RU" and Russian stays.
    scope.settleFromSetting(QStringLiteral("a_b_c_d"));
    EXPECT_EQ(texts->locale(), QStringLiteral("ru"));

    scope.settleFromSetting(QStringLiteral("zh_TW"));
    EXPECT_EQ(texts->locale(), QStringLiteral("zh_TW"));
    // Counted once the setting has taken effect, so the equality below covers both the system's
    // change and the repeated setting: neither may send localeChanged again.
    const qsizetype afterSetting = loads.count();
    system.setPreferredLocales({QStringLiteral("ja-JP")});
    scope.settleFromSetting(QStringLiteral("zh_TW"));
    EXPECT_EQ(texts->locale(), QStringLiteral("zh_TW"));
    EXPECT_EQ(loads.count(), afterSetting);
}

}  // namespace
