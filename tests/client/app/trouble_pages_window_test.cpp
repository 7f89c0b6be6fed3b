// The connection-trouble pages pushed on the main window's root navigator over the test
// application on xcb: the system diagnostics page mid-run and after it, in light, dark, Russian
// and Persian; the device management page with the current device and empty; the emergency
// recovery page busy, failed and recovered. Saves each picture where VEMRA_KIT_SHOTS points.

#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include "client/gateway/healing_fixture.h"
#include "platform/fake/fake_clipboard.h"
#include "qml_boot_fixture.h"
#include "support/test_backend/routes/file_server.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test_backend::SigningGateway;

SigningGateway::Answer envelopeOf(Json data, qint64 code = 0) {
    return SigningGateway::Answer{QByteArray::fromStdString(Json{{"code", code}, {"msg", ""}, {"data", std::move(data)}}.dump())};
}

class TroublePagesWindowTest : public QmlBootTest {
protected:
    void enter() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    }
    bool settle(const std::function<bool()>& done) { return advanceUntil(seconds(10), done, boot_test::FRAME_STEP); }
    bool enabled(const char* name) {
        QQuickItem* item = part(name);
        return item != nullptr && item->isEnabled();
    }
    QString text(const char* name) {
        QQuickItem* item = part(name);
        return item ? item->property("text").toString() : QString();
    }
    // Back on the page below through the app bar's back arrow of `page`.
    void back(const char* page) {
        QQuickItem* holder = part(page);
        ASSERT_NE(holder, nullptr) << page;
        QQuickItem* button = findNamedItem(holder, QStringLiteral("backButton"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, button->mapRectToScene(button->boundingRect()).center().toPoint());
    }
    // A diagnostics page opened now, its run ended.
    void diagnosed() {
        app.context().openSystemDiagnostics();
        ASSERT_TRUE(settle([&] { return showing("diagnosticsRow_clock") && enabled("diagnosticsRecheck") && !animating(); }));
    }
};

TEST_F(TroublePagesWindowTest, DiagnosticsMidRunAndAfter) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    setTheme(ThemeMode::light);
    auto held = std::make_shared<std::atomic<bool>>(false);
    SigningGateway::Answer version = envelopeOf(Json::object());
    version.gate = held;
    // Every pair the check races is held.
    backendGateway().setAnswer("/version", version);
    app.context().openSystemDiagnostics();
    ASSERT_TRUE(settle([&] { return showing("diagnosticsDetail_net") && !enabled("diagnosticsRecheck"); }));
    EXPECT_FALSE(showing("diagnosticsDetail_gw"));
    EXPECT_FALSE(enabled("diagnosticsReconnect"));
    shoot("diagnostics-mid-run.png");
    held->store(true);
    ASSERT_TRUE(settle([&] { return enabled("diagnosticsRecheck") && !animating(); }));
    EXPECT_EQ(text("diagnosticsDetail_net"), QStringLiteral("Online"));
    // The guest has no subscription: the row offers its fix now that the run has ended.
    EXPECT_EQ(text("diagnosticsDetail_sub"), QStringLiteral("Subscription fetch failed"));
    EXPECT_TRUE(showing("diagnosticsFix_sub"));
    shoot("diagnostics-light.png");
    setTheme(ThemeMode::dark);
    shoot("diagnostics-dark.png");
    back("systemDiagnosticsView");
    ASSERT_TRUE(settle([&] { return !showing("systemDiagnosticsView") && !animating(); }));

    // Failures: the gateway refuses every call.
    backendGateway().setAnswer("/version", SigningGateway::Answer{.fault = SigningGateway::Fault::wrongKey});
    setLocale(QStringLiteral("ru"));
    ASSERT_NO_FATAL_FAILURE(diagnosed());
    EXPECT_EQ(text("diagnosticsDetail_gw"), QString::fromUtf8("Сервер недоступен"));
    EXPECT_TRUE(showing("diagnosticsFix_gw"));
    shoot("diagnostics-ru-dark.png");
    back("systemDiagnosticsView");
    ASSERT_TRUE(settle([&] { return !showing("systemDiagnosticsView") && !animating(); }));
    setTheme(ThemeMode::light);
    setLocale(QStringLiteral("fa"));
    ASSERT_NO_FATAL_FAILURE(diagnosed());
    shoot("diagnostics-fa.png");
}

