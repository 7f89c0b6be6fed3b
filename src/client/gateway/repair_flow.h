#pragma once

#include <QtCore/QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "gateway/request_budget.h"

// The steps of a repair, heaviest last; each runs under the context it is given.
struct RepairSteps {
    std::function<QCoro::Task<bool>(GwContext)> fallback;
    bool rescueSourcesConfigured = true;
    std::function<QCoro::Task<bool>(GwContext)> rescueImport;
    std::function<QCoro::Task<bool>(GwContext)> manifest;
    // Its outcome is not looked at.
    std::function<QCoro::Task<void>(GwContext)> cloudflareReprobe;
    std::function<QCoro::Task<bool>(GwContext)> refresh;
};

// The budgets of a repair.
inline constexpr Millis REPAIR_LIMIT{90'000};
inline constexpr Millis REPAIR_REPROBE_LIMIT{5'000};
inline constexpr Millis REPAIR_STAGE_LIMIT{15'000};

// Re-probes Cloudflare (5 s, outcome ignored), then refreshes, imports from the rescue sources
// and refreshes again, seeds from the emergency manifest (each a stage of at most 15 s whose
// failure is false) and finally runs the fallback, all under one 90 s budget. True when a step
// brought the gateway back; false once the 90 s are gone. Never raises.
QCoro::Task<bool> runRepairFlow(Clock& clock, RepairSteps steps);

// Whether a TCP connection to `address`:`port` opens within 3 s; closed at once. Never raises.
QCoro::Task<bool> probeInternet(Clock& clock, QString address, quint16 port);
