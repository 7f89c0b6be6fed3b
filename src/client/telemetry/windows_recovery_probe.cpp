#include "telemetry/windows_recovery_probe.h"

#include <stdexcept>

#include "common/async/with_timeout.h"
#include "common/clock.h"
#include "telemetry/recovery_journal.h"

namespace {
constexpr Micros PROBE_LIFE = std::chrono::seconds(12);
constexpr Micros ROUND_LIMIT = std::chrono::seconds(11);
constexpr Micros PROBE_CLOCK_LIMIT = std::chrono::milliseconds(200);
constexpr qint64 CLOCK_SLACK_MS = 32;  // the two clocks tick apart by this much at most

// The probe's own currency: false for good once its life is over or the caller's check fails.
struct ProbeLife {
    Clock& clock;
    MonoTime started;
    std::function<bool()> caller;
    bool live = true;

    bool current() {
        if (!live) {
            return false;
        }
        try {
            live = clock.monotonic() - started < PROBE_LIFE && caller && caller();
        } catch (...) {
            live = false;
        }
        return live;
    }
    qint64 elapsedMs() { return std::chrono::duration_cast<Millis>(clock.monotonic() - started).count(); }
};

QCoro::Task<std::optional<WindowsRecoverySnapshot>> readWithin(Clock& clock, std::shared_ptr<ProbeLife> life,
                                                                RecoveryClockRead read) {
    if (!life->current()) {
        co_return std::nullopt;
    }
    auto reading = readRecoveryClock(clock, std::move(read), PROBE_CLOCK_LIMIT);
    co_return co_await std::move(reading);
}
}  // namespace

QCoro::Task<std::optional<WindowsRecoverySnapshot>> readRecoveryClock(Clock& clock, RecoveryClockRead read, Micros limit) {
    if (!read) {
        co_return std::nullopt;
    }
    try {
        auto reading = withTimeout(clock, read(), limit, [] { return std::optional<WindowsRecoverySnapshot>(); });
        co_return co_await std::move(reading);
    } catch (...) {
        co_return std::nullopt;
    }
}

std::optional<qint64> WindowsRecoveryDownload::verifiedBytes() const {
    return window && round ? round->verifiedBytes() : std::nullopt;
}

int WindowsRecoveryDownload::failedTargetCount() const {
    return window && round && round->verdict() == TunObservationRound::Verdict::incomplete ? round->expected : 0;
}

QCoro::Task<WindowsRecoveryDownload> probeWindowsRecovery(Clock& clock, std::function<bool()> current, RecoveryRound round,
                                                          RecoveryClockRead read) {
    auto life = std::make_shared<ProbeLife>(ProbeLife{clock, clock.monotonic(), std::move(current)});
    WindowsRecoveryDownload empty;
    try {
        const qint64 b = life->elapsedMs();
        auto firstRead = readWithin(clock, life, read);
        const std::optional<WindowsRecoverySnapshot> first = co_await std::move(firstRead);
        const qint64 c = life->elapsedMs();
        if (!first || !first->available || !life->current()) {
            life->live = false;
            co_return empty;
        }
        auto observing = withTimeout(clock, round([life] { return life->current(); }), ROUND_LIMIT,
                                     []() -> TunObservationRound { throw std::runtime_error("round timed out"); });
        const TunObservationRound observed = co_await std::move(observing);
        if (!life->current()) {
            life->live = false;
            co_return empty;
        }
        const qint64 d = life->elapsedMs();
        auto secondRead = readWithin(clock, life, read);
        const std::optional<WindowsRecoverySnapshot> second = co_await std::move(secondRead);
        const qint64 e = life->elapsedMs();
        const bool kept = second && second->follows(*first) && life->current();
        life->live = false;
        if (!kept) {
            co_return empty;
        }
        const qint64 diff = second->monotonicMs - first->monotonicMs;
        if (diff <= 0 || diff < (d - c) - CLOCK_SLACK_MS || diff > (e - b) + CLOCK_SLACK_MS) {
            co_return empty;
        }
        co_return WindowsRecoveryDownload{WindowsRecoveryWindow{*first, *second}, observed};
    } catch (...) {
        life->live = false;
        co_return empty;
    }
}

WindowsRecoveryProducer::WindowsRecoveryProducer(std::shared_ptr<RecoveryWriter> writer, std::function<bool()> current,
                                                 WindowsRecoverySettings settings)
    : _writer(std::move(writer)), _check(std::move(current)), _settings(std::move(settings)) {}

bool WindowsRecoveryProducer::_current() {
    if (_revoked) {
        return false;
    }
    try {
        if (_writer && _writer->isCurrent() && _check && _check()) {
            return true;
        }
    } catch (...) {
        // a check that fails counts as stale
    }
    _revoked = true;
    return false;
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::observe(WindowsRecoveryDownload download) {
    if (!_current()) {
        co_return RecoveryProduction::unavailable;
    }
    co_return download.verifiedBytes() ? RecoveryProduction::verified : RecoveryProduction::ignored;
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::repairDispatched(QString actionId,
                                                                          std::optional<WindowsRecoverySnapshot> snapshot) {
    Q_UNUSED(actionId);
    Q_UNUSED(snapshot);
    // No episode is ever open in this form, so a repair has nothing to join.
    co_return _current() ? RecoveryProduction::ignored : RecoveryProduction::unavailable;
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::userStopped(std::optional<WindowsRecoverySnapshot> snapshot) {
    Q_UNUSED(snapshot);
    _revoked = true;
    co_return RecoveryProduction::ignored;
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::endObservation() {
    _revoked = true;
    co_return RecoveryProduction::ignored;
}
