#pragma once

#include <QtCore/QObject>

#include <qcoro/qcorotask.h>

#include "shell/window.h"
#include "shell/window_ext_manager.h"

class AutoLaunch;
class DailyActiveTracker;
class Debouncer;
class LogSink;
class Render;
class ShellActions;
class ShellState;

// Reacts to the main window's events and to the "window_ext" channel while the signed-in
// client runs: close asks for back-or-exit; focus and restore resume rendering and count a
// daily activity; minimise saves the settings and pauses rendering; a resize stores the new
// size (a move stores nothing: start-up restores the stored position only); "shouldTerminate"
// exits quietly. It also keeps launch at log-on in step with the
// setting, debounced.
class WindowManager : public QObject, public WindowListener, public WindowExtListener {
    Q_OBJECT

public:
    struct Services {
        Window& window;
        WindowExtManager& windowExt;
        ShellState& state;
        ShellActions& actions;
        DailyActiveTracker& dailyActive;
        Render& render;
        Debouncer& debouncer;
        AutoLaunch& autoLaunch;
        LogSink& log;
    };

    // Registers with the window and the channel. Started with "--auto-start", the first focus
    // counts no daily activity unless the window is already visible.
    explicit WindowManager(Services services);
    ~WindowManager() override;

    // Whether the next focus is the first one of a log-on start.
    bool autoStartFocusPending() const { return _autoStartFocus; }

    void onWindowClose() override;
    void onWindowFocus() override;
    void onWindowMinimize() override;
    void onWindowRestore() override;
    void onWindowResize() override;
    void onShouldTerminate() override;

private:
    QCoro::Task<void> checkAutoStartVisibility();
    void onAppSettingChanged();

    Services _s;
    bool _autoStartFocus = false;
    bool _autoLaunch = false;
};
