#pragma once

#include <QtCore/QString>

#include "common/record.h"
#include "common/traffic_show.h"

// A pair of byte counts from the core: a per-second sample (getTraffic) or the totals since the
// last reset (getTotalTraffic). Kept as the core sends them, integers or not.
struct Traffic {
    double up = 0;
    double down = 0;
    bool operator==(const Traffic&) const = default;
};

template <>
struct record::Schema<Traffic> {
    static constexpr std::string_view name = "Traffic";
    static const auto& fields() {
        static const auto f = std::tuple{field("up", &Traffic::up), field("down", &Traffic::down)};
        return f;
    }
};

namespace TrafficExt {
// up plus down.
double speed(const Traffic& traffic);
// "↑ 1.5KB/s   ↓ 0B/s": the dashboard's network-speed line.
QString speedText(const Traffic& traffic);
// "1.5KB ↑ 0B ↓": the amounts of one connection.
QString desc(const Traffic& traffic);
}  // namespace TrafficExt

namespace TrafficShowExt {
// The value followed directly by the unit, "1.5KB".
QString show(const TrafficShow& show);
}  // namespace TrafficShowExt
