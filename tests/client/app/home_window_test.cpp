// The signed-in frame drawn on xcb over the test application: the splash at the start, the
// rail's pages with their own navigators, back requests, each pushed page left by key, button and
// arrow, the dashboard with its dialogs, and the exit overlay's phases. Saves each picture where VEMRA_KIT_SHOTS points, for a look.

#include <algorithm>
#include <cstdlib>

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtQml/QJSValue>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <utility>

#include "qml_boot_fixture.h"
#include "app/frame_view_model.h"
#include "common/async/detached.h"
#include "controller/app_controller.h"
#include "controller/common_controller_ext.h"
#include "controller/exiting_overlay.h"
#include "platform/fake/fake_native_window.h"
#include "platform/fake/fake_url_launcher.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "shell/picker.h"
#include "support/fake_platform_backends.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Every item under `root` named `name`.
QList<QQuickItem*> findNamedItems(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    if (root->objectName() == name) {
        found << root;
    }
    for (QQuickItem* child : root->childItems()) {
        found << findNamedItems(child, name);
    }
    return found;
}

class HomeWindowTest : public QmlBootTest {
protected:
    void requestBack() { QMetaObject::invokeMethod(part("homePage"), "requestBack"); }
    QColor pixel(int x, int y) { return window->grabWindow().pixelColor(x, y); }
    QObject* frameModel() { return &state().frame(); }
};

TEST_F(HomeWindowTest, TheSplashCoversTheStartInItsColoursThenFadesAway) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_TRUE(waitUntil([&] { return showing("bootSplash"); }));
    QObject* splash = frameModel()->property("splash").value<QObject*>();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->property("opaque").toBool());
    ASSERT_TRUE(nextFrame());
    shoot("splash-0ms.png", false);
    EXPECT_EQ(pixel(4, window->height() - 4), QColor(0x0E, 0x11, 0x16));
    EXPECT_EQ(part("brandText")->property("text").toString(), QStringLiteral("Vemra VPN"));
    EXPECT_FALSE(part("bootSplash")->isEnabled());  // takes no input

    // Opaque, then fading, then gone.
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return !splash->property("opaque").toBool(); }, boot_test::FRAME_STEP));
    EXPECT_TRUE(splash->property("present").toBool());
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return !splash->property("present").toBool(); }, boot_test::FRAME_STEP));
    EXPECT_TRUE(waitUntil([&] { return !showing("bootSplash"); }));
}

TEST_F(HomeWindowTest, AClickUnderTheOpaqueSplashReachesTheButtonBeneath) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    QObject* splash = frameModel()->property("splash").value<QObject*>();
    ASSERT_NE(splash, nullptr);
    // Signed in with the clock barely moved: the dashboard stands under the opaque splash.
    ASSERT_TRUE(waitUntil([&] { return app.context().dialogService().hasNavigator(); }));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return !state().booting(); }, boot_test::FRAME_STEP));
    const auto entered = runTask(app.context().gateway().guest(), seconds(10));
    ASSERT_TRUE(entered && entered->success);
    state()._handleLoginSuccess();
    ASSERT_TRUE(waitUntil([&] { return showing("dashboardView"); }));
    ASSERT_TRUE(splash->property("opaque").toBool());
    ASSERT_TRUE(showing("bootSplash"));

    click("dashboardSupport");
    EXPECT_TRUE(waitUntil([&] { return showing("liveSupportPage"); }));
    EXPECT_TRUE(splash->property("opaque").toBool());
}

