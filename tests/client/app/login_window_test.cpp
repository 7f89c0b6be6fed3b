// The sign-in screen drawn on xcb in the main window over the test back end: idle, busy and with
// a refusal, in English (light) and Persian (dark); its language sheet and the device-limit
// dialog with two devices; and the region-unavailable view with the pass dialog before and
// after a redemption. Saves each picture where VEMRA_KIT_SHOTS points, for a look.

#include <QtQuickControls2/QQuickStyle>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "app/frame_view_model.h"
#include "l10n/app_localizations.h"
#include "pages/login/login_view_model.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Plays the back end and the user at once: each test sets the answers the sign-in or region
// request will get, acts on items by name, and waits for the screen to come to rest before it
// checks or saves a picture. Login answers are built as code, msg and data, where data left out
// becomes a JSON null. The order matters: style and back end first, then the window, then the wait
// for the end of the boot and its splash. Within a test one window serves throughout, so typed
// text, theme and language carry over from step to step.
QByteArray loginEnvelope(qint64 code, const Json& data = Json()) {
    return QByteArray::fromStdString(Json{{"code", code}, {"msg", ""}, {"data", data}}.dump());
}

// A fatal assertion leaves just the helper it stands in, so a test that must stop with it wraps
// the call in ASSERT_NO_FATAL_FAILURE.
class LoginWindowTest : public QmlBootTest {
protected:
    // An item can be showing while it still slides or fades, so both conditions must hold in the
    // same look; otherwise a click or picture could catch it halfway.
    void settled(const char* shown) {
        ASSERT_TRUE(waitUntil([&] { return showing(shown) && !animating(); })) << shown;
    }
    // Replaces the field's whole text in one edit, so typing again in the second look doesn't
    // append to the first.
    void type(const char* field, const QString& text) {
        QQuickItem* item = part(field);
        ASSERT_NE(item, nullptr) << field;
        item->setProperty("text", text);
        // Setting text from code doesn't emit textEdited, which Qt keeps for user input, so the
        // signal is raised by hand for handlers that listen to it.
        QMetaObject::invokeMethod(item, "textEdited");
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
    }
    // The cast gives null for another type, so this may be called only while the frame's login()
    // is a LoginViewModel.
    LoginViewModel& login() { return *qobject_cast<LoginViewModel*>(state().frame().login()); }
    // Waits until the sign-in screen shows, the boot over.
    void signInShown() {
        // The steps go from the inside out: the dialog host, the end of the boot, the sign-in view
        // at rest, and last the splash, which can outlast the view's arrival.
        ASSERT_TRUE(waitUntil([&] { return app.context().dialogService().hasNavigator(); }));
        ASSERT_TRUE(advanceUntil(seconds(5), [&] { return !state().booting(); }, boot_test::FRAME_STEP));
        ASSERT_NO_FATAL_FAILURE(settled("loginView"));
        ASSERT_TRUE(advanceUntil(seconds(3), [&] { return !showing("bootSplash"); }, boot_test::FRAME_STEP));
    }
    // Lets the message bar go.
    void barGone() {
        // The next look waits for a message bar of its own, and one left from this look would meet
        // that wait too early.
        ASSERT_TRUE(advanceUntil(seconds(5), [&] { return !showing("messageBar"); }, milliseconds(100)));
    }
};

