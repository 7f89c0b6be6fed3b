// The main window as the entry shows it, drawn on xcb: the boot's loading view, the sign-in
// screen, the home page over the state cells with the dialog host placed, and the failure
// screen alone. Saves each screen where VEMRA_KIT_SHOTS points, for a look.

#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "app/frame_layers.h"
#include "platform/fake/fake_native_window.h"
#include "support/fake_platform_backends.h"
#include "platform/fake/fake_clipboard.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"
#include "widgets/qml_dialog_service.h"

namespace boot_test {
namespace {

// Runs the client's entry against fake platform parts and follows one window from boot to its
// later screens. Three tests show the window themselves and then step the boot forward with
// advanceUntil; the failed start leaves the showing to the entry. Stored sessions, back end
// answers and preferences must be in place before runQmlEntry, since the boot reads them. After
// that the tests change state through the cells or _handleLoginSuccess, read the result from named
// items, and read from the fakes what the window asked of the platform. The class adds nothing to
// QmlBootTest and just names the suite.
class MainWindowTest : public QmlBootTest {};

TEST_F(MainWindowTest, TheRootShowsTheLoadingViewThenSignInThenHomeWithTheDialogHostPlaced) {
    VEMRA_RUN_ON_XCB();
    // Must precede the entry: the engine looks for QML modules along its import paths while it
    // loads.
    engine.addImportPath(QStringLiteral("qrc:/"));
    ASSERT_NO_FATAL_FAILURE(runQmlEntry());
    window->show();
    // A window that isn't exposed yet draws nothing, so waits for items and pictures start after
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // While the boot step waits for its frame: the loading view.
    ASSERT_TRUE(waitUntil([&] { return showing("bootLoadingView"); }));
    shoot("boot-loading.png");
    // The frame makes only what it draws: no other screen, and none of the layers that stand
    // only once the client is entered, exits or fails.
    const auto made = [&](const char* name) { return window->findChild<QObject*>(QString::fromLatin1(name)) != nullptr; };
    // This asks whether the object exists, not whether it is visible: a screen built early and
    // kept hidden fails here.
    for (const char* absent : {"loginView", "homePage", "statusLayer", "exitingView", "opsPopupHost", "initErrorScreen"}) {
        EXPECT_FALSE(made(absent)) << absent;
    }
    // The dialog host comes after the first frame.
    EXPECT_TRUE(waitUntil([&] { return app.context().dialogService().hasNavigator(); }));

    // Steps of 16 ms, about one frame at 60 Hz, move the boot on, for at most five seconds.
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return !state().booting(); }, std::chrono::milliseconds(16)));
    ASSERT_TRUE(waitUntil([&] { return showing("loginView"); }));
    EXPECT_FALSE(showing("bootLoadingView"));
    ASSERT_NE(part("loginTitle"), nullptr);
    EXPECT_EQ(part("loginTitle")->property("text").toString(), QStringLiteral("Welcome back, sign in to continue"));
    EXPECT_EQ(part("loginBrand")->property("text").toString(), QStringLiteral("Vemra VPN"));
    shoot("sign-in.png");

    // Signed in, entered, connected, with a profile and its main group.
    Profile profile =
        Profile::normal(app.context().ids(), QStringLiteral("Vemra VPN"), QStringLiteral("gateway://subscription"));
    // The shifts give bytes: 512 MiB up and 3 GiB down, 3.5 GiB used of 100 GiB. The LL keeps 3 <<
    // 30 from overflowing a 32-bit int.
    profile.subscriptionInfo = SubscriptionInfo{.upload = 512LL << 20, .download = 3LL << 30, .total = 100LL << 30};
    // The profile goes into the list before its id becomes the current one, so the id doesn't
    // point at a missing profile in between.
    cells().notifier(profilesProvider).put(profile);
    cells().notifier(currentProfileIdProvider).setValue(profile.id);
    // The chosen node is the second of three, so a card that simply showed the first would fail
    // the check below.
    Group main{GroupType::Selector,
               {Proxy{QStringLiteral("Tokyo 01"), QStringLiteral("ss"), std::nullopt},
                Proxy{QStringLiteral("Singapore 02"), QStringLiteral("ss"), std::nullopt},
                Proxy{QStringLiteral("Frankfurt 03"), QStringLiteral("ss"), std::nullopt}},
               QStringLiteral("Singapore 02"), std::nullopt, std::nullopt, QString(), QStringLiteral("Proxy")};
    cells().notifier(groupsProvider).setValue({main});
    // A run time that is set marks the connection as started, which the status pill then has to
    // tell.
    cells().notifier(runTimeProvider).setValue(qint64{1});
    // The guest request comes first, so that a session exists when _handleLoginSuccess enters the
    // client without a pass through the sign-in form.
    const auto entered = runTask(app.context().gateway().guest(), 10s);
    ASSERT_TRUE(entered && entered->success);
    state()._handleLoginSuccess();
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return showing("homePage"); }, std::chrono::milliseconds(16)));
    // The main group's node on the current-node card; the status pill tells the started
    // connection, which no connect flow has confirmed yet.
    ASSERT_TRUE(waitUntil([&] { return showing("currentNodeText"); }));
    EXPECT_EQ(part("currentNodeText")->property("text").toString(), QStringLiteral("Singapore 02"));
    EXPECT_EQ(part("statusText")->property("text").toString(), QStringLiteral("Connecting..."));
    EXPECT_TRUE(showing("trafficBar"));
    EXPECT_TRUE(made("statusLayer"));
    // The sign-in view is destroyed on entering, not just hidden behind the home page.
    EXPECT_FALSE(made("loginView"));
    shoot("home.png");
    // The side bar's labels on.
    ASSERT_TRUE(waitUntil([&] { return showing("sidebarMenu"); }));
    QMetaObject::invokeMethod(state().sidebar(), "toggleLabels");
    ASSERT_TRUE(waitUntil([&] { return showing("destinationLabel"); }));
    shoot("home-labels.png");
}

