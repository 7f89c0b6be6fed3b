// The store's shared parts drawn on xcb in the main window, pushed on its root navigator as a
// page: a plan description with bold runs and a list, the paged list on its first and last
// page, the wallet balance row loaded, failed with a last balance and rate-limited, and the
// payment-region notice inline and as a page. Light, dark and Persian. Saves each picture where
// VEMRA_KIT_SHOTS points, for a look.

#include <QtCore/QFileInfo>
#include <QtGui/QFont>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "account/panel_api.h"
#include "common/async/detached.h"
#include "gateway/payment_region.h"
#include "pages/store/payment_region_gate.h"
#include "pages/store/shop_order_list.h"
#include "pages/store/store_plan_description.h"
#include "pages/store/store_wallet.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
// Bold is written both as b and as strong, and the last paragraph holds an escaped tag that should
// be drawn as plain characters. No check below reads the drawn description; only the pictures show
// it.
const QString STORE_DESCRIPTION = QStringLiteral(
    "<p>Fast <b>and</b> safe &amp; private</p><ul><li>Unlimited devices</li><li><strong>4K</strong> streaming</li></ul>"
    "<p>&lt;img src=x&gt; stays text &hellip;</p>");

// Builds the reply body the gateway sends. Code 0 carries data; the failure steps pass another
// code, a null data and a message, so 503 below is a field of the body.
QByteArray storeEnvelope(qint64 code, const Json& data, const char* message = "") {
    return QByteArray::fromStdString(Json{{"code", code}, {"msg", message}, {"data", data}}.dump());
}

// The helpers hold fatal assertions, which leave only the function they stand in. Callers
// therefore wrap them in ASSERT_NO_FATAL_FAILURE to stop the test as well.
class StorePartsWindowTest : public QmlBootTest {
protected:
    void enterHome() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        // The call must be qualified: this class's enterHome() hides the base one, so an
        // unqualified call with an argument would not compile.
        ASSERT_NO_FATAL_FAILURE(QmlBootTest::enterHome(boot_test::FRAME_STEP));
    }
    void setLook(ThemeMode mode, std::optional<QString> locale) {
        setTheme(mode);
        setLocale(std::move(locale));
    }
    // Pushes the showcase page with `properties` on the root navigator.
    void pushShowcase(QVariantMap properties) {
        // The page is read from the source tree beside this file, so the path compiled in must
        // still exist when the test runs.
        const QString page = QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("qml/StoreShowcase.qml"));
        properties.insert(QStringLiteral("navigator"), QVariant::fromValue<QObject*>(part("rootNavigator")));
        // The push is not awaited; the wait below watches the navigator instead, until a page lies
        // above the root one and the transition has ended.
        detached(app.context().dialogService().push(PageRequest{QUrl::fromLocalFile(page), properties, QStringLiteral("store")}));
        ASSERT_TRUE(waitUntil([&] { return !animating() && part("rootNavigator")->property("depth").toInt() > 1; }));
    }
    void popShowcase() {
        QMetaObject::invokeMethod(part("rootNavigator"), "pop", Q_ARG(QVariant, QVariant()));
        // Depth must be back at exactly 1. With a page left over, the depth check in the next
        // pushShowcase would pass before its own page was there.
        ASSERT_TRUE(waitUntil([&] { return !animating() && part("rootNavigator")->property("depth").toInt() == 1; }));
    }
    // The wallet is asked of several endpoint pairs at once: each of them answers `body`.
    void answerWallet(const QByteArray& body) { app.backend()->gateway().setAnswer("/wallet", {body}); }
    // Returns once loading is over, whether the reply was a balance or a failure, so callers check
    // the outcome themselves.
    void fetched(StoreWalletFetch& wallet) {
        wallet.fetch(true);
        ASSERT_TRUE(waitUntil([&] { return !wallet.loading(); }, seconds(10)));
    }
    QString text(const char* name) {
        QQuickItem* item = part(name);
        return item ? item->property("text").toString() : QString();
    }
};

