#pragma once

#include <QtCore/QPointer>

#include <functional>
#include <vector>

#include "platform/native_window.h"

class QQuickWindow;

// The main window as a frameless QQuickWindow. The window comes from the QML engine after
// start-up has begun, so calls made before attach() are kept and applied to it then, and
// waitUntilReadyToShow() completes once it is attached; centring waits for that, since the size
// is fixed then. Skip-taskbar is the EWMH state
// _NET_WM_STATE_SKIP_TASKBAR on X11 and nothing elsewhere.
class QuickNativeWindow final : public NativeWindow {
    Q_OBJECT

public:
    explicit QuickNativeWindow(QObject* parent = nullptr);
    ~QuickNativeWindow() override;

    // Takes the window to drive; only the first call counts.
    void attach(QQuickWindow* window);
    QQuickWindow* window() const;

    void ensureInitialized() override {}
    QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) override;
    void setTitleBarHidden() override;
    bool isTitleBarHidden() const override { return _titleBarHidden; }
    void setMaximizable(bool maximizable) override;
    void setResizable(bool resizable) override;
    void setPreventClose(bool preventClose) override { _preventClose = preventClose; }
    void setMinimumSize(QSizeF size) override;
    void setMaximumSize(QSizeF size) override;
    std::optional<QRectF> bounds() const override;
    void setPosition(QPointF position) override;
    void center() override;
    void show() override;
    void hide() override;
    void focus() override;
    void setSkipTaskbar(bool skip) override;
    std::optional<bool> isVisible() const override;
    std::optional<bool> isMinimized() const override;
    std::optional<bool> isMaximized() const override;
    void minimize() override;
    void maximize() override;
    void unmaximize() override;
    std::optional<bool> isAlwaysOnTop() const override;
    void setAlwaysOnTop(bool onTop) override;
    void startDragging() override;
    std::vector<DisplayInfo> displays() const override;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void attached();

private:
    void apply(std::function<void(QQuickWindow&)> change);
    void onStateChanged(Qt::WindowState state);
    void coalesce(WindowEvent event, bool& pending);
    void centerNow();

    QPointer<QQuickWindow> _window;
    // The same window as a plain object, for the event filter: while ~QWindow runs the object is
    // no QQuickWindow any more, and reading _window then would be a wrong downcast.
    QObject* _watched = nullptr;
    std::vector<std::function<void(QQuickWindow&)>> _queued;
    bool _preventClose = false;
    // Asked for, also while the change waits for the window.
    bool _titleBarHidden = false;
    // Ready: attached and sized by waitUntilReadyToShow.
    bool _ready = false;
    bool _centerWhenReady = false;
    Qt::WindowState _lastState = Qt::WindowNoState;
    bool _resizePending = false;
    bool _movePending = false;
};
