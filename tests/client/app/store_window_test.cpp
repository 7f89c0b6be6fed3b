// The store drawn on xcb in the main window over the test application and its back end: the
// plan tab with cards, refused and blocked by region; the three purchase steps with the wallet
// covering and not covering the price; the existing-order page; the order tab with a card per
// status and paging, in light, dark and Persian. Saves each picture where VEMRA_KIT_SHOTS points.

#include <QtQuick/QQuickItem>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "controller/app_controller.h"
#include "controller/common_controller_ext.h"
#include "gateway/payment_region.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

QByteArray shopEnvelope(qint64 code, const Json& data = Json(), const char* message = "") {
    return QByteArray::fromStdString(Json{{"code", code}, {"msg", message}, {"data", data}}.dump());
}

const Json SHOP_PLANS = Json::array({
    Json{{"id", 7}, {"name", "Pro"}, {"transfer_enable", 200}, {"content", "<p>Fast <b>and</b> safe &amp; private</p>"},
         {"year_price", 1500}, {"onetime_price", 9900}},
    Json{{"id", 8}, {"name", "Lite"}, {"transfer_enable", 50}, {"month_price", 300}, {"quarter_price", 800}},
    Json{{"id", 9}},
    // A hostile name on one line; an absurd price leaves its plan out.
    Json{{"id", 10}, {"name", "Night\nOwl \u202Eplan\u2066"}, {"month_price", "12"}},
    Json{{"id", 11}, {"name", "Absurd"}, {"month_price", 1e308}},
});

Json shopOrders() {
    Json list = Json::array();
    const int statuses[] = {0, 1, 2, 3, 4, 7};
    for (int i = 0; i < 23; ++i) {
        Json order{{"trade_no", "T" + std::to_string(1000 + i)}, {"status", statuses[i % 6]}, {"period", "year_price"},
                   {"total_amount", 1500 + i}, {"created_at", 1772845500 + 3600 * i}};
        if (i % 2 == 0) {
            order["plan"] = Json{{"name", "Pro"}};
        }
        list.push_back(order);
    }
    return list;
}

class ShopWindowTest : public QmlBootTest {
protected:
    test_backend::SigningGateway& gateway() { return app.backend()->gateway(); }
    void allowPurchases(bool allowed) {
        app.context().gateway().paymentRegion().updateFromConfig(Json{{"mobile_monetization", {{"payments_enabled", allowed}}}});
    }
    bool until(const std::function<bool()>& predicate) { return advanceUntil(seconds(5), predicate, boot_test::FRAME_STEP); }
    QObject* modelOf(const char* name) {
        QQuickItem* item = part(name);
        return item ? item->property("model").value<QObject*>() : nullptr;
    }
    QString text(const char* name) {
        QQuickItem* item = part(name);
        return item ? item->property("text").toString() : QString();
    }
    // Presses a button through its own signal.
    void press(const char* name) {
        QQuickItem* item = part(name);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(QMetaObject::invokeMethod(item, "clicked")) << name;
    }
};