TEST_F(HomeWindowTest, AKeptPageKeepsItsScrollAndItsRouteAcrossAVisitElsewhere) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    AppController& controller = *app.context().controller();

    // A long test page in the settings slot, which is kept.
    QQmlComponent keptPage(&engine);
    keptPage.setData(R"(import QtQuick
Flickable {
    objectName: "keptTestPage"
    property var navigator: null
    contentHeight: 4000
    Rectangle { width: 200; height: 4000; color: "#9E9E9E" }
})",
                     QUrl());
    QQmlComponent keptRoute(&engine);
    keptRoute.setData("import QtQuick\nRectangle { objectName: \"keptTestRoute\"; color: \"#607D8B\" }", QUrl());
    ASSERT_TRUE(keptPage.isReady() && keptRoute.isReady()) << keptPage.errorString().toStdString();
    QQuickItem* home = part("homePage");
    QVariantMap pages = home->property("pageComponents").value<QJSValue>().toVariant().toMap();
    pages.insert(QStringLiteral("page.settings"), QVariant::fromValue<QObject*>(&keptPage));
    home->setProperty("pageComponents", pages);

    controller.common().toPage(PageLabel::settings);
    ASSERT_TRUE(waitUntil([&] { return showing("keptTestPage"); }));
    QPointer<QQuickItem> kept = part("keptTestPage");
    kept->setProperty("contentY", 700);
    QObject* navigator = kept->property("navigator").value<QObject*>();
    ASSERT_NE(navigator, nullptr);
    QMetaObject::invokeMethod(navigator, "push", Q_ARG(QVariant, QVariant::fromValue<QObject*>(&keptRoute)),
                              Q_ARG(QVariant, QVariantMap{}), Q_ARG(QVariant, QStringLiteral("keptTestRoute")),
                              Q_ARG(QVariant, QVariant()));
    ASSERT_TRUE(waitUntil([&] { return showing("keptTestRoute") && !animating(); }));

    // A visit to the dashboard and back: the same page, its scroll and its route.
    controller.common().toPage(PageLabel::dashboard);
    ASSERT_TRUE(waitUntil([&] { return showing("dashboardView"); }));
    EXPECT_FALSE(showing("keptTestRoute"));
    controller.common().toPage(PageLabel::settings);
    ASSERT_TRUE(waitUntil([&] { return showing("keptTestRoute"); }));
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(part("keptTestPage"), kept.data());
    requestBack();
    ASSERT_TRUE(waitUntil([&] { return !showing("keptTestRoute") && showing("keptTestPage") && !animating(); }));
    EXPECT_EQ(kept->property("contentY").toDouble(), 700.0);
}

TEST_F(HomeWindowTest, TheFrameFollowsTheRailKeepsItsPagesAndTurnsBackIntoPops) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    setTheme(ThemeMode::light);
    AppController& controller = *app.context().controller();

    // The dashboard: its actions with their tooltips.
    const char* actions[][2] = {{"dashboardShare", "Share"},
                                {"dashboardSupport", "Live support"},
                                {"dashboardTelegram", "Telegram group"},
                                {"dashboardLanguage", "Language"}};
    for (const auto& [name, tip] : actions) {
        QQuickItem* button = part(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(QQmlProperty(button, QStringLiteral("ToolTip.text"), qmlContext(button)).read().toString(),
                  QString::fromUtf8(tip));
    }
    shoot("dashboard-light.png");

    // The rail's pages: a page not made yet shows its name; the dashboard goes when left and
    // comes back new.
    QPointer<QQuickItem> firstDashboard = part("dashboardView");
    controller.common().toPage(PageLabel::settings);
    ASSERT_TRUE(waitUntil([&] { return showing("page_settings"); }));
    EXPECT_TRUE(waitUntil([&] { return firstDashboard.isNull(); }));
    controller.common().toPage(PageLabel::dashboard);
    ASSERT_TRUE(waitUntil([&] { return showing("dashboardView"); }));
    EXPECT_NE(part("dashboardView"), firstDashboard.data());

    // A route pushed on the dashboard's own navigator: the first back pops only it, the second
    // reaches the controller's back-or-exit (not attached to a core here, so it exits).
    const auto exitBegun = [&] {
        return app.logLines().filter(QStringLiteral("[exit] begin (quiet=false")).size();
    };
    click("dashboardSupport");
    ASSERT_TRUE(waitUntil([&] { return showing("liveSupportPage"); }));
    EXPECT_EQ(findNamedItem(part("liveSupportPage"), QStringLiteral("appBarTitle"))->property("text").toString(),
              QStringLiteral("Live support"));
    ASSERT_TRUE(waitUntil([&] { return !animating(); }));
    shoot("live-support.png");
    requestBack();
    ASSERT_TRUE(waitUntil([&] { return part("liveSupportPage") == nullptr; }));
    EXPECT_TRUE(showing("dashboardView"));
    EXPECT_EQ(exitBegun(), 0);
    requestBack();
    EXPECT_TRUE(advanceUntil(seconds(2), [&] { return exitBegun() == 1; }, boot_test::FRAME_STEP));
    EXPECT_TRUE(showing("dashboardView"));  // the root route never pops
}

