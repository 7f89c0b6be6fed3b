#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "controller/shell_services.h"
#include "models/view_settings.h"
#include "platform/native_window.h"

class InstanceChannel;
class LogSink;
class Protocol;
class Render;
class SingleInstanceLock;

// Receives the main window's events. Every method does nothing unless overridden.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowClose() {}
    virtual void onWindowFocus() {}
    virtual void onWindowMinimize() {}
    virtual void onWindowRestore() {}
    virtual void onWindowResize() {}
    virtual void onWindowMove() {}
    // Every event by its name ("close", "focus", "show", ...), after the method above.
    virtual void onWindowEvent(const QString& /*name*/) {}
};

// Where the window goes at start-up.
struct WindowPlacement {
    enum class Kind {
        center,  // centred on the screen
        move,    // moved to `position`
        keep,    // left where the system placed it
    };
    Kind kind = Kind::keep;
    QPointF position;
    bool operator==(const WindowPlacement&) const = default;
};

// The stored geometry's placement: centred when both `left` and `top` are 0 (absent counts as
// 0); moved there when a display's rectangle (visible-area origin, display size) holds the
// top-left or the bottom-right corner (left <= x < right, top <= y < bottom); else kept.
WindowPlacement restoredPlacement(const WindowProps& props, const std::vector<DisplayInfo>& displays);

// The client's main window: prepares it at start-up and shows, hides and asks about it. One
// per process, on the event loop.
class Window : public WindowService {
    Q_OBJECT

public:
    // The window's fixed size in logical pixels.
    static constexpr double WINDOW_SIZE = 760;

    // `endProcess` ends the process with exit code 0 and, in production, does not return.
    Window(NativeWindow& native, SingleInstanceLock& lock, Protocol& protocol, InstanceChannel& instances,
           Render& render, LogSink& log, std::function<void()> endProcess);
    ~Window() override;

    // Takes the single-instance lock and opens the link channel for later starts. When another
    // client holds the lock, hands this start's link over to it and ends the process (false where
    // `endProcess` returns). Taking it again answers true. Start-up claims the instance before it
    // opens the log file, so a second start writes nothing into the running client's log.
    bool claimInstance();

    // Start-up, in order: claims the instance (for a second start nothing below runs); registers
    // the URL protocols "clash", "clashmeta" and "tolvane"; prepares the 760 x 760 window with its
    // own title bar, not maximisable; restores the stored position; once the window is ready,
    // prevents closing and makes it not resizable. Does not show the window.
    QCoro::Task<void> init(WindowProps props);

    // Resumes rendering, shows and focuses the window and puts it back on the taskbar.
    QCoro::Task<void> show() override;
    // Asks for a rendering pause (it takes effect 5 s later), hides the window and takes it off
    // the taskbar.
    QCoro::Task<void> hide() override;
    // Asks the window and logs "window visible check: " with the answer; none when the window
    // gives no answer.
    QCoro::Task<std::optional<bool>> isVisible() override;
    QCoro::Task<std::optional<bool>> isMinimized();

    // Listeners are called in the order they were added; one removed while events are handed
    // out gets no further event.
    void addListener(WindowListener* listener);
    void removeListener(WindowListener* listener);

    NativeWindow& native() { return _native; }

private:
    void dispatch(WindowEvent event);
    void restorePosition(const WindowProps& props);

    NativeWindow& _native;
    SingleInstanceLock& _lock;
    Protocol& _protocol;
    InstanceChannel& _instances;
    Render& _render;
    LogSink& _log;
    std::function<void()> _endProcess;
    std::vector<WindowListener*> _listeners;
};
