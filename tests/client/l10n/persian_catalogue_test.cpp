// The Persian catalogue as the client reads it: compiled in, loaded through the registry from a
// regional name, its count messages under the Persian rule, its exact texts compared code point by
// code point, and a scanner over every text and template for the code points a Persian
// translation must not carry and for zero-width non-joiners lost or misplaced.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

#include "catalogue_files.h"
#include "l10n/app_localizations.h"
#include "l10n/intl/catalogue_shape.h"
#include "l10n/locale_scope.h"
#include "platform/fake/fake_system_locales.h"

namespace {

constexpr char16_t ZWNJ = 0x200C;

// Accessors answering from the Persian catalogue.
class PersianTexts : public ::testing::Test {
protected:
    void SetUp() override { texts.load(QStringLiteral("fa")); }
    // A function key's text through the catalogue's own function (keys without an accessor).
    QString call(const char* key, const QList<MessageArgument>& arguments) {
        const MessageEntry* entry = persian->find(QString::fromLatin1(key));
        EXPECT_NE(entry, nullptr) << key;
        return entry ? persian->call(*entry, arguments, plurals) : QString();
    }
    AppLocalizations texts;
    std::unique_ptr<MessageLookup> persian = catalogue_files::compiled(QStringLiteral("fa"));
    PluralSelector plurals;
};

// Code points as "U+XXXX", so a failure names what it found.
std::string codePoints(const QString& text) {
    QStringList out;
    for (const char32_t c : text.toUcs4()) {
        out << QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
    }
    return out.join(u' ').toStdString();
}

TEST(PersianCatalogue, IsCompiledInWithTheFrameOfEnglish) {
    EXPECT_TRUE(QDir(QStringLiteral(":/l10n/intl")).entryList().contains(QStringLiteral("messages_fa.json")));
    const auto english = catalogue_files::compiled(QStringLiteral("en"));
    const auto persian = catalogue_files::compiled(QStringLiteral("fa"));
    ASSERT_NE(persian, nullptr);
    EXPECT_EQ(persian->localeName(), QStringLiteral("fa"));
    EXPECT_EQ(catalogueShapeFault(*english, *persian), std::nullopt);
    // The two-paragraph and numbered texts keep their empty lines; steps carry Persian digits.
    const QStringList rescue = persian->find(QStringLiteral("rescueWhenBody"))->text.split(u'\n');
    ASSERT_EQ(rescue.size(), 7);
    EXPECT_TRUE(rescue[1].isEmpty() && rescue[5].isEmpty());
    for (int step = 1; step <= 3; ++step) {
        EXPECT_TRUE(rescue[1 + step].startsWith(QString(QChar(0x06F0 + step)) + QStringLiteral(". ")))
            << codePoints(rescue[1 + step].left(3));
    }
    EXPECT_TRUE(persian->find(QStringLiteral("inviteInfo"))->text.contains(QStringLiteral("\n\n")));
}

TEST(PersianCatalogue, ARegionalNameAndTheSettingResolveToPersian) {
    AppLocalizations regional;
    regional.load(QStringLiteral("fa_IR"));
    const MessageLookup* served = regional.messages()._findGeneratedMessagesFor(QStringLiteral("fa_IR"));
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->localeName(), QStringLiteral("fa"));
    EXPECT_EQ(regional.appBrand(), QStringLiteral("Vemra VPN"));
    // No catalogue has a language name for these two codes: the code itself comes back.
    EXPECT_EQ(regional.lookup(QStringLiteral("fa")), QStringLiteral("fa"));
    EXPECT_EQ(regional.lookup(QStringLiteral("zh_TW")), QStringLiteral("zh_TW"));