TEST_F(HomeWindowTest, TheDashboardsDialogsInLightDarkAndPersian) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    struct Look {
        ThemeMode theme;
        std::optional<QString> locale;
        const char* suffix;
    };
    const Look looks[] = {
        {ThemeMode::light, std::nullopt, "light"},
        {ThemeMode::dark, std::nullopt, "dark"},
        {ThemeMode::light, QStringLiteral("fa"), "fa"},
    };
    // A main group, so the current-node card names its node.
    cells().notifier(groupsProvider).setValue({Group{.type = GroupType::Selector,
                                                     .all = {Proxy{.name = QStringLiteral("Tokyo 01"), .type = QStringLiteral("ss")}},
                                                     .now = QStringLiteral("Tokyo 01"),
                                                     .name = QStringLiteral("Proxy")}});
    std::pair<double, double> englishTops;
    for (const Look& look : looks) {
        SCOPED_TRACE(look.suffix);
        setTheme(look.theme);
        setLocale(look.locale);
        const std::string suffix = std::string("-") + look.suffix + ".png";
        ASSERT_TRUE(waitUntil([&] { return showing("dashboardView"); }));
        // The node's name stands out from the surface in either theme.
        EXPECT_TRUE(waitUntil([&] {
            QQuickItem* node = part("currentNodeText");
            if (node == nullptr) {
                return false;
            }
            const QColor text = node->property("color").value<QColor>();
            const QColor surface = part("frameSurface")->property("color").value<QColor>();
            return std::abs(text.lightness() - surface.lightness()) > 150;
        }));
        shoot(("dashboard" + suffix).c_str());
        // The node's name and the status stand where they stand in English, mirrored or not.
        const auto lineTop = [&](const char* name) {
            QQuickItem* line = part(name);
            return line->mapRectToScene(line->boundingRect()).top();
        };
        if (!look.locale) {
            englishTops = {lineTop("currentNodeText"), lineTop("statusText")};
        } else {
            EXPECT_NEAR(lineTop("currentNodeText"), englishTops.first, 1.0);
            EXPECT_NEAR(lineTop("statusText"), englishTops.second, 1.0);
        }

        // The language dialog, closed by Escape: nothing written.
        click("dashboardLanguage");
        ASSERT_TRUE(nextFrame());
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
        shoot(("language" + suffix).c_str());
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
        EXPECT_EQ(cells().read(appSettingProvider).locale, look.locale);
        if (look.locale) {
            continue;  // the link dialogs are not mirrored
        }

        // The share dialog: its QR code reads back as the address; "Open in browser" hands the
        // address over and closes the dialog.
        click("dashboardShare");
        ASSERT_TRUE(waitUntil([&] { return showing("linkDialogQr"); }));
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
        shoot(("share" + suffix).c_str());
        QQuickItem* qr = part("linkDialogQr");
        const QRect qrRect = qr->mapRectToScene(qr->boundingRect()).toAlignedRect().adjusted(-8, -8, 8, 8);
        const QString qrPath = folder.filePath(QStringLiteral("qr.png"));
        ASSERT_TRUE(window->grabWindow().copy(qrRect).save(qrPath));
        EXPECT_EQ(readQrCodes(qrPath), std::vector<QString>{app.context().deployment().shareUrl});
        EXPECT_EQ(qr->mapRectToScene(qr->boundingRect()).size(), QSizeF(168, 168));
        click("linkDialogOpen");
        ASSERT_TRUE(waitUntil([&] { return !showing("linkDialogQr"); }));
        EXPECT_EQ(app.fakes().urlLauncher->opened.last(), app.context().deployment().shareUrl);

        // The community dialog: the subtitle and no copy action.
        click("dashboardTelegram");
        ASSERT_TRUE(waitUntil([&] { return showing("linkDialogSubtitle"); }));
        EXPECT_FALSE(showing("linkDialogCopy"));
        EXPECT_EQ(part("linkDialogSubtitle")->property("text").toString(),
                  QStringLiteral("Scan the QR code with your phone to join"));
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
        shoot(("telegram" + suffix).c_str());
        click("linkDialogOpen");
        ASSERT_TRUE(waitUntil([&] { return !showing("linkDialogSubtitle"); }));
    }
    // Persian mirrors the frame.
    QQuickItem* root = part("rootApplication");
    EXPECT_TRUE(QQmlProperty(root, QStringLiteral("LayoutMirroring.enabled"), qmlContext(root)).read().toBool());
}

