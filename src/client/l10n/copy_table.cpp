/*
 * Turns a locale name into one of the table languages and reads a row's text in that language. A
 * caller picks the language with prefixLanguage() or sixLanguage() and passes it to textOf(). The
 * enum's numeric value is the index into the row, so the enum and every table row must keep the
 * same order.
 */
#include "l10n/copy_table.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include "l10n/locale_rules.h"

namespace copy_table {
namespace {

// A script subtag is four letters ("Hant"); every other subtag after the language is a country.
constexpr qsizetype SCRIPT_LENGTH = 4;

}  // namespace

CopyLanguage prefixLanguage(const QString& locale) {
    switch (locale_rules::codeTextLanguage(locale)) {
    case locale_rules::CodeTextLanguage::chinese:
        return CopyLanguage::chinese;
    case locale_rules::CodeTextLanguage::japanese:
        return CopyLanguage::japanese;
    case locale_rules::CodeTextLanguage::russian:
        return CopyLanguage::russian;
    case locale_rules::CodeTextLanguage::english:
        break;
    }
    return CopyLanguage::english;
}

CopyLanguage sixLanguage(const QString& locale, Traditional traditional) {
    static const QRegularExpression separators(QStringLiteral("[_-]"));
    const QStringList parts = locale.split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return CopyLanguage::english;
    }
    const QString language = locale_rules::replaceDeprecatedLanguage(parts.first().toLower());
    QString script;
    QString country;
    // Subtags are told apart by length alone, so their order is free and a later one replaces an
    // earlier one of its kind: "zh_Hant_HK" gives script "Hant" and country "HK".
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (parts.at(i).size() == SCRIPT_LENGTH) {
            script = parts.at(i);
        } else {
            country = locale_rules::replaceDeprecatedCountry(parts.at(i).toUpper());
        }
    }
    if (language == u"zh") {
        const bool hongKongMacau = traditional == Traditional::scriptOrTaiwanHongKongMacau && (country == u"HK" || country == u"MO");
        // The script was stored as spelled, unlike the language and country, so this comparison
        // has to ignore case.
        const bool hant = script.compare(QLatin1String("Hant"), Qt::CaseInsensitive) == 0;
        // Script or country alone is enough: "zh_TW" is Traditional without a script, while
        // "zh-HK" is so only when `traditional` counts Hong Kong and Macau.
        return hant || country == u"TW" || hongKongMacau ? CopyLanguage::traditionalChinese : CopyLanguage::chinese;
    }
    if (language == u"ja") {
        return CopyLanguage::japanese;
    }
    if (language == u"ru") {
        return CopyLanguage::russian;
    }
    if (language == u"fa") {
        return CopyLanguage::persian;
    }
    return CopyLanguage::english;
}

QString textOf(const CopyRow& row, CopyLanguage language) {
    const char* text = row.texts.at(static_cast<std::size_t>(language));
    // A row initialised with fewer texts than languages holds null in the remaining places, which
    // is treated like an empty text.
    if (text == nullptr || *text == '\0') {
        text = row.texts.at(static_cast<std::size_t>(CopyLanguage::english));
    }
    return QString::fromUtf8(text);
}

}  // namespace copy_table
