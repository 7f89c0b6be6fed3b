/*
 * Drives the beats from a single one-shot timer: when it fires, heartbeatStep awaits the beat, the
 * flush and the hint check, then arms the timer again. A connection coming up reuses that timer,
 * replacing the pending wait with a shorter one. Coroutines that need members after a wait hold
 * their own copy of the alive flag and test it first.
 */
#include "app/heartbeat_loop.h"

#include <exception>

#include "app/heartbeat.h"
#include "app/session_guard_shell.h"
#include "common/async/detached.h"
#include "common/log_sink.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"

HeartbeatLoop::HeartbeatLoop(Services services) : _s(std::move(services)) {}

HeartbeatLoop::~HeartbeatLoop() { *_alive = false; }

bool HeartbeatLoop::armed() const { return _timer && _timer->isActive(); }

void HeartbeatLoop::stop() {
    if (_timer) {
        _timer->stop();
    }
}

void HeartbeatLoop::dispose() { _timer.reset(); }

// The interval counts from the end of a timed beat: if that beat takes 2 s, the next starts 47 s
// after it did. An immediate beat is detached, so arming does not wait for it to end.
void HeartbeatLoop::_heartbeatTask(bool immediate) {
    if (!_timer) {
        _timer = _s.clock.createTimer();
    }
    _timer->stop();
    if (immediate) {
        detached(_heartbeatTick());
    }
    _timer->setCallback([this] { detached(heartbeatStep()); });
    _timer->start(HEARTBEAT_INTERVAL);
}

QCoro::Task<void> HeartbeatLoop::heartbeatStep() {
    // Copied before the first wait, because afterwards the object, and _alive with it, may be
    // gone.
    const std::shared_ptr<bool> alive = _alive;
    auto ticking = _heartbeatTick();
    co_await std::move(ticking);
    if (!*alive || !_s.mounted()) {
        co_return;
    }
    try {
        auto hinting = _s.afterTimedBeat();
        co_await std::move(hinting);
    } catch (const std::exception& e) {
        if (*alive) {
            _s.log.info(QStringLiteral("enhanced hint check failed: ") + shownFailureText(e));
        }
    }
    if (!*alive || !_s.mounted()) {
        co_return;
    }
    // Signed out by a revoked device: no beat until the next sign-in asks for one.
    if (!_s.signingOut() && _s.gateway.hasSession()) {
        _heartbeatTask(false);
    }
}

QCoro::Task<void> HeartbeatLoop::_heartbeatTick() {
    const std::shared_ptr<bool> alive = _alive;
    try {
        auto sending = _s.sendHeartbeat();
        co_await std::move(sending);
    } catch (const std::exception& e) {
        if (*alive) {
            _s.log.warning(QStringLiteral("heartbeat report failed: ") + shownFailureText(e));
        }
    }
    if (!*alive || !_s.mounted()) {
        co_return;
    }
    auto flushing = _s.afterBeat();
    co_await std::move(flushing);
}

void HeartbeatLoop::_scheduleConnectHeartbeat() {
    // Without a timer the loop is not running, and a connection alone does not start it.
    if (!_s.session.guard().clientFlags().immediateHb || !_timer || !_s.gateway.hasSession()) {
        return;
    }
    _timer->stop();
    // Going through _heartbeatTask(true) puts heartbeatStep back as the callback, so the 45 s
    // rhythm resumes.
    _timer->setCallback([this] {
        if (_s.mounted()) {
            _heartbeatTask(true);
        }
    });
    _timer->start(CONNECT_HEARTBEAT_DELAY);
}

void HeartbeatLoop::onConnectionChanged(bool connected) {
    _s.session.onConnectionChanged(connected);
    if (connected) {
        _scheduleConnectHeartbeat();
    }
}

QCoro::Task<void> HeartbeatLoop::resumeHeartbeat() {
    if (!_s.mounted() || _s.signingOut() || !_s.attached() || !_s.gateway.hasSession()) {
        co_return;
    }
    // Calls the beat directly: no flush follows, and an armed timer keeps its due time.
    auto sending = _s.heartbeat._sendHeartbeat();
    co_await std::move(sending);
}
