/*
 * Answers snapshot requests with a boot-specific scope, the monotonic time and an epoch that rises
 * after a sleep. The epoch and the last clock distance live in the object, so callers must keep
 * using the same instance to see sleeps counted.
 */
#include "platform/linux/boot_clock_observation.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <stdexcept>

#include <time.h>

namespace {
std::optional<qint64> kernelClockMs(clockid_t id) {
    timespec now{};
    if (clock_gettime(id, &now) != 0) {
        return std::nullopt;
    }
    // Whole milliseconds, rounded down: 12 s and 345,678,901 ns give 12,345.
    return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::optional<BootClockObservation::Reading> kernelClocks() {
    const std::optional<qint64> monotonic = kernelClockMs(CLOCK_MONOTONIC);
    const std::optional<qint64> bootTime = kernelClockMs(CLOCK_BOOTTIME);
    if (!monotonic || !bootTime) {
        return std::nullopt;
    }
    return BootClockObservation::Reading{*monotonic, *bootTime};
}
}  // namespace

BootClockObservation::BootClockObservation(QString bootIdFile, ClockRead read)
    : _bootIdFile(std::move(bootIdFile)), _read(read ? std::move(read) : ClockRead(kernelClocks)) {}

QCoro::Task<Json> BootClockObservation::invoke(QString method) {
    if (method != QLatin1String(METHOD_SNAPSHOT)) {
        throw std::runtime_error("recovery observation: unknown method");
    }
    QFile file(_bootIdFile);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("recovery observation: boot id unreadable");
    }
    const QString scope = QString::fromLatin1(file.readAll()).trimmed().remove(u'-').toLower();
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    // Missing clocks do not fail the call: the reply then carries time 0 and available false, and
    // the stored distance stays for the next good reading to compare with.
    const std::optional<Reading> reading = _read();
    if (reading) {
        const qint64 slept = reading->bootTimeMs - reading->monotonicMs;
        // The first reading only sets the baseline. If the distance then goes from 500 to 5,500
        // ms, the growth of 5,000 exceeds the tolerance and the epoch rises by one, however long
        // the sleep was.
        if (_sleptMs && slept - *_sleptMs > SLEEP_TOLERANCE_MS) {
            ++_epoch;
        }
        _sleptMs = slept;
    }
    Json reply = Json::object();
    reply["scope"] = scope.toStdString();
    reply["epoch"] = _epoch;
    reply["monotonic_ms"] = reading ? reading->monotonicMs : 0;
    // A boot id that can be read but is not 32 hex digits also yields a reply, marked unavailable.
    reply["available"] = reading.has_value() && hex.match(scope).hasMatch();
    co_return reply;
}