TEST_F(ShopWindowTest, TheStoreItsPurchaseAndItsOrders) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    allowPurchases(true);
    gateway().setAnswer("/plans", {shopEnvelope(0, SHOP_PLANS)});
    gateway().setAnswer("/orders", {shopEnvelope(0, shopOrders())});
    setTheme(ThemeMode::light);
    app.context().controller()->common().toPage(PageLabel::store);
    // The page may have been made before the back end had its plans.
    ASSERT_TRUE(until([&] { return modelOf("planListTab") != nullptr; }))
        << showing("storeView") << showing("storeContent") << (part("storeContent") ? part("storeContent")->property("active").toBool() : false);
    QMetaObject::invokeMethod(modelOf("planListTab"), "fetch");
    ASSERT_TRUE(until([&] { return showing("planCard-0"); }))
        << showing("storeView") << showing("payment-region-blocked") << text("planListErrorText").toStdString()
        << showing("planListLoading");
    EXPECT_TRUE(showing("plan-7-year_price"));
    EXPECT_TRUE(showing("plan-7-onetime_price"));
    EXPECT_TRUE(showing("plan-10-month_price"));
    EXPECT_FALSE(showing("plan-11-month_price"));
    EXPECT_EQ(text("storeTitle"), QStringLiteral("Plans"));
    shoot("store_plans_light.png");
    setTheme(ThemeMode::dark);
    shoot("store_plans_dark.png");

    // Refused, then blocked by region. A fetch races several endpoint pairs at once: each of
    // them meets the refusal.
    gateway().setAnswer("/plans", {shopEnvelope(4100, Json(), "Shop closed")});
    QObject* plans = modelOf("planListTab");
    ASSERT_NE(plans, nullptr);
    QMetaObject::invokeMethod(plans, "fetch");
    ASSERT_TRUE(until([&] { return showing("planListErrorText"); }));
    EXPECT_EQ(text("planListErrorText"), QStringLiteral("Shop closed"));
    shoot("store_plans_refused_dark.png");
    allowPurchases(false);
    ASSERT_TRUE(until([&] { return showing("payment-region-blocked"); }));
    shoot("store_blocked_dark.png");
    allowPurchases(true);
    gateway().setAnswer("/plans", {shopEnvelope(0, SHOP_PLANS)});
    QMetaObject::invokeMethod(plans, "fetch");
    ASSERT_TRUE(until([&] { return showing("planCard-0"); }));

    // The orders: one card per status, three pages.
    setTheme(ThemeMode::light);
    click("storeOrdersTab");
    ASSERT_TRUE(until([&] { return showing("orderCard-0"); }));
    shoot("store_orders_light.png");
    // The title follows the tab.
    EXPECT_EQ(text("storeTitle"), QStringLiteral("Orders"));
    setLocale(QStringLiteral("fa"));
    ASSERT_TRUE(until([&] { return text("storeTitle") != QStringLiteral("Orders"); }));
    shoot("store_orders_fa.png");
    setLocale(std::nullopt);
    ASSERT_TRUE(until([&] { return text("storeTitle") == QStringLiteral("Orders"); }));
    click("storePlansTab");
    ASSERT_TRUE(until([&] { return showing("planCard-0"); }));
    EXPECT_EQ(text("storeTitle"), QStringLiteral("Plans"));

    // The purchase: period, review with a wallet that covers the price, payment.
    gateway().setAnswer("/payments", {shopEnvelope(0, Json::array({Json{{"id", 2099000000}, {"name", "Wallet"}},
                                                                      Json{{"id", 3}, {"name", "Card"}}, Json{{"id", 4}}}))});
    gateway().setAnswer("/wallet", {shopEnvelope(0, Json{{"balance_cents", 2000}, {"currency", "USD"}})});
    ASSERT_NO_FATAL_FAILURE(press("plan-7-year_price"));
    ASSERT_TRUE(until([&] { return showing("purchasePage") && showing("checkout-step-0"); }));
    EXPECT_EQ(text("purchaseStepLine"), QStringLiteral("1 / 3"));
    shoot("purchase_period_light.png");
    ASSERT_NO_FATAL_FAILURE(press("checkout-primary"));
    ASSERT_TRUE(until([&] { return showing("checkout-step-1"); }));
    QObject* purchase = modelOf("purchasePage");
    ASSERT_NE(purchase, nullptr);
    purchase->setProperty("useWallet", true);
    ASSERT_TRUE(until([&] { return purchase->property("buttonEnabled").toBool(); }));
    shoot("purchase_review_covered_light.png");
    ASSERT_NO_FATAL_FAILURE(press("checkout-primary"));
    ASSERT_TRUE(until([&] { return showing("purchaseWalletCovered"); }));
    shoot("purchase_payment_covered_light.png");

    // Not covered: the one-time price, in dark.
    setTheme(ThemeMode::dark);
    QMetaObject::invokeMethod(purchase, "back");
    QMetaObject::invokeMethod(purchase, "back");
    QMetaObject::invokeMethod(purchase, "selectPeriod", Q_ARG(QString, QStringLiteral("onetime_price")));
    ASSERT_NO_FATAL_FAILURE(press("checkout-primary"));
    ASSERT_TRUE(until([&] { return showing("checkout-step-1"); }));
    shoot("purchase_review_partly_dark.png");
    ASSERT_NO_FATAL_FAILURE(press("checkout-primary"));
    ASSERT_TRUE(until([&] { return showing("method-3"); }));
    shoot("purchase_payment_partly_dark.png");

    // An unpaid order opens the existing-order page.
    ASSERT_NO_FATAL_FAILURE(press("checkout-primary"));
    ASSERT_TRUE(until([&] { return showing("existingOrderPage") && showing("existingOrderHelp"); }));
    QQuickItem* existingOrders = part("existingOrderPage")->findChild<QQuickItem*>(QStringLiteral("orderHistoryTab"));
    ASSERT_NE(existingOrders, nullptr);
    QObject* pending = existingOrders->property("model").value<QObject*>();
    ASSERT_TRUE(until([&] { return !pending->property("loading").toBool() && pending->property("count").toInt() == 8; }));
    shoot("existing_order_dark.png");
    setLocale(QStringLiteral("fa"));
    ASSERT_TRUE(nextFrame());
    shoot("existing_order_fa.png");
    press("existingOrderBack");
    ASSERT_TRUE(until([&] { return !showing("existingOrderPage") && showing("purchasePage"); }));
    shoot("purchase_payment_fa.png");
    setLocale(std::nullopt);
}

}  // namespace
}  // namespace boot_test
