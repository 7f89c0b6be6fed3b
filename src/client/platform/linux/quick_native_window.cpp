/*
 * Drives a QQuickWindow that may arrive late. Changes go through apply(), which runs them at once
 * on an attached window and queues them otherwise; attach() replays the queue in call order and
 * then emits attached(), on which waitUntilReadyToShow() goes on to size the window. State queries
 * such as bounds() answer nullopt while there is no window. In the other direction, the window's
 * signals and a prevented close become windowEvent() emissions, with moves and resizes merged.
 */
#include "platform/linux/quick_native_window.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>

#include <qcoro/qcorosignal.h>

#include "platform/linux/x11_window_state.h"

namespace {

constexpr auto SKIP_TASKBAR = "_NET_WM_STATE_SKIP_TASKBAR";

QSize whole(QSizeF size) { return size.toSize(); }

}  // namespace

QuickNativeWindow::QuickNativeWindow(QObject* parent) : NativeWindow(parent) {}

QuickNativeWindow::~QuickNativeWindow() {
    if (_window) {
        _window->removeEventFilter(this);
    }
}

QQuickWindow* QuickNativeWindow::window() const { return _window; }

void QuickNativeWindow::attach(QQuickWindow* window) {
    // A null window is ignored, and so is another one while the first is alive.
    if (_window || !window) {
        return;
    }
    _window = window;
    _watched = window;
    // The state to compare with in onStateChanged(), which tells restore and unmaximize by what
    // the window was before.
    _lastState = window->windowState();
    window->installEventFilter(this);
    // The window may be inside its destructor when these arrive: stop filtering once it is gone,
    // and reach it only as a plain QWindow.
    connect(window, &QObject::destroyed, this, [this] { _watched = nullptr; });
    QWindow* plain = window;
    connect(window, &QWindow::activeChanged, this, [this, plain] {
        emit windowEvent(plain->isActive() ? WindowEvent::focus : WindowEvent::blur);
    });
    connect(window, &QWindow::windowStateChanged, this, &QuickNativeWindow::onStateChanged);
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        emit windowEvent(visible ? WindowEvent::show : WindowEvent::hide);
    });
    connect(window, &QWindow::widthChanged, this, [this] { coalesce(WindowEvent::resize, _resizePending); });
    connect(window, &QWindow::heightChanged, this, [this] { coalesce(WindowEvent::resize, _resizePending); });
    connect(window, &QWindow::xChanged, this, [this] { coalesce(WindowEvent::move, _movePending); });
    connect(window, &QWindow::yChanged, this, [this] { coalesce(WindowEvent::move, _movePending); });
    // Replayed before attached() is emitted, so the size and limits that waitUntilReadyToShow()
    // sets come after the queued ones and replace them.
    const auto queued = std::exchange(_queued, {});
    for (const auto& change : queued) {
        change(*window);
    }
    emit attached();
}

// A queued change runs only when attach() is called, so the lambdas given here must capture their
// arguments by value.
void QuickNativeWindow::apply(std::function<void(QQuickWindow&)> change) {
    if (_window) {
        change(*_window);
    } else {
        _queued.push_back(std::move(change));
    }
}

QCoro::Task<void> QuickNativeWindow::waitUntilReadyToShow(WindowOptions options) {
    // Turns null if this object is deleted while the coroutine is suspended; it has to be tested
    // before any member is read again.
    QPointer<QuickNativeWindow> self(this);
    if (!_window) {
        co_await qCoro(this, &QuickNativeWindow::attached);
        if (!self || !_window) {
            co_return;
        }
    }
    _window->setWindowStates(Qt::WindowNoState);
    _window->resize(whole(options.size));
    _window->setMinimumSize(whole(options.minimumSize));
    _window->setMaximumSize(whole(options.maximumSize));
    _ready = true;
    // A center() call made too early left only this flag. It is cleared as it is read, so the
    // request is carried out once, now that the size is set.
    if (std::exchange(_centerWhenReady, false)) {
        centerNow();
    }
}

void QuickNativeWindow::setTitleBarHidden() {
    _titleBarHidden = true;
    apply([](QQuickWindow& window) { window.setFlag(Qt::FramelessWindowHint, true); });
}

void QuickNativeWindow::setMaximizable(bool maximizable) {
    apply([maximizable](QQuickWindow& window) { window.setFlag(Qt::WindowMaximizeButtonHint, maximizable); });
}

void QuickNativeWindow::setResizable(bool resizable) {
    // Without a resizable state of its own, a window is held at its size by equal limits.
    if (!resizable) {
        // The size is read when the change runs, not when it is asked for: a window that is 400 by
        // 300 at that moment gets 400 by 300 as both its limits.
        apply([](QQuickWindow& window) {
            window.setMinimumSize(window.size());
            window.setMaximumSize(window.size());
        });
    }
}

void QuickNativeWindow::setMinimumSize(QSizeF size) {
    apply([size](QQuickWindow& window) { window.setMinimumSize(whole(size)); });
}

void QuickNativeWindow::setMaximumSize(QSizeF size) {
    apply([size](QQuickWindow& window) { window.setMaximumSize(whole(size)); });
}

std::optional<QRectF> QuickNativeWindow::bounds() const {
    if (!_window) {
        return std::nullopt;
    }
    // The geometry leaves out the window manager's frame, and its corner is in the coordinates
    // setPosition() takes.
    return QRectF(_window->geometry());
}

void QuickNativeWindow::setPosition(QPointF position) {
    apply([position](QQuickWindow& window) { window.setPosition(position.toPoint()); });
}

