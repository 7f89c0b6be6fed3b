#pragma once

#include <functional>
#include <memory>

class Clock;
class Timer;

// Whole seconds running down to 0 on a clock's 1 s timer, as the pages' "send code again in"
// buttons show them; `changed` runs after every change. Stopping (or destroying) it cancels the
// timer and leaves the count where it was.
class Countdown {
public:
    Countdown(Clock& clock, std::function<void()> changed);
    ~Countdown();
    Countdown(const Countdown&) = delete;
    Countdown& operator=(const Countdown&) = delete;

    // Starts at `seconds`, replacing a running count.
    void start(int seconds);
    // Cancels the timer; with `reset` the count drops to 0.
    void stop(bool reset = false);
    int remaining() const { return _remaining; }
    bool running() const { return _remaining > 0; }

private:
    void tick();

    Clock& _clock;
    std::function<void()> _changed;
    std::unique_ptr<Timer> _timer;
    int _remaining = 0;
};
