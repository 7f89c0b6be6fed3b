#pragma once

#include <QtCore/QLocale>
#include <QtCore/QString>

// Region and city names of the node page in the user's language. The subscription names regions
// by code and cities by free English text; two built-in tables translate both into English,
// Simplified and Traditional Chinese, Japanese, Russian and Persian. Pure: no state.

// The region's name for `locale`; a code the table lacks comes back upper-cased. Other
// languages than the table's read English.
QString nodeRegionName(const QString& code, const QLocale& locale);

// The city's name for `locale`; a city the table lacks (after folding its spelling) comes back
// trimmed, its letter case kept.
QString nodeCityName(const QString& city, const QLocale& locale);

namespace node_regions {

// The table column of `locale`: its language code, except that Chinese is "zh_TW" for the
// Traditional script or Taiwan, Hong Kong and Macao, and "zh_CN" otherwise.
QString _languageKey(const QLocale& locale);

// The folded key of a city's text: lower-case, accents dropped, separators as single blanks,
// known aliases mapped to their table key.
QString _cityKey(const QString& city);

}  // namespace node_regions
