// The dashboard's connection elements drawn in the real window on xcb over the test
// application: the power button in its colour rows, the status pill's rows, the connection
// details of a failed TUN round, routing in one row and stacked, and the traffic bar, in light,
// dark and Persian. Saves each picture where VEMRA_KIT_SHOTS points, for a look.

#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "common/print.h"
#include "connect/connect_flow.h"
#include "models/clash_config.h"
#include "models/view_settings.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "platform/fake/fake_network_interfaces.h"
#include "support/fake_platform_backends.h"
#include "selection/probe_confirm.h"
#include "storage/preferences.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

QPoint dashboardCentre(const QQuickItem* item) { return item->mapRectToScene(item->boundingRect()).center().toPoint(); }

// Which way a colour leans: the disc's rows are green, red, amber, blue or grey.
enum class Hue { green, amber, blue, grey, red };
Hue hueOf(const QColor& c) {
    const int r = c.red();
    const int g = c.green();
    const int b = c.blue();
    if (std::max({r, g, b}) - std::min({r, g, b}) < 24) {
        return Hue::grey;
    }
    if (g > r && g > b) {
        return Hue::green;
    }
    if (r > g + 40 && std::abs(g - b) < 40) {
        return Hue::red;
    }
    if (r > b && g > b) {
        return Hue::amber;
    }
    return Hue::blue;
}

class DashboardWindowTest : public QmlBootTest {
protected:
    void startHome() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
        // The entrance has run out.
        ASSERT_TRUE(advanceUntil(seconds(2), [&] { return part("trafficBar")->parentItem()->opacity() == 1.0; },
                                 boot_test::FRAME_STEP));
    }
    void setTextScale(double scale) {
        cells().notifier(themeSettingProvider).update([scale](ThemeProps p) {
            p.textScale = TextScale{.enable = scale != 1.0, .scale = scale};
            return p;
        });
    }
    void setRunning(bool running, CoreStatus core) {
        cells().notifier(runTimeProvider).setValue(running ? std::optional<qint64>(3723000) : std::nullopt);
        setCoreStatus(cells(), core, app.context().print());
    }
    void makeHonest() {
        ProbeConfirm& probe = app.context().probeConfirm();
        probe.setInstallIdSource([] { return QStringLiteral("a1b2c3"); });
        probe.ingestConfig(Json{{"configs", {{"probe_confirm", {{"enabled", true}, {"rollout", 100}}}}}});
    }
    QObject* power() { return part("powerButton")->property("model").value<QObject*>(); }
    QString pillText() { return part("statusText")->property("text").toString(); }
    // A point of the disc beside its icon.
    Hue discHue() {
        QQuickItem* disc = part("powerDisc");
        const QPoint at = disc->mapToScene(QPointF(disc->width() / 2, disc->height() / 2 + 48)).toPoint();
        return hueOf(window->grabWindow().pixelColor(at));
    }
    void shootAndCheck(const std::string& name) {
        shoot(name.c_str());
        const QImage shot = window->grabWindow();
        // Not blank: the frame holds more than one colour.
        EXPECT_NE(shot.pixelColor(4, 4), shot.pixelColor(shot.width() / 2, shot.height() / 2)) << name;
    }
    ConnectFlow& flow() { return app.context().connectFlow(); }
};

