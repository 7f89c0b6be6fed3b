#pragma once

#include <QtCore/QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

// Every clock and timer of the client goes through Clock, so tests drive time by hand.
//
// Three readings:
// - wall: Unix time with microseconds; may jump (user changes the clock, NTP);
// - monotonic: never goes back, stops while the machine sleeps;
// - sleep-inclusive: never goes back, keeps counting while the machine sleeps.
// Timers run on the monotonic reading.

using Micros = std::chrono::microseconds;
using Millis = std::chrono::milliseconds;
using WallTime = std::chrono::sys_time<Micros>;

// A point on the monotonic or the sleep-inclusive axis: time since an arbitrary origin.
struct MonoTime {
    Micros sinceOrigin{0};
    auto operator<=>(const MonoTime&) const = default;
    MonoTime operator+(Micros d) const { return {sinceOrigin + d}; }
    Micros operator-(MonoTime o) const { return sinceOrigin - o.sinceOrigin; }
};

// A restartable timer. Single-shot by default. Destroying it stops it; the callback never
// runs after stop() or destruction.
class Timer {
public:
    virtual ~Timer() = default;
    void setCallback(std::function<void()> callback) { _callback = std::move(callback); }
    void setSingleShot(bool singleShot) { _singleShot = singleShot; }
    bool isSingleShot() const { return _singleShot; }
    // Starts or restarts the timer; a zero interval fires on the next turn of the loop.
    virtual void start(Micros interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

protected:
    void fire() const {
        if (_callback) {
            auto callback = _callback;  // the callback may replace or destroy its own timer
            callback();
        }
    }

private:
    std::function<void()> _callback;
    bool _singleShot = true;
};

// How a wait on a clock's timer ends when the clock goes before the time is up: the timers stop
// with the clock, so nothing else would ever resume the waiting coroutine. detached() ignores it.
class WaitEnded : public std::runtime_error {
public:
    WaitEnded() : std::runtime_error("the clock stopped before the wait was over") {}
};

class Clock {
public:
    virtual ~Clock();
    virtual WallTime now() = 0;
    virtual MonoTime monotonic() = 0;
    virtual MonoTime sleepInclusive() = 0;
    virtual std::unique_ptr<Timer> createTimer() = 0;

    qint64 nowMs() { return std::chrono::duration_cast<Millis>(now().time_since_epoch()).count(); }
    // Starts a single-shot timer that calls back after `delay`. The timer is owned by the
    // returned pointer; drop it to cancel.
    std::unique_ptr<Timer> singleShot(Micros delay, std::function<void()> callback);
    // Resumes the awaiting coroutine after `delay` on this clock; throws WaitEnded when the
    // clock is destroyed first.
    QCoro::Task<void> sleepFor(Micros delay);

    // A coroutine that waits on one of this clock's timers holds one of these: `end` runs if the
    // clock is destroyed while it lives, and should end the wait with WaitEnded.
    class EndWatch {
    public:
        EndWatch(const EndWatch&) = delete;
        EndWatch& operator=(const EndWatch&) = delete;
        ~EndWatch();

    private:
        friend class Clock;
        EndWatch(Clock* clock, std::function<void()> end) : _clock(clock), _end(std::move(end)) {}
        Clock* _clock;
        std::function<void()> _end;
    };
    // Watches for the clock's end; once it has ended, runs `end` at once and watches nothing.
    std::unique_ptr<EndWatch> watchEnd(std::function<void()> end);
    // True once the clock's end has begun: its timers will not fire any more.
    bool ended() const { return _ended; }
    // Runs the end of every watch, those made meanwhile included. The final clocks call it
    // first thing in their destructors, while their timers still exist; an owner whose waiters
    // belong to objects that die before the clock calls it before they go.
    void endWaits();

private:
    std::vector<EndWatch*> _watches;
    bool _ended = false;
};

// The real clocks: system_clock, CLOCK_MONOTONIC and CLOCK_BOOTTIME, with QTimer timers.
class SystemClock final : public Clock {
public:
    ~SystemClock() override;
    WallTime now() override;
    MonoTime monotonic() override;
    MonoTime sleepInclusive() override;
    std::unique_ptr<Timer> createTimer() override;
};

// A clock that moves only when told. advance() fires due timers in deadline order (timers set
// while advancing included), each with the clock showing its deadline.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime{std::chrono::seconds{1735689600}});
    ~ManualClock() override;

    WallTime now() override;
    MonoTime monotonic() override;
    MonoTime sleepInclusive() override;
    std::unique_ptr<Timer> createTimer() override;

    // Moves every reading forward by `span`, firing the timers that fall due on the way.
    void advance(Micros span);
    // Sets the wall reading alone, forward or back (monotonic readings stay).
    void setWall(WallTime wall);
    // Moves the sleep-inclusive reading alone, as a machine that slept would.
    void sleep(Micros span);
    // Each later reading moves time forward by `step` (no timer fires), so busy waits end.
    void setStepOnRead(Micros step) { _stepOnRead = step; }
    // Number of active timers, for tests that check nothing is left armed.
    int activeTimers() const;
    // Whether an active timer falls due exactly `span` from now: tests wait on it to know that a
    // limit was armed (or re-armed) before they move the clock.
    bool hasTimerDueIn(Micros span) const;

private:
    class ManualTimer;
    void stepIfAsked();
    void moveBy(Micros span);

    WallTime _wall;
    MonoTime _mono;
    MonoTime _boot;
    Micros _stepOnRead{0};
    quint64 _nextSequence = 0;
    std::vector<ManualTimer*> _timers;
};
