/*
 * Carries out the client's reactions to window and channel events by calling the shell actions,
 * the renderer, the activity tracker and the stored settings. The constructor reads the start
 * state and then registers as a listener; the destructor undoes the registration. A flag set on an
 * automatic start keeps the first focus from counting as daily activity, and the visibility check,
 * a focus or a restore clears it.
 */
#include "shell/window_manager.h"

#include <QtCore/QPointer>

#include "common/async/detached.h"
#include "shell/auto_launch.h"
#include "common/debouncer.h"
#include "common/log_sink.h"
#include "shell/render.h"
#include "controller/shell_actions.h"
#include "shell/shell_state.h"

WindowManager::WindowManager(Services services) : _s(services) {
    _autoStartFocus = _s.state.isAutoStart();
    if (_autoStartFocus) {
        detached(checkAutoStartVisibility());
    }
    // The starting value to compare with, so that a change to some other app setting does not
    // touch launch at log-on.
    _autoLaunch = _s.state.appSetting().autoLaunch;
    connect(&_s.state, &ShellState::appSettingChanged, this, &WindowManager::onAppSettingChanged);
    _s.windowExt.addListener(this);
    _s.window.addListener(this);
}

WindowManager::~WindowManager() {
    // Both lists hold plain pointers to this object, so it must leave them before it goes.
    _s.windowExt.removeListener(this);
    _s.window.removeListener(this);
}

QCoro::Task<void> WindowManager::checkAutoStartVisibility() {
    QPointer<WindowManager> self(this);
    QPointer<Window> window(&_s.window);
    const auto visible = co_await window->isVisible();
    // The optional equals true only when it holds true; a hidden window or no answer leaves the
    // flag set.
    if (self && visible == true) {
        _autoStartFocus = false;
    }
}

void WindowManager::onAppSettingChanged() {
    const bool wanted = _s.state.appSetting().autoLaunch;
    // The exchange stores the new value and returns the old one, so the comparison is between new
    // and old.
    if (wanted == std::exchange(_autoLaunch, wanted)) {
        return;
    }
    // The delayed call captures this pointer instead of the manager, so it does not depend on the
    // manager still existing.
    AutoLaunch* autoLaunch = &_s.autoLaunch;
    _s.debouncer.call(FunctionTag::autoLaunch, [autoLaunch, wanted] { detached(autoLaunch->updateStatus(wanted)); });
}

void WindowManager::onWindowClose() { detached(_s.actions.handleBackOrExit()); }

void WindowManager::onWindowFocus() {
    _s.log.info(QStringLiteral("focus"));
    _s.render.resume();
    if (_autoStartFocus) {
        _autoStartFocus = false;
    } else {
        _s.dailyActive.trackDailyActive();
    }
}

void WindowManager::onWindowMinimize() {
    _s.actions.savePreferencesDebounce();
    _s.log.info(QStringLiteral("minimize"));
    _s.render.pause();
}

void WindowManager::onWindowRestore() {
    _s.log.info(QStringLiteral("restore"));
    _s.render.resume();
    _autoStartFocus = false;
    _s.dailyActive.trackDailyActive();
}

void WindowManager::onWindowResize() {
    const auto bounds = _s.window.native().bounds();
    if (!bounds) {
        return;
    }
    const double width = bounds->width();
    const double height = bounds->height();
    // Starts from the stored properties and replaces only the size, which keeps the stored
    // position.
    _s.state.updateWindowSetting([width, height](const WindowProps& old) {
        WindowProps props = old;
        props.width = width;
        props.height = height;
        return props;
    });
}

void WindowManager::onShouldTerminate() { detached(_s.actions.handleExit(true)); }