// The stored session sends the boot to the region check instead of the sign-in screen. One window
// then goes through three languages while the denied view stays up.
TEST_F(MainWindowTest, ADeniedRegionShowsItsViewInTheFramesLanguageWithTheBrandedLoadingViewBefore) {
    VEMRA_RUN_ON_XCB();
    engine.addImportPath(QStringLiteral("qrc:/"));
    ASSERT_NO_FATAL_FAILURE(storeSession(false));
    // The observed country comes back in brackets at the end of each expected title.
    const Json deny{{"verdict", "deny"}, {"observed_country", "DE"}, {"checked_at_ms", 1}};
    backendGateway().setAnswer(
        "/config", {.body = QByteArray::fromStdString(
                        Json{{"code", 0}, {"msg", "ok"}, {"data", {{"guest_mode", false}, {"region_access", deny}}}}.dump())});
    ASSERT_NO_FATAL_FAILURE(runQmlEntry());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitUntil([&] { return showing("bootLoadingView"); }));
    EXPECT_EQ(part("bootBrand")->property("text").toString(), QStringLiteral("Vemra VPN"));
    shoot("boot-loading-icon.png");

    struct Case {
        const char* locale;
        QString title;
        // True just for Persian, which is written from right to left.
        bool mirrored;
        const char* shot;
    };
    const Case cases[] = {
        {"en", QStringLiteral("Service unavailable in this region (DE)"), false, "region-en.png"},
        {"zh_TW", QStringLiteral("此地區暫時無法使用（DE）"), false, "region-zh_TW.png"},
        {"fa", QStringLiteral("این سرویس در این منطقه در دسترس نیست (DE)"), true, "region-fa.png"},
    };
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return showing("regionUnavailableView"); }, std::chrono::milliseconds(16)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Works on a copy of the current settings and changes the locale alone, so the other
        // settings are written back as they were.
        AppSettingProps settings = cells().read(appSettingProvider);
        settings.locale = QString::fromLatin1(c.locale);
        cells().notifier(appSettingProvider).setValue(settings);
        // The new language reaches the view a little later; once the title has changed, the
        // remaining properties can be read without a wait.
        ASSERT_TRUE(waitUntil([&] { return part("regionTitle")->property("text").toString() == c.title; }));
        // Both names pass through QLocale, which fills in a territory: en becomes en_US on either
        // side.
        EXPECT_EQ(window->property("locale").value<QLocale>().name(), QLocale(QString::fromLatin1(c.locale)).name());
        QQuickItem* root = part("rootApplication");
        // LayoutMirroring is an attached property, which plain property() can't read; QQmlProperty
        // resolves it with the imports of the item's own context.
        EXPECT_EQ(QQmlProperty(root, QStringLiteral("LayoutMirroring.enabled"), qmlContext(root)).read().toBool(), c.mirrored);
        EXPECT_TRUE(part("regionRetry")->isEnabled());
        shoot(c.shot);
    }

    // While a check runs the button is busy.
    auto checking = launchTask(state()._regionBootAllowed());
    ASSERT_TRUE(waitUntil([&] { return !part("regionRetry")->isEnabled() && showing("regionRetryProgress"); }));
    shoot("region-checking.png", false);  // the check is short
    ASSERT_TRUE(waitUntil([&] { return checking.finished(); }, 10s));
    EXPECT_TRUE(part("regionRetry")->isEnabled());
    // Neither the boot nor the extra check led to an attach while the region was denied.
    EXPECT_EQ(attaches, 0);
}

