/*
 * Runs periodic recovery probes on coroutines and controls how long the objects behind them live.
 * A timer starts a pulse; the pulse awaits the probe under a time limit, hands the download to the
 * producer, flushes, and arms the next timer, while a failure ends in stop(). The owner gets
 * runners from its factory and compares generation numbers to reject one whose build was overtaken
 * by a stop. State can change during a co_await, so the stopped flag, the producer and the
 * generation are tested again before a result is used.
 */
#include "telemetry/windows_recovery_runner.h"

#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/check_passes.h"

namespace {
constexpr Micros RUNNER_CLOCK_LIMIT = std::chrono::milliseconds(200);

// Raised and caught inside pulse(), so a timeout takes the same path as a failing probe and its
// caller does not see the exception.
struct PulseTimedOut : std::runtime_error {
    PulseTimedOut() : std::runtime_error("recovery pulse timed out") {}
};
}  // namespace

WindowsRecoveryRunner::WindowsRecoveryRunner(Clock& clock, std::unique_ptr<WindowsRecoveryProducer> producer, Probe probe,
                                             RecoveryClockRead clockRead, std::function<void()> flush, TimerFactory timers)
    : _clock(clock),
      _producer(std::move(producer)),
      _probe(std::move(probe)),
      _clockRead(std::move(clockRead)),
      _flush(std::move(flush)),
      _timers(std::move(timers)) {
    if (!_timers) {
        _timers = [&clock](Micros delay, std::function<void()> callback) { return clock.singleShot(delay, std::move(callback)); };
    }
}

bool WindowsRecoveryRunner::current() { return !_stopped && _producer->_current(); }

void WindowsRecoveryRunner::start() {
    if (_started || _stopped || !_producer->_current()) {
        return;
    }
    _started = true;
    arm(Micros{0});
}

void WindowsRecoveryRunner::arm(Micros delay) {
    // Dropping the old timer first leaves at most one waiting, and none at all when the check
    // below returns early.
    _timer.reset();
    if (_stopped || !_producer->_current()) {
        return;
    }
    // The runner owns the timer and the timer owns the callback, so a strong capture here would be
    // a cycle that keeps the runner alive.
    const std::weak_ptr<WindowsRecoveryRunner> weak = weak_from_this();
    _timer = _timers(delay, [weak] {
        if (const auto self = weak.lock()) {
            detached(self->pulse());
        }
    });
}

QCoro::Task<void> WindowsRecoveryRunner::pulse() {
    // pulse() is public and can be called while an earlier one is suspended; _pulsing makes the
    // second call return at once, so two probes do not overlap.
    if (!_started || _pulsing || _stopped || !_producer->_current()) {
        co_return;
    }
    // The runner stays while its pulse runs, whoever lets go of it meanwhile.
    const std::shared_ptr<WindowsRecoveryRunner> self = shared_from_this();
    // A pulse called directly cancels the waiting timer too, so the next interval counts from the
    // end of this pulse.
    _timer.reset();
    _pulsing = true;
    ++_pulses;
    bool failed = false;
    try {
        const std::weak_ptr<WindowsRecoveryRunner> weak = self;
        // The check given to the probe holds the runner weakly and answers false once the runner
        // is gone, stopped or has a stale producer.
        auto probing = withTimeout(
            _clock, _probe([weak] {
                const auto runner = weak.lock();
                return runner && !runner->_stopped && runner->_producer->_current();
            }),
            PULSE_LIMIT, []() -> WindowsRecoveryDownload { throw PulseTimedOut(); });
        WindowsRecoveryDownload download = co_await std::move(probing);
        // The runner may have been stopped while the probe was out; its download is then dropped
        // and not observed.
        if (!_stopped && _producer->_current()) {
            auto observing = _producer->observe(std::move(download));
            co_await std::move(observing);
            if (!_stopped && _producer->_current() && _flush) {
                try {
                    _flush();
                } catch (...) {
                    // the flush is advisory: the next pulse flushes again
                }
            }
        }
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the failure is carried out in a flag and
        // handled below.
        failed = true;
    }
    if (failed) {
        auto stopping = stop(false);
        co_await std::move(stopping);
    }
    // After a failure _stopped is set and no timer is armed. With a producer that is merely stale
    // the pulses also end, but without stop(); current() then answers false.
    _pulsing = false;
    if (!_stopped && _producer->_current()) {
        arm(PULSE_INTERVAL);
    }
}

// The first call decides between closing and ending the observation; a later call's argument is
// ignored and it only waits for the same result.
QCoro::Task<void> WindowsRecoveryRunner::stop(bool userInitiated) {
    if (!_stopDone) {
        SharedResult<void> done;
        // Stored before runStop() begins, so a call to stop() made from within that work finds the
        // result and joins it.
        _stopDone = done;
        _stopped = true;
        _timer.reset();
        detached(runStop(userInitiated, done));
    }
    const SharedResult<void> done = *_stopDone;
    co_await done.ready();
}

// Holds the runner until the producer has finished, since the owner may already have let go of it.
// Completion comes after the catch, because a producer that throws would otherwise leave the
// callers of stop() waiting forever.
QCoro::Task<void> WindowsRecoveryRunner::runStop(bool userInitiated, SharedResult<void> done) {
    const std::shared_ptr<WindowsRecoveryRunner> self = shared_from_this();
    try {
        if (userInitiated) {
            auto closing = _producer->userStopped(read());
            co_await std::move(closing);
        } else {
            auto ending = _producer->endObservation();
            co_await std::move(ending);
        }
    } catch (...) {
        // the runner is stopped whatever the producer made of it
    }
    done.complete();
}

