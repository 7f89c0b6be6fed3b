/*
 * Steps the exit overlay through its phases and times its fade-in and fade-out. `show` sets
 * _shownAt, which the later steps need: without it they return, and with it the finish measures
 * how long the overlay has stood. The coroutines hold a copy of _alive, since the overlay may be
 * destroyed while they wait.
 */
#include "controller/exiting_overlay.h"

#include "common/async/detached.h"
#include "common/async/with_timeout.h"

ExitingOverlay::ExitingOverlay(Clock& clock, std::function<bool()> hasNavigator,
                               std::function<QCoro::Task<void>()> afterFrame, QObject* parent)
    : QObject(parent), _clock(clock), _hasNavigator(std::move(hasNavigator)), _afterFrame(std::move(afterFrame)) {}

ExitingOverlay::~ExitingOverlay() { *_alive = false; }

QString ExitingOverlay::phaseName() const {
    switch (_phase) {
    case ExitPhase::disconnecting:
        return QStringLiteral("disconnecting");
    case ExitPhase::restoringNetwork:
        return QStringLiteral("restoringNetwork");
    case ExitPhase::done:
        return QStringLiteral("done");
    }
    // Reached only by a value outside the enum; the function must return something on every path.
    return QStringLiteral("disconnecting");
}

void ExitingOverlay::show() {
    if (_shownAt || !_hasNavigator || !_hasNavigator()) {
        return;
    }
    moveTo(ExitPhase::disconnecting);
    setVisible(false);
    // Set before the signal, so a handler that reads shown() gets true.
    _shownAt = _clock.monotonic();
    emit shownChanged();
    if (!_afterFrame) {
        setVisible(true);
        return;
    }
    detached(revealAfterFrame());
}

QCoro::Task<void> ExitingOverlay::revealAfterFrame() {
    const std::shared_ptr<bool> alive = _alive;
    try {
        auto giveUp = [] {};
        co_await withTimeout(_clock, _afterFrame(), FRAME_FALLBACK, giveUp);
    } catch (...) {
        // A frame wait that fails is as good as a drawn frame.
    }
    // A late frame must not bring the view back once the final fade has begun.
    if (*alive && !_finishing) {
        setVisible(true);
    }
}

void ExitingOverlay::setPhase() {
    if (_shownAt) {
        moveTo(ExitPhase::restoringNetwork);
    }
}

QCoro::Task<void> ExitingOverlay::finish() {
    if (!_shownAt || _finished) {
        co_return;
    }
    co_await _finishFlight.run([this] { return finishSequence(); });
}

QCoro::Task<void> ExitingOverlay::finishSequence() {
    const std::shared_ptr<bool> alive = _alive;
    moveTo(ExitPhase::done);
    const Micros shownFor = _clock.monotonic() - *_shownAt;
    // Shown for 400 ms, it waits 1100 ms here, then 550 and 320 ms: the call takes 1970 ms.
    if (shownFor < MIN_VISIBLE) {
        co_await _clock.sleepFor(MIN_VISIBLE - shownFor);
        if (!*alive) {
            co_return;
        }
    }
    co_await _clock.sleepFor(DONE_HOLD);
    if (!*alive) {
        co_return;
    }
    _finishing = true;
    setVisible(false);
    co_await _clock.sleepFor(FADE);
    if (*alive) {
        _finished = true;
    }
}

void ExitingOverlay::moveTo(ExitPhase phase) {
    // Signals only a real change, so the first move to disconnecting on a fresh overlay emits
    // nothing.
    if (phase != _phase) {
        _phase = phase;
        emit phaseChanged();
    }
}

void ExitingOverlay::setVisible(bool visible) {
    if (visible != _visible) {
        _visible = visible;
        emit visibleChanged();
    }
}
