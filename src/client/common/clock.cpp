/*
 * Supplies real and hand-driven time, and ends the coroutines still waiting when their clock goes.
 * Real timers wrap QTimer, while manual ones sit in their clock's list and fire from inside
 * advance(). A sleeping coroutine leaves its handle in one slot shared by a timer callback and an
 * end watch; whichever runs first empties the slot, so the coroutine resumes once. Both final
 * clocks end their waits at the start of destruction, before anything the resumed code may use is
 * gone.
 */
#include "common/clock.h"

#include <QtCore/QTimer>

#include <algorithm>
#include <coroutine>
#include <ctime>

namespace {

MonoTime readPosixClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return {std::chrono::duration_cast<Micros>(std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec})};
}

int toTimerMs(Micros interval) {
    // QTimer counts whole milliseconds; round up so a timer never fires early.
    const auto ms = std::chrono::ceil<Millis>(std::max(interval, Micros{0})).count();
    // Caps at the largest int, about 24.8 days, instead of overflowing; 1500 us becomes 2 ms and a
    // negative interval 0.
    return static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

class SystemTimer final : public Timer {
public:
    SystemTimer() {
        _timer->setTimerType(Qt::PreciseTimer);
        // The callback may destroy this object, so the lambda holds its own share of the flag and
        // reads that before touching a member again.
        QObject::connect(_timer, &QTimer::timeout, [this, alive = _alive] {
            _firing = true;
            fire();
            if (*alive) {
                _firing = false;
            }
        });
    }
    ~SystemTimer() override {
        *_alive = false;
        // With deleteLater() the QTimer outlives this object; stopping it keeps the lambda from
        // running on a dangling `this`.
        _timer->stop();
        if (_firing) {
            _timer->deleteLater();  // we are inside its timeout signal
        } else {
            delete _timer;
        }
    }
    void start(Micros interval) override {
        // The mode is handed over here, so a change made while running takes effect at the next
        // start.
        _timer->setSingleShot(isSingleShot());
        _timer->start(toTimerMs(interval));
    }
    void stop() override { _timer->stop(); }
    bool isActive() const override { return _timer->isActive(); }

private:
    QTimer* _timer = new QTimer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _firing = false;
};

// Resumes the awaiting coroutine from a timer's callback; `waiter` holds it meanwhile.
struct TimerAwaiter {
    Timer* timer;
    Micros delay;
    std::coroutine_handle<>* waiter;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        *waiter = handle;
        // Resuming can destroy the frame that holds the slot, so the handle is taken out first.
        timer->setCallback([waiter = waiter] { std::exchange(*waiter, {}).resume(); });
        timer->start(delay);
    }
    void await_resume() const noexcept {}
};

}  // namespace

Clock::~Clock() = default;

Clock::EndWatch::~EndWatch() {
    if (_clock) {
        std::erase(_clock->_watches, this);
    }
}

std::unique_ptr<Clock::EndWatch> Clock::watchEnd(std::function<void()> end) {
    std::unique_ptr<EndWatch> watch(new EndWatch(_ended ? nullptr : this, std::move(end)));
    if (_ended) {
        // Runs before the caller has received the watch, so `end` must not rely on it.
        std::exchange(watch->_end, {})();
    } else {
        _watches.push_back(watch.get());
    }
    return watch;
}

// The flag is set first, so a watch made by a resumed coroutine runs at once instead of joining
// the list, and the loop terminates.
void Clock::endWaits() {
    _ended = true;
    // An ended wait resumes its coroutine, which may make or drop other watches.
    while (!_watches.empty()) {
        EndWatch* watch = _watches.front();
        _watches.erase(_watches.begin());
        watch->_clock = nullptr;
        // Moved out before the call, because the resumed coroutine may destroy the watch while its
        // function is still running.
        std::exchange(watch->_end, {})();
    }
}

std::unique_ptr<Timer> Clock::singleShot(Micros delay, std::function<void()> callback) {
    auto timer = createTimer();
    timer->setCallback(std::move(callback));
    timer->start(delay);
    return timer;
}

QCoro::Task<void> Clock::sleepFor(Micros delay) {
    if (_ended) {
        throw WaitEnded{};
    }
    auto timer = createTimer();
    bool ended = false;
    std::coroutine_handle<> waiter;
    // `ended` is set before resuming so that the sleeper throws, and the timer is stopped so that
    // it cannot fire for a finished wait.
    auto watch = watchEnd([&ended, &waiter, &timer] {
        ended = true;
        timer->stop();
        if (auto handle = std::exchange(waiter, {})) {
            handle.resume();
        }
    });
    co_await TimerAwaiter{timer.get(), delay, &waiter};
    if (ended) {
        throw WaitEnded{};
    }
}

