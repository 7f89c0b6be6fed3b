#include "common/snowflake.h"

#include <stdexcept>
#include <string>

#include "common/clock.h"

namespace {

// 2024-01-01T00:00:00 UTC: identifiers count milliseconds from here.
constexpr qint64 EPOCH_MS = 1704067200000;
// The fixed node number, placed in bits 21..12.
constexpr qint64 NODE_BITS = qint64{1} << 12;
constexpr int TIME_SHIFT = 22;
// The sequence wraps after 4096 ids in one millisecond.
constexpr qint64 SEQUENCE_MASK = 0xFFF;

}  // namespace

Snowflake::Snowflake(Clock& clock) : _clock(clock) {}

qint64 Snowflake::currentMillis() {
    return std::chrono::floor<Millis>(_clock.now()).time_since_epoch().count();
}

qint64 Snowflake::id() {
    const std::scoped_lock lock(_mutex);
    qint64 now = currentMillis();
    if (now < _lastTime) {
        throw std::invalid_argument("Clock moved backwards. Refusing to generate id for " +
                                    std::to_string(_lastTime - now) + " milliseconds");
    }
    if (now == _lastTime) {
        _sequence = (_sequence + 1) & SEQUENCE_MASK;
        if (_sequence == 0) {
            while (now <= _lastTime) {
                now = currentMillis();
            }
        }
    } else {
        _sequence = 0;
    }
    _lastTime = now;
    return ((now - EPOCH_MS) << TIME_SHIFT) | NODE_BITS | _sequence;
}
