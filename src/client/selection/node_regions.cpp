/*
 * Translates region codes and free-text city names through two constant tables. A lookup first
 * normalises its input to a table key, then finds the row by a linear search, and last picks the
 * text column from the locale. Input without a row is not an error: it comes back in a tidied
 * form. Nothing is cached or changed, so calls do not depend on each other.
 */
#include "selection/node_regions.h"

#include <array>
#include <span>
#include <utility>

namespace {

// The tables' columns, in the order of every row's texts.
constexpr std::array<const char*, 6> NAME_LANGUAGES = {"en", "zh_CN", "zh_TW", "ja", "ru", "fa"};
// Must stay the index of "en" in NAME_LANGUAGES; it is the column used when the locale's language
// has none.
constexpr std::size_t ENGLISH_COLUMN = 0;

// The texts are found by position alone, so a new language needs its column added at the same
// place in NAME_LANGUAGES and in every row, and the array sizes raised.
struct NameRow {
    const char* key;
    std::array<const char*, 6> texts;  // UTF-8, in the order of NAME_LANGUAGES
};

// Keyed by upper-case code; "SMART" is the node page's smart filter, not a country.
constexpr NameRow REGION_NAMES[] = {
    {"AT", {"Austria", "奥地利", "奧地利", "オーストリア", "Австрия", "اتریش"}},
    {"NL", {"Netherlands", "荷兰", "荷蘭", "オランダ", "Нидерланды", "هلند"}},
    {"DE", {"Germany", "德国", "德國", "ドイツ", "Германия", "آلمان"}},
    {"GB", {"United Kingdom", "英国", "英國", "イギリス", "Великобритания", "بریتانیا"}},
    {"ES", {"Spain", "西班牙", "西班牙", "スペイン", "Испания", "اسپانیا"}},
    {"FR", {"France", "法国", "法國", "フランス", "Франция", "فرانسه"}},
    {"SE", {"Sweden", "瑞典", "瑞典", "スウェーデン", "Швеция", "سوئد"}},
    {"US", {"United States", "美国", "美國", "アメリカ", "США", "آمریکا"}},
    {"TW", {"Taiwan", "台湾", "台灣", "台湾", "Тайвань", "تایوان"}},
    {"HK", {"Hong Kong", "香港", "香港", "香港", "Гонконг", "هنگ کنگ"}},
    {"JP", {"Japan", "日本", "日本", "日本", "Япония", "ژاپن"}},
    {"SG", {"Singapore", "新加坡", "新加坡", "シンガポール", "Сингапур", "سنگاپور"}},
    {"KR", {"South Korea", "韩国", "韓國", "韓国", "Южная Корея", "کره جنوبی"}},
    {"FI", {"Finland", "芬兰", "芬蘭", "フィンランド", "Финляндия", "فنلاند"}},
    {"PL", {"Poland", "波兰", "波蘭", "ポーランド", "Польша", "لهستان"}},
    {"TR", {"Türkiye", "土耳其", "土耳其", "トルコ", "Турция", "ترکیه"}},
    {"RU", {"Russia", "俄罗斯", "俄羅斯", "ロシア", "Россия", "روسیه"}},
    {"RO", {"Romania", "罗马尼亚", "羅馬尼亞", "ルーマニア", "Румыния", "رومانی"}},
    {"KZ", {"Kazakhstan", "哈萨克斯坦", "哈薩克", "カザフスタン", "Казахстан", "قزاقستان"}},
    {"SMART", {"Smart", "智能", "智慧", "スマート", "Умные", "هوشمند"}},
};

// Keyed by the folded lower-case English name.
constexpr NameRow CITY_NAMES[] = {
    {"vienna", {"Vienna", "维也纳", "維也納", "ウィーン", "Вена", "وین"}},
    {"amsterdam", {"Amsterdam", "阿姆斯特丹", "阿姆斯特丹", "アムステルダム", "Амстердам", "آمستردام"}},
    {"frankfurt", {"Frankfurt", "法兰克福", "法蘭克福", "フランクフルト", "Франкфурт", "فرانکفورت"}},
    {"nuremberg", {"Nuremberg", "纽伦堡", "紐倫堡", "ニュルンベルク", "Нюрнберг", "نورنبرگ"}},
    {"falkenstein", {"Falkenstein", "法尔肯施泰因", "法爾肯施泰因", "ファルケンシュタイン", "Фалькенштайн", "فالکنشتاین"}},
    {"helsinki", {"Helsinki", "赫尔辛基", "赫爾辛基", "ヘルシンキ", "Хельсинки", "هلسینکی"}},
    {"paris", {"Paris", "巴黎", "巴黎", "パリ", "Париж", "پاریس"}},
    {"london", {"London", "伦敦", "倫敦", "ロンドン", "Лондон", "لندن"}},
    {"warsaw", {"Warsaw", "华沙", "華沙", "ワルシャワ", "Варшава", "ورشو"}},
    {"stockholm", {"Stockholm", "斯德哥尔摩", "斯德哥爾摩", "ストックホルム", "Стокгольм", "استکهلم"}},
    {"istanbul", {"Istanbul", "伊斯坦布尔", "伊斯坦堡", "イスタンブール", "Стамбул", "استانبول"}},
    {"moscow", {"Moscow", "莫斯科", "莫斯科", "モスクワ", "Москва", "مسکو"}},
    {"saint petersburg", {"Saint Petersburg", "圣彼得堡", "聖彼得堡", "サンクトペテルブルク", "Санкт-Петербург", "سن پترزبورگ"}},
    {"almaty", {"Almaty", "阿拉木图", "阿拉木圖", "アルマトイ", "Алматы", "آلماتی"}},
    {"tokyo", {"Tokyo", "东京", "東京", "東京", "Токио", "توکیو"}},
    {"singapore", {"Singapore", "新加坡", "新加坡", "シンガポール", "Сингапур", "سنگاپور"}},
    {"hong kong", {"Hong Kong", "香港", "香港", "香港", "Гонконг", "هنگ کنگ"}},
    {"los angeles", {"Los Angeles", "洛杉矶", "洛杉磯", "ロサンゼルス", "Лос-Анджелес", "لس آنجلس"}},
    {"new york", {"New York", "纽约", "紐約", "ニューヨーク", "Нью-Йорк", "نیویورک"}},
    {"ashburn", {"Ashburn", "阿什本", "阿什本", "アッシュバーン", "Эшберн", "اشبرن"}},
    {"dallas", {"Dallas", "达拉斯", "達拉斯", "ダラス", "Даллас", "دالاس"}},
    {"novosibirsk", {"Novosibirsk", "新西伯利亚", "新西伯利亞", "ノヴォシビルスク", "Новосибирск", "نووسیبیرسک"}},
    {"salt lake city", {"Salt Lake City", "盐湖城", "鹽湖城", "ソルトレイクシティ", "Солт-Лейк-Сити", "سالت لیک سیتی"}},
    {"bucharest", {"Bucharest", "布加勒斯特", "布加勒斯特", "ブカレスト", "Бухарест", "بخارست"}},
};

// Accents that local spellings of the table's cities carry, folded in this order.
constexpr std::pair<char16_t, char16_t> ACCENT_FOLDS[] = {
    {u'ü', u'u'}, {u'ö', u'o'}, {u'ä', u'a'}, {u'ă', u'a'}, {u'â', u'a'},
    {u'é', u'e'}, {u'ı', u'i'}, {u'î', u'i'}, {u'ş', u's'}, {u'ș', u's'},
};

// Other spellings of the table's cities, folded, with their table key.
constexpr std::pair<const char*, const char*> CITY_ALIASES[] = {
    {"dronten", "amsterdam"},
    {"bucuresti", "bucharest"},
    {"slc", "salt lake city"},
    {"wien", "vienna"},
    {"nurnberg", "nuremberg"},
    {"nuernberg", "nuremberg"},
    {"st petersburg", "saint petersburg"},
    {"sankt petersburg", "saint petersburg"},
    {"st petersburg russia", "saint petersburg"},
    {"new york city", "new york"},
    {"nyc", "new york"},
    {"hongkong", "hong kong"},
    {"frankfurt am main", "frankfurt"},
    {"alma ata", "almaty"},
};

// The match is exact and case-sensitive, so callers must pass a key already in the table's form.
// The result points into a constant table and needs no freeing; it is null when no row matches.
const NameRow* findNameRow(std::span<const NameRow> rows, const QString& key) {
    for (const NameRow& row : rows) {
        if (key == QLatin1String(row.key)) {
            return &row;
        }
    }
    return nullptr;
}

QString localisedText(const NameRow& row, const QLocale& locale) {
    const QString language = node_regions::_languageKey(locale);
    // Starting from English makes it the fallback: a German locale gives "de", matches no column
    // and reads "Germany" for DE.
    std::size_t column = ENGLISH_COLUMN;
    for (std::size_t i = 0; i < NAME_LANGUAGES.size(); ++i) {
        if (language == QLatin1String(NAME_LANGUAGES[i])) {
            column = i;
        }
    }
    // The table texts are UTF-8, unlike the keys, which are plain ASCII and can be compared as
    // Latin-1.
    return QString::fromUtf8(row.texts[column]);
}

}  // namespace

