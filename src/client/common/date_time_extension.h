#pragma once

#include <QtCore/QString>

#include "common/clock.h"

// Date and time texts in local time, "2025-03-04 05:06:07".
namespace DateTimeExtension {

// "2025-03-04".
QString show(WallTime moment);
// "2025-03-04 05:06:07".
QString showFull(WallTime moment);
// Whether `moment` lies before the clock's now.
bool isBeforeNow(WallTime moment, Clock& clock);
}  // namespace DateTimeExtension