// An item's x and y are relative to its parent; mapping its own rectangle to the scene gives a
// position that mouse events in the window can use.
QRectF sceneRectOf(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Rounded to whole pixels, as the mouse functions take a QPoint: for a bar from 0 to 40 the y is
// 20.
QPoint centreOf(const QQuickItem* item) { return sceneRectOf(item).center().toPoint(); }

TEST_F(MainWindowTest, TheTitleBarStandsOverTheFrameDrivesTheWindowAndTheFrameListsItsRealLayers) {
    VEMRA_RUN_ON_XCB();
    engine.addImportPath(QStringLiteral("qrc:/"));
    ASSERT_NO_FATAL_FAILURE(runQmlEntry());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The checks on the window's state read this fake, which notes the requests; the window on
    // screen isn't really maximised or minimised, so the later clicks still land.
    FakeNativeWindow& native = *app.fakes().nativeWindow;
    // The window has no system frame here, so the client draws the bar.
    ASSERT_TRUE(native.titleBarHidden);
    ASSERT_TRUE(waitUntil([&] { return showing("windowHeader"); }));
    QQuickItem* header = part("windowHeader");
    EXPECT_EQ(sceneRectOf(header), QRectF(0, 0, window->width(), 40));
    // The body starts where the 40-pixel bar ends, without a gap or an overlap.
    EXPECT_EQ(sceneRectOf(part("headerContainerBody")).top(), 40);
    EXPECT_EQ(part("windowTitle")->property("text").toString(), QStringLiteral("Vemra VPN"));

    // Before the client is entered the frame holds the splash, the environment wrapper and the
    // header container, the items themselves.
    using Layer = FrameLayers::Layer;
    // Compares names, order and object addresses, so a layer listed under the right name but with
    // another object fails.
    EXPECT_EQ(app.context().frameLayerRegistry().layers(),
              (std::vector<Layer>{{QStringLiteral("BootSplash"), part("bootSplash")},
                                  {QStringLiteral("AppEnvManager"), part("appEnvManager")},
                                  {QStringLiteral("WindowHeaderContainer"), part("windowHeaderContainer")}}));

    // Each button on the window: pin and unpin, maximise, a double click on the band restores,
    // a drag on the band moves, minimise.
    const auto click = [&](const char* name) { QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(part(name))); };
    // This local click sends a mouse event to the button's centre through the window, so an item
    // lying over the button would take it instead.
    click("pinButton");
    EXPECT_EQ(native.alwaysOnTop, true);
    click("pinButton");
    EXPECT_EQ(native.alwaysOnTop, false);
    click("maximizeButton");
    EXPECT_EQ(native.maximized, true);
    // Halfway down the bar and 100 pixels left of its centre: in a window 1000 wide, the point
    // (400, 20).
    const QPoint band(sceneRectOf(header).center().x() - 100, 20);
    QTest::mouseDClick(window, Qt::LeftButton, {}, band);
    EXPECT_EQ(native.maximized, false);
    // A double click holds presses too, but without movement they mustn't start a drag.
    EXPECT_FALSE(native.calls.contains(QStringLiteral("startDragging")));
    QTest::mousePress(window, Qt::LeftButton, {}, band);
    // The move of 30 pixels with the button held is what turns the press into a drag.
    QTest::mouseMove(window, band + QPoint(30, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, band + QPoint(30, 0));
    EXPECT_TRUE(native.calls.contains(QStringLiteral("startDragging")));
    click("minimizeButton");
    EXPECT_EQ(native.minimized, true);

    // Hovered, a button lightens; pressed, it darkens further.
    QQuickItem* closeButton = part("closeButton");
    // Searched under the close button, as a plain name lookup in the window could find another
    // button's layer.
    QQuickItem* stateLayer = findNamedItem(closeButton, QStringLiteral("buttonState"));
    ASSERT_NE(stateLayer, nullptr);
    const auto alpha = [&] { return stateLayer->property("color").value<QColor>().alphaF(); };
    EXPECT_EQ(alpha(), 0);
    QTest::mouseMove(window, centreOf(closeButton));
    ASSERT_TRUE(waitUntil([&] { return alpha() > 0; }));
    const double hovered = alpha();
    QTest::mousePress(window, Qt::LeftButton, {}, centreOf(closeButton));
    EXPECT_GT(alpha(), hovered);
    shoot("title-bar-close-pressed.png");
    // Released far below the bar, so the press doesn't become a click on close, which would begin
    // the exit before the checks that follow.
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(window->width() / 2, 400));

    // Entered: the managers take their places between the two, in the frame's order.
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return !state().booting(); }, std::chrono::milliseconds(16)));
    const auto entered = runTask(app.context().gateway().guest(), 10s);
    ASSERT_TRUE(entered && entered->success);
    state()._handleLoginSuccess();
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return showing("homePage"); }, std::chrono::milliseconds(16)));
    const std::vector<Layer> layers = app.context().frameLayerRegistry().layers();
    // The splash and the environment wrapper stay in front and the header container stays last;
    // twelve new layers stand between them.
    EXPECT_EQ(app.context().frameLayers(),
              (QStringList{QStringLiteral("BootSplash"), QStringLiteral("AppEnvManager"), QStringLiteral("StatusManager"), QStringLiteral("ThemeManager"),
                           QStringLiteral("WindowManager"), QStringLiteral("TrayManager"), QStringLiteral("HotKeyManager"),
                           QStringLiteral("ProxyManager"), QStringLiteral("ConnectFlowManager"),
                           QStringLiteral("AccountUnusableHost"), QStringLiteral("OpsPopupHost"), QStringLiteral("AppStateManager"),
                           QStringLiteral("CoreManager"), QStringLiteral("ConnectivityManager"),
                           QStringLiteral("WindowHeaderContainer")}));
    // Stops the test on a wrong size, before the fixed indices below could read past the end.
    ASSERT_EQ(layers.size(), 15u);
    EXPECT_EQ(layers.front().object, part("bootSplash"));
    EXPECT_EQ(layers[1].object, part("appEnvManager"));
    // Indices count from 0 in the list above: 2 is StatusManager, 5 TrayManager. Managers are
    // compared with the context's own objects, the visual hosts with the items found by name.
    EXPECT_EQ(layers[2].object, app.context().statusManager());
    EXPECT_EQ(layers[5].object, app.context().trayManager());
    EXPECT_EQ(layers[8].object, app.context().connectFlowManager());
    EXPECT_EQ(layers[9].object, part("accountUnusableHost"));
    EXPECT_EQ(layers[10].object, part("opsPopupHost"));
    EXPECT_EQ(layers[11].object, app.context().appStateManager());
    EXPECT_EQ(layers[12].object, app.context().coreContainer());
    EXPECT_EQ(layers[13].object, app.context().connectivityManager());
    EXPECT_EQ(layers.back().object, part("windowHeaderContainer"));

    // Close asks the controller to go back or exit, as a close request of the window does.
    click("closeButton");
    // Matches the start of the log line only, so whatever follows quiet=false may vary.
    EXPECT_TRUE(waitUntil([&] { return loggedStartingWith(QStringLiteral("[exit] begin (quiet=false")); }));
}

