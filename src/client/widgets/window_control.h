#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

class ShellActions;
class Window;

// What the window's own title bar and the in-window shortcut do: pin (always on top),
// minimise, maximise or restore, drag and close. The pinned and maximised flags are read back
// from the window after each toggle, so they show what the window really did.
class WindowControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool maximized READ maximized NOTIFY maximizedChanged)
    Q_PROPERTY(bool pinned READ pinned NOTIFY pinnedChanged)
    // The window has no system frame, so the client's own title bar is shown.
    Q_PROPERTY(bool ownTitleBar READ ownTitleBar NOTIFY ownTitleBarChanged)

public:
    WindowControl(Window& window, ShellActions& actions, QObject* parent = nullptr);

    bool maximized() const { return _maximized; }
    bool pinned() const { return _pinned; }
    bool ownTitleBar() const { return _ownTitleBar; }

    // Reads the flags from the window (a title bar does so when it is made).
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void togglePin();
    Q_INVOKABLE void toggleMaximize();
    Q_INVOKABLE void minimize();
    // Press-and-drag on the title bar moves the window.
    Q_INVOKABLE void startDragging();
    // The close button and Ctrl+W: back or exit.
    Q_INVOKABLE void close();

signals:
    void maximizedChanged();
    void pinnedChanged();
    void ownTitleBarChanged();

private:
    void setMaximized(bool maximized);
    void setPinned(bool pinned);

    QPointer<Window> _window;
    ShellActions& _actions;
    bool _maximized = false;
    bool _pinned = false;
    bool _ownTitleBar = false;
};
