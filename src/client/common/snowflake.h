#pragma once

#include <QtCore/QtGlobal>

#include <mutex>

class Clock;

// 64-bit identifiers of profiles and rules: milliseconds since 2024-01-01T00:00:00 UTC in bits
// 63..22, the node number 1 in bits 21..12 (so 0x1000 is always set), a per-millisecond
// sequence in bits 11..0. One instance per process; ids stay unique while the clock does not
// go back, also across restarts.
class Snowflake {
public:
    explicit Snowflake(Clock& clock);

    // The next identifier. After 4096 ids in one millisecond it waits, polling the clock, for
    // the next one. Throws std::invalid_argument ("Clock moved backwards. Refusing to generate
    // id for <n> milliseconds") when the clock reads earlier than the last identifier's time.
    // Safe to call from any thread (old data is migrated on a worker).
    qint64 id();

private:
    qint64 currentMillis();

    Clock& _clock;
    std::mutex _mutex;
    qint64 _lastTime = -1;
    qint64 _sequence = 0;
};
