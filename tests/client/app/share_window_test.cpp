// The share page as the home frame's page for the label "share", over the test application on
// xcb: the link row and the QR card carry the invite link, "Copy link" copies it, and the page
// follows the language. Saves each picture where VEMRA_KIT_SHOTS points.

#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "controller/app_controller.h"
#include "controller/common_controller_ext.h"
#include "platform/fake/fake_clipboard.h"
#include "qml_boot_fixture.h"
#include "support/fake_platform_backends.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::seconds;

class ShareWindowTest : public QmlBootTest {
protected:
    bool settle(const std::function<bool()>& done) { return advanceUntil(seconds(3), done, FRAME_STEP); }
    QString text(const char* name) {
        QQuickItem* item = part(name);
        return item ? item->property("text").toString() : QString();
    }
};

TEST_F(ShareWindowTest, TheHomeFramesSharePageCarriesTheInviteLink) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(FRAME_STEP));
    app.context().controller()->common().toPage(PageLabel::share);
    ASSERT_TRUE(settle([&] { return showing("shareView") && !animating(); }));
    EXPECT_FALSE(showing("namedPageLabel"));

    const QString link = text("shareLink");
    EXPECT_TRUE(link.endsWith(QStringLiteral("/?ref=app"))) << link.toStdString();
    EXPECT_EQ(part("shareQrCard")->property("text").toString(), link);
    EXPECT_EQ(text("shareMessage"), QStringLiteral("I'm using Vemra VPN — fast and reliable. Give it a try: ") + link);
    setTheme(ThemeMode::light);
    shoot("share-light.png");
    setTheme(ThemeMode::dark);
    shoot("share-dark.png");

    click("shareCopyLink");
    EXPECT_EQ(app.fakes().clipboard->texts.value(app.fakes().clipboard->texts.size() - 1), link);

    setLocale(QStringLiteral("zh_CN"));
    ASSERT_TRUE(settle([&] { return text("shareTitle") != QStringLiteral("Invite friends") && !animating(); }));
    setTheme(ThemeMode::light);
    shoot("share-zh-light.png");

    // In Persian the first action stands right of the second on their line.
    setLocale(QStringLiteral("fa"));
    ASSERT_TRUE(settle([&] { return text("shareTitle") != QStringLiteral("Invite friends") && !animating(); }));
    const auto leftOf = [this](const char* name) { return part(name)->mapToScene(QPointF(0, 0)).x(); };
    ASSERT_TRUE(settle([&] { return leftOf("shareTelegram") > leftOf("shareOpenBrowser"); }))
        << leftOf("shareTelegram") << " " << leftOf("shareOpenBrowser");
    shoot("share-fa-light.png");
    setLocale(std::nullopt);
    ASSERT_TRUE(settle([&] { return leftOf("shareTelegram") < leftOf("shareOpenBrowser"); }));
}

}  // namespace
}  // namespace boot_test
