#pragma once

#include <QtCore/QString>

#include <array>
#include <cstddef>
#include <string_view>

// The few screens that carry their own small text tables instead of catalogue keys choose a
// language by one of two rules and look a text up by key, English where a language lacks it.
namespace copy_table {

// The languages such tables are written in; a table row holds one text per value, in this order.
enum class CopyLanguage : std::size_t { english, chinese, traditionalChinese, japanese, russian, persian };
inline constexpr std::size_t COPY_LANGUAGES = 6;

// The prefix rule of the sign-in screens: a locale name beginning "zh" reads Chinese, "ja"
// Japanese, "ru" Russian, anything else (Persian included) English.
CopyLanguage prefixLanguage(const QString& locale);

// Which Chinese locales read Traditional Chinese under the six-language rule.
enum class Traditional {
    scriptOrTaiwan,            // script "Hant" or country "TW"
    scriptOrTaiwanHongKongMacau,  // script "Hant" or country "TW", "HK" or "MO"
};
// The six-language rule: the locale's language code (deprecated codes replaced; "zh_Hant_HK",
// "zh-TW" and "fa_IR" all read) gives Chinese, Japanese, Russian or Persian, Chinese being
// Traditional by `traditional`; any other language English.
CopyLanguage sixLanguage(const QString& locale, Traditional traditional);

// One row of a table: its key and its texts in CopyLanguage order (UTF-8; empty: English).
struct CopyRow {
    const char* key;
    std::array<const char*, COPY_LANGUAGES> texts;
};

// The text of `row` in `language`, the English one where that is empty.
QString textOf(const CopyRow& row, CopyLanguage language);

// The text of `key` in a table; empty for a key the table lacks.
template <std::size_t N>
QString lookup(const std::array<CopyRow, N>& table, const char* key, CopyLanguage language) {
    for (const CopyRow& row : table) {
        if (std::string_view(row.key) == key) {
            return textOf(row, language);
        }
    }
    return {};
}

}  // namespace copy_table
