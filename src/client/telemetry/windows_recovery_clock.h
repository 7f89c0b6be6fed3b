#pragma once

#include <QtCore/QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"

class Clock;
class RecoveryObservationChannel;

// One reading of the native monotonic clock.
struct WindowsRecoverySnapshot {
    QString scope;  // 32 lowercase hex digits naming the clock
    qint64 epoch = 0;
    qint64 monotonicMs = 0;
    bool available = false;
    bool operator==(const WindowsRecoverySnapshot&) const = default;

    // Exactly {"scope", "epoch" >= 0, "monotonic_ms" >= 0, "available"} with those types; none
    // for anything else.
    static std::optional<WindowsRecoverySnapshot> parse(const Json& value);
    // Both available, the same scope and epoch, and this one 0 to 60000 ms after `earlier`.
    bool follows(const WindowsRecoverySnapshot& earlier) const;
};

// Reads the native clock on the channel "vemra/recovery_observation" ("snapshot", at most 200 ms).
class WindowsRecoveryClock {
public:
    static constexpr qint64 FOLLOW_MAX_MS = 60'000;

    // None for a channel the platform lacks.
    WindowsRecoveryClock(RecoveryObservationChannel* channel, Clock& clock) : _channel(channel), _clock(clock) {}

    // None on a time-out, a failure of the channel or a reply that does not parse; never fails.
    QCoro::Task<std::optional<WindowsRecoverySnapshot>> read();

private:
    RecoveryObservationChannel* _channel;
    Clock& _clock;
};
