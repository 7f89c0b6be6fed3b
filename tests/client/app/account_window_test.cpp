// The account screens drawn on xcb in the main window over the test application and its back
// end: the account page of a member, at high usage with the reset section's boxes, of a guest
// and with the quota cycle note; the traffic detail page loaded, empty and failed; both deletion
// questions and the busy dialog. Saves each picture where VEMRA_KIT_SHOTS points, for a look.

#include <QtQuick/QQuickItem>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>

#include "qml_boot_fixture.h"
#include "controller/app_controller.h"
#include "controller/common_controller_ext.h"
#include "account/ads_feed.h"
#include "providers/app_cells.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr qint64 GIB = qint64{1} << 30;
constexpr qint64 MEMBER_UID = 77;
const QByteArray MEMBER_HMAC(32, '\x32');

QByteArray accountEnvelope(qint64 code, const Json& data = Json(), const char* message = "") {
    return QByteArray::fromStdString(Json{{"code", code}, {"msg", message}, {"data", data}}.dump());
}

class AccountWindowTest : public QmlBootTest {
protected:
    test_backend::SigningGateway& gateway() { return app.backend()->gateway(); }
    // Signs in an account of the back end and waits for the dashboard.
    void enterAsMember() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_TRUE(waitUntil([&] { return app.context().dialogService().hasNavigator(); }));
        ASSERT_TRUE(advanceUntil(seconds(5), [&] { return !state().booting(); }, boot_test::FRAME_STEP));
        gateway().setUserSecret(MEMBER_UID, MEMBER_HMAC);
        gateway().queueAnswer("/login", {accountEnvelope(0, Json{{"uid", MEMBER_UID},
                                                                 {"aes_key", QByteArray(32, '\x31').toBase64().toStdString()},
                                                                 {"hmac_secret", MEMBER_HMAC.toBase64().toStdString()},
                                                                 {"email", "member@vemra.test"}})});
        const auto entered = runTask(app.context().gateway().accountApi().login(QStringLiteral("member@vemra.test"), QStringLiteral("pw")), seconds(10));
        ASSERT_TRUE(entered && entered->success);
        state()._handleLoginSuccess();
        ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("dashboardView"); }, boot_test::FRAME_STEP));
        ASSERT_TRUE(advanceUntil(seconds(3), [&] { return !showing("bootSplash"); }, boot_test::FRAME_STEP));
    }
    QObject* pageModel() {
        QQuickItem* page = part("accountView");
        return page ? page->property("model").value<QObject*>() : nullptr;
    }
    // Shows the account page and waits for its first refresh to end.
    void openAccount() {
        app.context().controller()->common().toPage(PageLabel::account);
        ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("accountView") && pageModel() && !pageModel()->property("loading").toBool(); },
                                 boot_test::FRAME_STEP));
    }
    void setInfo(const Json& info) { cells().notifier(userInfoProvider).setValue(info); }
    // Sets the user information until `shown` holds: the boot's own user-information fetch may
    // still end after the page's and write its map.
    bool holdInfo(const Json& info, const std::function<bool()>& shown) {
        return advanceUntil(seconds(5), [&] {
            setInfo(info);
            return shown();
        }, boot_test::FRAME_STEP);
    }
    QString text(const char* name) {
        QQuickItem* item = part(name);
        return item ? item->property("text").toString() : QString();
    }
    // Scrolls the account page's cards so that `name` lies in view.
    void reveal(const char* name) {
        QQuickItem* flick = part("accountCards");
        QQuickItem* item = part(name);
        ASSERT_TRUE(flick && item);
        QQuickItem* content = flick->property("contentItem").value<QQuickItem*>();
        const double bottom = item->mapToItem(content, QPointF(0, item->height())).y();
        const double most = flick->property("contentHeight").toDouble() - flick->height();
        flick->setProperty("contentY", std::clamp(bottom - flick->height() + 16, 0.0, std::max(0.0, most)));
        ASSERT_TRUE(nextFrame());
    }
    // Presses a button or row through its own signal: a synthetic mouse press on a loaded
    // machine can land while the target still fades in.
    void press(const char* name) {
        QQuickItem* item = part(name);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(QMetaObject::invokeMethod(item, "clicked")) << name;
    }
    bool settle() { return advanceUntil(seconds(3), [&] { return !animating(); }, boot_test::FRAME_STEP); }
    Json memberInfo(qint64 used) {
        return Json{{"email", "member@vemra.test"}, {"plan_id", 1}, {"expired_at", app.clock().nowMs() / 1000 + 20 * 86400},
                    {"u", used / 4}, {"d", used - used / 4}, {"transfer_enable", 100 * GIB}};
    }
};

