// The about page pushed on the main window's root navigator over the test application on xcb:
// its identity block and rows, five header taps turning developer mode on, and seven taps on
// the official-client line opening the code prompt. Saves each picture where VEMRA_KIT_SHOTS
// points.

#include <QtCore/QCryptographicHash>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "pages/about/about_view_model.h"
#include "platform/fake/fake_haptics.h"
#include "qml_boot_fixture.h"
#include "support/fake_platform_backends.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr auto ABOUT_FRAME = milliseconds(16);

class AboutWindowTest : public QmlBootTest {
protected:
    bool settle(const std::function<bool()>& done) { return advanceUntil(seconds(3), done, ABOUT_FRAME); }
    // Types ASCII `text` into the focused field.
    void typeText(const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(window, c.toLatin1());
        }
    }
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

TEST_F(AboutWindowTest, EachGestureCountsOnlyItsOwnTapsAndOnlyTheRightCodeOpensDiagnostics) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(ABOUT_FRAME));
    auto opened = launchTask(app.context().openAbout(cells()));
    ASSERT_TRUE(settle([&] { return showing("aboutView") && !animating(); }));
    const auto* model = qobject_cast<AboutViewModel*>(part("aboutView")->property("model").value<QObject*>());
    ASSERT_NE(model, nullptr);
    QObject* gate = part("aboutOfficialGate")->property("gate").value<QObject*>();
    ASSERT_NE(gate, nullptr);
    const auto gateCount = [gate] { return gate->property("count").toInt(); };
    // The test's own code; the build's digest is replaced on this gate only.
    const QString code = QStringLiteral("e5b window test code");
    gate->setProperty("expectedDigest",
                      QString::fromLatin1(QCryptographicHash::hash(code.toUtf8(), QCryptographicHash::Sha256).toHex()));

    // A tap on the switch row writes the opposite of what it shows; rows never count.
    ASSERT_TRUE(cells().read(appSettingProvider).autoCheckUpdate);
    click("aboutAutoCheckUpdate");
    EXPECT_FALSE(cells().read(appSettingProvider).autoCheckUpdate);
    click("aboutAutoCheckUpdate");
    EXPECT_TRUE(cells().read(appSettingProvider).autoCheckUpdate);
    EXPECT_EQ(model->detector().count(), 0);
    EXPECT_EQ(gateCount(), 0);
    // Header taps never reach the gate; the official line's never reach the detector.
    for (int i = 0; i < 4; ++i) {
        click("aboutHeader");
    }
    EXPECT_EQ(model->detector().count(), 4);
    EXPECT_EQ(gateCount(), 0);
    for (int i = 0; i < 6; ++i) {
        click("aboutOfficial");
    }
    EXPECT_EQ(gateCount(), 6);
    EXPECT_EQ(model->detector().count(), 4);
    // Six and a 5 s pause: the series starts again.
    clock().advance(std::chrono::seconds(5));
    EXPECT_EQ(gateCount(), 0);
    EXPECT_EQ(model->detector().count(), 0);

    FakeHaptics& haptics = *app.fakes().haptics;
    const int heavyBefore = haptics.heavyImpacts;
    const auto prompt = [&] {
        for (int i = 0; i < 7; ++i) {
            click("aboutOfficial");
        }
        return settle([&] { return gate->property("prompting").toBool() && showing("promptField") && !animating(); });
    };
    // A wrong code, then a cancel: one heavy haptic each, nothing opens.
    ASSERT_TRUE(prompt());
    typeText(QStringLiteral("not the code"));
    click("promptForward");
    ASSERT_TRUE(settle([&] { return !gate->property("prompting").toBool() && !animating(); }));
    EXPECT_EQ(haptics.heavyImpacts, heavyBefore + 1);
    ASSERT_TRUE(prompt());
    click("promptCancel");
    ASSERT_TRUE(settle([&] { return !gate->property("prompting").toBool() && !animating(); }));
    EXPECT_EQ(haptics.heavyImpacts, heavyBefore + 2);
    EXPECT_FALSE(showing("systemDiagnosticsView"));

    // The right code pushes the diagnostics page, with no haptic.
    ASSERT_TRUE(prompt());
    typeText(code);
    click("promptForward");
    ASSERT_TRUE(settle([&] { return showing("systemDiagnosticsView"); }));
    EXPECT_EQ(haptics.heavyImpacts, heavyBefore + 2);
}

// The checker's three answers to the update row, each as the back end gives it on "/version".
TEST_F(AboutWindowTest, TheUpdateRowShowsWhatTheCheckFound) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(ABOUT_FRAME));
    auto opened = launchTask(app.context().openAbout(cells()));
    ASSERT_TRUE(settle([&] { return showing("aboutView") && !animating(); }));
    const auto versionReply = [](Json data) {
        return test_backend::SigningGateway::Answer{
            QByteArray::fromStdString(Json{{"code", 0}, {"msg", ""}, {"data", std::move(data)}}.dump())};
    };
    const auto statusShown = [this](const char* text) {
        return advanceUntil(seconds(10), [&] { return logged(QStringLiteral("message: ") + QString::fromUtf8(text)); },
                            ABOUT_FRAME);
    };

    // Standing answers: a check may send more than one request, and a late one of the last
    // check would take a queued answer meant for the next.
    backendGateway().setAnswer("/version", versionReply(Json{{"has_update", false}}));
    click("aboutCheckUpdate");
    EXPECT_TRUE(statusShown("The current application is already the latest version"));

    backendGateway().setAnswer("/version", versionReply(Json{{"has_update", true}}));
    click("aboutCheckUpdate");
    EXPECT_TRUE(advanceUntil(seconds(10), [&] { return logged(QStringLiteral("update check: has_update but missing url, skip")); },
                             ABOUT_FRAME));

    backendGateway().setAnswer("/version", test_backend::SigningGateway::Answer{.fault = test_backend::SigningGateway::Fault::wrongKey});
    click("aboutCheckUpdate");
    EXPECT_TRUE(statusShown("Update check failed, please try again later"));
    EXPECT_TRUE(showing("aboutView"));
}

TEST_F(AboutWindowTest, PersianMirrorsTheAboutPage) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(ABOUT_FRAME));
    setLocale(QStringLiteral("fa"));
    auto opened = launchTask(app.context().openAbout(cells()));
    ASSERT_TRUE(settle([&] { return showing("aboutView") && !animating(); }));
    EXPECT_NE(text("aboutOfficial"), QStringLiteral("Vemra VPNOfficial client"));
    setTheme(ThemeMode::light);
    shoot("about-fa.png");
    setLocale(std::nullopt);
}

}  // namespace
}  // namespace boot_test
