/*
 * Plays a native window in memory, so that a test can check both what was asked of it and what
 * state resulted. Requests append a line to `calls`, in call order, and most also update a public
 * field that the matching getter reads back. Getters and emitEvent() leave no line. State changes
 * do not emit windowEvent, so a test sends the events itself.
 */
#pragma once

#include <QtCore/QStringList>

#include "platform/native_window.h"

// A window that records every call as a line ("show", "setSkipTaskbar true", "setPosition
// 100,100", ...) and keeps the state tests set or the calls change. emitEvent() plays an event.
class FakeNativeWindow final : public NativeWindow {
    Q_OBJECT

public:
    using NativeWindow::NativeWindow;

    // Touches no state: a test that plays an event has to set the matching field, such as
    // `maximized`, itself if listeners will query it.
    void emitEvent(WindowEvent event) { emit windowEvent(event); }

    void ensureInitialized() override { record(QStringLiteral("ensureInitialized")); }
    // Finishes without suspending. The line holds only the size, so the limits are checked through
    // their fields; `geometry` is not resized, and bounds() keeps its earlier value.
    QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) override {
        record(QStringLiteral("waitUntilReadyToShow %1x%2").arg(options.size.width()).arg(options.size.height()));
        size = options.size;
        minimumSize = options.minimumSize;
        maximumSize = options.maximumSize;
        co_return;
    }
    void setTitleBarHidden() override {
        titleBarHidden = true;
        record(QStringLiteral("setTitleBarHidden"));
    }
    bool isTitleBarHidden() const override { return titleBarHidden; }
    void setMaximizable(bool value) override {
        maximizable = value;
        record(QStringLiteral("setMaximizable %1").arg(value));
    }
    void setResizable(bool value) override {
        resizable = value;
        record(QStringLiteral("setResizable %1").arg(value));
    }
    void setPreventClose(bool value) override {
        preventClose = value;
        record(QStringLiteral("setPreventClose %1").arg(value));
    }
    // Stored only: neither `size` nor `geometry` is clamped to the new limit.
    void setMinimumSize(QSizeF value) override {
        minimumSize = value;
        record(QStringLiteral("setMinimumSize %1x%2").arg(value.width()).arg(value.height()));
    }
    void setMaximumSize(QSizeF value) override {
        maximumSize = value;
        record(QStringLiteral("setMaximumSize %1x%2").arg(value.width()).arg(value.height()));
    }
    std::optional<QRectF> bounds() const override { return geometry; }
    void setPosition(QPointF position) override {
        // Moving keeps the size: from the default geometry, a move to 100,100 makes bounds()
        // 760x760 at 100,100. With no geometry the request is still recorded and bounds() stays
        // none.
        if (geometry) {
            geometry->moveTopLeft(position);
        }
        record(QStringLiteral("setPosition %1,%2").arg(position.x()).arg(position.y()));
    }
    // Leaves `geometry` as it was; only the line shows the request.
    void center() override { record(QStringLiteral("center")); }
    void show() override {
        visible = true;
        record(QStringLiteral("show"));
    }
    void hide() override {
        visible = false;
        record(QStringLiteral("hide"));
    }
    void focus() override { record(QStringLiteral("focus")); }
    void setSkipTaskbar(bool skip) override {
        skipTaskbar = skip;
        record(QStringLiteral("setSkipTaskbar %1").arg(skip));
    }
    std::optional<bool> isVisible() const override { return visible; }
    std::optional<bool> isMinimized() const override { return minimized; }
    std::optional<bool> isMaximized() const override { return maximized; }
    void minimize() override {
        // Not subject to `refuseStateChanges`. No call here sets the flag back, show() and
        // unmaximize() included, so a test clears it by hand.
        minimized = true;
        record(QStringLiteral("minimize"));
    }
    void maximize() override {
        if (!refuseStateChanges) {
            maximized = true;
        }
        // Recorded even when refused, so a test can tell a request that was ignored from one never
        // made.
        record(QStringLiteral("maximize"));
    }
    void unmaximize() override {
        if (!refuseStateChanges) {
            maximized = false;
        }
        record(QStringLiteral("unmaximize"));
    }
    std::optional<bool> isAlwaysOnTop() const override { return alwaysOnTop; }
    void setAlwaysOnTop(bool onTop) override {
        if (!refuseStateChanges) {
            alwaysOnTop = onTop;
        }
        record(QStringLiteral("setAlwaysOnTop %1").arg(onTop));
    }
    void startDragging() override { record(QStringLiteral("startDragging")); }
    std::vector<DisplayInfo> displays() const override { return screens; }

    QStringList calls;
    // Getters answer these; none plays a window that gives no answer.
    std::optional<bool> visible = false;
    std::optional<bool> minimized = false;
    std::optional<bool> maximized = false;
    std::optional<bool> alwaysOnTop = false;
    // Independent of `size`, which only waitUntilReadyToShow() sets.
    std::optional<QRectF> geometry = QRectF(0, 0, 760, 760);
    std::vector<DisplayInfo> screens{DisplayInfo{{0, 0}, {1920, 1080}}};
    // The system ignores maximise, restore and always-on-top requests.
    bool refuseStateChanges = false;
    bool titleBarHidden = false;
    bool maximizable = true;
    bool resizable = true;
    bool preventClose = false;
    bool skipTaskbar = false;
    QSizeF size;
    QSizeF minimumSize;
    QSizeF maximumSize;

private:
    void record(const QString& call) { calls << call; }
};
