// The longest gap between frames of the client window while the first checkout opens, against
// the same gap while a plain page (the theme settings, no web view) opens first; printed with
// their ratio. The window is the client's own over the test back end, which serves the checkout
// over HTTPS on 127.0.0.1; the engine starts as the client starts it (late, through
// QtWebViewRuntime, its module beside this program, with the switches the runtime chooses), on
// the software scene graph. A square in the window turns on a timer, so a frame is asked for
// every tick; a gap is the real time between two frames drawn, from the open call until the page
// shows its loaded state or its failure view.
//
// Run by hand, one first checkout per process (so run it a few times), as the client runs:
//   unshare --net sh -c 'ip link set lo up && xvfb-run -a -s "-screen 0 1280x800x24" \
//     build/default/bench/bench_checkout_frames'

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "web_pages_fixture.h"
#include "app/settings_pages.h"
#include "platform/linux/qt_web_view_runtime.h"

namespace boot_test {
namespace {

QTemporaryDir& webHome() {
    static QTemporaryDir home;
    return home;
}

// Before the application object, as the client meets its machine: xcb, the software scene graph,
// the engine's files in a HOME of this process's own, none of the engine's own variables.
const bool CLIENT_ENVIRONMENT = [] {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("HOME", webHome().path().toUtf8());
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    return true;
}();

// A tick of the turning square: a frame's worth at 60 Hz.
constexpr auto TICK = std::chrono::milliseconds(16);
// How long the window idles, turning its square, for the idle figure.
constexpr auto IDLE_SPAN = std::chrono::seconds(2);

// The engine made before the application's graph and let go after it, as the client's are.
struct ClientEngine {
    QtWebViewRuntime runtime;
};

// What one opening measured.
struct Opening {
    double longestGapMs = 0;
    // When the longest gap began, after the open call.
    double gapAtMs = 0;
    double openedInMs = 0;
    int frames = 0;
    bool opened = false;
    // When each step of the opening was first seen on a turn of the event loop, after the call:
    // a step seen right after the longest gap is what that gap was spent on.
    std::vector<std::pair<const char*, double>> steps;
};

class CheckoutFrames : private ClientEngine, public WebPagesTest {
protected:
    void SetUp() override {
        WebPagesTest::SetUp();
        app.fakes().webViewRuntime->real = &runtime;
    }
    void TearDown() override {
        ticker.stop();
        WebPagesTest::TearDown();
    }

    // The square, turned a little on every tick, and each frame's time as it is drawn (on
    // whichever thread the render loop draws).
    void startTurning() {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nRectangle { width: 12; height: 12; color: \"red\" }", QUrl());
        square = qobject_cast<QQuickItem*>(component.create());
        ASSERT_NE(square, nullptr) << component.errorString().toStdString();
        square->setParentItem(window->contentItem());
        square->setZ(1e6);
        clockStarted.start();
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                const std::lock_guard lock(framesLock);
                frameTimes.push_back(clockStarted.nsecsElapsed());
            },
            Qt::DirectConnection);
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(TICK);
        QObject::connect(&ticker, &QTimer::timeout, square, [this] { square->setRotation(square->rotation() + 6); });
        ticker.start();
    }

