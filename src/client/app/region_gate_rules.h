#pragma once

#include <QtCore/QString>

#include "common/utils_ext.h"
#include "platform/connectivity_report.h"

// The region gate's decisions that need no state: the parts of a locale name and the network key
// and type of a connectivity report.
namespace region_gate_rules {

// The parts of a locale name ("zh_Hant", "zh-Hans-CN", "zh_HK", "fa"): the first part is the
// language, a part of four letters the script, any other part the country.
UtilsExt::LocaleParts localeParts(const QString& name);

// The non-VPN kinds of a report, by name, sorted and joined with ","; empty for a report of
// VPN adapters alone or none.
QString regionNetworkKey(const ConnectivityReport& report);

// The network type to keep after a report: the report's own, or `previous` when the report
// says nothing ("unknown").
QString nextNetworkType(const QString& previous, const ConnectivityReport& report);

}  // namespace region_gate_rules