TEST_F(TroublePagesWindowTest, DevicesWithTheCurrentOneAndEmpty) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    setTheme(ThemeMode::light);
    // The list is asked of several endpoint pairs at once: each of them answers it.
    backendGateway().setAnswer(
        "/devices", envelopeOf({{"devices",
                                 {{{"install_id", "a1"}, {"device_name", "Office laptop with a rather long name for its card"},
                                   {"platform", "windows"}, {"last_seen_at", 1700000000}, {"ip", "203.0.113.7"},
                                   {"geo", "Berlin, DE"}, {"current", true}},
                                  {{"install_id", "b2"}, {"platform", "android"}, {"last_seen_at", "2026-12-01 10:00"}}}}}));
    auto opened = launchTask(app.context().openDeviceManagement());
    ASSERT_TRUE(settle([&] { return showing("deviceBadge") && !animating(); }));
    EXPECT_EQ(text("devicesCount"), QStringLiteral("2 authorized device(s)"));
    shoot("devices-light.png");
    setTheme(ThemeMode::dark);
    shoot("devices-dark.png");

    backendGateway().setAnswer("/devices", envelopeOf({{"devices", Json::array()}}));
    back("deviceManagementView");
    ASSERT_TRUE(settle([&] { return opened.finished() && !animating(); }));
    setLocale(QStringLiteral("fa"));
    auto empty = launchTask(app.context().openDeviceManagement());
    ASSERT_TRUE(settle([&] { return showing("devicesEmpty") && !animating(); }));
    EXPECT_EQ(text("devicesEmpty"), QStringLiteral("No devices"));
    shoot("devices-empty-fa.png");
}

TEST_F(TroublePagesWindowTest, RecoveryBusyFailedAndRecovered) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    setTheme(ThemeMode::light);
    auto opened = launchTask(app.context().openRescueImport());
    ASSERT_TRUE(settle([&] { return showing("rescueRecover") && !animating(); }));
    shoot("rescue-light.png");

    // Nothing to paste: the failure card.
    click("rescueRecover");
    ASSERT_TRUE(settle([&] { return showing("rescueResult"); }));
    EXPECT_EQ(text("rescueMessage"), QStringLiteral("Empty. Copy the recovery code from support first, then tap here."));
    shoot("rescue-empty-light.png");

    // The cloud source answers once its connection is let through.
    const Json endpoint = app.backendEndpoint({.host = QStringLiteral("gw.vemra.test")});
    app.backend()->files().setResponse(
        "/fallback/rescue-endpoints.bin",
        test_backend::FileServer::Response{
            .body = healing_test::rescueBlobOf(app.appKey(), {{"endpoints", {{"control", {endpoint}}}}, {"list_version", "v7"}})});
    app.backend()->addRule({.match = {.serverName = QString()}, .once = true, .admission = test_backend::Admission::holdHandshake});
    setTheme(ThemeMode::dark);
    click("rescueAuto");
    ASSERT_TRUE(settle([&] { return !enabled("rescueRecover") && !showing("rescueResult"); }));
    EXPECT_EQ(text("rescueRecover"), QStringLiteral("Recovering…"));
    shoot("rescue-busy-dark.png");
    app.backend()->releaseHandshakes();
    ASSERT_TRUE(settle([&] { return showing("rescueResult") && enabled("rescueRecover") && !animating(); }));
    EXPECT_EQ(text("rescueMessage"), QStringLiteral("Auto-recovered from cloud.\nPlease log out and log in again.\n(version v7)"));
    shoot("rescue-recovered-dark.png");

    setLocale(QStringLiteral("fa"));
    setTheme(ThemeMode::light);
    shoot("rescue-fa.png");
}

}  // namespace
}  // namespace boot_test