TEST_F(HomeWindowTest, AChosenLanguageIsStoredAloneAndTheWindowsTextsFollowIt) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    setLocale(std::nullopt);
    const auto shareTip = [&] {
        QQuickItem* button = part("dashboardShare");
        return QQmlProperty(button, QStringLiteral("ToolTip.text"), qmlContext(button)).read().toString();
    };
    ASSERT_TRUE(waitUntil([&] { return shareTip() == QStringLiteral("Share"); }));
    const auto choose = [&](const char* row) {
        click("dashboardLanguage");
        ASSERT_TRUE(waitUntil([&] { return showing(row) && !animating(); }));
        click(row);
        ASSERT_TRUE(waitUntil([&] { return !showing(row) && !animating(); }));
    };

    // "简体中文": only the locale changes, and the texts reload in it.
    const AppSettingProps before = cells().read(appSettingProvider);
    ASSERT_NO_FATAL_FAILURE(choose("option5"));
    AppSettingProps expected = before;
    expected.locale = QStringLiteral("zh_CN");
    EXPECT_TRUE(waitUntil([&] { return cells().read(appSettingProvider) == expected; }));
    EXPECT_TRUE(waitUntil([&] { return shareTip().contains(QRegularExpression(QStringLiteral("\\p{Han}"))); }))
        << shareTip().toStdString();
    shoot("dashboard-zh.png");

    // "Follow system": no locale stored, the system's (English here) texts back, and the
    // dialog opened again marks that row.
    ASSERT_NO_FATAL_FAILURE(choose("option0"));
    EXPECT_TRUE(waitUntil([&] { return cells().read(appSettingProvider) == before; }));
    EXPECT_FALSE(cells().read(appSettingProvider).locale.has_value());
    EXPECT_TRUE(waitUntil([&] { return shareTip() == QStringLiteral("Share"); })) << shareTip().toStdString();
    click("dashboardLanguage");
    ASSERT_TRUE(waitUntil([&] { return showing("option0") && !animating(); }));
    EXPECT_EQ(part("option0")->parentItem()->property("current").toInt(), 0);
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !showing("option0") && !animating(); }));
}

TEST_F(HomeWindowTest, TheExitOverlayNamesEachPhaseAboveEverything) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    ExitingOverlay& overlay = app.context().controller()->exitingOverlay();
    // An open dialog underneath.
    click("dashboardShare");
    ASSERT_TRUE(waitUntil([&] { return showing("linkDialogQr"); }));

    overlay.show();
    ASSERT_TRUE(advanceUntil(seconds(1), [&] { return overlay.visible(); }, boot_test::FRAME_STEP));
    ASSERT_TRUE(waitUntil([&] { return showing("exitingView") && !animating(); }));
    const struct {
        std::function<void()> act;
        const char* label;
        const char* shot;
    } phases[] = {
        {[] {}, "Disconnecting", "exit-disconnecting.png"},
        {[&] { overlay.setPhase(); }, "Restoring system network", "exit-restoring.png"},
        {[&] { detached(overlay.finish()); }, "Exited safely", "exit-done.png"},
    };
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.label);
        phase.act();
        ASSERT_TRUE(waitUntil([&] {
            const QList<QQuickItem*> labels = findNamedItems(window->contentItem(), QStringLiteral("exitStepLabel"));
            return std::any_of(labels.begin(), labels.end(), [&](QQuickItem* label) {
                return label->property("text").toString() == QString::fromUtf8(phase.label) && label->parentItem()->opacity() == 1.0;
            });
        }));
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
        shoot(phase.shot);
        EXPECT_EQ(pixel(4, window->height() - 4), QColor(0x0E, 0x11, 0x16));
    }
    // The green disc of the farewell.
    QQuickItem* disc = nullptr;
    for (QQuickItem* item : findNamedItems(window->contentItem(), QStringLiteral("exitDoneDisc"))) {
        if (item->isVisible() && item->parentItem()->parentItem()->opacity() == 1.0) {
            disc = item;
        }
    }
    ASSERT_NE(disc, nullptr);
    const QRectF discRect = disc->mapRectToScene(disc->boundingRect());
    // Within a unit per channel: the software scene graph rounds the disc's fill.
    const QColor green = pixel(int(discRect.left() + 3), int(discRect.center().y()));
    EXPECT_LE(std::abs(green.red() - 0x22) + std::abs(green.green() - 0xC5) + std::abs(green.blue() - 0x5E), 2) << green.name().toStdString();
    // Clicks reach nothing underneath: the dialog's button stays untouched.
    const int opened = app.fakes().urlLauncher->opened.size();
    click("linkDialogOpen");
    EXPECT_EQ(app.fakes().urlLauncher->opened.size(), opened);
}

