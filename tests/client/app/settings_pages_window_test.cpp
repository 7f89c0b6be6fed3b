// The theme page and the hot-key page pushed on the main window's root navigator over the test
// application on xcb: swatches, removal mode, the palette and variant dialogs, text scaling
// through the theme manager and the saved configuration; the recorder fed key events with
// chosen scan codes (the fake reads them as HID usages), its binding stored, saved and
// registered with the fake registrar. Saves each picture where VEMRA_KIT_SHOTS points.

#include <QtGui/QKeyEvent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "app/settings_pages.h"
#include "pages/hotkey/hotkey_recorder.h"
#include "pages/hotkey/hotkey_view_model.h"
#include "pages/theme/theme_view_model.h"
#include "platform/fake/fake_hot_key_registrar.h"
#include "qml_boot_fixture.h"
#include "storage/preferences.h"
#include "support/xcb_child.h"
#include "theme/theme.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr quint32 KEY_A = 0x00070004;
constexpr quint32 KEY_ENTER = 0x00070028;
constexpr quint32 KEY_ESCAPE = 0x00070029;
constexpr quint32 LEFT_CTRL = 0x000700E0;
constexpr quint32 RIGHT_SHIFT = 0x000700E5;

class SettingsPagesWindowTest : public QmlBootTest {
protected:
    void enter() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    }
    // The part of the stored "config" under `key`, once saved.
    Json saved(const char* key) {
        const std::optional<QString> text = app.context().preferences().getString(QStringLiteral("config"));
        return text ? Json::parse(text->toStdString(), nullptr, false).value(key, Json()) : Json();
    }
    bool settle(const std::function<bool()>& done) { return advanceUntil(seconds(3), done, boot_test::FRAME_STEP); }
    void longPress(const char* name) {
        QQuickItem* item = part(name);
        ASSERT_NE(item, nullptr) << name;
        const QPoint at = item->mapRectToScene(item->boundingRect()).center().toPoint();
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        // The hold is the toolkit's own timer: wait on its outcome.
        ASSERT_TRUE(waitUntil([&] { return app.context().settingsPages().theme().removalMode(); }, seconds(5)));
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    }
    void key(QEvent::Type type, quint32 usage) {
        QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, usage, 0, 0);
        QCoreApplication::sendEvent(window, &event);
    }
    // The app bar's back arrow of the page `page` (the pages below have their own).
    void back(const char* page) {
        QQuickItem* holder = part(page);
        ASSERT_NE(holder, nullptr) << page;
        QQuickItem* button = findNamedItem(holder, QStringLiteral("backButton"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, button->mapRectToScene(button->boundingRect()).center().toPoint());
    }
    QString text(const char* name) {
        QQuickItem* item = part(name);
        return item ? item->property("text").toString() : QString();
    }
};

TEST_F(SettingsPagesWindowTest, ThemePageChangesTheThemeAndSavesIt) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    ThemeViewModel& model = app.context().settingsPages().theme();
    auto opened = launchTask(app.context().settingsPages().openThemeView());
    ASSERT_TRUE(settle([&] { return showing("themeView") && !animating(); }));

    // A fresh configuration: the sixth colour swatch selected, no reset.
    EXPECT_TRUE(model.swatches().at(6).toMap().value(QStringLiteral("selected")).toBool());
    EXPECT_FALSE(showing("resetButton"));
    EXPECT_TRUE(showing("addTile"));
    EXPECT_EQ(text("variantButton"), QStringLiteral("Content"));
    EXPECT_EQ(text("textScaleLabel"), QStringLiteral("100%"));
    setTheme(ThemeMode::light);
    shoot("theme-light-scaling-off.png");
    setTheme(ThemeMode::dark);
    shoot("theme-dark.png");
    click("pureBlackItem");
    ASSERT_TRUE(cells().read(themeSettingProvider).pureBlack);
    shoot("theme-pure-black.png");

    // The swatch side follows the card's width; the add tile has the same size.
    QQuickItem* swatch = part("swatch_2");
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(part("addTile")->width(), swatch->width());

    click("swatch_2");
    ASSERT_TRUE(settle([&] { return showing("resetButton"); }));
    EXPECT_EQ(cells().read(themeSettingProvider).primaryColor, 4278430196);

    // Removal mode: only Cancel in the header, no add tile, a delete button on the mark.
    setTheme(ThemeMode::light);
    ASSERT_NO_FATAL_FAILURE(longPress("swatch_3"));
    ASSERT_TRUE(settle([&] { return !showing("variantButton") && showing("cancelRemovalButton") && !showing("addTile"); }));
    EXPECT_FALSE(showing("resetButton"));
    shoot("theme-removal-mode.png");
    // Back leaves removal mode and keeps the page.
    back("themeView");
    ASSERT_TRUE(settle([&] { return !model.removalMode() && showing("variantButton"); }));
    EXPECT_TRUE(showing("themeView"));

    // The palette starts at transparent black; Confirm untouched appends 0.
    click("addTile");
    ASSERT_TRUE(settle([&] { return showing("paletteDialog") && !animating(); }));
    EXPECT_EQ(text("previewButton"), QStringLiteral("#000000"));
    shoot("theme-palette-dialog.png");
    click("paletteConfirm");
    ASSERT_TRUE(settle([&] { return cells().read(themeSettingProvider).primaryColors.size() == 8; }));
    EXPECT_EQ(cells().read(themeSettingProvider).primaryColors.back(), 0);

    click("variantButton");
    ASSERT_TRUE(settle([&] { return showing("option7") && !animating(); }));
    shoot("theme-variant-dialog.png");
    click("option7");
    ASSERT_TRUE(settle([&] { return text("variantButton") == QStringLiteral("Rainbow"); }));

    // Text scaling through the theme manager: the stored scale while on, the system's while off.
    model.setTextScale(1.25);
    // Off, the slider is deaf: a tap at its middle leaves the stored scale.
    click("textScaleSlider");
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(cells().read(themeSettingProvider).textScale, (TextScale{false, 1.25}));
    click("textScaleSwitchRow");
    ASSERT_TRUE(settle([&] { return qFuzzyCompare(app.context().theme().textScaleFactor(), 1.25); }));
    EXPECT_EQ(text("textScaleLabel"), QStringLiteral("125%"));
    click("textScaleSwitchRow");
    ASSERT_TRUE(settle([&] { return qFuzzyCompare(app.context().theme().textScaleFactor(), 1.0); }));
    EXPECT_EQ(cells().read(themeSettingProvider).textScale, (TextScale{false, 1.25}));

    // 600 ms after the last change the configuration holds the record, colours as numbers.
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return saved("themeProps").value("schemeVariant", std::string()) == "rainbow"; },
                             milliseconds(100)));
    const Json theme = saved("themeProps");
    EXPECT_EQ(theme["primaryColor"], Json(4278430196));
    EXPECT_EQ(theme["primaryColors"][2], Json(4294967040));
    EXPECT_EQ(theme["primaryColors"].back(), Json(0));
    EXPECT_EQ(theme["textScale"], Json::parse(R"({"enable":false,"scale":1.25})"));

    // Mirrored in Persian.
    setLocale(QStringLiteral("fa"));
    shoot("theme-fa.png");
    back("themeView");
    ASSERT_TRUE(settle([&] { return opened.finished(); }));
}