TEST_F(DashboardWindowTest, TheButtonThePillAndTheDetailsShowTheConnection) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    for (const auto& [theme, name] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        SCOPED_TRACE(name);
        setTheme(theme);
        const std::string suffix = std::string("-") + name + ".png";
        setRunning(false, CoreStatus::disconnected);
        app.context().global().lineHint = std::nullopt;
        flow().markIdle();

        // Off: grey, "Not connected" (row 3).
        ASSERT_TRUE(waitUntil([&] { return !power()->property("on").toBool(); }));
        EXPECT_EQ(pillText(), QStringLiteral("Not connected"));
        EXPECT_FALSE(showing("statusChevron"));
        // The disc's colours move over 400 ms in behaviours, which no running flag shows.
        EXPECT_TRUE(waitUntil([&] { return discHue() == Hue::grey; }));
        shootAndCheck("power-off" + suffix);
        EXPECT_EQ(part("connectionTime")->property("text").toString(), QStringLiteral("00:00:00"));

        // Guest set-up (row 1).
        cells().notifier(guestProvisioningProvider).setValue(true);
        ASSERT_TRUE(waitUntil([&] { return pillText() == QStringLiteral("Setting up your private line\u2026"); }));
        shootAndCheck("pill-setting-up" + suffix);
        cells().notifier(guestProvisioningProvider).setValue(false);

        // A start under way: blue with the spinner.
        cells().notifier(startTransactionProvider).setValue(true);
        ASSERT_TRUE(waitUntil([&] { return power()->property("spinner").toBool(); }));
        EXPECT_TRUE(waitUntil([&] { return discHue() == Hue::blue && part("powerSpinner")->opacity() == 1.0; }));
        shoot(("power-spinning" + suffix).c_str());
        cells().notifier(startTransactionProvider).setValue(false);

        // Connected and running: green, "Connected" (row 9), the time counting.
        setRunning(true, CoreStatus::connected);
        // The connect flow's checks of the start stand in the pill until the attempt ends.
        flow().markIdle();
        ASSERT_TRUE(waitUntil([&] { return power()->property("green").toBool(); }));
        ASSERT_TRUE(waitUntil([&] { return pillText() == QStringLiteral("Connected"); })) << pillText().toStdString();
        EXPECT_EQ(part("connectionTime")->property("text").toString(), QStringLiteral("01:02:03"));
        EXPECT_TRUE(waitUntil([&] { return discHue() == Hue::green; }));
        shoot(("power-green" + suffix).c_str());

        // The line suspect under probe confirmation: amber, "Connected · data issue" (row 5).
        makeHonest();
        app.context().global().lineHint = LineHint::suspect;
        ASSERT_TRUE(waitUntil([&] { return pillText() == QStringLiteral("Connected \u00B7 data issue"); }));
        ASSERT_TRUE(waitUntil([&] { return power()->property("baseColor").value<QColor>().rgba() == 0xFFD98E04; }));
        EXPECT_TRUE(waitUntil([&] { return discHue() == Hue::amber; }));
        shoot(("power-amber" + suffix).c_str());
        app.context().global().lineHint = std::nullopt;

        // A TUN round whose node check failed: "Connection issue" (row 8), the chevron, and the
        // details with the failed step and its repair.
        const ConnectFlow::Token token = flow().begin(true);
        flow().setStep(token, ConnectStepId::core, ConnectStepStatus::ok);
        flow().setStep(token, ConnectStepId::adapterAuth, ConnectStepStatus::ok);
        flow().setStep(token, ConnectStepId::adapterUp, ConnectStepStatus::ok);
        flow().setStep(token, ConnectStepId::nodeReach, ConnectStepStatus::fail, QStringLiteral("HK-01"),
                       ConnectFailReason::nodeUnreachable, ConnectRepair::switchNode);
        ASSERT_TRUE(waitUntil([&] { return pillText() == QStringLiteral("Connection issue"); }));
        EXPECT_TRUE(showing("statusChevron"));
        // The started connection in the failed tone: the theme's error colour.
        EXPECT_TRUE(waitUntil([&] { return discHue() == Hue::red; }));
        shootAndCheck("pill-failed" + suffix);
        click("statusPillArea");
        ASSERT_TRUE(waitUntil([&] { return showing("detailsStep4"); }));
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
        shootAndCheck("details-tun-failed" + suffix);
        QStringList labels;
        for (int row = 0; row < 5; ++row) {
            QQuickItem* step = part(("detailsStep" + std::to_string(row)).c_str());
            ASSERT_NE(step, nullptr);
            labels << step->property("label").toString();
        }
        EXPECT_EQ(labels, (QStringList{"Start core", "Authorize network driver", "Bring up virtual adapter",
                                       "Check node reachability", "Verify real data transfer"}));
        EXPECT_EQ(part("detailsStep3")->property("subText").toString(), QStringLiteral("Current node is not responding \u00B7 HK-01"));
        EXPECT_EQ(part("detailsStep3")->property("repairLabel").toString(), QStringLiteral("Select node"));
        // A step turning ok while open changes in place.
        QPointer<QQuickItem> dataRow = part("detailsStep4");
        flow().setStep(token, ConnectStepId::dataFlow, ConnectStepStatus::ok);
        ASSERT_TRUE(waitUntil([&] { return dataRow && dataRow->property("status").toString() == QStringLiteral("ok"); }));
        // "Re-check" keeps the details open.
        click("detailsRecheck");
        EXPECT_TRUE(showing("detailsStep3"));
        // "Select node" closes the details, then the repair leads to the proxies page, which the
        // frame does not hold: the dashboard stays.
        QQuickItem* repair = nullptr;
        repair = findNamedItem(part("detailsStep3"), QStringLiteral("stepRepair"));
        ASSERT_NE(repair, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, dashboardCentre(repair));
        ASSERT_TRUE(waitUntil([&] { return !showing("detailsStep3"); }));
        EXPECT_TRUE(waitUntil([&] { return cells().read(currentPageLabelProvider) == PageLabel::proxies; }));
        EXPECT_TRUE(showing("dashboardView"));
        // The repair also opens the node page over the window; going back leaves the dashboard.
        ASSERT_TRUE(waitUntil([&] { return showing("nodeList"); }));
        QMetaObject::invokeMethod(part("dialogHost"), "popToFirst");
        ASSERT_TRUE(waitUntil([&] { return !showing("nodeList") && !animating(); }));
        // "Confirm" closes them.
        click("statusPillArea");
        ASSERT_TRUE(waitUntil([&] { return showing("detailsConfirm"); }));
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
        click("detailsConfirm");
        ASSERT_TRUE(waitUntil([&] { return !showing("detailsStep3"); }));
        flow().markIdle();
        setRunning(false, CoreStatus::disconnected);
    }
}

