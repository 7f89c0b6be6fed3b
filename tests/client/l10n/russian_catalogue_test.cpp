// The Russian catalogue as the client reads it: compiled in, loaded through the registry, its
// count messages chosen by ICU's Russian rule, and a few properties of the whole file that an
// untranslated or damaged text would break.

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include "catalogue_files.h"
#include "l10n/app_localizations.h"

namespace {

// Accessors answering from the Russian catalogue.
class RussianTexts : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each TEST_F, so a test starts with its own
    // accessors already on Russian, and a load made in one test cannot reach the next.
    void SetUp() override { texts.load(QStringLiteral("ru")); }
    AppLocalizations texts;
};

TEST(RussianCatalogue, IsCompiledInWithTheFrameOfEnglish) {
    // A path starting with ":/" is read from Qt's resource system, so this looks for the file
    // inside the test binary and needs no file on disk.
    EXPECT_TRUE(QDir(QStringLiteral(":/l10n/intl")).entryList().contains(QStringLiteral("messages_ru.json")));
    const auto russian = catalogue_files::compiled(QStringLiteral("ru"));
    // An ASSERT, since the rest of the test dereferences the pointer.
    ASSERT_NE(russian, nullptr);
    const auto& entries = russian->entries();
    // Adding or removing a Russian message means changing this number, and also the 49 below if
    // the message is a function. The check stops the test, so front() and back() are not called on
    // an empty list.
    ASSERT_EQ(entries.size(), 1010u);
    // The first and last keys pin the order of the entries as well as their number. That order is
    // not alphabetical overall: the last key is passwordResetResendIn, although the catalogue also
    // holds url.
    EXPECT_EQ(entries.front().key, QStringLiteral("acctFreeQuotaBodyNoReset"));
    EXPECT_EQ(entries.back().key, QStringLiteral("passwordResetResendIn"));
    int functions = 0;
    for (const MessageEntry& entry : entries) {
        functions += entry.kind == MessageEntry::Kind::function ? 1 : 0;
    }
    EXPECT_EQ(functions, 49);

    // Lines per text where the texts break them.
    const std::pair<const char*, qsizetype> lines[] = {
        {"dataCollectionContent", 3}, {"inviteInfo", 3}, {"rescueWhenBody", 7},
        {"rescueOk", 2},              {"rescueBad", 2},  {"rescueAutoOk", 2},
    };
    for (const auto& [key, count] : lines) {
        // Keys in the table must exist in the catalogue, because the result of find is
        // dereferenced straight away.
        const QString text = russian->find(QString::fromLatin1(key))->text;
        // Lines are counted as newlines plus one, so the 7 for rescueWhenBody stands for six
        // newlines.
        EXPECT_EQ(text.count(u'\n') + 1, count) << key;
    }
    // With the three lines checked above, two adjacent newlines mean that the middle line is the
    // empty one.
    EXPECT_TRUE(russian->find(QStringLiteral("inviteInfo"))->text.contains(QStringLiteral("\n\n")));
    // split keeps empty parts by default, so the index is the line number from zero: 0 opens the
    // text, 1 and 5 are blank, and the numbered steps stand on 2 to 4.
    const QStringList rescue = russian->find(QStringLiteral("rescueWhenBody"))->text.split(u'\n');
    EXPECT_TRUE(rescue[1].isEmpty() && rescue[5].isEmpty());
    for (int step = 1; step <= 3; ++step) {
        // Step 1 is looked for on rescue[2], which must begin with "1. ", and step 3 on rescue[4].
        EXPECT_TRUE(rescue[1 + step].startsWith(QStringLiteral("%1. ").arg(step))) << rescue[1 + step].toStdString();
    }
}