TEST_F(MainWindowTest, AFailedStartShowsTheFailureScreenAlone) {
    VEMRA_RUN_ON_XCB();
    engine.addImportPath(QStringLiteral("qrc:/"));
    Preferences& preferences = app.context().preferences();
    ASSERT_FALSE(preferences.open());
    preferences.setVersion();
    // Japanese and the dark theme stored beside a damaged record: the screen uses neither.
    ASSERT_TRUE(preferences.setString(
        QStringLiteral("config"),
        QStringLiteral(R"({"appSettingProps": {"locale": "ja"}, "themeProps": {"themeMode": "dark"}, "vpnProps": 5})")));
    // vpnProps is the number 5 in a record that is otherwise readable, and it alone makes the
    // start fail. The entry reads the record here, so it has to be stored beforehand.
    ASSERT_NO_FATAL_FAILURE(runQmlEntry());
    EXPECT_TRUE(entry->failed());
    // No show() comes before this wait: after a failed start the entry shows the window itself.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitUntil([&] { return showing("initErrorScreen"); }));
    EXPECT_EQ(part("initErrorText")->property("text").toString(),
              QStringLiteral("Local data is damaged. A reset is required to fix this issue."));
    // The failure screen takes the frame's place instead of covering it, so the root item doesn't
    // exist.
    EXPECT_EQ(part("rootApplication"), nullptr);
    EXPECT_TRUE(part("initErrorStack")->property("text").toString().contains(QStringLiteral("GlobalState::initData")));
    // The stored ja isn't used, and the window stays in English.
    EXPECT_EQ(window->property("locale").value<QLocale>().name(), QStringLiteral("en_US"));
    EXPECT_EQ(part("initErrorTitle")->property("text").toString(), QStringLiteral("Init Failed"));
    EXPECT_EQ(part("initErrorLead")->property("text").toString(),
              QStringLiteral("The application encountered a critical error during startup and cannot continue."));
    shoot("init-error.png");
    // A light surface whatever the system's theme.
    EXPECT_EQ(window->grabWindow().pixelColor(5, window->height() / 2), QColor(Qt::white));

    // The copy button puts both texts under their headings on the clipboard and says so.
    const QString error = part("initErrorText")->property("text").toString();
    const QString stack = part("initErrorStack")->property("text").toString();
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(part("initErrorCopy")));
    ASSERT_TRUE(waitUntil([&] { return !app.fakes().clipboard->texts.isEmpty(); }));
    // Compared as a whole list with one entry, so a click that copied twice would fail as well.
    EXPECT_EQ(app.fakes().clipboard->texts,
              QStringList{QStringLiteral("=== ERROR ===\n") + error + QStringLiteral("\n\n=== STACK TRACE ===\n") + stack});
    // Looked up as a plain QObject, since a Qt Quick popup isn't a QQuickItem and an item lookup
    // would miss it.
    QObject* copied = window->findChild<QObject*>(QStringLiteral("initErrorCopied"));
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(waitUntil([&] { return copied->property("visible").toBool(); }));
    EXPECT_EQ(copied->property("text").toString(), QStringLiteral("Error details copied to clipboard"));
    // The notice asks for 2000 ms, so the picture has to be taken soon after it appears.
    EXPECT_EQ(copied->property("timeout").toInt(), 2000);
    shoot("init-error-copied.png");
}

}  // namespace
}  // namespace boot_test