    // Through the setting and the system's list, switched away and back: built once.
    AppLocalizations texts;
    FakeSystemLocales system({QStringLiteral("fa-IR")});
    LocaleScope scope(texts, system);
    scope.settleFromSetting(std::nullopt);
    const QString persianUpdate = QStringLiteral("به\u200cروزرسانی");
    EXPECT_EQ(texts.textForKey(QStringLiteral("update")), persianUpdate);
    scope.settleFromSetting(QStringLiteral("en"));
    EXPECT_EQ(texts.textForKey(QStringLiteral("update")), QStringLiteral("Update"));
    scope.settleFromSetting(QStringLiteral("fa"));
    EXPECT_EQ(texts.textForKey(QStringLiteral("update")), persianUpdate);
    EXPECT_EQ(texts.messages().cataloguesMade(), 2);
}

// Fixed counts are Persian digits; inserted numbers stay ASCII; 0 and 1 take the one form.
TEST_F(PersianTexts, CountMessagesTakeThePersianRule) {
    const std::pair<QString, const char*> cases[] = {
        {texts.daysAgo(1), "۱ روز پیش"},
        {texts.daysAgo(0), "۱ روز پیش"},
        {texts.daysAgo(2), "2 روز پیش"},
        {texts.daysAgo(112), "112 روز پیش"},
        {texts.hoursAgo(1), "۱ ساعت پیش"},
        {texts.hoursAgo(5), "5 ساعت پیش"},
        {texts.minutesAgo(1), "۱ دقیقه پیش"},
        {texts.monthsAgo(1), "۱ ماه پیش"},
        {texts.yearsAgo(1), "۱ سال پیش"},
        {texts.yearsAgo(3), "3 سال پیش"},
        {texts.guestVipTransferGuestDays(1), "عضویت مهمان: 1 روز باقی\u200cمانده"},
        {texts.guestVipTransferGuestDays(0), "عضویت مهمان: 0 روز باقی\u200cمانده"},
        {texts.paymentMethodN(1234), "روش 1234"},
        {texts.passwordResetResendIn(45), "45 ثانیه"},
    };
    for (const auto& [got, expected] : cases) {
        EXPECT_EQ(got, QString::fromUtf8(expected)) << codePoints(got);
    }
    // Only one and other forms; the guest days have the other form alone.
    for (const char* key : {"daysAgo", "hoursAgo", "minutesAgo", "monthsAgo", "yearsAgo"}) {
        const MessageEntry* entry = persian->find(QString::fromLatin1(key));
        EXPECT_EQ(catalogue_files::keyList(QSet<QString>(entry->plural.keyBegin(), entry->plural.keyEnd())), "one other") << key;
        EXPECT_TRUE(entry->plural.value(QStringLiteral("one")).startsWith(QChar(0x06F1))) << key;
    }
    EXPECT_EQ(persian->find(QStringLiteral("guestVipTransferGuestDays"))->plural.keys(), QStringList{QStringLiteral("other")});
}

