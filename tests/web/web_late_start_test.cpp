// The engine started as the client starts it: the application object and a window already up
// under the software scene graph, with nothing of Qt WebEngine loaded until the first page is
// needed, when the module beside the executable loads.

#include <QtCore/QTemporaryDir>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/linux/qt_web_view_runtime.h"
#include "support/xcb_child.h"

namespace {

// The engine starts its helper process and renders in software: a page takes a while.
constexpr int PAGE_DEADLINE_MS = 60'000;

QTemporaryDir& webHome() {
    static QTemporaryDir home;
    return home;
}

// Before the application object: the software scene graph, the engine's files in a HOME of this
// process's own, and no sandbox when the tests run as root (as CI does).
const bool SOFTWARE_SCENE_GRAPH = [] {
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("HOME", webHome().path().toUtf8());
    if (::getuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    return true;
}();

TEST(WebLateStart, AHiddenPageLoadsAfterTheWindowUnderTheSoftwareSceneGraph) {
    VEMRA_RUN_ON_XCB();
    ASSERT_TRUE(softwareSceneGraph());
    QQuickWindow window;
    window.resize(320, 240);
    window.show();
    QSignalSpy drawn(&window, &QQuickWindow::frameSwapped);
    ASSERT_TRUE(drawn.wait(PAGE_DEADLINE_MS));

    QtWebViewRuntime runtime;
    ASSERT_TRUE(runtime.version().has_value()) << "the engine module beside the executable loads";
    QTemporaryDir profile;
    const std::unique_ptr<HiddenWebPage> page = runtime.createHiddenPage(profile.path());
    QSignalSpy finished(page.get(), &HiddenWebPage::loadFinished);
    page->load(QUrl(QStringLiteral("data:text/html,<p>chat</p>")));
    ASSERT_TRUE(finished.wait(PAGE_DEADLINE_MS));
    EXPECT_TRUE(finished.first().first().toBool());
}

}  // namespace

// Chromium frees some of its objects through a base of another size (its own allocator would
// not mind): that check is off in this program, which runs the engine in-process.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