TEST_F(AccountWindowTest, TheAccountScreensOfAMember) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterAsMember());
    gateway().setAnswer("/plans", {accountEnvelope(0, Json::array({{{"id", 1}, {"name", "Premium yearly"}}}))});
    setTheme(ThemeMode::light);
    ASSERT_NO_FATAL_FAILURE(openAccount());
    ASSERT_TRUE(holdInfo(memberInfo(12 * GIB), [&] { return text("accountDaysLeftValue") == QStringLiteral("20 days"); }));
    ASSERT_TRUE(settle());
    // The page is made when it first shows and asks for the plans then: the plan reads by its name.
    EXPECT_EQ(text("accountPlanValue"), QStringLiteral("Premium yearly"));
    EXPECT_EQ(text("accountEmailValue"), QStringLiteral("member@vemra.test"));
    EXPECT_EQ(text("accountDaysLeftValue"), QStringLiteral("20 days"));
    EXPECT_TRUE(showing("accountLogout"));
    EXPECT_TRUE(showing("account-delete"));
    EXPECT_FALSE(showing("trafficResetSection"));
    shoot("account_member_light.png");

    // High usage: the reset section's request button, then each box.
    setTheme(ThemeMode::dark);
    // The status and the usage are asked of several endpoint pairs at once: each of them answers.
    gateway().setAnswer("/traffic/reset-status", {accountEnvelope(0, Json{{"status", "rejected"}, {"can_request", true}})});
    ASSERT_TRUE(holdInfo(memberInfo(95 * GIB), [&] { return showing("trafficResetButton"); }));
    ASSERT_TRUE(settle());
    shoot("account_high_dark.png");

    // A submitted request: its confirmation, then the box of a request under review.
    gateway().queueAnswer("/traffic/reset-request", {accountEnvelope(0)});
    ASSERT_NO_FATAL_FAILURE(reveal("trafficResetButton"));
    ASSERT_NO_FATAL_FAILURE(press("trafficResetButton"));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("confirmButton"); }, boot_test::FRAME_STEP));
    ASSERT_TRUE(settle());
    shoot("account_reset_confirm_dark.png");
    ASSERT_NO_FATAL_FAILURE(press("confirmButton"));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("trafficResetBox"); }, boot_test::FRAME_STEP));
    ASSERT_TRUE(settle());
    EXPECT_EQ(text("trafficResetTitle"), QStringLiteral("Reset request under review"));
    shoot("account_reset_pending_dark.png");

    // The detail page: loaded, then a failed reload, then empty.
    setTheme(ThemeMode::light);
    gateway().setAnswer("/usage", {accountEnvelope(0, Json{{"upload", 3 * GIB}, {"download", 9 * GIB}, {"used", 12 * GIB},
                                                             {"total", 100 * GIB}, {"expired_at", "2026-03-05 08:00:00"},
                                                             {"updated_at", "2026-03-01 10:00"}})});
    ASSERT_NO_FATAL_FAILURE(reveal("accountTrafficDetail"));
    ASSERT_NO_FATAL_FAILURE(press("accountTrafficDetail"));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("trafficDetailHeader"); }, boot_test::FRAME_STEP));
    ASSERT_TRUE(settle());
    EXPECT_EQ(text("trafficDetailHeader"), QStringLiteral("12.00 GB / 100.00 GB"));
    EXPECT_EQ(text("trafficDetailExpiresValue"), QStringLiteral("2026-03-05"));
    shoot("traffic_detail_light.png");
    gateway().setAnswer("/usage", {accountEnvelope(4000)});
    ASSERT_NO_FATAL_FAILURE(press("trafficDetailRefresh"));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("trafficDetailRetry"); }, boot_test::FRAME_STEP));
    ASSERT_TRUE(settle());
    EXPECT_EQ(text("trafficDetailMessageText"), QStringLiteral("Failed to load traffic data"));
    shoot("traffic_detail_failed_light.png");
    gateway().setAnswer("/usage", {accountEnvelope(0, Json::object())});
    ASSERT_NO_FATAL_FAILURE(press("trafficDetailRetry"));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("trafficDetailMessage") && !showing("trafficDetailRetry"); },
                             boot_test::FRAME_STEP));
    ASSERT_TRUE(settle());
    EXPECT_EQ(text("trafficDetailMessageText"), QStringLiteral("No traffic records yet"));
    shoot("traffic_detail_empty_light.png");
    QMetaObject::invokeMethod(part("pageNavigator_account"), "pop", Q_ARG(QVariant, QVariant()));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return !showing("trafficDetailView"); }, boot_test::FRAME_STEP));

    // Both deletion questions, then the busy dialog while the back end holds its answer.
    ASSERT_NO_FATAL_FAILURE(reveal("account-delete"));
    ASSERT_NO_FATAL_FAILURE(press("account-delete"));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("confirmButton"); }, boot_test::FRAME_STEP));
    ASSERT_TRUE(settle());
    shoot("account_delete_first_light.png");
    ASSERT_NO_FATAL_FAILURE(press("confirmButton"));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("confirmButton") && text("confirmButton") == QStringLiteral("Delete account"); },
                             boot_test::FRAME_STEP));
    // The error-coloured confirm button's ripple does not rest: the picture after a second.
    advanceUntil(seconds(1), [] { return false; }, boot_test::FRAME_STEP);
    shoot("account_delete_final_light.png", false);
    auto held = std::make_shared<std::atomic<bool>>(false);
    gateway().queueAnswer("/account/delete", {.body = accountEnvelope(0, Json{{"status", "pending"}}), .gate = held});
    ASSERT_NO_FATAL_FAILURE(press("confirmButton"));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("progressDialog") || showing("progressText"); }, boot_test::FRAME_STEP));
    // The dialog's fade-in, then the picture (its indicator never rests).
    advanceUntil(milliseconds(400), [] { return false; }, boot_test::FRAME_STEP);
    shoot("account_delete_busy_light.png", false);
    held->store(true);
    // The busy dialog closes once the session is torn down; the outcome shows over the sign-in screen.
    ASSERT_TRUE(advanceUntil(seconds(10), [&] { return showing("loginView") && !showing("progressText"); }, boot_test::FRAME_STEP));
    advanceUntil(milliseconds(400), [] { return false; }, boot_test::FRAME_STEP);
    shoot("account_deleted_signin_light.png", false);
}

