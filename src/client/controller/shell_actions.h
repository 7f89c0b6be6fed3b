#pragma once

#include <QtCore/QSizeF>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include "enum/core_enums.h"

// The application controller's operations that the desktop shell (window events, title bar,
// tray menu, hot keys, layout) calls. The shell never awaits them; each reports its own
// failures. Implemented by the application controller.
class ShellActions {
public:
    virtual ~ShellActions() = default;

    // Back or close: nothing while the back action is blocked; else hide (minimise on exit
    // set) or exit.
    virtual QCoro::Task<void> handleBackOrExit() = 0;
    // The exit sequence; `quiet` skips the exit overlay and shortens its limits.
    virtual QCoro::Task<void> handleExit(bool quiet) = 0;
    // Saves the configuration through the debouncer (600 ms).
    virtual void savePreferencesDebounce() = 0;
    // Rebuilds the tray from the current tray state.
    virtual QCoro::Task<void> updateTray() = 0;
    // Starts the proxy when stopped (opening a user-initiated connect flow), stops it when
    // running.
    virtual void updateStart() = 0;
    virtual void changeMode(Mode mode) = 0;
    // Enhanced (TUN on, system proxy off) or standard (TUN off, system proxy on).
    virtual void setTakeoverMode(bool enhanced) = 0;
    // Flips launch at log-on.
    virtual void updateAutoLaunch() = 0;
    // Selects `node` in `group`, debounced per group.
    virtual void changeProxyUnifiedDebounce(const QString& group, const QString& node) = 0;
    // Hides the window when visible or of unknown visibility, shows it otherwise.
    virtual QCoro::Task<void> updateVisible() = 0;
    // Rule becomes global, anything else rule.
    virtual void updateMode() = 0;
    virtual void updateSystemProxy() = 0;
    virtual void updateTun() = 0;
    // Stores the view size after the current frame.
    virtual void updateViewSize(QSizeF size) = 0;
    // Sets and clears the back-block flag read by handleBackOrExit.
    virtual void backBlock() = 0;
    virtual void unBackBlock() = 0;
    // The narrow layout: a view up to 600 wide.
    virtual bool isMobile() const = 0;
};

// Records the "client_active_daily_v2" retention event at most once per business day; never
// fails towards the caller. Implemented by the analytics.
class DailyActiveTracker {
public:
    virtual ~DailyActiveTracker() = default;
    virtual void trackDailyActive() = 0;
};