TEST_F(RussianTexts, ARegionResolvesToRussianAndLanguageNamesAreRussian) {
    AppLocalizations regional;
    regional.load(QStringLiteral("ru_RU"));
    // The locale keeps the name that was asked for, region included, while the lookup found for it
    // below is the plain "ru" one.
    EXPECT_EQ(regional.locale(), QStringLiteral("ru_RU"));
    const MessageLookup* served = regional.messages()._findGeneratedMessagesFor(QStringLiteral("ru_RU"));
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->localeName(), QStringLiteral("ru"));
    EXPECT_EQ(regional.exit(), QStringLiteral("Выход"));

    // The last two rows expect the key itself back, so a lookup without a Russian name still
    // answers with the code and not with an empty text.
    const std::pair<const char*, const char*> names[] = {
        {"en", "Английский"}, {"ja", "Японский"}, {"ru", "Русский"}, {"zh_CN", "Упрощённый китайский"},
        {"fa", "fa"},         {"zh_TW", "zh_TW"},
    };
    for (const auto& [key, name] : names) {
        EXPECT_EQ(texts.lookup(QString::fromLatin1(key)), QString::fromUtf8(name)) << key;
    }
}

TEST_F(RussianTexts, CountMessagesTakeTheRussianCategories) {
    struct Case {
        QString got;
        const char* expected;
    };
    // The numbers sit on the edges of the Russian rule, which looks at the last digit and the last
    // two. 21 and 101 end in 1 and take "one", but 11 takes "many"; 22 and 24 take "few", but 14
    // and 112 take "many", since their last two digits fall in 11 to 14. Zero is "many" too.
    const Case cases[] = {
        {texts.yearsAgo(1), "1 год назад"},
        {texts.yearsAgo(3), "3 года назад"},
        {texts.yearsAgo(5), "5 лет назад"},
        {texts.yearsAgo(11), "11 лет назад"},
        {texts.yearsAgo(21), "21 год назад"},
        {texts.yearsAgo(101), "101 год назад"},
        {texts.daysAgo(0), "0 дней назад"},
        {texts.daysAgo(112), "112 дней назад"},
        {texts.daysAgo(24), "24 дня назад"},
        {texts.hoursAgo(22), "22 часа назад"},
        {texts.hoursAgo(14), "14 часов назад"},
        {texts.minutesAgo(1), "1 минута назад"},
        {texts.monthsAgo(2), "2 месяца назад"},
        {texts.guestVipTransferGuestDays(0), "Гостевой VIP: осталось 0 дней"},
        {texts.guestVipTransferGuestDays(1), "Гостевой VIP: остался 1 день"},
        {texts.guestVipTransferGuestDays(21), "Гостевой VIP: остался 21 день"},
        {texts.guestVipTransferGuestDays(22), "Гостевой VIP: осталось 22 дня"},
        {texts.guestVipTransferGuestDays(112), "Гостевой VIP: осталось 112 дней"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, QString::fromUtf8(c.expected));
    }

    // A whole-valued real count is that whole number, through the selector and the catalogue.
    const auto russian = catalogue_files::compiled(QStringLiteral("ru"));
    const MessageEntry& minutes = *russian->find(QStringLiteral("minutesAgo"));
    PluralSelector plurals;
    EXPECT_EQ(plurals.category(QStringLiteral("ru"), 1.0), QStringLiteral("one"));
    // choose only picks the form and leaves {0} in place; call, on the next line, also fills it in
    // and writes 1.0 as "1".
    EXPECT_EQ(plurals.choose(1.0, minutes.plural, QStringLiteral("ru")), QStringLiteral("{0} минута назад"));
    EXPECT_EQ(russian->call(minutes, {1.0}, plurals), QStringLiteral("1 минута назад"));
    // Fraction digits give the rule's other category; a message without a many form has no many.
    EXPECT_EQ(plurals.category(QStringLiteral("ru"), 1.5), QStringLiteral("other"));
    // This is why 0 and 112 days in the table above, "many" by the rule, are expected with the
    // text of the "other" form.
    EXPECT_FALSE(russian->find(QStringLiteral("guestVipTransferGuestDays"))->plural.contains(QStringLiteral("many")));
}

