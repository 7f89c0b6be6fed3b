/*
 * Drives the native window through start-up, showing and hiding, and passes its events on to
 * listeners. Start-up claims the single instance first, then sets up the native window and waits
 * for it to be ready before fixing its size. Showing and hiding also resume and pause rendering.
 * Events arrive by signal and go through one dispatch method, which tolerates listeners being
 * added or removed while it runs.
 */
#include "shell/window.h"

#include <QtCore/QRectF>

#include <algorithm>

#include "common/log_sink.h"
#include "shell/protocol.h"
#include "shell/render.h"
#include "shell/single_instance_lock.h"
#include "platform/deep_links.h"

namespace {

// Left <= x < right and top <= y < bottom (QRectF::contains counts the far edges in).
bool holds(const DisplayInfo& display, QPointF point) {
    // The rectangle pairs the visible area's origin with the full display size, so it can reach
    // past the visible area's far edge.
    const QRectF area(display.visibleOrigin, display.size);
    return area.left() <= point.x() && point.x() < area.left() + area.width() && area.top() <= point.y() &&
           point.y() < area.top() + area.height();
}

}  // namespace

// For a 760 x 760 window and one 1920 x 1080 display at the origin: stored (-100, 50) has its
// top-left outside but its bottom-right (660, 810) inside, so it moves there; stored (3000, 50)
// has both corners outside and is kept.
WindowPlacement restoredPlacement(const WindowProps& props, const std::vector<DisplayInfo>& displays) {
    const double left = props.left.value_or(0);
    const double top = props.top.value_or(0);
    // Both must be 0: a window stored at (0, 200) still goes through the corner test.
    if (left == 0 && top == 0) {
        return {WindowPlacement::Kind::center, {}};
    }
    const QPointF topLeft(left, top);
    const QPointF bottomRight(left + props.width, top + props.height);
    const bool onScreen = std::any_of(displays.begin(), displays.end(), [&](const DisplayInfo& display) {
        return holds(display, topLeft) || holds(display, bottomRight);
    });
    if (onScreen) {
        return {WindowPlacement::Kind::move, topLeft};
    }
    return {WindowPlacement::Kind::keep, {}};
}

Window::Window(NativeWindow& native, SingleInstanceLock& lock, Protocol& protocol, InstanceChannel& instances,
               Render& render, LogSink& log, std::function<void()> endProcess)
    : _native(native),
      _lock(lock),
      _protocol(protocol),
      _instances(instances),
      _render(render),
      _log(log),
      _endProcess(std::move(endProcess)) {
    connect(&_native, &NativeWindow::windowEvent, this, &Window::dispatch);
}

Window::~Window() = default;

bool Window::claimInstance() {
    // The link is handed over before the process ends, since ending it may not return. Where it
    // does return, false tells the caller to stop.
    if (!_lock.acquire()) {
        _instances.handOver();
        _endProcess();
        return false;
    }
    _instances.becomePrimary();
    return true;
}

QCoro::Task<void> Window::init(WindowProps props) {
    if (!claimInstance()) {
        co_return;
    }
    for (const auto& scheme : Protocol::schemes()) {
        _protocol.registerScheme(scheme);
    }
    _native.ensureInitialized();
    const QSizeF fixed(WINDOW_SIZE, WINDOW_SIZE);
    const WindowOptions options{fixed, fixed, fixed};
    _native.setTitleBarHidden();
    _native.setMaximizable(false);
    restorePosition(props);
    // The window may be destroyed during the wait; the guarded pointer then turns null and no
    // member is touched afterwards.
    QPointer<Window> self(this);
    co_await _native.waitUntilReadyToShow(options);
    if (!self) {
        co_return;
    }
    _native.setPreventClose(true);
    _native.setMinimumSize(fixed);
    _native.setMaximumSize(fixed);
    _native.setResizable(false);
}

void Window::restorePosition(const WindowProps& props) {
    const auto placement = restoredPlacement(props, _native.displays());
    switch (placement.kind) {
    case WindowPlacement::Kind::center:
        _native.center();
        break;
    case WindowPlacement::Kind::move:
        _native.setPosition(placement.position);
        break;
    case WindowPlacement::Kind::keep:
        break;
    }
}

QCoro::Task<void> Window::show() {
    _render.resume();
    _native.show();
    _native.focus();
    _native.setSkipTaskbar(false);
    co_return;
}

QCoro::Task<void> Window::hide() {
    _render.pause();
    _native.hide();
    _native.setSkipTaskbar(true);
    co_return;
}

QCoro::Task<std::optional<bool>> Window::isVisible() {
    // Three answers are possible: an empty optional is logged as "unknown" and returned as it is,
    // not turned into false.
    const auto visible = _native.isVisible();
    const QString answer = visible ? (*visible ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("unknown");
    _log.info(QStringLiteral("window visible check: ") + answer);
    co_return visible;
}

QCoro::Task<std::optional<bool>> Window::isMinimized() { co_return _native.isMinimized(); }

void Window::addListener(WindowListener* listener) {
    // Adding a listener twice keeps one entry, so it gets each event once.
    if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) {
        _listeners.push_back(listener);
    }
}

void Window::removeListener(WindowListener* listener) { std::erase(_listeners, listener); }

void Window::dispatch(WindowEvent event) {
    const QString name = windowEventName(event);
    // Looping over the copy keeps the iterators valid when a callback changes the member list. A
    // listener added during the event is first called at the next one.
    const auto listeners = _listeners;  // a listener may add or remove listeners
    for (auto* listener : listeners) {
        // The copy may still hold a listener that an earlier callback removed and perhaps deleted,
        // so it is looked up before its pointer is used.
        if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) {
            continue;
        }
        switch (event) {
        case WindowEvent::close:
            listener->onWindowClose();
            break;
        case WindowEvent::focus:
            listener->onWindowFocus();
            break;
        case WindowEvent::minimize:
            listener->onWindowMinimize();
            break;
        case WindowEvent::restore:
            listener->onWindowRestore();
            break;
        case WindowEvent::resize:
            listener->onWindowResize();
            break;
        case WindowEvent::move:
            listener->onWindowMove();
            break;
        // Events without a method of their own reach listeners by name only.
        default:
            break;
        }
        // Looked up again because the listener may have removed itself in the method just called.
        if (std::find(_listeners.begin(), _listeners.end(), listener) != _listeners.end()) {
            listener->onWindowEvent(name);
        }
    }
}
