/*
 * Walks the slots of a configuration in their active order and stops at the first attempt that
 * succeeds. An attempt calls the given probe inside a budget of its own, made with the caller's
 * context, and what the probe throws counts as a failed attempt. A separate helper joins a
 * discovery and a verify step into one yes or no.
 */
#include "gateway/fallback_controller.h"

#include <memory>

#include "common/clock.h"
#include "gateway/gw_log.h"

namespace {

// Attempts of a tier whose configuration gives fewer than one.
constexpr int RUN_LAST_RESORT_ATTEMPTS = 1;
constexpr int RUN_TIER_ATTEMPTS = 3;

}  // namespace

// The coroutine goes on reading _config, _clock and _log after its waits, so the controller has to
// live until the task ends.
QCoro::Task<FallbackOutcome> FallbackController::run(FallbackTierProbe probe, GwContext context) {
    int counter = 0;
    for (const QString& key : _config.activeOrder) {
        context.ensureActive();
        const std::optional<FallbackTier>* slot = _config.slot(key);
        if (!slot || !*slot || !(*slot)->enabled) {
            _log(QStringLiteral("fallback: skip tier ") + key + QStringLiteral(" (missing/disabled)"));
            continue;
        }
        const FallbackTier tier = **slot;
        const bool lastResort = key == QLatin1String(FallbackConfig::LAST_RESORT);
        const int attempts = tier.maxAttempts >= 1 ? tier.maxAttempts : (lastResort ? RUN_LAST_RESORT_ATTEMPTS : RUN_TIER_ATTEMPTS);
        const Millis limit{tier.timeoutMs >= 1 ? tier.timeoutMs : FallbackTier::DEFAULT_TIMEOUT_MS};
        for (int n = 1; n <= attempts; ++n) {
            context.ensureActive();
            bool ok = false;
            try {
                // Named first: GCC 12 mishandles a capturing lambda temporary in a coroutine's expression.
                auto attempt = [probe, tier, key, n](GwContext inner) { return probe(tier, key, n, std::move(inner)); };
                auto probing =
                    GatewayRequestBudget::run(std::make_shared<GatewayRequestBudget>(_clock, limit), context, std::move(attempt));
                ok = co_await std::move(probing);
            } catch (...) {
                // A failed or timed-out attempt is only a failed attempt.
            }
            // The catch above also swallows the end of the caller's budget, so that is asked again
            // before the attempt is logged, counted or returned as a success.
            context.ensureActive();
            _log(QStringLiteral("fallback: tier %1 attempt %2/%3 → %4")
                     .arg(tier.name)
                     .arg(n)
                     .arg(attempts)
                     .arg(ok ? QStringLiteral("ok") : QStringLiteral("timeout/fail")));
            // Runs on across tiers: three failures in the first tier and a success at the second
            // tier's first attempt give 4.
            ++counter;
            if (ok) {
                co_return FallbackOutcome{tier.name, true, counter};
            }
        }
        _log(QStringLiteral("fallback: tier %1 all %2 attempts failed → degrade").arg(tier.name).arg(attempts));
    }
    _log(QStringLiteral("fallback: all tiers unavailable"));
    co_return FallbackOutcome{QStringLiteral("none"), false, counter};
}

// The answer is verify's alone: discovery that ends without a failure is not yet a success, and
// discovery that throws skips verify.
QCoro::Task<bool> verifyDiscoveredRescue(bool hasAnything, std::function<QCoro::Task<void>()> discover,
                                         std::function<QCoro::Task<bool>()> verify) {
    if (!hasAnything) {
        co_return false;
    }
    try {
        auto discovering = discover();
        co_await std::move(discovering);
        auto verifying = verify();
        co_return co_await std::move(verifying);
    } catch (...) {
        co_return false;
    }
}
