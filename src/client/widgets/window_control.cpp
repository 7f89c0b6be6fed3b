/*
 * Passes title bar commands to the native window and mirrors its state for QML. After a toggle the
 * state is read back from the window and goes through setters that signal only real changes. The
 * window is held weakly, so once it is gone the window commands do nothing.
 */
#include "widgets/window_control.h"

#include "common/async/detached.h"
#include "controller/shell_actions.h"
#include "shell/window.h"

// Only the title bar flag is read here; the other two stay false until refresh or a toggle.
WindowControl::WindowControl(Window& window, ShellActions& actions, QObject* parent)
    : QObject(parent), _window(&window), _actions(actions), _ownTitleBar(window.native().isTitleBarHidden()) {}

void WindowControl::refresh() {
    if (!_window) {
        return;
    }
    // A state the window cannot report counts as false.
    setMaximized(_window->native().isMaximized().value_or(false));
    setPinned(_window->native().isAlwaysOnTop().value_or(false));
    if (const bool own = _window->native().isTitleBarHidden(); own != _ownTitleBar) {
        _ownTitleBar = own;
        emit ownTitleBarChanged();
    }
}

void WindowControl::togglePin() {
    if (!_window) {
        return;
    }
    auto& native = _window->native();
    native.setAlwaysOnTop(!native.isAlwaysOnTop().value_or(false));
    // Read back instead of assumed, so a refused request leaves the flag as it was.
    setPinned(native.isAlwaysOnTop().value_or(false));
}

void WindowControl::toggleMaximize() {
    if (!_window) {
        return;
    }
    auto& native = _window->native();
    if (native.isMaximized().value_or(false)) {
        native.unmaximize();
    } else {
        native.maximize();
    }
    setMaximized(native.isMaximized().value_or(false));
}

void WindowControl::minimize() {
    if (_window) {
        _window->native().minimize();
    }
}

void WindowControl::startDragging() {
    if (_window) {
        _window->native().startDragging();
    }
}

// Goes through the shell's actions, not the window, so it needs no window check.
void WindowControl::close() { detached(_actions.handleBackOrExit()); }

void WindowControl::setMaximized(bool maximized) {
    if (_maximized != maximized) {
        _maximized = maximized;
        emit maximizedChanged();
    }
}

void WindowControl::setPinned(bool pinned) {
    if (_pinned != pinned) {
        _pinned = pinned;
        emit pinnedChanged();
    }
}