TEST_F(StorePartsWindowTest, TheStorePartsInLightDarkAndPersian) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    AppLocalizations& texts = app.context().localizations();
    StorePlanDescription description;
    description.setDescription(STORE_DESCRIPTION);
    ShopOrderList pages(texts);
    // 23 entries at ten a page make pages of 10, 10 and 3, so two steps forward reach the last
    // one.
    pages.setCount(23);
    StoreWalletFetch wallet({.panel = app.context().panelApi(), .clock = app.clock(), .texts = texts, .onChange = {}});
    PaymentRegion& region = app.context().gateway().paymentRegion();
    region.updateFromConfig(Json{{"mobile_monetization", {{"payments_enabled", true}}}});
    // Both gates read the same region, so one config update switches the inline form and the page
    // form together.
    PaymentRegionGate inlineGate({.region = region, .texts = texts, .renew = {}}, false);
    PaymentRegionGate pageGate({.region = region, .texts = texts, .renew = {}}, true);
    // The map holds plain pointers to the locals above, which therefore have to outlive each
    // showcase page; every pass pops its pages before it ends.
    const QVariantMap parts{
        {QStringLiteral("description"), QVariant::fromValue<QObject*>(&description)},
        {QStringLiteral("wallet"), QVariant::fromValue<QObject*>(&wallet)},
        {QStringLiteral("pages"), QVariant::fromValue<QObject*>(&pages)},
        {QStringLiteral("gate"), QVariant::fromValue<QObject*>(&inlineGate)},
    };

    struct Look {
        ThemeMode theme;
        std::optional<QString> locale;
        const char* suffix;
    };
    // Persian stays last: the mirroring check after the loop relies on that look still being set.
    const Look looks[] = {
        {ThemeMode::light, std::nullopt, "light"},
        {ThemeMode::dark, std::nullopt, "dark"},
        {ThemeMode::light, QStringLiteral("fa"), "fa"},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.suffix);
        setLook(look.theme, look.locale);
        const std::string suffix = std::string("-") + look.suffix + ".png";
        // The previous pass left payments disabled, and the content behind the gate has to show
        // first.
        region.updateFromConfig(Json{{"mobile_monetization", {{"payments_enabled", true}}}});
        ASSERT_NO_FATAL_FAILURE(pushShowcase(parts));
        ASSERT_TRUE(showing("showcaseGateContent"));

        // Loaded, on the list's first page.
        answerWallet(storeEnvelope(0, Json{{"balance_cents", 1250}, {"currency", "USD"}}));
        ASSERT_NO_FATAL_FAILURE(fetched(wallet));
        ASSERT_TRUE(waitUntil([&] { return text("walletLine0") == wallet.balanceText(); }));
        // 1250 cents are shown as 12.50 after the currency code.
        EXPECT_EQ(wallet.balanceText(), QStringLiteral("USD 12.50"));
        EXPECT_EQ(text("shopOrderRange"), look.locale ? QStringLiteral("1–10 از 23") : QStringLiteral("1–10 of 23"));
        shoot(("store-loaded" + suffix).c_str());
        // The total: the label takes the free width, 16 before the bold amount at the end.
        QQuickItem* total = part("showcaseTotal");
        // Searched below the total only, because the wallet row has an item named moneyAmount too.
        QQuickItem* label = findNamedItem(total, QStringLiteral("moneyLabel"));
        QQuickItem* amount = findNamedItem(total, QStringLiteral("moneyAmount"));
        ASSERT_TRUE(label && amount);
        // With a total 300 wide and an amount of 60, the label has to be 224.
        EXPECT_EQ(label->width() + 16 + amount->width(), total->width());
        EXPECT_EQ(amount->property("font").value<QFont>().weight(), 700);
        EXPECT_EQ(findNamedItem(part("showcaseWallet")->parentItem(), QStringLiteral("moneyAmount"))->property("font").value<QFont>().weight(), 400);
        // Only the Persian look has a locale, and only there may the amount stand left of the
        // label.
        EXPECT_EQ(look.locale.has_value(), amount->x() < label->x());

        // Loading: a progress indicator in place of the refresh button.
        app.clock().advance(seconds(5));
        // Held handshakes keep the fetch unfinished, so the loading state lasts long enough to be
        // checked and drawn.
        app.backend()->addRule({.admission = test_backend::Admission::holdHandshake});
        answerWallet(storeEnvelope(0, Json{{"balance_cents", 1250}, {"currency", "USD"}}));
        // Called directly, since fetched() would wait for the loading to end.
        wallet.fetch();
        ASSERT_TRUE(waitUntil([&] { return showing("walletProgress"); }));
        EXPECT_FALSE(showing("walletRefresh"));
        shoot(("store-loading" + suffix).c_str());
        // The rule goes before the held handshakes are released, so that later connections are not
        // held as well.
        app.backend()->clearRules();
        app.backend()->releaseHandshakes();
        ASSERT_TRUE(waitUntil([&] { return !wallet.loading(); }, seconds(10)));

        // Failed with the last balance, on the third page.
        app.clock().advance(seconds(5));
        answerWallet(storeEnvelope(503, Json(), "Service unavailable"));
        ASSERT_NO_FATAL_FAILURE(fetched(wallet));
        pages.nextPage();
        pages.nextPage();
        // A missing item and an empty text both compare equal to QString(), so this waits for a
        // real second line under the balance.
        ASSERT_TRUE(waitUntil([&] { return text("walletLine2") != QString(); }));
        EXPECT_EQ(part("shopOrderListView")->property("contentY").toReal(), -16);  // at its top
        // The third page holds entries 21 to 23, so there is nothing to go on to.
        EXPECT_FALSE(part("shopOrderNext")->isEnabled());
        shoot(("store-failed-page3" + suffix).c_str());

        // Rate-limited, with purchases blocked in the region.
        app.clock().advance(seconds(5));
        answerWallet(storeEnvelope(500, Json(), "Rate limit exceeded"));
        ASSERT_NO_FATAL_FAILURE(fetched(wallet));
        region.updateFromConfig(Json{{"mobile_monetization", {{"payments_enabled", false}}}});
        ASSERT_TRUE(waitUntil([&] { return showing("payment-region-blocked"); }));
        EXPECT_FALSE(showing("showcaseGateContent"));
        // The exact wording is compared only in the default language.
        if (!look.locale) {
            EXPECT_EQ(text("walletLine2"), QStringLiteral("Too many refreshes. Try again in about a minute."));
        }
        shoot(("store-limited-blocked" + suffix).c_str());
        // Undoes the two steps forward: the list outlives the pass, and the next one expects to
        // begin at 1–10.
        pages.previousPage();
        pages.previousPage();
        ASSERT_NO_FATAL_FAILURE(popShowcase());

        // The gate's page form.
        QVariantMap gatePage = parts;
        // Replaces the inline gate in this copy only; the next pass pushes the unchanged map.
        // Payments are still disabled here, so the notice shows without another update.
        gatePage.insert(QStringLiteral("gate"), QVariant::fromValue<QObject*>(&pageGate));
        gatePage.insert(QStringLiteral("gatePage"), true);
        ASSERT_NO_FATAL_FAILURE(pushShowcase(gatePage));
        ASSERT_TRUE(waitUntil([&] { return showing("payment-region-blocked"); }));
        shoot(("store-gate-page" + suffix).c_str());
        ASSERT_NO_FATAL_FAILURE(popShowcase());
        // The wallet runs on this clock and its rate-limit text speaks of about a minute, so the
        // next pass starts its fetches 60 seconds later.
        app.clock().advance(seconds(60));
    }
    // LayoutMirroring is an attached property, so its name is resolved through the imports of the
    // item's QML context, which has to be passed along.
    QQuickItem* root = part("rootApplication");
    EXPECT_TRUE(QQmlProperty(root, QStringLiteral("LayoutMirroring.enabled"), qmlContext(root)).read().toBool());
}

}  // namespace
}  // namespace boot_test