TEST_F(AccountWindowTest, TheAccountPageOfAGuestWithTheCycleNote) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    setTheme(ThemeMode::light);
    ASSERT_NO_FATAL_FAILURE(openAccount());
    EXPECT_TRUE(showing("accountSignIn"));
    EXPECT_FALSE(showing("accountLogout"));
    EXPECT_FALSE(showing("quota-cycle-note"));
    shoot("account_guest_light.png");

    const Json cycle{{"v", 1}, {"timezone", "Europe/Moscow"}, {"mode", "daily"}, {"state", "active"},
                     {"next_reset_at", app.clock().nowMs() / 1000 + 6 * 3600}, {"quota_bytes", 500 * (qint64{1} << 20)}};
    gateway().queueAnswer("/ads", {accountEnvelope(0, Json{{"mobile", Json{{"popups", Json::array()}, {"upsell", Json{{"quota_cycle", cycle}}}}}})});
    ASSERT_TRUE(runTask(app.context().adsFeed().refresh(), seconds(10)));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("quota-cycle-note"); }, boot_test::FRAME_STEP));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(text("quotaCycleLines").startsWith(QStringLiteral("500 MB daily\nRestores: "))) << text("quotaCycleLines").toStdString();
    shoot("account_guest_cycle_light.png");
    setLocale(QStringLiteral("fa"));
    ASSERT_TRUE(settle());
    shoot("account_guest_cycle_fa.png");

    // Guests are refused, and the notice's confirmation leaves for the sign-in screen.
    setLocale(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(reveal("account-delete"));
    ASSERT_NO_FATAL_FAILURE(press("account-delete"));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("confirmButton"); }, boot_test::FRAME_STEP));
    ASSERT_TRUE(settle());
    shoot("account_delete_guest_light.png");
    ASSERT_NO_FATAL_FAILURE(press("confirmButton"));
    ASSERT_TRUE(advanceUntil(seconds(10), [&] { return showing("loginView"); }, boot_test::FRAME_STEP));
}

}  // namespace
}  // namespace boot_test