TEST_F(RussianTexts, ArgumentsGoInUnchangedAndBlanksStay) {
    const auto russian = catalogue_files::compiled(QStringLiteral("ru"));
    PluralSelector plurals;
    // The number 1234 goes in without a grouping separator, and a translated text passed as an
    // argument keeps its capital letter. The blank that ends fetchOrdersFailed or begins urlTip
    // belongs to the text and must survive loading.
    const std::pair<QString, const char*> cases[] = {
        {texts.paymentMethodN(1234), "Способ 1234"},
        {texts.passwordResetResendIn(45), "45 с"},
        {texts.orderNumber(QStringLiteral("A1")), "Заказ #A1"},
        {texts.details(texts.request()), "Детали Запрос"},
        {texts.details(texts.connection()), "Детали Соединение"},
        {texts.quotaProtectionText(QStringLiteral("a"), QStringLiteral("b")), "a b"},
        {russian->call(*russian->find(QStringLiteral("smartSwitchNotify")), {QStringLiteral("A"), QStringLiteral("B")}, plurals),
         "Переключено с A на B"},
        {texts.fetchOrdersFailed(), "Не удалось загрузить заказы: "},
        {texts.urlTip(), " должен быть URL"},
    };
    for (const auto& [got, expected] : cases) {
        EXPECT_EQ(got, QString::fromUtf8(expected));
    }
    // The unit brings its own leading blank, so the number is joined to it directly.
    EXPECT_EQ(QString::number(5) + texts.daysUnit(), QStringLiteral("5 дн."));
}

// The texts quoted exactly, compared code point by code point.
TEST_F(RussianTexts, QuotedTextsStandExactly) {
    // Characters that are easily mistaken for others are written as escapes, so that a full-width
    // colon or a single-character ellipsis can be told from its ASCII lookalike here.
    const std::pair<const char*, const char*> fixed[] = {
        {"rescueOk", "Готово! Точки входа обновлены.\nВойдите снова."},
        {"rescueBad", "Неверный или просроченный код.\nСкопируйте строку целиком."},
        {"rescueAutoOk", "Восстановлено из облака.\nВыйдите и войдите снова."},
        {"connectivity", "Связь\uFF1A"},
        {"daysUnit", " дн."},
        {"entries", " записей"},
        {"ago", " назад"},
        {"daysN", " дн."},
        {"diagIpsCount", " IP"},
        {"quotaCycleDaily", "500 МБ в день"},
        {"quotaCycleMonthly", "15 ГБ в месяц \u00B7 первый месяц пропорционально дням"},
        {"passwordResetRule", "Не менее 8 символов."},
        {"viewDetails", "Подробнее \u203A"},
        {"vipSectionTitle", "\u2605 VIP-линии"},
        {"vipFilter", "\u2605 VIP-линии"},
        {"connSwitchingNode", "Переключаемся на более стабильный узел\u2026"},
        {"scanToDownload", "Сканируйте, чтобы скачать Vemra VPN"},
        {"provisionSubtitle", "Обычно занимает 10\u201330 секунд \u2014 ничего делать не нужно"},
        {"blockedLegend", "Блокируется = данные не проходят (по замеру); автопереключение их избегает"},
        {"perHalfYearShort", "/6мес"},
        {"perTwoYearShort", "/2года"},
        {"perThreeYearShort", "/3года"},
        {"deleteAccountNotice",
         "Аккаунт будет отключён сразу: все устройства выйдут из системы, подписка перестанет работать. Через 7 дней "
         "(период ожидания) аккаунт и его данные (почта, подписка, обращения, записи об устройствах) будут удалены "
         "безвозвратно. Записи о заказах и платежах сохраняются по закону, но больше не связаны с вами. В течение периода "
         "ожидания выберите восстановление аккаунта на экране входа и подтвердите почту, чтобы отменить удаление."},
    };
    for (const auto& [key, text] : fixed) {
        EXPECT_EQ(texts.textForKey(QString::fromLatin1(key)), QString::fromUtf8(text)) << key;
    }
    // size counts UTF-16 units, not bytes: a Cyrillic letter counts as one here though it takes
    // two bytes in UTF-8. A change to the notice has to be made in the table and in this number.
    EXPECT_EQ(texts.deleteAccountNotice().size(), 427);
}