// The quoted texts, compared code point by code point.
TEST_F(PersianTexts, QuotedTextsStandExactly) {
    const std::pair<QString, const char*> cases[] = {
        {texts.textForKey(QStringLiteral("update")), "به\u200cروزرسانی"},
        {texts.textForKey(QStringLiteral("quotaCycleDaily")), "روزانه ۵۰۰ مگابایت"},
        {texts.textForKey(QStringLiteral("quotaCycleMonthly")), "ماهانه ۱۵ گیگابایت · ماه اول به نسبت روز\u200cهای باقی\u200cمانده"},
        {texts.textForKey(QStringLiteral("passwordResetRule")), "حداقل ۸ نویسه."},
        {texts.textForKey(QStringLiteral("externalControllerDesc")), "با فعال شدن، هسته Clash از طریق درگاه ۹۰۹۰ قابل کنترل است"},
        {call("portTip", {QStringLiteral("X")}), "X باید بین ۱۰۲۴ تا ۴۹۱۵۱ باشد"},
        {call("smartSwitchNotify", {QStringLiteral("A"), QStringLiteral("B")}), "از A به B تغییر یافت"},
        {texts.deleteTip(QStringLiteral("X")), "آیا مطمئن هستید که می\u200cخواهید X فعلی را حذف کنید؟"},
        {texts.deleteMultipTip(QStringLiteral("X")), "آیا مطمئن هستید که می\u200cخواهید X انتخاب\u200cشده را حذف کنید؟"},
        {texts.emptyTip(QStringLiteral("X")), "X نمی\u200cتواند خالی باشد"},
        {texts.nodeListUpdatedAt(QStringLiteral("X")), "به\u200cروزرسانی فهرست گره\u200cها: X"},
        {texts.quotaProtectionText(QStringLiteral("a"), QStringLiteral("b")), "a b"},
        {texts.fetchOrdersFailed(), "بارگذاری سفارش\u200cها ناموفق بود: "},
        {texts.urlTip(), " باید یک نشانی (URL) باشد"},
        {texts.textForKey(QStringLiteral("ago")), " پیش"},
        {texts.textForKey(QStringLiteral("daysN")), " روز"},
        {texts.textForKey(QStringLiteral("daysUnit")), " روز"},
        {texts.textForKey(QStringLiteral("diagIpsCount")), " IP"},
        {texts.textForKey(QStringLiteral("entries")), " مورد"},
        {texts.appBrand(), "Vemra VPN"},
        {texts.textForKey(QStringLiteral("scanToDownload")), "برای دانلود Vemra VPN اسکن کنید"},
        {texts.textForKey(QStringLiteral("perHalfYearShort")), "/۶ماه"},
        {texts.textForKey(QStringLiteral("provisionSubtitle")), "معمولاً ۱۰ تا ۳۰ ثانیه طول می\u200cکشد — نیازی به کاری نیست"},
    };
    for (const auto& [got, expected] : cases) {
        EXPECT_EQ(got, QString::fromUtf8(expected)) << codePoints(got);
    }
    EXPECT_EQ(texts.trafficUpdatedAt(QStringLiteral("X")), texts.guestVipUntil(QStringLiteral("X")));
    for (const QString& text : {texts.rescueOk(), texts.rescueBad(), texts.rescueAutoOk()}) {
        const QStringList lines = text.split(u'\n');
        ASSERT_EQ(lines.size(), 2) << text.toStdString();
        EXPECT_TRUE(!lines[0].trimmed().isEmpty() && !lines[1].trimmed().isEmpty()) << text.toStdString();
    }
}

