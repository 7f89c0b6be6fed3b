#include "platform/linux/quick_frame_gate.h"

#include <QtCore/QEvent>
#include <QtCore/QRunnable>
#include <QtCore/QSemaphore>
#include <QtQuick/QQuickWindow>

#include <chrono>
#include <memory>

namespace {

// A frame in flight takes milliseconds; this only bounds a render thread that is stuck.
constexpr std::chrono::milliseconds RENDER_THREAD_WAIT{2000};

// Signals once it is gone: the render loop runs a job and deletes it, or deletes it unrun when it
// cannot run it (no render thread for the window any more).
class Signal final : public QRunnable {
public:
    explicit Signal(std::shared_ptr<QSemaphore> done) : _done(std::move(done)) {}
    ~Signal() override { _done->release(); }
    void run() override {}

private:
    std::shared_ptr<QSemaphore> _done;
};

}  // namespace

QuickFrameGate::QuickFrameGate(QObject* parent) : QObject(parent) {}

void QuickFrameGate::attach(QQuickWindow* window) {
    if (_window) {
        _window->removeEventFilter(this);
    }
    _window = window;
    if (_window) {
        _window->installEventFilter(this);
    }
}

void QuickFrameGate::hold() {
    if (!_held) {
        _held = true;
        _swallowed = 0;
        waitForRenderThread();
    }
}

// A job posted to the render thread runs between its frames, so once it has run, the frame the
// thread was busy with is swapped and no other can start without an update request.
void QuickFrameGate::waitForRenderThread() {
    if (!_window || !_window->isExposed() || !_window->isSceneGraphInitialized()) {
        return;  // nothing is drawn, nothing is in flight
    }
    auto done = std::make_shared<QSemaphore>();
    _window->scheduleRenderJob(new Signal(done), QQuickWindow::NoStage);
    done->tryAcquire(1, static_cast<int>(RENDER_THREAD_WAIT.count()));
}

void QuickFrameGate::release() {
    if (!_held) {
        return;
    }
    _held = false;
    if (_window) {
        _window->update();
        _window->requestUpdate();
    }
}

bool QuickFrameGate::eventFilter(QObject* watched, QEvent* event) {
    if (_held && watched == _window && event->type() == QEvent::UpdateRequest) {
        ++_swallowed;
        return true;
    }
    return QObject::eventFilter(watched, event);
}