    // Runs `open`, then the event loop until `opened` holds; the longest gap between frames from
    // the call until then (the call's start and the end count as frames, so a stall at either
    // end is seen).
    Opening measure(const std::function<void()>& open, const std::function<bool()>& opened, std::chrono::milliseconds deadline,
                    std::vector<std::pair<const char*, std::function<bool()>>> steps = {}) {
        Opening result;
        qint64 start = 0;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            for (auto it = steps.begin(); it != steps.end();) {
                if (it->second()) {
                    result.steps.emplace_back(it->first, double(clockStarted.nsecsElapsed() - start) / 1e6);
                    it = steps.erase(it);
                } else {
                    ++it;
                }
            }
        });
        watcher.start(5);
        {
            const std::lock_guard lock(framesLock);
            frameTimes.clear();
            start = clockStarted.nsecsElapsed();
        }
        open();
        result.opened = waitUntil(opened, deadline);
        const qint64 end = clockStarted.nsecsElapsed();
        watcher.stop();
        std::vector<qint64> times;
        {
            const std::lock_guard lock(framesLock);
            times = frameTimes;
        }
        result.frames = int(times.size());
        times.insert(times.begin(), start);
        times.push_back(end);
        for (std::size_t i = 1; i < times.size(); ++i) {
            const double gap = double(times[i] - times[i - 1]) / 1e6;
            if (gap > result.longestGapMs) {
                result.longestGapMs = gap;
                result.gapAtMs = double(times[i - 1] - start) / 1e6;
            }
        }
        result.openedInMs = double(end - start) / 1e6;
        return result;
    }

    static void print(const char* what, const Opening& o) {
        std::printf("%-34s longest gap %8.1f ms (from %7.1f ms)  %s in %8.1f ms, %4d frames\n", what, o.longestGapMs,
                    o.gapAtMs, o.opened ? "opened" : "NOT opened", o.openedInMs, o.frames);
        for (const auto& [step, at] : o.steps) {
            std::printf("    %-30s seen at %7.1f ms\n", step, at);
        }
        std::fflush(stdout);
    }

    bool checkoutOpened() {
        QQuickItem* view = engineView();
        const bool loaded = view != nullptr && view->isVisible() && !showing("embeddedWebSpinner");
        return showing("paymentPage") && (loaded || showing("embeddedWebFailure"));
    }

    QTimer ticker;
    QQuickItem* square = nullptr;
    QElapsedTimer clockStarted;
    std::mutex framesLock;
    std::vector<qint64> frameTimes;
};

TEST_F(CheckoutFrames, FirstCheckoutAgainstAPlainPage) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs on an X display (xvfb-run)";
    ASSERT_TRUE(softwareSceneGraph());
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(QmlBootTest::enterHome(FRAME_STEP));
    ASSERT_TRUE(waitUntil([&] { return !animating(); }));
    ASSERT_NO_FATAL_FAILURE(startTurning());

    const Opening idle = measure([] {}, [] { return false; }, IDLE_SPAN);
    print("idle, turning", idle);

    std::optional<RunningTask<void>> theme;
    const Opening plain = measure([&] { theme.emplace(launchTask(app.context().settingsPages().openThemeView())); },
                                  [&] { return showing("themeView") && !animating(); }, PAGE_DEADLINE);
    print("plain page (theme), first open", plain);
    ASSERT_TRUE(plain.opened);
    ASSERT_NO_FATAL_FAILURE(closePage());

    const Opening checkout = measure([&] { ASSERT_NO_FATAL_FAILURE(openPayment(checkoutAddress("/checkout/T1"))); },
                                     [&] { return checkoutOpened(); }, PAGE_DEADLINE,
                                     {{"payment page shown", [&] { return showing("paymentPage"); }},
                                      {"engine started", [&] { return !app.logLines().filter(QStringLiteral("[Pay] web engine: ")).isEmpty(); }},
                                      {"engine's view made", [&] { return engineView() != nullptr; }},
                                      {"page's title set", [&] { return engineView() && !engineView()->property("title").toString().isEmpty(); }}});
    print("first checkout", checkout);
    std::printf("checkout ended in its %s\n", showing("embeddedWebFailure") ? "failure view" : "loaded page");
    for (const QString& line : app.logLines().filter(QStringLiteral("[Pay] web engine: "))) {
        std::printf("  %s\n", qPrintable(line));
    }
    ASSERT_TRUE(checkout.opened);
    std::printf("ratio first checkout / plain page: %.2f (target <= 3)\n", checkout.longestGapMs / plain.longestGapMs);
    std::fflush(stdout);
}

}  // namespace
}  // namespace boot_test

// Chromium frees some of its objects through a base of another size (its own allocator would
// not mind): that check is off in this program, which runs the engine in-process.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
