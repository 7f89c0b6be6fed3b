#pragma once

#include <QtCore/QString>

#include "common/traffic_show.h"

// Number formats and the text-scale arithmetic of layout sizes.
namespace NumExt {

// A byte count scaled by 1024 while it is at least 1024, at most four times, with its unit
// (B, KB, MB, GB, TB): 1536 is "1.5" "KB".
TrafficShow traffic(double bytes);

// One decimal place, then trailing zeros and a trailing point removed: 1.50 is "1.5", 2.0 is
// "2", 1023.96 is "1024".
QString fixed(double value);

// A size that follows the text scale s (the theme's, 0.8 to 1.4) at half its rate:
// n × ((s − 1) × 0.5 + 1).
double ap(double n, double textScale);

// The same, but never larger than n: sizes shrink with small text and do not grow with large.
double mAp(double n, double textScale);

}  // namespace NumExt
