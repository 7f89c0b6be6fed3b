/*
 * Asks the platform channel for a clock reading and lets it through only if the reply parses, so
 * that follows() can later tell whether two readings lie on one unbroken stretch of the same
 * clock.
 */
#include "telemetry/windows_recovery_clock.h"

#include <QtCore/QRegularExpression>

#include "common/async/with_timeout.h"
#include "common/clock.h"
#include "platform/recovery_observation.h"

namespace {
constexpr Micros CLOCK_READ_LIMIT = std::chrono::milliseconds(200);  // the native side answers at once or not at all

bool nonNegativeInteger(const Json& value) {
    // An unsigned number passes at once; only a signed one needs converting to test its sign.
    return value.is_number_integer() && (value.is_number_unsigned() || value.get<qint64>() >= 0);
}
}  // namespace

std::optional<WindowsRecoverySnapshot> WindowsRecoverySnapshot::parse(const Json& value) {
    if (!value.is_object() || !value.contains("scope") || !value.contains("epoch") || !value.contains("monotonic_ms") ||
        !value.contains("available")) {
        return std::nullopt;
    }
    const Json& scope = value["scope"];
    // Anchored, so the whole string must match: 33 digits or one capital letter refuse the reply.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    if (!scope.is_string() || !hex.match(QString::fromStdString(scope.get<std::string>())).hasMatch() ||
        !nonNegativeInteger(value["epoch"]) || !nonNegativeInteger(value["monotonic_ms"]) ||
        !value["available"].is_boolean()) {
        return std::nullopt;
    }
    return WindowsRecoverySnapshot{QString::fromStdString(scope.get<std::string>()), value["epoch"].get<qint64>(),
                                   value["monotonic_ms"].get<qint64>(), value["available"].get<bool>()};
}

bool WindowsRecoverySnapshot::follows(const WindowsRecoverySnapshot& earlier) const {
    // From 4000 to 5000 the step is 1000 and passes; from 5000 to 4000 it is -1000, a clock that
    // went back, and fails.
    const qint64 step = monotonicMs - earlier.monotonicMs;
    return available && earlier.available && scope == earlier.scope && epoch == earlier.epoch && step >= 0 &&
           step <= WindowsRecoveryClock::FOLLOW_MAX_MS;
}

QCoro::Task<std::optional<WindowsRecoverySnapshot>> WindowsRecoveryClock::read() {
    if (_channel == nullptr) {
        co_return std::nullopt;
    }
    try {
        // A time-out yields a null Json, which parse() refuses as no object, so it needs no branch
        // of its own.
        auto asking = withTimeout(_clock, _channel->invoke(QString::fromLatin1(RecoveryObservationChannel::METHOD_SNAPSHOT)),
                                  CLOCK_READ_LIMIT, [] { return Json(); });
        const Json reply = co_await std::move(asking);
        co_return WindowsRecoverySnapshot::parse(reply);
    } catch (...) {
        co_return std::nullopt;
    }
}
