#pragma once

#include <functional>
#include <optional>

#include "platform/recovery_observation.h"

// The kernel's monotonic clock, named by this boot's id (/proc/sys/kernel/random/boot_id without
// its dashes): a new boot is a new clock. The monotonic clock stands still while the machine
// sleeps and the boot-time clock does not, so each time their distance grew since the last
// reading the epoch is raised. Unknown methods and an unreadable boot id fail.
class BootClockObservation final : public RecoveryObservationChannel {
public:
    static constexpr auto BOOT_ID_FILE = "/proc/sys/kernel/random/boot_id";
    // Growth of the boot-time clock over the monotonic one that counts as a sleep; the two are
    // read one after the other, a few microseconds apart.
    static constexpr qint64 SLEEP_TOLERANCE_MS = 100;

    // Both clocks in ms, or none when either cannot be read.
    struct Reading {
        qint64 monotonicMs = 0;
        qint64 bootTimeMs = 0;
    };
    using ClockRead = std::function<std::optional<Reading>()>;

    // An empty `read`: the kernel's CLOCK_MONOTONIC and CLOCK_BOOTTIME.
    explicit BootClockObservation(QString bootIdFile = QString::fromLatin1(BOOT_ID_FILE), ClockRead read = {});

    QCoro::Task<Json> invoke(QString method) override;

private:
    QString _bootIdFile;
    ClockRead _read;
    std::optional<qint64> _sleptMs;  // boot time less monotonic time at the last reading
    qint64 _epoch = 0;
};