// The producer gets the clock reading as a task and not as a finished snapshot. The strong
// reference keeps runner and producer alive until the answer is there.
QCoro::Task<RecoveryProduction> WindowsRecoveryRunner::repairDispatched(QString actionId) {
    if (_stopped || !_producer->_current()) {
        co_return RecoveryProduction::unavailable;
    }
    const std::shared_ptr<WindowsRecoveryRunner> self = shared_from_this();
    auto producing = _producer->repairDispatched(std::move(actionId), read());
    co_return co_await std::move(producing);
}

QCoro::Task<std::optional<WindowsRecoverySnapshot>> WindowsRecoveryRunner::read() {
    return readRecoveryClock(_clock, _clockRead, RUNNER_CLOCK_LIMIT);
}

// ---- the owner -----------------------------------------------------------------------------

WindowsRecoveryOwner::WindowsRecoveryOwner(std::function<bool()> eligible, Factory factory)
    : _isEligible(std::move(eligible)), _factory(std::move(factory)) {}

// A destructor cannot await, so the stop runs detached; runStop() holds its own reference to the
// runner and can finish after the owner is gone.
WindowsRecoveryOwner::~WindowsRecoveryOwner() {
    _disposed = true;
    if (const auto runner = std::exchange(_runner, nullptr)) {
        detached(runner->stop(false));
    }
}

// The owner's flags come first, so the supplied check is not called once the owner is disposed or
// asked to stop.
bool WindowsRecoveryOwner::eligible() const {
    if (_disposed || _stopRequested) {
        return false;
    }
    return checkPasses(_isEligible);
}

QCoro::Task<void> WindowsRecoveryOwner::synchronize() {
    if (!eligible()) {
        auto stopping = stop(false);
        co_await std::move(stopping);
        co_return;
    }
    const qint64 generation = _generation;
    if (_runner && _runner->current()) {
        co_return;
    }
    // A build for this generation is already under way; this call returns without waiting for it.
    if (_pending == generation) {
        co_return;
    }
    _pending = generation;
    // The token dies with the owner. The check below captures a raw `this`, so it must test the
    // token before it reads a member, and the same holds after the await.
    const std::weak_ptr<int> alive = _alive;
    std::shared_ptr<WindowsRecoveryRunner> made;
    try {
        auto building = _factory([this, alive, generation] { return !alive.expired() && _generation == generation && eligible(); });
        made = co_await std::move(building);
    } catch (...) {
        made = nullptr;
    }
    // The owner is gone and its members must not be touched; only the locals are left to stop the
    // new runner.
    if (alive.expired()) {
        if (made) {
            auto stopping = made->stop(false);
            co_await std::move(stopping);
        }
        co_return;
    }
    if (made) {
        // With generation 4 at the start of the build and a stop() meanwhile, the generation is
        // now 5, so the new runner is stopped and not stored.
        if (_generation == generation && eligible()) {
            // A runner that is no longer current is replaced as it is: its journal writer is stale.
            _runner = made;
            made->start();
        } else {
            auto stopping = made->stop(false);
            co_await std::move(stopping);
        }
    }
    // The stop awaited above can outlast the owner, hence the second look at the token. A later
    // build has put its own generation in _pending, and that mark must stay.
    if (!alive.expired() && _pending == generation) {
        _pending.reset();
    }
}

QCoro::Task<void> WindowsRecoveryOwner::stop(bool userInitiated) {
    // Raised even when there is no runner, as one may still be in the making. The runner is taken
    // out before the await, so a second stop finds none.
    ++_generation;
    const std::shared_ptr<WindowsRecoveryRunner> runner = std::exchange(_runner, nullptr);
    if (runner) {
        auto stopping = runner->stop(userInitiated);
        co_await std::move(stopping);
    }
}

QCoro::Task<void> WindowsRecoveryOwner::stopRequested(bool userInitiated) {
    // Set before the stop is awaited, so a synchronize() that runs meanwhile does not build a new
    // runner.
    _stopRequested = true;
    auto stopping = stop(userInitiated);
    co_await std::move(stopping);
}

QCoro::Task<RecoveryProduction> WindowsRecoveryOwner::repairDispatched(QString actionId) {
    // The local copy keeps the runner alive during the await, even if a stop empties the member.
    const std::shared_ptr<WindowsRecoveryRunner> runner = _runner;
    if (!runner) {
        co_return RecoveryProduction::unavailable;
    }
    auto producing = runner->repairDispatched(std::move(actionId));
    co_return co_await std::move(producing);
}

QCoro::Task<void> WindowsRecoveryOwner::connectionStarted() {
    // Lifts an earlier requested stop; synchronize() still stops if the supplied check refuses.
    _stopRequested = false;
    auto syncing = synchronize();
    co_await std::move(syncing);
}

QCoro::Task<void> WindowsRecoveryOwner::dispose() {
    // Nothing sets this back, so connectionStarted() cannot revive a disposed owner.
    _disposed = true;
    auto stopping = stop(false);
    co_await std::move(stopping);
}
