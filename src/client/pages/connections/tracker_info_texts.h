#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

#include "models/tracker_info.h"

class AppLocalizations;
class Clock;

// The texts a connection's row and detail sheet show, shared by the connections and the
// requests page.
namespace tracker_info_texts {

// An amount of bytes: "1023B", "1KB", "1.5KB".
QString amount(qint64 bytes);
// The row's second line: the age, " · ", the process with its uid when there is one and " · ",
// then the traffic ("1 minute ago · app.exe(1000) · 1.5KB ↑ 2MB ↓").
QString sourceText(const TrackerInfo& info, Clock& clock, const AppLocalizations& texts);

// One label and value row of the detail sheet.
struct DetailRow {
    QString label;
    QString value;
    bool operator==(const DetailRow&) const = default;
};
// The detail sheet's rows in their order, those without a value left out; the proxy chain
// closes the sheet on its own (chainsLabel).
std::vector<DetailRow> detailRows(const TrackerInfo& info, const AppLocalizations& texts);

}  // namespace tracker_info_texts
