// The developer page pushed on the main window's root navigator over the test application on
// xcb, with the crash test and without it, and its switch turning developer mode off while the
// page stays. Saves each picture where VEMRA_KIT_SHOTS points.

#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::seconds;

class DeveloperWindowTest : public QmlBootTest {
protected:
    bool settle(const std::function<bool()>& done) { return advanceUntil(seconds(3), done, FRAME_STEP); }
    void closePage(const char* name) {
        QQuickItem* page = part(name);
        ASSERT_NE(page, nullptr) << name;
        QQuickItem* button = findNamedItem(page, QStringLiteral("backButton"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, button->mapRectToScene(button->boundingRect()).center().toPoint());
        ASSERT_TRUE(settle([&] { return !showing(name) && !animating(); }));
    }
};

TEST_F(DeveloperWindowTest, TheToolsWithAndWithoutTheCrashTest) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(FRAME_STEP));
    cells().notifier(appSettingProvider).update([](AppSettingProps p) {
        p.developerMode = true;
        return p;
    });
    ASSERT_TRUE(app.context().global().crashTestEnabled);
    setTheme(ThemeMode::light);
    auto opened = launchTask(app.context().openDeveloper(cells()));
    ASSERT_TRUE(settle([&] { return showing("developerView") && !animating(); }));
    EXPECT_TRUE(showing("developerCrashTest"));
    shoot("developer-light.png");

    // Off from its own switch: the page stays and its rows still work.
    click("developerSwitch");
    EXPECT_FALSE(cells().read(appSettingProvider).developerMode);
    EXPECT_TRUE(showing("developerView"));
    setTheme(ThemeMode::dark);
    shoot("developer-dark.png");
    ASSERT_NO_FATAL_FAILURE(closePage("developerView"));

    app.context().global().crashTestEnabled = false;
    auto reopened = launchTask(app.context().openDeveloper(cells()));
    ASSERT_TRUE(settle([&] { return showing("developerView") && !animating(); }));
    EXPECT_FALSE(showing("developerCrashTest"));
    EXPECT_TRUE(showing("developerPruneCache"));
    shoot("developer-no-crash-test.png");
}

}  // namespace
}  // namespace boot_test
