/*
 * Checks which language a locale string picks, what a table lookup gives when a translation is
 * missing, and how a moment in time is written as a date. The language and date tests walk lists
 * of cases and print the locale when one fails, so a new rule is usually one more row. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <QtCore/QDateTime>

#include <array>

#include "l10n/copy_table.h"
#include "l10n/date_format.h"

namespace copy_table_test {

using copy_table::CopyLanguage;
using copy_table::Traditional;

// The two functions may disagree on one locale: by prefix zh_TW is plain chinese and fa falls to
// english, while the six-language rules give traditionalChinese and persian. The prefix is matched
// by case, so ZH gives english.
TEST(CopyTable, LanguagesByPrefixAndBySixLanguageRules) {
    const std::pair<const char*, CopyLanguage> prefixes[] = {
        {"zh", CopyLanguage::chinese},   {"zh_TW", CopyLanguage::chinese}, {"ja_JP", CopyLanguage::japanese},
        {"ru", CopyLanguage::russian},   {"fa", CopyLanguage::english},    {"en_US", CopyLanguage::english},
        {"ZH", CopyLanguage::english},   {"", CopyLanguage::english},
    };
    for (const auto& [locale, language] : prefixes) {
        EXPECT_EQ(copy_table::prefixLanguage(QString::fromLatin1(locale)), language) << locale;
    }
    struct Case {
        const char* locale;
        CopyLanguage taiwan;      // Traditional for Hant or TW
        CopyLanguage greater;     // ... or HK, MO
    };
    // A Hant script decides alone, whatever the region and with either separator. Without it the
    // region decides: zh_HK is chinese under the first rule and traditionalChinese under the
    // second.
    const Case cases[] = {
        {"zh_Hant_HK", CopyLanguage::traditionalChinese, CopyLanguage::traditionalChinese},
        {"zh-Hant", CopyLanguage::traditionalChinese, CopyLanguage::traditionalChinese},
        {"zh_TW", CopyLanguage::traditionalChinese, CopyLanguage::traditionalChinese},
        {"zh_HK", CopyLanguage::chinese, CopyLanguage::traditionalChinese},
        {"zh_MO", CopyLanguage::chinese, CopyLanguage::traditionalChinese},
        {"zh_Hans_CN", CopyLanguage::chinese, CopyLanguage::chinese},
        {"zh", CopyLanguage::chinese, CopyLanguage::chinese},
        {"ja", CopyLanguage::japanese, CopyLanguage::japanese},
        {"ru_RU", CopyLanguage::russian, CopyLanguage::russian},
        {"fa_IR", CopyLanguage::persian, CopyLanguage::persian},
        {"de", CopyLanguage::english, CopyLanguage::english},
        {"", CopyLanguage::english, CopyLanguage::english},
    };
    for (const Case& c : cases) {
        const QString locale = QString::fromLatin1(c.locale);
        EXPECT_EQ(copy_table::sixLanguage(locale, Traditional::scriptOrTaiwan), c.taiwan) << c.locale;
        EXPECT_EQ(copy_table::sixLanguage(locale, Traditional::scriptOrTaiwanHongKongMacau), c.greater) << c.locale;
    }
}

TEST(CopyTable, MissingTextsReadEnglish) {
    // The row carries both kinds of gap, empty strings and a null pointer, and a language that
    // lands on either must read the English text.
    const std::array table{copy_table::CopyRow{"hello", {"Hello", "你好", "", "こんにちは", "", nullptr}}};
    EXPECT_EQ(copy_table::lookup(table, "hello", CopyLanguage::chinese), QString::fromUtf8("你好"));
    EXPECT_EQ(copy_table::lookup(table, "hello", CopyLanguage::traditionalChinese), QStringLiteral("Hello"));
    EXPECT_EQ(copy_table::lookup(table, "hello", CopyLanguage::persian), QStringLiteral("Hello"));
    // An unknown key has no row to take English from, so the result is empty. QString compares
    // null and empty as equal, so this does not tell them apart.
    EXPECT_EQ(copy_table::lookup(table, "bye", CopyLanguage::english), QString());
}

TEST(DateFormat, DatesInTheLocaleAndZoneAlwaysGregorian) {
    // 2027-01-15 08:00 UTC.
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    using date_format::DateShape;
    struct Case {
        const char* locale;
        DateShape shape;
        const char* zone;
        const char* text;
    };
    // The zone shifts the clock time: 08:00 UTC is 17:00 in Tokyo (nine hours ahead) and 09:00 in
    // Berlin (one hour ahead in January).
    const Case cases[] = {
        {"en_US", DateShape::date, "UTC", "Jan 15, 2027"},
        {"en_US", DateShape::dateTime, "Asia/Tokyo", "Jan 15, 2027, 17:00"},
        {"de", DateShape::dateTime, "Europe/Berlin", "15. Jan. 2027, 09:00"},
        {"zh_CN", DateShape::date, "UTC", "2027年1月15日"},
        {"ja", DateShape::date, "UTC", "2027年1月15日"},
        // Persian reads the Gregorian date (ICU's own default there is the Persian calendar).
        {"fa", DateShape::date, "UTC", "۱۵ ژانویه ۲۰۲۷"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(date_format::format(QString::fromLatin1(c.locale), instant, c.shape, c.zone), QString::fromUtf8(c.text))
            << c.locale;
    }
    // An invalid QDateTime gives no value at all, which a caller can tell from an empty text.
    EXPECT_EQ(date_format::format(QStringLiteral("en_US"), QDateTime(), DateShape::date), std::nullopt);
    // The system's zone unless one is given: the tests run in UTC.
    EXPECT_EQ(date_format::format(QStringLiteral("en_US"), instant, DateShape::dateTime, "No/Such_Zone").has_value(), true);
}

}  // namespace copy_table_test
