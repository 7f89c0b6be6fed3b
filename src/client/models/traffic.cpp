/*
 * Turns byte counts into display text. Both directions go through one helper, which scales the
 * count and joins value and unit, so speeds and amounts share the same number format.
 */
#include "models/traffic.h"

#include "common/num_ext.h"

namespace {

QString formatted(double bytes) { return TrafficShowExt::show(NumExt::traffic(bytes)); }

}  // namespace

namespace TrafficExt {

// Adds the raw counts, before any scaling to a unit.
double speed(const Traffic& traffic) { return traffic.up + traffic.down; }

QString speedText(const Traffic& traffic) {
    return QStringLiteral("↑ ") + formatted(traffic.up) + QStringLiteral("/s   ↓ ") + formatted(traffic.down) + QStringLiteral("/s");
}

QString desc(const Traffic& traffic) {
    return formatted(traffic.up) + QStringLiteral(" ↑ ") + formatted(traffic.down) + QStringLiteral(" ↓");
}

}  // namespace TrafficExt

namespace TrafficShowExt {

QString show(const TrafficShow& show) { return show.value + show.unit; }

}  // namespace TrafficShowExt