TEST_F(SettingsPagesWindowTest, TheRecorderTakesEveryKeyAndTheBindingIsRegistered) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    auto opened = launchTask(app.context().settingsPages().openHotKeyView());
    ASSERT_TRUE(settle([&] { return showing("hotKeyView") && !animating(); }));
    setTheme(ThemeMode::light);
    shoot("hotkey-page-light.png");

    click("hotKey_start");
    ASSERT_TRUE(settle([&] { return showing("hotKeyRecorder") && !animating(); }));
    EXPECT_TRUE(showing("pressKeyboard"));
    // Through the platform's path, shortcuts included, Escape and Enter act on nothing.
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return !animating(); }));
    EXPECT_TRUE(showing("hotKeyRecorder"));
    // Escape and Enter are recorded; the dialog stays open.
    key(QEvent::KeyPress, RIGHT_SHIFT);
    key(QEvent::KeyPress, LEFT_CTRL);
    key(QEvent::KeyPress, KEY_ESCAPE);
    key(QEvent::KeyRelease, KEY_ESCAPE);
    key(QEvent::KeyPress, KEY_ENTER);
    key(QEvent::KeyRelease, KEY_ENTER);
    ASSERT_TRUE(settle([&] { return !animating(); }));
    EXPECT_TRUE(showing("hotKeyRecorder"));
    EXPECT_EQ(app.context().settingsPages().hotKeys().recorder()->key(), KEY_ENTER);
    key(QEvent::KeyPress, KEY_A);
    key(QEvent::KeyRelease, KEY_A);
    key(QEvent::KeyRelease, LEFT_CTRL);
    key(QEvent::KeyRelease, RIGHT_SHIFT);
    ASSERT_TRUE(settle([&] { return showing("combination") && !showing("pressKeyboard"); }));
    shoot("hotkey-recorder.png");
    setTheme(ThemeMode::dark);
    shoot("hotkey-recorder-dark.png");

    FakeHotKeyRegistrar& registrar = *app.fakes().hotKeyRegistrar;
    registrar.calls.clear();
    click("recorderConfirm");
    ASSERT_TRUE(settle([&] { return !showing("hotKeyRecorder") && registrar.registered.size() == 1; }));
    EXPECT_EQ(registrar.calls, (QStringList{"unregisterAll", "register 70004"}));
    const HotKey registered = registrar.registered.first();
    EXPECT_EQ(registered.physicalKey, KEY_A);
    EXPECT_EQ(registered.modifiers, (std::vector<KeyboardModifier>{KeyboardModifier::control, KeyboardModifier::shift}));
    shoot("hotkey-page-dark.png");

    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return saved("hotKeyActions").size() == 1; }, milliseconds(100)));
    EXPECT_EQ(saved("hotKeyActions"), Json::parse(R"([{"action":"start","key":458756,"modifiers":["control","shift"]}])"));

    back("hotKeyView");
    ASSERT_TRUE(settle([&] { return opened.finished(); }));
}

}  // namespace
}  // namespace boot_test
