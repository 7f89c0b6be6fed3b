#include "common/date_time_extension.h"

#include "common/record_time.h"

namespace {

// Length of "yyyy-MM-dd" and of "yyyy-MM-dd HH:mm:ss".
constexpr qsizetype DATE_LENGTH = 10;
constexpr qsizetype DATE_TIME_LENGTH = 19;

}  // namespace

namespace DateTimeExtension {

QString show(WallTime moment) { return dateTimeText(moment).left(DATE_LENGTH); }

QString showFull(WallTime moment) { return dateTimeText(moment).left(DATE_TIME_LENGTH); }

bool isBeforeNow(WallTime moment, Clock& clock) { return moment < clock.now(); }

}  // namespace DateTimeExtension