TEST_F(LoginWindowTest, TheSignInScreenItsSheetAndTheDeviceLimitDialog) {
    VEMRA_RUN_ON_XCB();
    // Qt takes the style only before the first Controls import is loaded, so this comes before the
    // window starts.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    guestMode(false);
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(signInShown());
    test_backend::SigningGateway& gateway = backendGateway();

    struct Look {
        ThemeMode theme;
        std::optional<QString> locale;
        const char* suffix;
    };
    // With no locale set the first look is expected in English; the second leaves Persian in force
    // for the language sheet after the loop.
    const Look looks[] = {{ThemeMode::light, std::nullopt, "en"}, {ThemeMode::dark, QStringLiteral("fa"), "fa"}};
    for (const Look& look : looks) {
        SCOPED_TRACE(look.suffix);
        setTheme(look.theme);
        setLocale(look.locale);
        // A new theme and language reach the picture only with the next drawn frame.
        ASSERT_TRUE(nextFrame());
        const std::string suffix = std::string("-") + look.suffix + ".png";
        const auto shot = [&](const char* name) { shoot((std::string(name) + suffix).c_str()); };

        EXPECT_TRUE(drawnAt("loginLogo")) << "the logo draws on any scene graph";
        shot("login-idle");
        type("loginEmail", QStringLiteral("user@vemra.test"));
        type("loginPassword", QStringLiteral("s3cret"));
        // Holds the answer back while false, which keeps the busy state up for as long as the
        // checks need it. Test and queued answer share ownership of the flag.
        auto gate = std::make_shared<std::atomic<bool>>(false);
        gateway.queueAnswer("/login", {.body = loginEnvelope(5), .gate = gate});
        click("loginButton");
        // The view model turns busy and the view follows, so both are awaited before the links are
        // checked.
        ASSERT_TRUE(waitUntil([&] { return login().busy() && showing("loginBusy"); }));
        EXPECT_FALSE(part("login-forgot-password")->isEnabled());
        EXPECT_TRUE(part("loginRegister")->isEnabled());
        EXPECT_TRUE(part("loginLanguage")->isEnabled());
        // The spinner turns on the window's own frames: a few of them draw its arc.
        for (int frame = 0; frame < 8; ++frame) {
            ASSERT_TRUE(nextFrame());
        }
        shoot((std::string("login-busy") + suffix).c_str(), false);
        *gate = true;
        ASSERT_TRUE(waitUntil([&] { return showing("messageBar") && !login().busy(); }));
        // The expected text comes from the current localizations, so one line serves both looks.
        EXPECT_EQ(part("messageBarText")->property("text").toString(), app.context().localizations().emailOrPasswordWrong());
        shot("login-refused");
        ASSERT_NO_FATAL_FAILURE(barGone());
    }

    // The language sheet, in Persian: its rows in order, the current one checked.
    click("loginLanguage");
    ASSERT_NO_FATAL_FAILURE(settled("languageRow_6"));
    // The check is searched inside the row, so another row's check can't answer for it. Row 2 is
    // Persian, left by the loop; row 1, clicked below, is English.
    EXPECT_TRUE(part("languageRow_2")->findChild<QQuickItem*>(QStringLiteral("languageCheck"))->isVisible());
    shoot("login-language-fa.png");
    click("languageRow_1");
    ASSERT_TRUE(waitUntil([&] { return !showing("languageRow_1") && !animating(); }));
    // Only the language part counts: en_US, for example, is cut to en.
    EXPECT_EQ(app.context().localizations().locale().left(2), QStringLiteral("en"));
    EXPECT_EQ(part("loginTitle")->property("text").toString(), QStringLiteral("Welcome back, sign in to continue"));

    // The device-limit dialog with two devices.
    setTheme(ThemeMode::light);
    // The second device has neither device_name nor install_id, so the dialog also has to draw a
    // row from an incomplete record.
    gateway.queueAnswer("/login", {.body = loginEnvelope(4001, Json{{"max", 2},
                                                                    {"devices", Json::array({Json{{"device_name", "Office desktop"},
                                                                                                  {"platform", "windows"},
                                                                                                  {"last_seen_at", "2026-12-16T09:12:00Z"},
                                                                                                  {"install_id", "i-office"}},
                                                                                             Json{{"platform", "macos"},
                                                                                                  {"last_seen_at", "2026-12-01T18:40:00Z"}}})}})});
    // Email and password are still those typed in the loop, so the button works without typing
    // again.
    click("loginButton");
    // Rows count from 0: row 1 is the second device, and its arrival means the list is complete.
    ASSERT_NO_FATAL_FAILURE(settled("deviceRow_1"));
    // The request ends when the dialog opens, rather than staying busy until the user answers it.
    EXPECT_FALSE(login().busy());
    shoot("login-device-limit-en.png");
    click("deviceLimitCancel");
    ASSERT_TRUE(waitUntil([&] { return !showing("deviceRow_0") && !animating(); }));
    EXPECT_EQ(login().email(), QStringLiteral("user@vemra.test"));
}