// What only Persian writes: Persian letters and digits, no direction marks, the hamza of the
// ezafe after a final heh, and no ASCII digit outside three Latin terms.
TEST(PersianCatalogue, CodePointsOfEveryTextAndTemplate) {
    const auto persian = catalogue_files::compiled(QStringLiteral("fa"));
    ASSERT_NE(persian, nullptr);
    const auto forbidden = [](char32_t c) {
        return c == 0x064A || c == 0x0643 || c == 0x0649 || c == 0x0629 || (c >= 0x0660 && c <= 0x0669) || c == 0x200E ||
               c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200D ||
               c == 0x00A0 || c == 0xFEFF;
    };
    QSet<QString> withHamza;
    QSet<QString> withAsciiDigits;
    int joiners = 0;
    for (const MessageEntry& entry : persian->entries()) {
        const std::string key = entry.key.toStdString();
        for (const QString& form : catalogue_files::forms(entry)) {
            // The fixed parts: the placeholders are where ASCII digits go in.
            QString fixed = form;
            fixed.remove(QStringLiteral("{0}")).remove(QStringLiteral("{1}"));
            const QList<uint> points = fixed.toUcs4();
            for (qsizetype i = 0; i < points.size(); ++i) {
                const char32_t c = points[i];
                EXPECT_FALSE(forbidden(c)) << key << " has " << codePoints(QString::fromUcs4(&c, 1));
                if (c == 0x0654) {
                    withHamza.insert(entry.key);
                    const bool afterHeh = i > 0 && points[i - 1] == 0x0647;
                    const bool wordEnds = i + 1 == points.size() || !QChar::isLetter(points[i + 1]);
                    EXPECT_TRUE(afterHeh && wordEnds) << key << " at " << i;
                }
                if (c >= u'0' && c <= u'9') {
                    withAsciiDigits.insert(entry.key);
                    EXPECT_EQ(entry.kind, MessageEntry::Kind::text) << key << " has an ASCII digit in its template";
                }
                if (c == ZWNJ) {
                    ++joiners;
                    // Inside a word: a letter (or the hamza or fathatan on one) before, a letter after.
                    const bool before = i > 0 && (QChar::isLetter(points[i - 1]) || QChar::isMark(points[i - 1]));
                    const bool after = i + 1 < points.size() && QChar::isLetter(points[i + 1]);
                    EXPECT_TRUE(before && after) << key << " has a joiner outside a word at " << i << ": "
                                                 << form.toStdString();
                }
            }
        }
    }
    EXPECT_EQ(catalogue_files::keyList(withHamza),
              "connFailProxyTaken connStepData guestVipTransferKeptOnGuest passwordResetCodeSent");
    EXPECT_EQ(catalogue_files::keyList(withAsciiDigits), "ipv6Desc ipv6InboundDesc preferH3Desc");
    EXPECT_GT(joiners, 0);
}

