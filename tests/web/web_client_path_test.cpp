// The embedded checkout and chat on the client's own path: nothing of Qt WebEngine loaded until
// the first page needs it, through QtWebViewRuntime and the engine's module beside the
// executable, on the software scene graph, with no web-engine variable in the environment; as
// root when the tests run as root (as CI does), where the engine would end the process unless
// the runtime switched its sandbox off.

#include <QtCore/QTemporaryDir>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>

#include <unistd.h>

#include "web_pages_fixture.h"
#include "platform/linux/qt_web_view_runtime.h"
#include "shot_checks.h"

namespace boot_test {
namespace {

QTemporaryDir& webHome() {
    static QTemporaryDir home;
    return home;
}

// Before the application object: the software scene graph, the engine's files (and the NSS
// database the tests trust their CA through) in a HOME of this process's own, and none of the
// engine's own variables, which the client never sets.
const bool CLIENT_ENVIRONMENT = [] {
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("HOME", webHome().path().toUtf8());
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    return true;
}();

// The engine made before the application's graph and let go after it, as the client's backends are.
struct ClientEngine {
    QtWebViewRuntime runtime;
};

class WebClientPathTest : private ClientEngine, public WebPagesTest {
protected:
    void SetUp() override {
        WebPagesTest::SetUp();
        app.fakes().webViewRuntime->real = &runtime;
    }
    // Whether the engine's view shows its page: the test pages' black text on white, once the
    // progress indicator has gone.
    bool pageDrawn() {
        QQuickItem* view = engineView();
        if (view == nullptr || !view->isVisible() || showing("embeddedWebSpinner") || !nextFrame()) {
            return false;
        }
        const QImage picture = window->grabWindow().copy(view->mapRectToScene(view->boundingRect()).toAlignedRect());
        return holdsColour(picture, Qt::white, 0) && holdsColour(picture, Qt::black, 60);
    }
    bool logged(const QString& line) const { return app.logLines().contains(line); }
};

TEST(WebLateStart, AHiddenPageLoadsAfterTheWindowUnderTheSoftwareSceneGraph) {
    VEMRA_RUN_ON_XCB();
    ASSERT_TRUE(softwareSceneGraph());
    QQuickWindow window;
    window.resize(320, 240);
    window.show();
    QSignalSpy drawn(&window, &QQuickWindow::frameSwapped);
    ASSERT_TRUE(drawn.wait(int(std::chrono::milliseconds(PAGE_DEADLINE).count())));

    QtWebViewRuntime runtime;
    ASSERT_TRUE(runtime.version().has_value()) << runtime.takeStartNotes().join(u'\n').toStdString();
    const QStringList notes = runtime.takeStartNotes();
    EXPECT_TRUE(notes.contains(QStringLiteral("no usable OpenGL (software scene graph or no context): the engine starts with --disable-gpu")))
        << notes.join(u'\n').toStdString();
    EXPECT_EQ(notes.filter(QStringLiteral("--no-sandbox")).size(), ::geteuid() == 0 ? 1 : 0);
    EXPECT_TRUE(runtime.takeStartNotes().isEmpty()) << "said once";
    QTemporaryDir profile;
    const std::unique_ptr<HiddenWebPage> page = runtime.createHiddenPage(profile.path());
    QSignalSpy finished(page.get(), &HiddenWebPage::loadFinished);
    page->load(QUrl(QStringLiteral("data:text/html,<p>chat</p>")));
    ASSERT_TRUE(finished.wait(int(std::chrono::milliseconds(PAGE_DEADLINE).count())));
    EXPECT_TRUE(finished.first().first().toBool());
}

// The checkout and the chat show their pages in the window, and the client outlives the chat's
// warm-up a minute after it was entered: still drawing and answering 90 s in.
TEST_F(WebClientPathTest, TheCheckoutAndTheChatShowAndTheClientOutlivesTheWarmUp) {
    VEMRA_RUN_ON_XCB();
    ASSERT_TRUE(softwareSceneGraph());
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(QmlBootTest::enterHome(FRAME_STEP));
    const qint64 entered = clock().nowMs();

    ASSERT_NO_FATAL_FAILURE(openPayment(checkoutAddress("/checkout/T1")));
    ASSERT_TRUE(waitUntil([&] { return engineView() && engineView()->property("title").toString() == u"denied"; }, PAGE_DEADLINE))
        << app.logLines().filter(QStringLiteral("[Pay]")).join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return pageDrawn(); }, PAGE_DEADLINE)) << "the checkout draws in software";
    const QStringList pay = app.logLines().filter(QStringLiteral("[Pay] web engine: "));
    ASSERT_FALSE(pay.isEmpty());
    EXPECT_TRUE(pay.first().startsWith(QStringLiteral("[Pay] web engine: Qt WebEngine "))) << pay.first().toStdString();
    EXPECT_EQ(pay.filter(QStringLiteral("--no-sandbox")).size(), ::geteuid() == 0 ? 1 : 0) << pay.join(u'\n').toStdString();
    EXPECT_EQ(pay.filter(QStringLiteral("--disable-gpu")).size(), 1) << pay.join(u'\n').toStdString();
    shoot("web-client-checkout.png");
    ASSERT_NO_FATAL_FAILURE(closePage());

    click("dashboardSupport");
    ASSERT_TRUE(waitUntil([&] { return !animating() && showing("liveSupportPage"); }));
    ASSERT_TRUE(waitUntil([&] { return engineView() && engineView()->property("title").toString() == u"chat"; }, PAGE_DEADLINE))
        << app.logLines().filter(QStringLiteral("[Crisp]")).join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return pageDrawn(); }, PAGE_DEADLINE)) << "the chat draws in software";
    shoot("web-client-chat.png");
    ASSERT_NO_FATAL_FAILURE(closePage());

    // The warm-up starts 60 s after the client was entered and loads the chat in a page nobody
    // sees; its load runs in real time, its settling on the clock.
    const auto chatLoads = [&] {
        const auto requests = app.backend()->files().requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path() == "/chat/embed/"; });
    };
    const auto loadsBefore = chatLoads();
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(70), [&] { return clock().nowMs() - entered > 60'500; }, std::chrono::milliseconds(500)));
    ASSERT_TRUE(waitUntil([&] { return chatLoads() > loadsBefore; }, PAGE_DEADLINE))
        << app.logLines().filter(QStringLiteral("[Crisp]")).join(u'\n').toStdString();
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(40), [&] { return logged(QStringLiteral("[Crisp] cache warmup done")); },
                             std::chrono::milliseconds(250)))
        << app.logLines().filter(QStringLiteral("[Crisp]")).join(u'\n').toStdString();
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(30), [&] { return clock().nowMs() - entered > 90'000; }, std::chrono::milliseconds(500)));
    EXPECT_TRUE(nextFrame()) << "the window still draws";
    shoot("web-client-after-warmup.png");
}

}  // namespace
}  // namespace boot_test

// Chromium frees some of its objects through a base of another size (its own allocator would
// not mind): that check is off in this program, which runs the engine in-process.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