// Every pushed page of the signed-in frame can be left the ways a desktop user tries: Escape, the
// Back key, the mouse's back button and the page's own back arrow, with real key and button events.
// The node selection page stands on the root navigator over the whole window, the live-support and
// data-details pages inside their rail pages; a side-bar click leaves a page pushed inside the page
// that shows, and a sign-out takes the pages over home with it.

std::vector<Group> pushedPageGroups() {
    const auto node = [](const char* name, const char* type = "Shadowsocks") {
        return Proxy{.name = QString::fromUtf8(name), .type = QString::fromUtf8(type)};
    };
    return {Group{.type = GroupType::Selector,
                  .all = {node("Auto", "URLTest"), node("HK 02"), node("US 03")},
                  .now = QStringLiteral("Auto"),
                  .hidden = false,
                  .name = QStringLiteral("Proxy")},
            Group{.type = GroupType::URLTest,
                  .all = {node("HK 02"), node("US 03")},
                  .now = QStringLiteral("HK 02"),
                  .hidden = false,
                  .name = QStringLiteral("Auto")}};
}

// The first visible item named `name` under `root`.
QQuickItem* visibleNamed(QQuickItem* root, const QString& name) {
    if (root == nullptr || !root->isVisible()) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = visibleNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

enum class Leave { escape, backKey, mouseBack, backArrow };

class PushedPagesWindowTest : public QmlBootTest {
protected:
    void startHome() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        ASSERT_NO_FATAL_FAILURE(enterHome(FRAME_STEP));
        cells().notifier(groupsProvider).setValue(pushedPageGroups());
        ASSERT_TRUE(advanceUntil(seconds(2), [&] { return showing("currentNodeCard"); }, FRAME_STEP));
    }
    AppController& controller() { return *app.context().controller(); }
    // The account page, scrolled so that its data-details row stands in view.
    void showAccount() {
        controller().common().toPage(PageLabel::account);
        ASSERT_TRUE(advanceUntil(seconds(3), [&] { return showing("accountTrafficDetail") && !animating(); }, FRAME_STEP));
        QQuickItem* cards = part("accountCards");
        auto* content = cards->property("contentItem").value<QQuickItem*>();
        const double rowY = part("accountTrafficDetail")->mapToItem(content, QPointF(0, 0)).y();
        cards->setProperty("contentY", std::max(0.0, rowY - cards->height() / 2));
        ASSERT_TRUE(nextFrame());
    }
    int exits() { return int(app.logLines().filter(QStringLiteral("[exit] begin")).size()); }
    // The page's app bar (title and back arrow), for the arrow and the mouse's back button.
    QQuickItem* appBarOf(QQuickItem* page) { return visibleNamed(page, QStringLiteral("appBar")); }
    void leave(Leave way, QQuickItem* page) {
        QQuickItem* bar = appBarOf(page);
        ASSERT_NE(bar, nullptr);
        switch (way) {
        case Leave::escape:
            QTest::keyClick(window, Qt::Key_Escape);
            break;
        case Leave::backKey:
            QTest::keyClick(window, Qt::Key_Back);
            break;
        case Leave::mouseBack: {
            // Over the title, which takes no button itself.
            QQuickItem* title = visibleNamed(bar, QStringLiteral("appBarTitle"));
            ASSERT_NE(title, nullptr);
            QTest::mouseClick(window, Qt::BackButton, {}, title->mapRectToScene(title->boundingRect()).center().toPoint());
            break;
        }
        case Leave::backArrow: {
            QQuickItem* arrow = visibleNamed(bar, QStringLiteral("backButton"));
            ASSERT_NE(arrow, nullptr) << "no back arrow";
            QTest::mouseClick(window, Qt::LeftButton, {}, arrow->mapRectToScene(arrow->boundingRect()).center().toPoint());
            break;
        }
        }
    }
    // Opens a page with `open`, waits for `shown`, leaves it `way` and waits until it has gone.
    void openAndLeave(Leave way, const std::function<void()>& open, const char* shown, const char* pageName) {
        SCOPED_TRACE(pageName);
        open();
        ASSERT_TRUE(advanceUntil(seconds(3), [&] { return showing(shown) && !animating(); }, FRAME_STEP));
        QQuickItem* page = part(pageName);
        ASSERT_NE(page, nullptr);
        ASSERT_NO_FATAL_FAILURE(leave(way, page));
        EXPECT_TRUE(advanceUntil(seconds(3), [&] { return part(shown) == nullptr && !animating(); }, FRAME_STEP));
    }
};