// U+200C where the joiner rule puts it: verb prefixes, plural suffixes, "به" in compounds and
// compound words. A lost joiner shows as the two parts run together or split by a space.
TEST(PersianCatalogue, JoinersStandInsideTheirWords) {
    const auto persian = catalogue_files::compiled(QStringLiteral("fa"));
    ASSERT_NE(persian, nullptr);
    const QRegularExpression lost[] = {
        // "می" / "نمی" joined straight to a verb stem, or standing as a word of its own.
        QRegularExpression(QStringLiteral("(?<![\\p{L}\\x{200C}])ن?می(شو|کن|تو|خواه|ده|گیر|رس|ماند|آی|یاب|بین|گرد|کش|ساز|گذار|پذیر)")),
        QRegularExpression(QStringLiteral("(?<![\\p{L}\\x{200C}])ن?می(?= )")),
        // "ها" / "های" after a final heh without a joiner, or after a space.
        QRegularExpression(QStringLiteral("هها")),
        QRegularExpression(QStringLiteral("(?<= )های?(?![\\p{L}\\x{200C}])")),
        // Compounds with "به" and the compound words of the rule.
        QRegularExpression(QStringLiteral("به ?(روز|طور)")),
        QRegularExpression(QStringLiteral("باقیمانده|انتخابشده|یکباره|پشتیبانگیری|راهاندازی|اشتراکگذاری")),
    };
    for (const MessageEntry& entry : persian->entries()) {
        for (const QString& form : catalogue_files::forms(entry)) {
            for (const QRegularExpression& pattern : lost) {
                const QRegularExpressionMatch found = pattern.match(form);
                EXPECT_FALSE(found.hasMatch()) << entry.key.toStdString() << ": \"" << found.captured().toStdString()
                                               << "\" in " << form.toStdString();
            }
        }
    }

    // The templates that carry joiners, with their words.
    const std::pair<const char*, QStringList> templates[] = {
        {"acctFreeQuotaRestoresOn", {QStringLiteral("می\u200cشود")}},
        {"deleteMultipTip", {QStringLiteral("می\u200cخواهید"), QStringLiteral("انتخاب\u200cشده")}},
        {"deleteTip", {QStringLiteral("می\u200cخواهید")}},
        {"emptyTip", {QStringLiteral("نمی\u200cتواند")}},
        {"fetchOrdersFailed", {QStringLiteral("سفارش\u200cها")}},
        {"fetchPlansFailed", {QStringLiteral("طرح\u200cها")}},
        {"nodeListUpdatedAt", {QStringLiteral("به\u200cروزرسانی"), QStringLiteral("گره\u200cها")}},
        {"shareMsgTemplate", {QStringLiteral("می\u200cکنم")}},
        {"smartSwitchedTo", {QStringLiteral("به\u200cطور")}},
        {"quotaAwardOneTime", {QStringLiteral("یک\u200cباره")}},
        {"quotaAwardRemaining", {QStringLiteral("باقی\u200cمانده")}},
        {"guestVipTransferGuestDays", {QStringLiteral("باقی\u200cمانده")}},
    };
    QSet<QString> expected;
    for (const auto& [key, words] : templates) {
        expected.insert(QString::fromLatin1(key));
        const QString form = catalogue_files::forms(*persian->find(QString::fromLatin1(key))).join(u'\n');
        EXPECT_EQ(form.count(ZWNJ), words.size()) << key;
        for (const QString& word : words) {
            EXPECT_TRUE(form.contains(word)) << key << " lacks " << word.toStdString();
        }
    }
    QSet<QString> templatesWithJoiners;
    for (const MessageEntry& entry : persian->entries()) {
        if (entry.kind == MessageEntry::Kind::function && catalogue_files::forms(entry).join(QString()).contains(ZWNJ)) {
            templatesWithJoiners.insert(entry.key);
        }
    }
    EXPECT_EQ(catalogue_files::keyList(templatesWithJoiners), catalogue_files::keyList(expected));

    // The invisible signs stand as escapes in the file, so a reader of the file sees them.
    QFile file(QStringLiteral(":/l10n/intl/messages_fa.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString raw = QString::fromUtf8(file.readAll());
    for (const char16_t sign : {char16_t(0x200C), char16_t(0x00A0), char16_t(0x0654), char16_t(0x064B)}) {
        EXPECT_FALSE(raw.contains(QChar(sign))) << codePoints(QString(QChar(sign))) << " is written raw";
    }
    EXPECT_TRUE(raw.contains(QStringLiteral("\\u200c"), Qt::CaseInsensitive));
}

// Every text is translated but the names that stay Latin; no text is empty, no plain text has a
// placeholder and every template keeps its arguments.
TEST(PersianCatalogue, EveryTextIsTranslated) {
    const auto english = catalogue_files::compiled(QStringLiteral("en"));
    const auto persian = catalogue_files::compiled(QStringLiteral("fa"));
    ASSERT_NE(persian, nullptr);
    QSet<QString> equalToEnglish;
    for (const MessageEntry& entry : persian->entries()) {
        const MessageEntry* source = english->find(entry.key);
        ASSERT_NE(source, nullptr) << entry.key.toStdString();
        const std::string key = entry.key.toStdString();
        if (entry.kind == MessageEntry::Kind::text) {
            if (entry.text == source->text) {
                equalToEnglish.insert(entry.key);
            }
            EXPECT_FALSE(entry.text.trimmed().isEmpty()) << key;
            EXPECT_FALSE(entry.text.contains(u'{') || entry.text.contains(u'}')) << key;
            continue;
        }
        const PluralForms forms = entry.plural.isEmpty() ? PluralForms{{QString(), entry.text}} : entry.plural;
        for (const auto& [category, form] : forms.asKeyValueRange()) {
            // The fixed one forms of the relative times name no count.
            if (category != u"one") {
                EXPECT_TRUE(form.contains(QStringLiteral("{0}"))) << key;
            }
            EXPECT_EQ(form.contains(QStringLiteral("{1}")), entry.arguments == 2) << key;
        }
    }
    EXPECT_EQ(catalogue_files::keyList(equalToEnglish),
              "action_tun appBrand fidelityScheme logcat providerCloudflare tonalSpotScheme tun vipBadge");
}

}  // namespace
