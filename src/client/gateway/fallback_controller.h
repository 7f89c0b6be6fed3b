#pragma once

#include <QtCore/QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "gateway/fallback_config.h"
#include "gateway/request_budget.h"

class Clock;
class GwLog;

// Tries one tier once under the attempt's budget: (tier, slot key, attempt from 1, context).
using FallbackTierProbe = std::function<QCoro::Task<bool>(FallbackTier tier, QString slotKey, int attempt, GwContext)>;

// Runs the tiers of one configuration in its active order, each up to its attempts, each
// attempt inside a budget of the tier's time. Failures of an attempt count as a failed attempt;
// only the end of the budget in force stops it (raised).
class FallbackController {
public:
    FallbackController(FallbackConfig config, Clock& clock, const GwLog& log)
        : _config(std::move(config)), _clock(clock), _log(log) {}

    QCoro::Task<FallbackOutcome> run(FallbackTierProbe probe, GwContext context = {});

private:
    FallbackConfig _config;
    Clock& _clock;
    const GwLog& _log;
};

// False at once when there is nothing to discover; otherwise discovers (its result unused) and
// answers the verify step's result. Any failure of either gives false.
QCoro::Task<bool> verifyDiscoveredRescue(bool hasAnything, std::function<QCoro::Task<void>()> discover,
                                         std::function<QCoro::Task<bool>()> verify);
