/*
 * Checks that region codes and city names are turned into display names for a locale, and which
 * language column a locale selects. An input without a match comes back as text, so a row can
 * expect its own input again.
 */
#include "selection/node_regions.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

namespace {

// The script is set and the territory left open, so the traditional column must be chosen from the
// script alone.
QLocale traditionalChinese() { return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::AnyTerritory); }

TEST(NodeRegions, NamesInTheUsersLanguage) {
    struct Case {
        enum Kind { region, city } kind;
        const char* input;
        QLocale locale;
        const char* expected;  // UTF-8
    };
    // Cities are matched after outer spaces are removed, and spelling variants lead to one entry:
    // "Nürnberg" gives Nuremberg. An unmatched city is returned trimmed, as "  Springfield "
    // shows. German gets the English region name, and "kz" under zh_HK the traditional one.
    const Case cases[] = {
        {Case::region, "us", traditionalChinese(), "美國"},
        {Case::region, "us", QLocale(QStringLiteral("zh_SG")), "美国"},
        {Case::region, "us", QLocale(QStringLiteral("de_DE")), "United States"},
        {Case::region, "XX", QLocale(QStringLiteral("en_US")), "XX"},
        {Case::region, "smart", QLocale(QStringLiteral("en_US")), "Smart"},
        {Case::region, "kz", QLocale(QStringLiteral("zh_HK")), "哈薩克"},
        {Case::region, "jp", QLocale(QStringLiteral("fa_IR")), "ژاپن"},
        {Case::city, "Nürnberg", QLocale(QStringLiteral("en_US")), "Nuremberg"},
        {Case::city, "Frankfurt-am-Main", QLocale(QStringLiteral("en_US")), "Frankfurt"},
        {Case::city, "St. Petersburg", QLocale(QStringLiteral("en_US")), "Saint Petersburg"},
        {Case::city, "București", QLocale(QStringLiteral("en_US")), "Bucharest"},
        {Case::city, "Sankt-Peterburg", QLocale(QStringLiteral("en_US")), "Sankt-Peterburg"},
        {Case::city, "  Tokyo ", QLocale(QStringLiteral("ja_JP")), "東京"},
        {Case::city, "NYC", QLocale(QStringLiteral("zh_CN")), "纽约"},
        {Case::city, " Dronten ", QLocale(QStringLiteral("ru_RU")), "Амстердам"},
        {Case::city, "  Springfield ", QLocale(QStringLiteral("ru_RU")), "Springfield"},
    };
    for (const Case& c : cases) {
        // The literals are UTF-8; reading them as Latin-1 would break "Nürnberg" and the Chinese
        // names.
        const QString input = QString::fromUtf8(c.input);
        const QString name = c.kind == Case::region ? nodeRegionName(input, c.locale) : nodeCityName(input, c.locale);
        EXPECT_EQ(name, QString::fromUtf8(c.expected)) << c.input << " in " << c.locale.name().toStdString();
    }
}

TEST(NodeRegions, ChineseColumnsFollowScriptThenTerritory) {
    struct Case {
        QLocale locale;
        const char* key;
    };
    // Hong Kong and Macao select zh_TW even with the simplified script, while Singapore and plain
    // "zh" select zh_CN. A language other than Chinese gives its own code.
    const Case cases[] = {
        {traditionalChinese(), "zh_TW"},
        {QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::HongKong), "zh_TW"},
        {QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::Macao), "zh_TW"},
        {QLocale(QStringLiteral("zh_SG")), "zh_CN"},
        {QLocale(QStringLiteral("zh")), "zh_CN"},
        {QLocale(QStringLiteral("de_DE")), "de"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node_regions::_languageKey(c.locale), QString::fromLatin1(c.key)) << c.locale.name().toStdString();
    }
}

}  // namespace