SystemClock::~SystemClock() { endWaits(); }

WallTime SystemClock::now() {
    return std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
}

MonoTime SystemClock::monotonic() { return readPosixClock(CLOCK_MONOTONIC); }

MonoTime SystemClock::sleepInclusive() { return readPosixClock(CLOCK_BOOTTIME); }

std::unique_ptr<Timer> SystemClock::createTimer() { return std::make_unique<SystemTimer>(); }

class ManualClock::ManualTimer final : public Timer {
public:
    explicit ManualTimer(ManualClock* clock) : _clock(clock) { _clock->_timers.push_back(this); }
    ~ManualTimer() override {
        if (_clock) {
            std::erase(_clock->_timers, this);
        }
    }
    void start(Micros interval) override {
        if (!_clock) {
            return;
        }
        _interval = std::max(interval, Micros{0});
        _deadline = _clock->_mono + _interval;
        // Timers with equal deadlines fire in the order they were started; a restart goes behind
        // the others.
        _sequence = _clock->_nextSequence++;
        _active = true;
    }
    void stop() override { _active = false; }
    bool isActive() const override { return _active; }

private:
    friend class ManualClock;
    ManualClock* _clock;
    MonoTime _deadline;
    Micros _interval{0};
    quint64 _sequence = 0;
    bool _active = false;
};

// The two monotonic readings start equal and part only through sleep().
ManualClock::ManualClock(WallTime start) : _wall(start), _mono{Micros{1'000'000}}, _boot{Micros{1'000'000}} {}

ManualClock::~ManualClock() {
    // Must precede the loop: resumed coroutines may destroy timers, which edits the list. Timers
    // that survive are then detached, so they can outlive the clock.
    endWaits();
    for (auto* timer : _timers) {
        timer->_clock = nullptr;
        timer->_active = false;
    }
}

void ManualClock::stepIfAsked() {
    if (_stepOnRead > Micros{0}) {
        moveBy(_stepOnRead);
    }
}

void ManualClock::moveBy(Micros span) {
    _wall += span;
    _mono = _mono + span;
    _boot = _boot + span;
}

WallTime ManualClock::now() {
    stepIfAsked();
    return _wall;
}

MonoTime ManualClock::monotonic() {
    stepIfAsked();
    return _mono;
}

MonoTime ManualClock::sleepInclusive() {
    stepIfAsked();
    return _boot;
}

std::unique_ptr<Timer> ManualClock::createTimer() { return std::make_unique<ManualTimer>(this); }

// Rescans after every firing, since a callback may add, stop or destroy timers. From 100 with span
// 25, a repeating timer of 10 due at 110 fires at 110 and 120; its next deadline, 130, is past the
// target, and the clock ends at 125.
void ManualClock::advance(Micros span) {
    const MonoTime target = _mono + std::max(span, Micros{0});
    for (;;) {
        ManualTimer* due = nullptr;
        for (auto* timer : _timers) {
            if (timer->_active && timer->_deadline <= target &&
                (!due || std::tie(timer->_deadline, timer->_sequence) < std::tie(due->_deadline, due->_sequence))) {
                due = timer;
            }
        }
        if (!due) {
            break;
        }
        // A stepped reading may already have passed the deadline; the timer then fires late and
        // time does not go back.
        if (due->_deadline > _mono) {
            moveBy(due->_deadline - _mono);
        }
        // Settled before firing, so a stop() or start() made by the callback has the last word.
        if (due->isSingleShot()) {
            due->_active = false;
        } else {
            // A repeating timer of zero interval would fire forever within one advance.
            due->_deadline = _mono + std::max(due->_interval, Micros{1});
            due->_sequence = _nextSequence++;
        }
        due->fire();  // may destroy `due`: do not touch it afterwards
    }
    // A callback that reads or advances the clock may have moved it past the target already.
    if (target > _mono) {
        moveBy(target - _mono);
    }
}

void ManualClock::setWall(WallTime wall) { _wall = wall; }

void ManualClock::sleep(Micros span) { _boot = _boot + span; }

int ManualClock::activeTimers() const {
    return static_cast<int>(std::ranges::count_if(_timers, [](const ManualTimer* t) { return t->_active; }));
}

bool ManualClock::hasTimerDueIn(Micros span) const {
    // Only an exact match counts: an overdue timer, or one a microsecond off, does not.
    return std::ranges::any_of(_timers, [&](const ManualTimer* t) { return t->_active && t->_deadline == _mono + span; });
}