void QuickNativeWindow::center() {
    if (!_ready) {
        // The size is fixed once the window is ready: centre it then.
        _centerWhenReady = true;
        return;
    }
    centerNow();
}

void QuickNativeWindow::centerNow() {
    apply([](QQuickWindow& window) {
        QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
        if (!screen) {
            return;
        }
        const QRect area = screen->availableGeometry();
        // The available area leaves out panels and need not start at 0,0, hence its centre is used
        // and not half its size. An area of 1920 by 1040 at 0,0 has its centre at 959,519, so an
        // 800 by 600 window goes to 559,219.
        window.setPosition(area.center() - QPoint(window.width() / 2, window.height() / 2));
    });
}

void QuickNativeWindow::show() {
    apply([](QQuickWindow& window) { window.show(); });
}

void QuickNativeWindow::hide() {
    apply([](QQuickWindow& window) { window.hide(); });
}

void QuickNativeWindow::focus() {
    apply([](QQuickWindow& window) {
        window.raise();
        window.requestActivate();
    });
}

void QuickNativeWindow::setSkipTaskbar(bool skip) {
    apply([skip](QQuickWindow& window) {
        if (X11WindowState::available()) {
            X11WindowState::setState(window, SKIP_TASKBAR, skip, window.isVisible());
        }
    });
}

std::optional<bool> QuickNativeWindow::isVisible() const {
    if (!_window) {
        return std::nullopt;
    }
    return _window->isVisible();
}

std::optional<bool> QuickNativeWindow::isMinimized() const {
    if (!_window) {
        return std::nullopt;
    }
    // The states are a set of bits, and a minimized window can be maximized as well, so the one
    // bit is tested instead of comparing the whole value.
    return (_window->windowStates() & Qt::WindowMinimized) != 0;
}

std::optional<bool> QuickNativeWindow::isMaximized() const {
    if (!_window) {
        return std::nullopt;
    }
    return (_window->windowStates() & Qt::WindowMaximized) != 0;
}

void QuickNativeWindow::minimize() {
    apply([](QQuickWindow& window) { window.showMinimized(); });
}

void QuickNativeWindow::maximize() {
    // Only the maximized bit is added, and unmaximize() removes only that bit, so the other states
    // stay as they were.
    apply([](QQuickWindow& window) { window.setWindowStates(window.windowStates() | Qt::WindowMaximized); });
}

void QuickNativeWindow::unmaximize() {
    apply([](QQuickWindow& window) { window.setWindowStates(window.windowStates() & ~Qt::WindowMaximized); });
}

std::optional<bool> QuickNativeWindow::isAlwaysOnTop() const {
    if (!_window) {
        return std::nullopt;
    }
    return _window->flags().testFlag(Qt::WindowStaysOnTopHint);
}

void QuickNativeWindow::setAlwaysOnTop(bool onTop) {
    apply([onTop](QQuickWindow& window) { window.setFlag(Qt::WindowStaysOnTopHint, onTop); });
}

void QuickNativeWindow::startDragging() {
    // Not queued as other changes are: a move follows the pointer press going on now, and would
    // make no sense when replayed later.
    if (_window) {
        _window->startSystemMove();
    }
}

std::vector<DisplayInfo> QuickNativeWindow::displays() const {
    std::vector<DisplayInfo> displays;
    for (const QScreen* screen : QGuiApplication::screens()) {
        displays.push_back(DisplayInfo{QPointF(screen->availableGeometry().topLeft()), QSizeF(screen->geometry().size())});
    }
    return displays;
}

bool QuickNativeWindow::eventFilter(QObject* watched, QEvent* event) {
    // The flag is read as the close arrives, so setPreventClose() works at any time. When it is
    // off, the event passes on and no close is reported from here.
    if (watched == _watched && event->type() == QEvent::Close && _preventClose) {
        // An ignored close event leaves the window open; the listeners decide.
        event->ignore();
        emit windowEvent(WindowEvent::close);
        return true;
    }
    return NativeWindow::eventFilter(watched, event);
}

// Tells the listeners of a change by the old and new state. Maximized to minimized gives minimize
// alone; minimized to maximized gives restore and then maximize; minimized to normal gives restore
// alone, even if the window was maximized before it was minimized.
void QuickNativeWindow::onStateChanged(Qt::WindowState state) {
    const Qt::WindowState previous = std::exchange(_lastState, state);
    if (state == previous) {
        return;
    }
    if (state == Qt::WindowMinimized) {
        emit windowEvent(WindowEvent::minimize);
        return;
    }
    if (previous == Qt::WindowMinimized) {
        emit windowEvent(WindowEvent::restore);
    }
    if (state == Qt::WindowMaximized) {
        emit windowEvent(WindowEvent::maximize);
    } else if (previous == Qt::WindowMaximized) {
        emit windowEvent(WindowEvent::unmaximize);
    }
}

// The flag is taken by reference and used after this returns, so it must be a member of this
// object; the timer has this object as its context and does not fire once it is gone.
void QuickNativeWindow::coalesce(WindowEvent event, bool& pending) {
    // Width and height (x and y) change one after the other: one event for both.
    if (pending) {
        return;
    }
    pending = true;
    // Going from 800 by 600 to 900 by 700 signals the width, which starts the timer, then the
    // height, which finds the flag set and returns; one resize follows from the event loop.
    QTimer::singleShot(0, this, [this, event, &pending] {
        // Cleared before the emit, so that a listener which moves or resizes the window again gets
        // a new event for it.
        pending = false;
        emit windowEvent(event);
    });
}