QString node_regions::_languageKey(const QLocale& locale) {
    // For languages other than Chinese the bare code is the column name, so the territory plays no
    // part: "en" serves British and American locales alike.
    const QString language = QLocale::languageToCode(locale.language());
    if (language != QLatin1String("zh")) {
        return language;
    }
    // The script is tested before the territory, so a Traditional Chinese locale gets "zh_TW"
    // wherever it is used, for example in Malaysia.
    if (locale.script() == QLocale::TraditionalHanScript) {
        return QStringLiteral("zh_TW");
    }
    const QString territory = QLocale::territoryToCode(locale.territory());
    if (territory == QLatin1String("TW") || territory == QLatin1String("HK") || territory == QLatin1String("MO")) {
        return QStringLiteral("zh_TW");
    }
    return QStringLiteral("zh_CN");
}

QString node_regions::_cityKey(const QString& city) {
    // Lower-casing must come before the folds, because ACCENT_FOLDS lists lower-case letters only.
    // "Nürnberg" becomes "nürnberg", then "nurnberg", which the alias table turns into
    // "nuremberg".
    QString folded = city.trimmed().toLower();
    for (const auto& [from, to] : ACCENT_FOLDS) {
        folded.replace(QChar(from), QChar(to));
    }
    for (const char16_t separator : {u'-', u'_', u'.', u','}) {
        folded.replace(QChar(separator), QChar(u' '));
    }
    // Replacing separators can leave double or trailing blanks, and the table keys have single
    // ones. "St. Petersburg" becomes "st  petersburg" with two blanks, then "st petersburg", and
    // so finds its alias.
    folded = folded.simplified();
    // An alias must equal the whole folded text, and its target is returned without another pass.
    // New aliases must therefore be written in folded form and name a key of CITY_NAMES directly;
    // an alias spelled with a hyphen or an accent would not match.
    for (const auto& [alias, key] : CITY_ALIASES) {
        if (folded == QLatin1String(alias)) {
            return QString::fromLatin1(key);
        }
    }
    // Text without an alias is returned folded whether or not the table has it; the caller's
    // search decides that.
    return folded;
}

QString nodeRegionName(const QString& code, const QLocale& locale) {
    // Upper-casing serves both the search and the fallback: "de" finds the DE row, while "br" has
    // none and comes back as "BR". Blanks are not trimmed, so a padded code finds no row.
    const QString key = code.toUpper();
    const NameRow* row = findNameRow(REGION_NAMES, key);
    return row ? localisedText(*row, locale) : key;
}

QString nodeCityName(const QString& city, const QLocale& locale) {
    const NameRow* row = findNameRow(CITY_NAMES, node_regions::_cityKey(city));
    // The fallback uses the original text, not the folded key, so " São Paulo " is shown as "São
    // Paulo" with its accent and capitals.
    return row ? localisedText(*row, locale) : city.trimmed();
}
