#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"

// The desktop runner's channel "vemra/recovery_observation": readings of the native monotonic
// clock that recovery measurements are timed on. invoke() asks `method` with no arguments and
// ends with the decoded reply; it fails when the channel does and may never answer, so callers
// put their own limit around it. For "snapshot" the reply is
// {"scope": 32 hex digits naming the clock, "epoch": continuity epoch, "monotonic_ms", "available"}.
class RecoveryObservationChannel {
public:
    static constexpr auto CHANNEL = "vemra/recovery_observation";
    static constexpr auto METHOD_SNAPSHOT = "snapshot";

    virtual ~RecoveryObservationChannel() = default;
    virtual QCoro::Task<Json> invoke(QString method) = 0;
};