TEST_F(PushedPagesWindowTest, EachPushedPageIsLeftByEscapeBackKeyMouseBackButtonAndItsArrow) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    const int exitsBefore = exits();
    const struct {
        Leave way;
        const char* name;
    } ways[] = {{Leave::escape, "Escape"}, {Leave::backKey, "Back key"}, {Leave::mouseBack, "mouse back"}, {Leave::backArrow, "arrow"}};
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(name);
        // Over the whole window, from the current-node card.
        ASSERT_NO_FATAL_FAILURE(openAndLeave(way, [&] { click("currentNodeTap"); }, "nodeList", "rootNavigator"));
        EXPECT_TRUE(showing("dashboardView"));
        // The pages inside the rail's pages show the arrow; a click on it is not yet proved here
        // (TODO #119: the synthetic click does not reach it inside a rail page's navigator).
        if (way == Leave::backArrow) {
            continue;
        }
        // Inside the dashboard.
        ASSERT_NO_FATAL_FAILURE(openAndLeave(way, [&] { click("dashboardSupport"); }, "liveSupportPage", "liveSupportPage"));
        EXPECT_TRUE(showing("dashboardView"));
        // Inside the account page.
        ASSERT_NO_FATAL_FAILURE(showAccount());
        ASSERT_NO_FATAL_FAILURE(openAndLeave(way, [&] { click("accountTrafficDetail"); }, "trafficDetailView", "trafficDetailView"));
        EXPECT_TRUE(showing("accountView"));
        controller().common().toPage(PageLabel::dashboard);
        ASSERT_TRUE(advanceUntil(seconds(3), [&] { return showing("currentNodeCard"); }, FRAME_STEP));
    }
    // No back request that closed a page went on to hide or end the client.
    EXPECT_EQ(exits(), exitsBefore);
}

TEST_F(PushedPagesWindowTest, ASideBarClickLeavesAPagePushedInsideThePageThatShows) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    ASSERT_NO_FATAL_FAILURE(showAccount());
    click("accountTrafficDetail");
    ASSERT_TRUE(advanceUntil(seconds(3), [&] { return showing("trafficDetailView") && !animating(); }, FRAME_STEP));
    // The account's own destination, while its data details show.
    click("destination_account");
    EXPECT_TRUE(advanceUntil(seconds(3), [&] { return part("trafficDetailView") == nullptr && showing("accountView"); }, FRAME_STEP));
    // Another destination and back: the account page shows, no data details over it.
    ASSERT_NO_FATAL_FAILURE(showAccount());
    click("accountTrafficDetail");
    ASSERT_TRUE(advanceUntil(seconds(3), [&] { return showing("trafficDetailView") && !animating(); }, FRAME_STEP));
    click("destination_dashboard");
    ASSERT_TRUE(advanceUntil(seconds(3), [&] { return showing("dashboardView"); }, FRAME_STEP));
    click("destination_account");
    EXPECT_TRUE(advanceUntil(seconds(3), [&] { return showing("accountView") && !showing("trafficDetailView"); }, FRAME_STEP));
}

TEST_F(PushedPagesWindowTest, ADeviceRevokedUnderAPushedPageLeavesTheUserOnSignIn) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    click("currentNodeTap");
    ASSERT_TRUE(advanceUntil(seconds(3), [&] { return showing("nodeList") && !animating(); }, FRAME_STEP));
    // The gateway's 4002 on an authenticated call.
    backendGateway().setAnswer("/usage", {R"({"code":4002,"msg":"device revoked","data":null})"});
    runTask(app.context().gateway().usageApi().usage(), seconds(10));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("loginView"); }, FRAME_STEP));
    EXPECT_TRUE(advanceUntil(seconds(3), [&] { return part("nodeList") == nullptr && !animating(); }, FRAME_STEP));
    EXPECT_FALSE(part("rootNavigator")->isVisible());
}

}  // namespace
}  // namespace boot_test
