// The Linux backends that need a real X server (Xvfb under scripts/test): each test runs again in
// a child on the xcb platform.

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "shell/render.h"
#include "common/throttler.h"
#include "platform/linux/hid_keys.h"
#include "platform/linux/quick_frame_gate.h"
#include "platform/linux/quick_native_window.h"
#include "platform/linux/x11_window_state.h"
#include "platform/linux/xcb_hot_key_registrar.h"
#include "support/harness.h"
#include "support/shell_fakes.h"
#include "support/xcb_child.h"

namespace {

using namespace std::chrono_literals;

// Counts a window's expose events: the suite's windows share one X server, and a window of
// another test mapped over this one makes it render a frame on exposure, which no gate holds.
class X11ExposeCounter final : public QObject {
public:
    std::atomic<int> exposes = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            ++exposes;
        }
        return QObject::eventFilter(watched, event);
    }
};

constexpr std::uint32_t KEY_A = 0x00070004;
constexpr std::uint32_t KEY_LEFT_CONTROL = 0x000700E0;

// Presses and releases keys as a keyboard would, through XTest on a connection of its own.
class FakeKeyboard {
public:
    FakeKeyboard() : _connection(xcb_connect(nullptr, nullptr), &xcb_disconnect) {
        _root = xcb_setup_roots_iterator(xcb_get_setup(_connection.get())).data->root;
    }
    void press(std::uint32_t physicalKey) { send(XCB_KEY_PRESS, physicalKey); }
    void release(std::uint32_t physicalKey) { send(XCB_KEY_RELEASE, physicalKey); }

private:
    void send(std::uint8_t type, std::uint32_t physicalKey) {
        xcb_test_fake_input(_connection.get(), type, *HidKeys::toX11Keycode(physicalKey), XCB_CURRENT_TIME, _root, 0, 0, 0);
        xcb_flush(_connection.get());
    }
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> _connection;
    xcb_window_t _root = 0;
};

