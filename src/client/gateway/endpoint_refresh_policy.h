#pragma once

#include <QtCore/QtGlobal>

// When the automatic endpoint refreshes may run: a periodic refresh at most every 6 hours,
// and never two automatic attempts (periodic refresh or self-heal) within 10 minutes. One per
// gateway client, in memory; times are Unix milliseconds, 0 for none.
struct EndpointRefreshPolicy {
    static constexpr qint64 REFRESH_INTERVAL_MS = 21'600'000;
    static constexpr qint64 MIN_GAP_MS = 600'000;

    // The last successful refresh; read from the preferences at init.
    qint64 lastSuccessMs = 0;
    // The start of the last automatic attempt; 0 with every process, so the first is never held.
    qint64 lastAttemptMs = 0;

    // No attempt yet, the clock went back, or the gap has passed.
    bool _gapPassed(qint64 nowMs) const {
        return lastAttemptMs < 1 || nowMs < lastAttemptMs || nowMs - lastAttemptMs >= MIN_GAP_MS;
    }
    // The gap has passed and the last success is missing, in the future or 6 hours old.
    bool periodicDue(qint64 nowMs) const {
        return _gapPassed(nowMs) &&
               (lastSuccessMs < 1 || nowMs < lastSuccessMs || nowMs - lastSuccessMs >= REFRESH_INTERVAL_MS);
    }
};
