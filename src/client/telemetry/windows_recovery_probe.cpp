/*
 * Measures a download round between two native clock readings and turns the results into episodes
 * in a journal. probeWindowsRecovery checks the native clock against the local one and returns a
 * window only if they agree. WindowsRecoveryProducer queues each result, repair or stop through
 * serial(), compares its readings with the last accepted snapshot, edits a copy of the open
 * episode and hands that to persist(), which alone replaces the open one. Revocation is permanent,
 * yet an episode can still be closed after it, because gap() and userStopNow() do not ask
 * _current().
 */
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
            // A missing caller counts as stale, and so does a check that throws.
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
    // An incomplete verdict means as many observations as expected, so `expected` is the count
    // that failed.
    return window && round && round->verdict() == TunObservationRound::Verdict::incomplete ? round->expected : 0;
}

QCoro::Task<WindowsRecoveryDownload> probeWindowsRecovery(Clock& clock, std::function<bool()> current, RecoveryRound round,
                                                          RecoveryClockRead read) {
    auto life = std::make_shared<ProbeLife>(ProbeLife{clock, clock.monotonic(), std::move(current)});
    WindowsRecoveryDownload empty;
    try {
        // b and c enclose the first native reading, d and e the second, so the native step should
        // lie between d - c and e - b.
        const qint64 b = life->elapsedMs();
        auto firstRead = readWithin(clock, life, read);
        const std::optional<WindowsRecoverySnapshot> first = co_await std::move(firstRead);
        const qint64 c = life->elapsedMs();
        if (!first || !first->available || !life->current()) {
            life->live = false;
            co_return empty;
        }
        // A time-out throws, as does calling an empty `round`; both end in the catch block as the
        // empty download.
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
        // Cleared only after the last check above has used it; a round that still holds the
        // callback now reads false.
        life->live = false;
        if (!kept) {
            co_return empty;
        }
        const qint64 diff = second->monotonicMs - first->monotonicMs;
        // With b=0, c=5, d=3005 and e=3010 the native step may be 2968 to 3042 ms. A step of 0
        // passes follows() but means the clock stood still, so it is refused here.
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

template <typename Operation>
QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::serial(Operation operation) {
    return _chain.run([this, operation = std::move(operation)]() mutable -> QCoro::Task<RecoveryProduction> {
        std::optional<RecoveryProduction> answer;
        try {
            answer = co_await operation();
        } catch (...) {
            answer.reset();
        }
        // No answer means the operation threw. The exception stops here so that the caller still
        // gets a result, and the last snapshot is dropped with it.
        if (!answer) {
            _revoked = true;
            forget();
            co_return RecoveryProduction::unavailable;
        }
        co_return *answer;
    });
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::observe(WindowsRecoveryDownload download) {
    return serial([this, download = std::move(download)] { return observeNow(download); });
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::repairDispatched(QString actionId, PendingRecoverySnapshot snapshot) {
    // A task can only be moved; behind a shared pointer the lambda that carries it stays copyable.
    auto pending = std::make_shared<PendingRecoverySnapshot>(std::move(snapshot));
    return serial([this, actionId, pending]() -> QCoro::Task<RecoveryProduction> {
        std::optional<WindowsRecoverySnapshot> read = co_await std::move(*pending);
        co_return co_await repairNow(actionId, std::move(read));
    });
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::userStopped(PendingRecoverySnapshot snapshot) {
    // Before queuing: a pulse still running must not begin an episode after the stop.
    _revoked = true;
    auto pending = std::make_shared<PendingRecoverySnapshot>(std::move(snapshot));
    return serial([this, pending]() -> QCoro::Task<RecoveryProduction> {
        std::optional<WindowsRecoverySnapshot> read = co_await std::move(*pending);
        co_return co_await userStopNow(std::move(read));
    });
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::endObservation() {
    // Set before queuing, so pulses still waiting their turn take the revoked branch.
    _revoked = true;
    return serial([this] { return gap(); });
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::observeNow(WindowsRecoveryDownload download) {
    // A revoked producer still closes its open episode, but answers unavailable even if that was
    // stored.
    if (!_current()) {
        co_await gap();
        co_return RecoveryProduction::unavailable;
    }
    const std::optional<qint64> verified = download.verifiedBytes();
    const bool conclusive = verified || download.failedTargetCount() > 0;
    // Both ends must follow the last accepted snapshot, not just each other. With that at 100000,
    // a window from 155000 to 161000 fails: its end is 61000 ms away, over the 60000 allowed.
    if (!download.window || !continues(download.window->first) || !continues(download.window->second) || !conclusive) {
        co_return co_await gap();
    }
    const WindowsRecoverySnapshot second = download.window->second;
    RecoveryProduction answer = RecoveryProduction::ignored;
    // Without an open episode, failed targets begin one only if the pulse before verified traffic:
    // verified then failed begins it, failed then failed is ignored.
    if (!_episode) {
        if (verified) {
            answer = RecoveryProduction::verified;
        } else if (_lastVerified && _lastSnapshot) {
            RecoveryEpisode begun = RecoveryEpisode::begin(
                _settings.appCode, _settings.appVersion, second.scope, _settings.bucket, second.monotonicMs,
                QStringLiteral("windows"), _settings.productTag, _settings.samplePercent,
                _settings.environment.isEmpty() ? std::nullopt : std::optional<QString>(_settings.environment),
                RecoveryTrigger::dataPlaneLost);
            answer = co_await persist(std::move(begun));
        }
    } else {
        RecoveryEpisode changed = copy();
        if (verified) {
            changed.verifiedTraffic(*verified, second.monotonicMs, second.scope);
        } else {
            changed.observed(second.monotonicMs, second.scope);
        }
        answer = co_await persist(std::move(changed));
    }
    // After a failed store persist() has already called forget(); writing these would bring the
    // old baseline back.
    if (answer != RecoveryProduction::unavailable) {
        _lastSnapshot = second;
        _lastVerified = verified.has_value();
    }
    co_return answer;
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::repairNow(QString actionId,
                                                                   std::optional<WindowsRecoverySnapshot> snapshot) {
    if (!_current()) {
        co_await gap();
        co_return RecoveryProduction::unavailable;
    }
    // Tested before the reading: a repeated action id, or a bad reading with no episode open, is
    // ignored and does not cause a gap.
    if (!_episode || _episode->hasAction(actionId)) {
        co_return RecoveryProduction::ignored;
    }
    if (!snapshot || !continues(*snapshot)) {
        co_return co_await gap();
    }
    RecoveryEpisode changed = copy();
    changed.repairStarted(actionId, snapshot->monotonicMs, snapshot->scope);
    const RecoveryProduction answer = co_await persist(std::move(changed));
    if (answer != RecoveryProduction::unavailable) {
        // The next pulse's window must now follow this reading; _lastVerified keeps its value, as
        // a repair says nothing about traffic.
        _lastSnapshot = snapshot;
    }
    co_return answer;
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::userStopNow(std::optional<WindowsRecoverySnapshot> snapshot) {
    if (!_episode) {
        co_return RecoveryProduction::ignored;
    }
    // userStopped() has already revoked the producer, so _current() would be false here; the
    // writer is asked directly.
    if (!_writer || !_writer->isCurrent()) {
        co_return RecoveryProduction::unavailable;
    }
    if (!snapshot || !continues(*snapshot)) {
        co_return co_await gap();
    }
    // Comes after continues(), which needs the last snapshot. The episode itself is untouched, so
    // copy() still works.
    forget();
    RecoveryEpisode changed = copy();
    changed.stop(RecoveryStop::userStop, snapshot->monotonicMs, snapshot->scope);
    co_return co_await persist(std::move(changed));
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::gap() {
    // Done even with no episode open, so failures after a gap begin nothing until a pulse verifies
    // traffic again.
    forget();
    if (!_episode) {
        co_return RecoveryProduction::ignored;
    }
    RecoveryEpisode changed = copy();
    changed.endObservationGap();
    co_return co_await persist(std::move(changed));
}

QCoro::Task<RecoveryProduction> WindowsRecoveryProducer::persist(RecoveryEpisode changed) {
    if (!_writer) {
        throw RecoveryStateError("Recovery journal owner not bound");
    }
    const RecoveryJournalAppend stored = co_await _writer->checkpoint(changed);
    if (stored == RecoveryJournalAppend::stored || stored == RecoveryJournalAppend::checkpointed) {
        // A finished episode is not kept, so a later pulse meets none open. `changed` is moved
        // only after the store and finished() have read it.
        _episode = changed.finished() ? std::nullopt : std::optional<RecoveryEpisode>(std::move(changed));
        co_return RecoveryProduction::stored;
    }
    _revoked = true;
    forget();
    co_return RecoveryProduction::unavailable;
}

// Restored from a checkpoint, so edits that fail to store leave _episode as it was. Callers must
// have checked that an episode is open.
RecoveryEpisode WindowsRecoveryProducer::copy() const { return RecoveryEpisode::restore(_episode->checkpoint()); }

bool WindowsRecoveryProducer::continues(const WindowsRecoverySnapshot& snapshot) const {
    // With no snapshot kept yet, or after forget(), being available is enough.
    return snapshot.available && (!_lastSnapshot || snapshot.follows(*_lastSnapshot));
}

void WindowsRecoveryProducer::forget() {
    _lastVerified = false;
    _lastSnapshot.reset();
}