// Whole-file properties: what stays English, no empty text, no placeholder in a plain text,
// and the glossary's terms where they stand.
TEST(RussianCatalogue, EveryPlainTextIsTranslated) {
    const auto english = catalogue_files::compiled(QStringLiteral("en"));
    const auto russian = catalogue_files::compiled(QStringLiteral("ru"));
    QStringList equalToEnglish;
    // Walking the Russian entries and asking English for each key also proves that Russian has no
    // key unknown to English.
    for (const MessageEntry& entry : russian->entries()) {
        const MessageEntry* source = english->find(entry.key);
        ASSERT_NE(source, nullptr) << entry.key.toStdString();
        if (entry.kind == MessageEntry::Kind::function) {
            // A function without plural forms is treated as a list of one, its text, so the same
            // check covers both kinds. A form that lost its {0} would show a sentence without its
            // argument.
            for (const QString& form : entry.plural.isEmpty() ? QStringList{entry.text} : entry.plural.values()) {
                EXPECT_TRUE(form.contains(QStringLiteral("{0}"))) << entry.key.toStdString();
            }
            // Functions must not reach the checks below, which demand the opposite about {0}.
            continue;
        }
        // Trimming serves this check only; texts such as " IP" rightly keep their outer blanks.
        EXPECT_FALSE(entry.text.trimmed().isEmpty()) << entry.key.toStdString();
        EXPECT_FALSE(entry.text.contains(QStringLiteral("{0}"))) << entry.key.toStdString();
        if (entry.text == source->text) {
            equalToEnglish << entry.key;
        }
    }
    // The keys were gathered in catalogue order and are compared as an ordered list. A new text
    // left in English adds its key and fails here, and so does moving one of these entries past
    // another.
    EXPECT_EQ(equalToEnglish, (QStringList{QStringLiteral("vipBadge"), QStringLiteral("action_tun"), QStringLiteral("appBrand"),
                                           QStringLiteral("logcat"), QStringLiteral("providerCloudflare"), QStringLiteral("tun"),
                                           QStringLiteral("url")}));
    // Also in Latin letters, yet absent from the list above, so its English text is spelled
    // differently.
    EXPECT_EQ(russian->find(QStringLiteral("ipcidr"))->text, QStringLiteral("IPCIDR"));

    const std::pair<const char*, const char*> glossary[] = {
        {"currentNode", "узел"},     {"selectNode", "узел"},        {"systemProxy", "Системный прокси"},
        {"core", "Ядро"},            {"logs", "Логи"},              {"connect", "Подключить"},
        {"connecting", "Подключение..."}, {"account", "Аккаунт"}, {"enhancedMode", "Режим TUN"},
        {"noTrafficHint", "усиленный режим"}, {"backupAndRestore", "Резервное копирование и восстановление"},
        {"emailLabel", "Эл. почта"}, {"guestVipTransferGuestMember", "Гостевой VIP"},
    };
    // The term may stand anywhere in the text, but case and ending count: "Подключить" would not
    // be found in "Подключение...".
    for (const auto& [key, term] : glossary) {
        EXPECT_TRUE(russian->find(QString::fromLatin1(key))->text.contains(QString::fromUtf8(term))) << key;
    }
}

TEST(RussianCatalogue, SwitchingAwayAndBackBuildsItOnce) {
    AppLocalizations texts;
    // A reference to the registry inside texts, so the counts read below follow each load.
    MessageRegistry& registry = texts.messages();
    texts.load(QStringLiteral("ru"));
    EXPECT_EQ(registry.cataloguesMade(), 1);
    EXPECT_EQ(texts.settings(), QStringLiteral("Настройки"));
    texts.load(QStringLiteral("en"));
    EXPECT_EQ(texts.settings(), QStringLiteral("Settings"));
    texts.load(QStringLiteral("ru"));
    // Going back must serve the catalogue already built; building Russian again would bring the
    // count below to 3.
    EXPECT_EQ(texts.settings(), QStringLiteral("Настройки"));
    // English was built beside it; Russian stayed the one made first.
    EXPECT_EQ(registry.cataloguesMade(), 2);
}

}  // namespace
