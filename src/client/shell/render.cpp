/*
 * Holds the window's frames after a delay and releases them on resume; _paused makes repeated
 * calls do nothing and keeps hold() and release() paired.
 */
#include "shell/render.h"

#include <chrono>

#include "common/log_sink.h"
#include "common/throttler.h"
#include "platform/frame_gate.h"

namespace {

// A window hidden for less than this keeps drawing, so quick hide-and-show stays smooth.
constexpr auto PAUSE_DELAY = std::chrono::seconds{5};

}  // namespace

Render::Render(Throttler& throttler, FrameGate& frames, LogSink& log) : _throttler(throttler), _frames(frames), _log(log) {}

// The pending callback captures this, so it must not outlive the object.
Render::~Render() { _throttler.cancel(); }

void Render::pause() { _throttler.call(FunctionTag::renderPause, [this] { doPause(); }, PAUSE_DELAY); }

void Render::resume() {
    _throttler.cancel();
    doResume();
}

void Render::active() {
    // Resuming first also cancels a pending pause, so the new one gets its full five seconds.
    resume();
    pause();
}

void Render::doPause() {
    if (_paused) {
        return;
    }
    _paused = true;
    _frames.hold();
    _log.info(QStringLiteral("pause"));
}

void Render::doResume() {
    if (!_paused) {
        return;
    }
    _paused = false;
    _frames.release();
    _log.info(QStringLiteral("resume"));
}
