#pragma once

#include <QtCore/QString>

#include "common/clock.h"

class AppLocalizations;

// Date and time texts in local time, "2025-03-04 05:06:07".
namespace DateTimeExtension {

// "2025-03-04".
QString show(WallTime moment);
// "2025-03-04 05:06:07".
QString showFull(WallTime moment);
// Whether `moment` lies before the clock's now.
bool isBeforeNow(WallTime moment, Clock& clock);
// The age of `moment` as a localized relative text: years over 364 days, months over 29,
// days, hours, minutes, and "just now" under a minute (also for moments in the future).
QString lastUpdateTimeDesc(WallTime moment, Clock& clock, const AppLocalizations& texts);

}  // namespace DateTimeExtension
