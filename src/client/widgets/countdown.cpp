/*
 * Counts whole seconds down on a repeating timer from the given clock and calls back after each
 * change, with the timer existing only while ticks are wanted.
 */
#include "widgets/countdown.h"

#include <chrono>

#include "common/clock.h"

namespace {

constexpr auto COUNTDOWN_STEP = std::chrono::seconds(1);

}  // namespace

Countdown::Countdown(Clock& clock, std::function<void()> changed) : _clock(clock), _changed(std::move(changed)) {}

Countdown::~Countdown() = default;

// Assigning the new timer destroys a previous one, so a restart never ticks twice a second.
void Countdown::start(int seconds) {
    _timer = _clock.createTimer();
    _timer->setSingleShot(false);
    _timer->setCallback([this] { tick(); });
    _remaining = seconds;
    _timer->start(COUNTDOWN_STEP);
    _changed();
}

void Countdown::stop(bool reset) {
    _timer.reset();
    // A count already at 0 is not reported again.
    if (reset && _remaining != 0) {
        _remaining = 0;
        _changed();
    }
}

void Countdown::tick() {
    _remaining = _remaining > 1 ? _remaining - 1 : 0;
    if (_remaining == 0) {
        _timer.reset();
    }
    _changed();
}
