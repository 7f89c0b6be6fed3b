#include "controller/exiting_overlay.h"

ExitingOverlay::ExitingOverlay(Clock& clock) : _clock(clock) {}

void ExitingOverlay::show() {
    _visible = true;
    _fading = false;
    _phase = ExitPhase::disconnecting;
    _shownAt = _clock.monotonic();
}

void ExitingOverlay::setPhase(ExitPhase phase) { _phase = phase; }

QCoro::Task<void> ExitingOverlay::finish() {
    _phase = ExitPhase::done;
    if (_shownAt) {
        const Micros shownFor = _clock.monotonic() - *_shownAt;
        if (shownFor < MIN_VISIBLE) {
            co_await _clock.sleepFor(MIN_VISIBLE - shownFor);
        }
    }
    co_await _clock.sleepFor(DONE_HOLD);
    _fading = true;
    co_await _clock.sleepFor(FADE);
    _visible = false;
}
