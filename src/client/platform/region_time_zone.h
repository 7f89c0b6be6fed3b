#pragma once

#include <QtCore/QString>

namespace RegionTimeZone {

// The IANA time-zone identifier of a Windows time-zone key name ("W. Europe Standard Time" →
// "Europe/Berlin"), from ICU's mapping without a region; empty for a name outside 1 to 128
// characters, one holding a zero character, or one ICU does not map.
QString fromWindowsId(const QString& windowsId);

}  // namespace RegionTimeZone