// The disc's glow is a shader effect: made, and drawn around the disc, where a shader draws.
TEST_F(DashboardWindowTest, TheDiscGlowsGreenWhereAShaderDraws) {
    VEMRA_RUN_ON_XCB(XcbGraphics::openGl);
    ASSERT_NO_FATAL_FAILURE(startHome());
    setTheme(ThemeMode::light);
    QQuickItem* disc = part("powerDisc");
    // Just outside the disc, beside its bottom edge.
    const auto besideDisc = [&] {
        const QPoint at = disc->mapToScene(QPointF(disc->width() / 2, disc->height() + 6)).toPoint();
        return hueOf(window->grabWindow().pixelColor(at));
    };
    EXPECT_EQ(besideDisc(), Hue::grey);
    setRunning(true, CoreStatus::connected);
    flow().markIdle();
    ASSERT_TRUE(waitUntil([&] { return power()->property("green").toBool(); }));
    ASSERT_TRUE(waitUntil([&] { return showing("powerGlow"); }));
    EXPECT_TRUE(waitUntil([&] { return besideDisc() == Hue::green; }));
    setRunning(false, CoreStatus::disconnected);
}

TEST_F(DashboardWindowTest, RoutingAndTrafficInOneRowStackedAndMirrored) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    auto samples = std::make_shared<FixedList<Traffic>>(AppState::TRAFFICS_CAPACITY);
    samples->add(Traffic{.up = 1536, .down = 1023});
    cells().notifier(trafficsProvider).setValue(samples);
    cells().notifier(totalTrafficProvider).setValue(Traffic{.up = 1024, .down = 5.5 * 1024 * 1024});
    struct Look {
        ThemeMode theme;
        std::optional<QString> locale;
        double textScale;
        Mode mode;
        bool stacked;
        const char* name;
    };
    const Look looks[] = {
        {ThemeMode::light, std::nullopt, 1.0, Mode::rule, false, "routing-rule-light.png"},
        {ThemeMode::dark, std::nullopt, 1.0, Mode::global, false, "routing-global-dark.png"},
        {ThemeMode::light, std::nullopt, 1.4, Mode::rule, true, "routing-stacked-light.png"},
        {ThemeMode::dark, std::nullopt, 1.4, Mode::global, true, "routing-stacked-dark.png"},
        {ThemeMode::light, QStringLiteral("fa"), 1.0, Mode::rule, false, "dashboard-fa.png"},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        setTheme(look.theme);
        setTextScale(look.textScale);
        setLocale(look.locale);
        cells().notifier(patchClashConfigProvider).update([&look](ClashConfig c) {
            c.mode = look.mode;
            return c;
        });
        QQuickItem* routing = part("routingControls");
        ASSERT_TRUE(waitUntil([&] { return routing->property("stacked").toBool() == look.stacked; }));
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
        shootAndCheck(look.name);
        const QRectF modes = part("routingModes")->mapRectToScene(part("routingModes")->boundingRect());
        const QRectF enhanced = part("enhancedGroup")->mapRectToScene(part("enhancedGroup")->boundingRect());
        if (look.stacked) {
            EXPECT_GE(enhanced.top(), modes.bottom() + 10 - 0.5);
        } else {
            EXPECT_NEAR(enhanced.center().y(), modes.center().y(), 1.0);
            // In Persian the mode control starts at the right.
            EXPECT_EQ(modes.center().x() > enhanced.center().x(), look.locale.has_value());
        }
    }
    EXPECT_EQ(part("trafficUpSpeedText")->property("text").toString(), QStringLiteral("1.5KB/s"));
    EXPECT_EQ(part("trafficDownSpeedText")->property("text").toString(), QStringLiteral("1023B/s"));
    // The time's and the speeds' family draws every digit at one width.
    const QFontMetricsF digits(part("connectionTime")->property("font").value<QFont>());
    for (const QChar digit : QStringLiteral("0123456789")) {
        EXPECT_EQ(digits.horizontalAdvance(digit), digits.horizontalAdvance(u'0')) << digit.toLatin1();
    }

    // Taps: in direct mode neither segment is selected and a tap selects that mode; the
    // enhanced switch and its label set the takeover mode, with the notice of a rival adapter.
    setLocale(std::nullopt);
    setTextScale(1.0);
    setTheme(ThemeMode::light);
    cells().notifier(patchClashConfigProvider).update([](ClashConfig c) {
        c.mode = Mode::direct;
        return c;
    });
    ASSERT_TRUE(waitUntil([&] { return part("routingControls")->property("mode").toString() == QStringLiteral("direct"); }));
    ASSERT_TRUE(waitUntil([&] { return !animating(); }));
    click("segmentGlobal");
    EXPECT_TRUE(waitUntil([&] { return cells().read(patchClashConfigProvider).mode == Mode::global; }));
    app.fakes().networkInterfaces->interfaces = {NetworkInterfaceInfo{QStringLiteral("wireguard0"), {}}};
    click("enhancedSwitch");
    ASSERT_TRUE(waitUntil([&] {
        return cells().read(patchClashConfigProvider).tun.enable && !cells().read(networkSettingProvider).systemProxy;
    }));
    EXPECT_TRUE(logged(QStringLiteral("[adapter-conflict] other VPN adapter active: \"wireguard0\"")));
    // The notice's card stands 8 beside the rail, not over it.
    QQuickItem* notice = findNamedItem(part("statusLayer"), QStringLiteral("card"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(waitUntil([&] { return notice->isVisible() && notice->opacity() == 1.0; }));
    EXPECT_TRUE(notice->property("messageText").toString().contains(QStringLiteral("wireguard0")));
    const auto inScene = [](const QQuickItem* item) { return item->mapRectToScene(item->boundingRect()); };
    EXPECT_EQ(inScene(notice).left(), inScene(part("sidebar")).right() + 8);
    shootAndCheck("routing-tun-light.png");
    click("enhancedLabel");
    ASSERT_TRUE(waitUntil([&] {
        return !cells().read(patchClashConfigProvider).tun.enable && cells().read(networkSettingProvider).systemProxy;
    }));
    click("enhancedInfo");
    ASSERT_TRUE(waitUntil([&] { return showing("enhancedInfoText"); }));
    EXPECT_EQ(part("enhancedInfoText")->property("text").toString(),
              QStringLiteral("Takes over traffic from all apps, including those that bypass the system proxy"));
    ASSERT_TRUE(waitUntil([&] { return !animating(); }));
    shootAndCheck("enhanced-info-light.png");
    click("enhancedInfoConfirm");
    EXPECT_TRUE(waitUntil([&] { return !showing("enhancedInfoText"); }));
}

}  // namespace
}  // namespace boot_test
