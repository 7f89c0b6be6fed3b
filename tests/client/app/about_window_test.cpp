// The about page pushed on the main window's root navigator over the test application on xcb:
// its identity block and rows, five header taps turning developer mode on, and seven taps on
// the official-client line opening the code prompt. Saves each picture where VEMRA_KIT_SHOTS
// points.

#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr auto ABOUT_FRAME = milliseconds(16);

class AboutWindowTest : public QmlBootTest {
protected:
    bool settle(const std::function<bool()>& done) { return advanceUntil(seconds(3), done, ABOUT_FRAME); }
    QString text(const char* name) {
        QQuickItem* item = part(name);
        return item ? item->property("text").toString() : QString();
    }
};

TEST_F(AboutWindowTest, ShowsWhoTheClientIsAndItsHiddenGestures) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(ABOUT_FRAME));
    auto opened = launchTask(app.context().openAbout(cells()));
    ASSERT_TRUE(settle([&] { return showing("aboutView") && !animating(); }));
    EXPECT_EQ(text("aboutName"), QStringLiteral("Vemra VPN"));
    EXPECT_EQ(text("aboutOfficial"), QStringLiteral("Vemra VPNOfficial client"));
    EXPECT_EQ(text("aboutCompliance"),
              QStringLiteral("Please comply with the laws and regulations of your region. This service is not offered "
                             "in restricted or prohibited regions."));
    EXPECT_TRUE(showing("aboutCheckUpdate"));
    EXPECT_TRUE(showing("aboutAutoCheckUpdate"));
    setTheme(ThemeMode::light);
    shoot("about-light.png");
    setTheme(ThemeMode::dark);
    shoot("about-dark.png");

    // Taps on the official-client line do not count towards the detector.
    for (int i = 0; i < 5; ++i) {
        click("aboutOfficial");
    }
    EXPECT_FALSE(cells().read(appSettingProvider).developerMode);
    for (int i = 0; i < 5; ++i) {
        click("aboutHeader");
    }
    EXPECT_TRUE(cells().read(appSettingProvider).developerMode);

    // Two more on the line make seven: the code prompt opens.
    click("aboutOfficial");
    click("aboutOfficial");
    QQuickItem* gateItem = part("aboutOfficialGate");
    ASSERT_NE(gateItem, nullptr);
    const auto* gate = gateItem->property("gate").value<QObject*>();
    ASSERT_NE(gate, nullptr);
    ASSERT_TRUE(settle([&] { return gate->property("prompting").toBool() && !animating(); }));
    setTheme(ThemeMode::light);
    shoot("about-code-prompt.png");
}

}  // namespace
}  // namespace boot_test