TEST_F(LoginWindowTest, TheRegionViewOpensThePassDialogAfterSevenTaps) {
    VEMRA_RUN_ON_XCB();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // A signed-in start: the region is checked before the client is entered.
    ASSERT_NO_FATAL_FAILURE(storeSession(false));
    // Nothing replaces this answer later, so the region is still denied after the code is
    // redeemed; the message checked below depends on that.
    backendGateway().setAnswer("/config", {QByteArray::fromStdString(
                                              Json{{"code", 0},
                                                   {"msg", "ok"},
                                                   {"data", {{"guest_mode", false},
                                                             {"region_access", {{"verdict", "deny"}, {"observed_country", "DE"},
                                                                                {"checked_at_ms", 1}, {"recheck_after_s", 3600}}}}}}
                                                  .dump())});
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_TRUE(waitUntil([&] { return app.context().dialogService().hasNavigator(); }));
    // The region check can outlast the boot flag, so both must be over before the screen is read.
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return !state().booting() && !state().regionChecking(); }, boot_test::FRAME_STEP));
    ASSERT_TRUE(advanceUntil(seconds(3), [&] { return !showing("bootSplash"); }, boot_test::FRAME_STEP));
    ASSERT_EQ(state().screen(), QStringLiteral("regionUnavailable"));
    ASSERT_NO_FATAL_FAILURE(settled("regionPassTapArea"));
    QQuickItem* area = part("regionPassTapArea");
    EXPECT_GE(area->width(), 48);
    EXPECT_GE(area->height(), 48);
    for (int i = 0; i < 6; ++i) {
        click("regionPassTapArea");
    }
    // Six taps must open nothing; the seventh, on the next line, opens the dialog.
    EXPECT_FALSE(showing("regionPassCode"));
    click("regionPassTapArea");
    ASSERT_NO_FATAL_FAILURE(settled("regionPassCode"));
    shoot("region-pass-dialog-en.png");
    type("regionPassCode", QStringLiteral("VEMRA-PASS-2026"));
    click("regionPassSubmit");
    // Expiry and error are awaited together: the code was accepted and saved, yet the verdict
    // stays deny, so the dialog shows both at once.
    ASSERT_TRUE(advanceUntil(seconds(30), [&] { return showing("regionPassExpiry") && showing("regionPassError") && !animating(); },
                             boot_test::FRAME_STEP));
    EXPECT_EQ(part("regionPassError")->property("text").toString(),
              QStringLiteral("Authorization saved, but this region is still restricted. Contact support."));
    shoot("region-pass-redeemed-en.png");
    click("regionPassCancel");
    ASSERT_TRUE(waitUntil([&] { return !showing("regionPassExpiry") && !animating(); }));
    // Closing the dialog after a redemption doesn't let the user past a region that is still
    // denied.
    EXPECT_EQ(state().screen(), QStringLiteral("regionUnavailable"));

    // In Persian, light: the count starts again and the dialog speaks the language.
    setTheme(ThemeMode::light);
    setLocale(QStringLiteral("fa"));
    ASSERT_TRUE(nextFrame());
    for (int i = 0; i < 7; ++i) {
        click("regionPassTapArea");
    }
    ASSERT_NO_FATAL_FAILURE(settled("regionPassCode"));
    EXPECT_EQ(part("regionPassSubmit")->property("text").toString(), QStringLiteral("تأیید"));
    shoot("region-pass-dialog-fa.png");
    click("regionPassCancel");
    ASSERT_TRUE(waitUntil([&] { return !showing("regionPassCode") && !animating(); }));
}

}  // namespace
}  // namespace boot_test