TEST(X11HotKeys, AGrabbedCombinationFiresKeyDownAndKeyUp) {
    VEMRA_RUN_ON_XCB();
    RecordingLogSink log;
    XcbHotKeyRegistrar registrar(log);
    ASSERT_TRUE(registrar.available());
    QStringList events;
    QObject::connect(&registrar, &HotKeyRegistrar::keyDown, [&](const QString& id) { events << QStringLiteral("down ") + id; });
    QObject::connect(&registrar, &HotKeyRegistrar::keyUp, [&](const QString& id) { events << QStringLiteral("up ") + id; });
    ASSERT_TRUE(runTask(registrar.registerHotKey(HotKey{QStringLiteral("ctrl-a"), KEY_A, {KeyboardModifier::control}})));
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(QStringLiteral("; ")).toStdString();
    FakeKeyboard keyboard;

    // Without Control the key is not ours.
    keyboard.press(KEY_A);
    keyboard.release(KEY_A);
    keyboard.press(KEY_LEFT_CONTROL);
    keyboard.press(KEY_A);
    keyboard.release(KEY_A);
    keyboard.release(KEY_LEFT_CONTROL);

    ASSERT_TRUE(waitUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("down ctrl-a"), QStringLiteral("up ctrl-a")}));

    ASSERT_TRUE(runTask(registrar.unregisterAll()));
    // Another client can take the combination now: the grab is gone.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> other(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other.get())).data->root;
    xcb_generic_error_t* error = xcb_request_check(
        other.get(), xcb_grab_key_checked(other.get(), 0, root, XCB_MOD_MASK_CONTROL, *HidKeys::toX11Keycode(KEY_A),
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    EXPECT_EQ(error, nullptr);
    std::free(error);
}

TEST(X11HotKeys, ACombinationHeldElsewhereAndFnAreRefused) {
    VEMRA_RUN_ON_XCB();
    // The other holder: a grab on its own connection.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> holder(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(holder.get())).data->root;
    std::free(xcb_request_check(holder.get(), xcb_grab_key_checked(holder.get(), 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
                                                                   *HidKeys::toX11Keycode(KEY_A), XCB_GRAB_MODE_ASYNC,
                                                                   XCB_GRAB_MODE_ASYNC)));
    RecordingLogSink log;
    XcbHotKeyRegistrar registrar(log);

    ASSERT_TRUE(runTask(registrar.registerHotKey(
        HotKey{QStringLiteral("taken"), KEY_A, {KeyboardModifier::control, KeyboardModifier::shift}})));
    ASSERT_TRUE(runTask(registrar.registerHotKey(HotKey{QStringLiteral("fn"), KEY_A, {KeyboardModifier::fn}})));

    EXPECT_EQ(log.lines.size(), 2);
    EXPECT_TRUE(log.lines.value(0).contains(QStringLiteral("taken by another program")));
}

TEST(X11Window, SkipTaskbarIsTheWindowsEwmhState) {
    VEMRA_RUN_ON_XCB();
    QQuickWindow quick;
    QuickNativeWindow native;
    native.attach(&quick);
    native.show();
    ASSERT_TRUE(waitUntil([&] { return quick.isExposed(); }));

    native.hide();
    native.setSkipTaskbar(true);
    EXPECT_TRUE(X11WindowState::states(quick).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
    native.setSkipTaskbar(false);
    EXPECT_FALSE(X11WindowState::states(quick).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
}

TEST(X11Render, AnAnimationSwapsNoFrameWhilePausedAndOneAtOnceOnResume) {
    VEMRA_RUN_ON_XCB();
    // Counted on the render thread, which swaps frames until the view is gone: it outlives the view.
    std::atomic<int> frames = 0;
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(200, 200);
    QQmlComponent component(view.engine());
    component.setData(R"(
        import QtQuick
        Rectangle {
            width: 200; height: 200; color: "white"
            Rectangle {
                width: 50; height: 50; color: "red"
                RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
            }
        })",
                      QUrl());
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    root->setParentItem(view.contentItem());
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { ++frames; });
    view.show();
    ASSERT_TRUE(waitUntil([&] { return frames >= 3; }));

    ManualClock clock;
    Throttler throttler(clock);
    QuickFrameGate gate;
    gate.attach(&view);
    RecordingLogSink log;
    Render render(throttler, gate, log);
    render.pause();
    clock.advance(5s);
    ASSERT_TRUE(render.isPaused());
    // The pause waited for a frame the render thread had already taken up, so none comes from
    // here on, however often frames are asked for while paused: each request is held back.
    X11ExposeCounter exposeCounter;
    view.installEventFilter(&exposeCounter);
    const int held = frames;
    ASSERT_TRUE(waitUntil([&] {
        view.update();
        return gate.swallowedRequests() >= 12;
    }));
    EXPECT_LE(frames.load(), held + exposeCounter.exposes) << "held requests " << gate.swallowedRequests();

    render.resume();
    // At once: well before the next pause could come (5 s), even on a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return frames > held; })) << "frames " << frames.load() << ", held requests " << gate.swallowedRequests();
    EXPECT_EQ(log.lines, (QStringList{QStringLiteral("pause"), QStringLiteral("resume")}));
}

TEST(QuickNativeWindow, CloseIsAnEventWhilePrevented) {
    QQuickWindow quick;
    QuickNativeWindow native;
    QStringList events;
    QObject::connect(&native, &NativeWindow::windowEvent, [&](WindowEvent event) { events << windowEventName(event); });
    native.setPreventClose(true);
    native.setMinimumSize({760, 760});
    native.attach(&quick);
    ASSERT_TRUE(runTask(native.waitUntilReadyToShow({{760, 760}, {760, 760}, {760, 760}})));
    EXPECT_EQ(quick.minimumSize(), QSize(760, 760));
    EXPECT_EQ(quick.size(), QSize(760, 760));
    native.show();
    ASSERT_TRUE(waitUntil([&] { return quick.isVisible(); }));

    quick.close();

    EXPECT_TRUE(quick.isVisible());
    EXPECT_TRUE(events.contains(QStringLiteral("close")));
    native.setPreventClose(false);
    native.hide();
    EXPECT_TRUE(events.contains(QStringLiteral("hide")));
}

TEST(QuickNativeWindow, AWindowDestroyedWhileAttachedIsLetGo) {
    QuickNativeWindow native;
    native.setPreventClose(true);
    auto quick = std::make_unique<QQuickWindow>();
    native.attach(quick.get());
    native.show();
    ASSERT_TRUE(waitUntil([&] { return quick->isVisible(); }));

    // While ~QWindow runs, the window's last events still pass the filter, from an object that
    // is no QQuickWindow any more.
    quick.reset();

    EXPECT_EQ(native.window(), nullptr);
    EXPECT_EQ(native.isVisible(), std::nullopt);
}

TEST(QuickNativeWindow, CallsBeforeTheWindowComeAreAppliedWhenItIsAttached) {
    QuickNativeWindow native;
    native.setTitleBarHidden();
    native.setAlwaysOnTop(true);
    native.setPosition({120, 80});
    EXPECT_EQ(native.isVisible(), std::nullopt);
    QQuickWindow quick;

    native.attach(&quick);

    EXPECT_TRUE(quick.flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(native.isAlwaysOnTop(), std::optional(true));
    EXPECT_EQ(quick.position(), QPoint(120, 80));
    native.maximize();
    EXPECT_EQ(native.isMaximized(), std::optional(true));
    native.unmaximize();
    EXPECT_EQ(native.isMaximized(), std::optional(false));
}

TEST(QuickNativeWindow, CentringWaitsForTheFixedSize) {
    QuickNativeWindow native;
    QQuickWindow quick;
    quick.resize(300, 200);
    native.attach(&quick);
    native.center();

    ASSERT_TRUE(runTask(native.waitUntilReadyToShow({{760, 760}, {760, 760}, {760, 760}})));

    const QRect area = quick.screen()->availableGeometry();
    EXPECT_EQ(quick.position(), area.center() - QPoint(380, 380));
}

}  // namespace
