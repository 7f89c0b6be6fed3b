#pragma once

#include "platform/recovery_observation.h"

// The kernel's monotonic clock, named by this boot's id (/proc/sys/kernel/random/boot_id without
// its dashes): a new boot is a new clock. Unknown methods and an unreadable boot id fail.
class BootClockObservation final : public RecoveryObservationChannel {
public:
    static constexpr auto BOOT_ID_FILE = "/proc/sys/kernel/random/boot_id";

    explicit BootClockObservation(QString bootIdFile = QString::fromLatin1(BOOT_ID_FILE))
        : _bootIdFile(std::move(bootIdFile)) {}

    QCoro::Task<Json> invoke(QString method) override;

private:
    QString _bootIdFile;
};
