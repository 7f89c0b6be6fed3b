/*
 * Formats numbers for display and scales layout sizes. traffic() picks the unit by counting
 * divisions and leaves the digits to fixed(); ap() and mAp() share one half-rate factor.
 */
#include "common/num_ext.h"

#include <algorithm>

namespace {

// Each unit step is one power of 1024, up to terabytes.
constexpr double UNIT_STEP = 1024.0;
constexpr int MAX_STEPS = 4;

double halfRateFactor(double textScale) { return (textScale - 1.0) * 0.5 + 1.0; }

}  // namespace

namespace NumExt {

TrafficShow traffic(double bytes) {
    int steps = 0;
    // The step limit keeps the index within the units: 2^51 bytes is "2048" "TB".
    while (bytes >= UNIT_STEP && steps < MAX_STEPS) {
        bytes /= UNIT_STEP;
        ++steps;
    }
    const auto unit = enumValues<TrafficUnit>()[static_cast<std::size_t>(steps)];
    const auto name = enumName(unit);
    return {fixed(bytes), QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()))};
}

QString fixed(double value) {
    QString text = QString::number(value, 'f', 1);
    // Zeros go only after a point, so "10.0" becomes "10", not "1".
    if (text.contains(u'.')) {
        while (text.endsWith(u'0')) {
            text.chop(1);
        }
        if (text.endsWith(u'.')) {
            text.chop(1);
        }
    }
    return text;
}

double ap(double n, double textScale) { return n * halfRateFactor(textScale); }

// For n = 10, scale 1.4 gives 10 and scale 0.8 gives 9.
double mAp(double n, double textScale) { return n * std::min(1.0, halfRateFactor(textScale)); }

}  // namespace NumExt
