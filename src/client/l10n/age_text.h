#pragma once

#include <QtCore/QString>

#include "common/clock.h"
#include "models/view_state.h"

class AppLocalizations;

// Ages told in the user's language: how long ago a date was, and a file's size and age.
namespace DateTimeExtension {
// The age of `moment` as a localized relative text: years over 364 days, months over 29,
// days, hours, minutes, and "just now" under a minute (also for moments in the future).
QString lastUpdateTimeDesc(WallTime moment, Clock& clock, const AppLocalizations& texts);
}  // namespace DateTimeExtension

namespace FileInfoExt {
// "1.5KB  ·  Just now": the size as a byte amount, then the age of the last change.
QString desc(const FileInfo& info, Clock& clock, const AppLocalizations& texts);
}  // namespace FileInfoExt
