#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/enum_names.h"

// The client's one main window as the operating system shows it, and the displays it may sit
// on. All sizes and positions are logical pixels. Every call answers at once on the event loop
// unless it returns a task; none throws. A getter answers none when the window cannot be asked
// (no window yet, or the system gives no answer).

// What happened to the window; listeners that take events by name get the identifier.
enum class WindowEvent { close, focus, blur, minimize, restore, maximize, unmaximize, resize, move, show, hide };

template <>
struct EnumInfo<WindowEvent> {
    static constexpr std::string_view typeName = "WindowEvent";
    static constexpr EnumEntry<WindowEvent> entries[] = {
        {WindowEvent::close, "close"},           {WindowEvent::focus, "focus"},     {WindowEvent::blur, "blur"},
        {WindowEvent::minimize, "minimize"},     {WindowEvent::restore, "restore"}, {WindowEvent::maximize, "maximize"},
        {WindowEvent::unmaximize, "unmaximize"}, {WindowEvent::resize, "resize"},   {WindowEvent::move, "move"},
        {WindowEvent::show, "show"},             {WindowEvent::hide, "hide"},
    };
};

// The listener-facing name of `event`: its identifier ("close", "focus", "show", ...).
QString windowEventName(WindowEvent event);

// One display: its visible area's origin and its whole size.
struct DisplayInfo {
    QPointF visibleOrigin;
    QSizeF size;
    bool operator==(const DisplayInfo&) const = default;
};

// The size limits applied once the window is ready to show.
struct WindowOptions {
    QSizeF size;
    QSizeF minimumSize;
    QSizeF maximumSize;
};

class NativeWindow : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Makes sure the window can be driven; calls before it do nothing.
    virtual void ensureInitialized() = 0;
    // Completes once the window exists and is ready to be shown, after leaving full screen,
    // maximised and minimised states and applying `options`. Does not show the window.
    virtual QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) = 0;

    // Own title bar: no system frame, the window's own buttons are drawn by the client.
    virtual void setTitleBarHidden() = 0;
    // Whether the system frame is gone, so the client draws the title bar; false where the
    // platform keeps its own frame.
    virtual bool isTitleBarHidden() const = 0;
    virtual void setMaximizable(bool maximizable) = 0;
    virtual void setResizable(bool resizable) = 0;
    // With prevent-close on, a close request (close button, Alt+F4, the taskbar) reaches the
    // listeners as WindowEvent::close instead of closing the window.
    virtual void setPreventClose(bool preventClose) = 0;
    virtual void setMinimumSize(QSizeF size) = 0;
    virtual void setMaximumSize(QSizeF size) = 0;

    virtual std::optional<QRectF> bounds() const = 0;
    virtual void setPosition(QPointF position) = 0;
    // Centres the window on the display it is on.
    virtual void center() = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    // Whether the taskbar (the desktop's window list) leaves the window out.
    virtual void setSkipTaskbar(bool skip) = 0;

    virtual std::optional<bool> isVisible() const = 0;
    virtual std::optional<bool> isMinimized() const = 0;
    virtual std::optional<bool> isMaximized() const = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    // Leaves the maximised state.
    virtual void unmaximize() = 0;
    virtual std::optional<bool> isAlwaysOnTop() const = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    // Lets the user move the window with the pressed mouse button (press-and-drag on the title
    // bar).
    virtual void startDragging() = 0;

    // Every display the window may be placed on; empty when none can be listed.
    virtual std::vector<DisplayInfo> displays() const = 0;

signals:
    // Emitted on the event loop for each event of the window.
    void windowEvent(WindowEvent event);
};
