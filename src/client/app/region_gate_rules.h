#pragma once

#include <QtCore/QString>

#include "common/utils_ext.h"
#include "platform/connectivity_report.h"

// The region gate's decisions that need no state: the texts of the region-unavailable view and
// the network key and type of a connectivity report.
namespace region_gate_rules {

// The view's title, message and button label.
struct RegionCopy {
    QString title;
    QString message;
    QString button;
    bool operator==(const RegionCopy&) const = default;
};

// The parts of a locale name ("zh_Hant", "zh-Hans-CN", "zh_HK", "fa"): the first part is the
// language, a part of four letters the script, any other part the country.
UtilsExt::LocaleParts localeParts(const QString& name);

// The texts by the locale's language: Chinese (Traditional for the script "hant" in any case or
// the countries TW, HK and MO, else Simplified), Russian, Japanese, Persian; English otherwise.
RegionCopy regionUnavailableCopy(const UtilsExt::LocaleParts& locale);

// The title followed by the observed country: in full-width brackets for Chinese, after a blank
// in parentheses otherwise; the title alone without a country.
QString regionTitle(const QString& title, const QString& country, const QString& languageCode);

// The non-VPN kinds of a report, by name, sorted and joined with ","; empty for a report of
// VPN adapters alone or none.
QString regionNetworkKey(const ConnectivityReport& report);

// The network type to keep after a report: the report's own, or `previous` when the report
// says nothing ("unknown").
QString nextNetworkType(const QString& previous, const ConnectivityReport& report);

}  // namespace region_gate_rules
