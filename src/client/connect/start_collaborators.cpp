#include "connect/start_collaborators.h"

#include <algorithm>
#include <chrono>
#include <cmath>


bool subscriptionIsStale(std::optional<WallTime> lastUpdate, WallTime now, int hours) {
    if (hours < 1) {
        return false;
    }
    if (!lastUpdate) {
        return true;
    }
    return now - *lastUpdate >= std::chrono::hours{hours};
}

namespace {
// The speed-up's block of a configuration reply's data, null when there is none.
Json speedupBlockOf(const Json& data) {
    if (!data.is_object() || !data.contains("configs") || !data["configs"].is_object()) {
        return nullptr;
    }
    const Json& configs = data["configs"];
    return configs.contains("win_connect_speedup") && configs["win_connect_speedup"].is_object()
               ? configs["win_connect_speedup"]
               : Json(nullptr);
}
}  // namespace

void WinConnectSpeedup::ingestConfig(const Json& data) {
    try {
        const Json block = speedupBlockOf(data);
        WinConnectSpeedupConfig next;
        if (block.is_object()) {
            if (block.contains("enabled") && block["enabled"].is_boolean()) {
                next.enabled = block["enabled"].get<bool>();
            }
            if (block.contains("core_retry") && block["core_retry"].is_boolean()) {
                next.coreRetry = block["core_retry"].get<bool>();
            }
            if (block.contains("sub_stale_h") && block["sub_stale_h"].is_number()) {
                const double hours = block["sub_stale_h"].get<double>();
                if (std::isfinite(hours)) {
                    next.subStaleH = static_cast<int>(std::clamp(std::trunc(hours), 0.0, 168.0));
                }
            }
        }
        config = next;
        ++_ingested;
    } catch (...) {
        // A reply of another shape leaves the configuration as it was.
    }
}
