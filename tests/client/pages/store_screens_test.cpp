// The store page's plan list, the purchase flow and the order history over the real panel
// facade and gateway client against the test back end after a real sign-in; dialogs and pages
// answered by the dialog fake, the payment page through its model.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "account/panel_api.h"
#include "client/gateway/operations_fixture.h"
#include "l10n/app_localizations.h"
#include "pages/store/payment_page.h"
#include "pages/store/shop_order_list.h"
#include "pages/store/store_flow_rules.h"
#include "pages/store/store_screens.h"
#include "pages/store/store_wallet.h"
#include "platform/fake/fake_url_launcher.h"
#include "platform/fake/fake_web_view_runtime.h"
#include "storage/profile_files.h"
#include "support/fake_dialog_service.h"
#include "support/subscription_seal.h"
#include "widgets/qml_completion.h"

namespace store_screens_test {

using namespace gateway_operations_test;

// answerPage() compares the requested content with this address, so it has to equal the one the
// purchase flow opens; otherwise the payment page would get the answer meant for the
// existing-order page.
const QUrl PAYMENT_PAGE{QStringLiteral("qrc:/Vemra/Pages/Store/PaymentPage.qml")};
const QUrl EXISTING_ORDER_PAGE{QStringLiteral("qrc:/Vemra/Pages/Store/ExistingOrderPage.qml")};
const QString CHECKOUT = QStringLiteral("https://pay.vemra.test/c/T1");
constexpr qint64 WALLET = store_flow::WALLET_METHOD_ID;

// One wallet entry and one other, so a chosen method of 3 always means "not the wallet". The
// wallet stands first to show that the default isn't simply the first entry.
const Json METHODS = Json::array({Json{{"id", WALLET}, {"name", "Wallet"}}, Json{{"id", 3}, {"name", "Card"}}});

// Offers a single period. Prices are in cents: 1500 shows as "USD 15.00".
Json plan(qint64 yearPrice) { return Json{{"id", 7}, {"name", "Pro"}, {"year_price", yearPrice}}; }

// Turns the gateway's subscription into the shape of a file download, with the user info as a
// header when there is one. The coroutine keeps the bare pointer across its wait, so the client
// must outlive the task.
QCoro::Task<FileResponse> downloadSubscription(GatewayClient* gateway, bool force) {
    const GatewaySubscription subscription = co_await gateway->fetchSubscription(force);
    FileResponse response{.status = 200, .body = subscription.yaml.toUtf8()};
    if (subscription.userinfo) {
        response.headers.append({QByteArrayLiteral("subscription-userinfo"), subscription.userinfo->toUtf8()});
    }
    co_return response;
}

// Takes the place of storing and applying a profile: tests read the list to see what a purchase
// would have applied. The list must outlive the task.
QCoro::Task<void> recordProfile(QList<Profile>* applied, Profile profile) {
    applied->append(std::move(profile));
    co_return;
}

// Signs in once and builds the store's services around the real panel facade. Tests steer it
// through plain members such as paid, attached and existingOrderAnswer, and read results from
// messages, applied and the calls the gateway recorded.
class StoreScreensTest : public GatewayOperationsTest {
protected:
    AppLocalizations& texts = app.context().localizations();
    // Needs the base fixture's client, and is itself used by the initialiser of services further
    // down, so the order of these members matters.
    std::unique_ptr<SSPanelApi> panel = std::make_unique<SSPanelApi>(SSPanelApi::Services{
        .gateway = *client, .preferences = preferences(), .texts = texts, .subscriptionUserinfo = {}});
    FakeDialogService dialogs;
    // Receives the shop messages and also the "<orders>" marker that purchase() adds when the
    // order list is to open, so one list shows both in the order they happened.
    QStringList messages;
    // What the payment page answers: true for a confirmed payment, false for "Back".
    std::optional<bool> paid = false;
    // What the existing-order page answers; left empty, it acts like a page closed without an
    // answer.
    std::optional<QVariant> existingOrderAnswer;
    bool attached = true;
    int membershipRefreshes = 0;
    QList<Profile> applied;
    // The initialiser dereferences panel, so it must stay below it. The callbacks capture this and
    // read the members when called, so a test may change attached or the answers after a model was
    // built.
    StoreServices services{
        .panel = *panel,
        .texts = texts,
        .dialogs = dialogs,
        .clock = app.clock(),
        .log = app.context().print(),
        .region = client->paymentRegion(),
        .renewRegion = {},
        .showMessage = [this](const QString& text) { messages << text; },
        .paymentPage = [this] {
            // Built anew on each call. The payment page's own messages are dropped here, so
            // messages holds what the purchase flow itself said.
            return PaymentPage::Services{
                .dialogs = dialogs,
                .onEntitlementChanged = [] {},
                .page = PaymentPageModel::Services{
                    .checkOrder = [this](QString tradeNo) { return panel->checkOrder(std::move(tradeNo)); },
                    .clock = app.clock(),
                    .texts = texts,
                    .lifecycle = app.context().lifecycle(),
                    .runtime = *app.fakes().webViewRuntime,
                    .launcher = *app.fakes().urlLauncher,
                    .log = app.context().print(),
                    .showMessage = [](const QString&) {},
                },
            };
        },
        .subscription = StoreSubscriptionServices{
            .subscribeUrl = [this] {
                // Without a session there is no subscription address, so a signed-out client
                // yields nullopt instead of a fixed text.
                return client->hasSession() ? std::optional<QString>(QString::fromLatin1(Profile::GATEWAY_SUBSCRIPTION_URL))
                                            : std::nullopt;
            },
            .isAttach = [this] { return attached; },
            .download = [this](QString, bool force) { return downloadSubscription(client.get(), force); },
            .newProfile = [this](const QString& url) { return Profile::normal(app.context().ids(), std::nullopt, url); },
            .saveFile = [this](Profile profile, QByteArray body) {
                return ProfileExtension::saveFileDirect(std::move(profile), std::move(body), app.context().profileServices());
            },
            .putAndApply = [this](Profile profile) { return recordProfile(&applied, std::move(profile)); },
            .refreshMembership = [this] { ++membershipRefreshes; },
        },
    };

    // The sign-in comes first because the models start their fetches as soon as they are built.
    // The page handler reads the answers each time a page opens, so they can change between two
    // purchases.
    StoreScreensTest() {
        signInAccount();
        dialogs.navigator = true;
        dialogs.pageHandler = [this](PageRequest request) { return answerPage(std::move(request)); };
    }

    // Answers at once for the page that was asked for, without running the page's model. An empty
    // paid stands for a payment page that closed with no result, which differs from false, the
    // "Back" answer.
    QCoro::Task<std::optional<QVariant>> answerPage(PageRequest request) {
        if (request.content == PAYMENT_PAGE) {
            co_return paid ? std::optional<QVariant>(QVariant(*paid)) : std::nullopt;
        }
        co_return existingOrderAnswer;
    }

    // Returns once the payment methods have loaded or failed, so a test must set the "/payments"
    // answer before calling this. A failed fetch also ends the wait, which lets tests start from
    // the "failed" state.
    std::unique_ptr<PurchaseModel> purchase(const Json& plan, std::optional<QString> period = QStringLiteral("year_price")) {
        auto model = std::make_unique<PurchaseModel>(services, plan, std::move(period), [this] { messages << "<orders>"; });
        EXPECT_TRUE(waitUntil([&] { return model->methodArea() != QStringLiteral("loading"); }));
        return model;
    }
    // Turns the wallet on and waits for its fetch.
    void walletOn(PurchaseModel& model) {
        // The fetch has to be under way when setUseWallet() returns; otherwise the wait would end
        // at once with no balance loaded.
        model.setUseWallet(true);
        EXPECT_TRUE(waitUntil([&] { return !model.wallet().loading(); }));
    }
    // Confirms on the payment step and waits until the purchase has ended.
    void confirm(PurchaseModel& model) {
        // Steps forward from wherever the model stands, so it works for a new purchase as well as
        // one sent back to the review step. A failed ASSERT leaves just this helper, and the test
        // itself runs on.
        while (model.step() < 2) {
            model.primary();
        }
        ASSERT_TRUE(model.buttonEnabled());
        model.primary();
        ASSERT_TRUE(model.busy());
        ASSERT_TRUE(waitUntil([&] { return !model.busy(); })) << gwLines.join(u'\n').toStdString();
    }
    // An empty order list lets a purchase go on to "/order/create"; an unpaid order in it would
    // open the existing-order page instead.
    void noOrders() { gateway.queueAnswer("/orders", envelope(0, Json::array())); }
};

TEST_F(StoreScreensTest, PlanListShowsRefusalsFormatFailuresAndPages) {
    // Queued before the model exists, because its constructor already starts the first fetch.
    gateway.queueAnswer("/plans", envelope(4100, Json(), "Shop closed"));
    PlanListModel plans(services, nullptr);
    EXPECT_TRUE(plans.loading());
    ASSERT_TRUE(waitUntil([&] { return !plans.loading(); }));
    EXPECT_EQ(plans.errorText(), QStringLiteral("Shop closed"));

    // The fetch's completion ends with the fetch, so that pull-to-refresh holds until then.
    gateway.queueAnswer("/plans", envelope(0, Json::array({1, 2})));
    // Held in a QPointer because the completion may be deleted once it has finished. That is why
    // the later expectation accepts either a null pointer or a finished one.
    QPointer<QmlCompletion> done = qobject_cast<QmlCompletion*>(plans.fetch());
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->finished());
    ASSERT_TRUE(waitUntil([&] { return !plans.loading(); }));
    EXPECT_TRUE(!done || done->finished());
    EXPECT_TRUE(plans.errorText().startsWith(QStringLiteral("Failed to load plans: ")));
    EXPECT_TRUE(plans.errorText().contains(QStringLiteral("Invalid plan response")));

    // A road that fails shows the catalogue's words for it, never the gateway's detail.
    failTransport("/plans");
    // The error text of the fetch before is still set here, so the exact comparison below also
    // shows that a new failure replaces it.
    plans.fetch();
    ASSERT_TRUE(waitUntil([&] { return !plans.loading(); }));
    EXPECT_EQ(plans.errorText(), QStringLiteral("Failed to load plans: Network exception, please check your connection and try again"));
    // Lifts the transport failure, or the last fetch would fail like the one before it.
    backend.clearRules();

    // Twelve plans without names fill one page of ten and a second of two. Card indexes run over
    // the whole list, so card 11 is the last plan, and it falls back to "Unknown plan".
    Json twelve = Json::array();
    for (int i = 0; i < 12; ++i) {
        twelve.push_back(Json{{"id", i}, {"month_price", 100 * i}});
    }
    gateway.queueAnswer("/plans", envelope(0, twelve));
    plans.fetch();
    ASSERT_TRUE(waitUntil([&] { return !plans.loading(); }));
    EXPECT_EQ(plans.errorText(), QString());
    auto* pages = qobject_cast<ShopOrderList*>(plans.pages());
    EXPECT_EQ(pages->rowCount(), 10);
    pages->nextPage();
    EXPECT_EQ(pages->rowCount(), 2);
    EXPECT_EQ(plans.card(11).value("name"), QStringLiteral("Unknown plan"));
    // Four fetches ran, but the one with the broken transport never arrived at the gateway as a
    // call.
    EXPECT_EQ(callsTo("/plans").size(), 3);
}

TEST_F(StoreScreensTest, APlanFetchThatEndsAfterANewerOneIsNotShown) {
    // The gate is shared with the gateway's answer, which is held back until the test stores true;
    // an atomic lets both sides touch it without a lock.
    auto held = std::make_shared<std::atomic<bool>>(false);
    SigningGateway::Answer refused = envelope(4100, Json(), "Shop closed");
    refused.gate = held;
    gateway.queueAnswer("/plans", refused);
    PlanListModel plans(services, nullptr);
    // The first request must have reached the gateway before the second answer is queued, so that
    // the held refusal belongs to the older fetch.
    ASSERT_TRUE(waitUntil([&] { return callsTo("/plans").size() == 1; }));
    gateway.queueAnswer("/plans", envelope(0, Json::array({plan(1500)})));
    plans.fetch();
    ASSERT_TRUE(waitUntil([&] { return !plans.loading(); }));
    ASSERT_EQ(plans.count(), 1);

    // The first fetch's answer comes last: its send ends, and the newer plans stay.
    const auto answered = [&] { return gwLines.filter(QStringLiteral(" ok → ")).size(); };
    const qsizetype before = answered();
    held->store(true);
    // Without this wait the expectations below would pass simply because the late answer hadn't
    // come in yet.
    ASSERT_TRUE(waitUntil([&] { return answered() > before; })) << gwLines.join(u'\n').toStdString();
    EXPECT_EQ(plans.count(), 1);
    EXPECT_EQ(plans.errorText(), QString());
    EXPECT_FALSE(plans.loading());
}

TEST_F(StoreScreensTest, StepsStartOnAnOfferedPeriodAndNameThemselves) {
    gateway.setAnswer("/payments", envelope(0, METHODS));
    // The wanted quarter isn't offered, so the model falls back to the month, although the plan
    // has a yearly price too.
    auto model = purchase(Json{{"id", 7}, {"month_price", 500}, {"year_price", 4000}}, QStringLiteral("quarter_price"));
    EXPECT_EQ(model->selectedPeriod(), QStringLiteral("month_price"));
    EXPECT_EQ(model->title(), QStringLiteral("Select period"));
    EXPECT_EQ(model->stepLine(), QStringLiteral("1 / 3"));
    EXPECT_EQ(model->moneyLabel(), QStringLiteral("Price"));
    EXPECT_EQ(model->buttonText(), QStringLiteral("Review order"));
    model->primary();
    EXPECT_EQ(model->title(), QStringLiteral("Review order"));
    EXPECT_EQ(model->moneyLabel(), QStringLiteral("Remaining payment"));
    EXPECT_EQ(model->buttonText(), QStringLiteral("Choose payment"));
    model->primary();
    EXPECT_EQ(model->title(), QStringLiteral("Payment method"));
    EXPECT_EQ(model->buttonText(), QStringLiteral("Confirm purchase"));
    // With the wallet switch off and a price above 0, the choice skips the wallet entry that
    // stands first and lands on the card.
    EXPECT_EQ(model->chosenMethod(), 3);
    model->back();
    model->back();
    EXPECT_EQ(model->step(), 0);

    // A plan with no price at all still gets a period, month_price, and counts as costing 0.
    auto none = purchase(Json{{"id", 8}});
    EXPECT_EQ(none->selectedPeriod(), QStringLiteral("month_price"));
    EXPECT_EQ(none->moneyText(), QStringLiteral("USD 0.00"));
    // A price of 0 chooses the wallet method with the switch off.
    EXPECT_EQ(none->chosenMethod(), WALLET);
}

TEST_F(StoreScreensTest, TheWalletCoversOrPartlyPaysThePrice) {
    gateway.setAnswer("/payments", envelope(0, METHODS));
    gateway.setAnswer("/wallet", envelope(0, Json{{"balance_cents", 2000}, {"currency", "USD"}}));
    {
        // 1500 cents against a balance of 2000: the wallet pays the full 15.00 and nothing
        // remains, so the payment step shows "covered" instead of a choice of methods.
        auto model = purchase(plan(1500));
        walletOn(*model);
        EXPECT_EQ(model->chosenMethod(), WALLET);
        EXPECT_EQ(model->walletAppliedText(), QStringLiteral("USD 15.00"));
        model->primary();
        model->primary();
        EXPECT_EQ(model->methodArea(), QStringLiteral("covered"));
        EXPECT_EQ(model->moneyText(), QStringLiteral("USD 0.00"));
        noOrders();
        gateway.queueAnswer("/order/create", envelope(0, Json{{"trade_no", "T1"}}));
        gateway.queueAnswer("/order/checkout", envelope(0, Json{{"state", "paid"}}));
        confirm(*model);
        // Compares the whole body as text, so an extra field, such as a payment method beside
        // wallet_only, would fail here.
        EXPECT_EQ(onlyBody("/order/create").dump(), R"({"plan_id":7,"period":"year_price","use_wallet":true,"wallet_only":true})");
    }
    // 3000 cents against the same 2000: the wallet takes 20.00, and the remaining 10.00 needs the
    // card, so method 3 is chosen although the wallet is on.
    auto partly = purchase(plan(3000));
    walletOn(*partly);
    EXPECT_EQ(partly->chosenMethod(), 3);
    partly->primary();
    EXPECT_EQ(partly->moneyText(), QStringLiteral("USD 10.00"));

    // The balance would cover the price by its number, but euros can't pay a price in dollars:
    // nothing is applied and the full 30.00 remains.
    gateway.setAnswer("/wallet", envelope(0, Json{{"balance_cents", 9999}, {"currency", "EUR"}}));
    auto euros = purchase(plan(3000));
    partly.reset();
    // Moves time on so that the balance read before doesn't stand in for the new euro answer.
    app.clock().advance(std::chrono::seconds(5));
    walletOn(*euros);
    euros->primary();
    EXPECT_EQ(euros->walletAppliedText(), QStringLiteral("USD 0.00"));
    EXPECT_EQ(euros->moneyText(), QStringLiteral("USD 30.00"));
}

TEST_F(StoreScreensTest, NothingGoesOnWhileTheWalletOrTheMethodsAreNotReady) {
    // The refusal leaves the method area "failed"; the steps can still be walked as far as the
    // review.
    gateway.queueAnswer("/payments", envelope(500, Json(), "down"));
    auto model = purchase(plan(1500));
    EXPECT_EQ(model->methodArea(), QStringLiteral("failed"));
    // New connections now hang in their handshake, which keeps the wallet fetch loading for as
    // long as the test needs it.
    backend.addRule({.admission = Admission::holdHandshake});
    model->setUseWallet(true);
    // Going from the period to the review is still allowed, but there the button is off. Both
    // amounts show a dash, since a number worked out without the balance could be wrong.
    model->primary();
    EXPECT_EQ(model->step(), 1);
    EXPECT_FALSE(model->buttonEnabled());
    EXPECT_EQ(model->moneyText(), QStringLiteral("\u2014"));
    EXPECT_EQ(model->walletAppliedText(), QStringLiteral("\u2014"));
    backend.clearRules();
    backend.releaseHandshakes();
    ASSERT_TRUE(waitUntil([&] { return !model->wallet().loading(); }));

    // A coupon of spaces checks nothing; a refusal never shows the server's words; editing clears.
    model->setCouponText(QStringLiteral("   "));
    model->checkCoupon();
    EXPECT_TRUE(callsTo("/coupon/check").isEmpty());
    gateway.queueAnswer("/coupon/check", envelope(4801, Json(), "no such coupon"));
    model->setCouponText(QStringLiteral(" BAD "));
    model->checkCoupon();
    ASSERT_TRUE(waitUntil([&] { return !model->couponMessage().isEmpty(); }));
    EXPECT_EQ(model->couponMessage(), QStringLiteral("Coupon invalid"));
    // The code was typed as " BAD ", so the spaces around it are trimmed before it is sent.
    EXPECT_EQ(onlyBody("/coupon/check").value("code", ""), "BAD");
    gateway.queueAnswer("/coupon/check", envelope(0, Json{{"ok", true}}));
    model->setCouponText(QStringLiteral("GOOD"));
    EXPECT_EQ(model->couponMessage(), QString());
    model->checkCoupon();
    ASSERT_TRUE(waitUntil([&] { return !model->couponMessage().isEmpty(); }));
    EXPECT_EQ(model->couponMessage(), QStringLiteral("Coupon valid"));
    EXPECT_TRUE(model->couponValid());
    // The shop's reply confirmed the coupon but named no discount, so the price stays as it was.
    EXPECT_EQ(model->priceText(), QStringLiteral("USD 15.00"));
}

TEST_F(StoreScreensTest, AnUnpaidOrderOpensTheExistingOrderPageInsteadOfANewOrder) {
    gateway.setAnswer("/payments", envelope(0, METHODS));
    // Status 0 marks an order that is still unpaid; one such order is enough to stop a new
    // purchase.
    const Json unpaid = Json::array({Json{{"trade_no", "OLD"}, {"status", 0}}});
    gateway.setAnswer("/orders", envelope(0, unpaid));
    auto model = purchase(plan(3000));
    // A true answer sends the purchase back to the review step, with the payment method still
    // chosen, so the user has to confirm again.
    existingOrderAnswer = QVariant(true);
    confirm(*model);
    EXPECT_TRUE(callsTo("/order/create").isEmpty());
    ASSERT_EQ(dialogs.pages.size(), 1u);
    EXPECT_EQ(dialogs.pages.back().content, EXISTING_ORDER_PAGE);
    EXPECT_EQ(model->step(), 1);
    EXPECT_EQ(model->chosenMethod(), 3);

    // With no answer from the page the purchase stays on the payment step, and still no order is
    // created.
    existingOrderAnswer.reset();
    confirm(*model);
    EXPECT_EQ(model->step(), 2);
    EXPECT_TRUE(callsTo("/order/create").isEmpty());

    // The page's list: cancelling the last pending order resolves it.
    int resolved = 0;
    ExistingOrdersPage page(services);
    QObject::connect(&page, &ExistingOrdersPage::resolved, [&] { ++resolved; });
    auto* orders = qobject_cast<OrderHistoryModel*>(page.orders());
    ASSERT_TRUE(waitUntil([&] { return !orders->loading(); }));
    ASSERT_EQ(orders->count(), 1);
    // Agrees to the question that cancel() asks before anything is sent.
    dialogs.messageAnswers.push_back(true);
    gateway.queueAnswer("/order/cancel", envelope(0, Json(true)));
    // Set before cancel(), so that the reload after it finds the order with status 2 and no longer
    // unpaid.
    gateway.setAnswer("/orders", envelope(0, Json::array({Json{{"trade_no", "OLD"}, {"status", 2}}})));
    orders->cancel(0);
    ASSERT_TRUE(waitUntil([&] { return resolved == 1; })) << messages.join(u'|').toStdString() << orders->errorText().toStdString();
    // The list is still loading again when resolved arrives, so a handler can't count on the new
    // rows being there.
    EXPECT_TRUE(orders->loading());
    EXPECT_EQ(messages.back(), QStringLiteral("Order cancelled"));
}

TEST_F(StoreScreensTest, AfterTheExistingOrderPageTheReviewWaitsForTheForcedWalletFetch) {
    gateway.setAnswer("/payments", envelope(0, METHODS));
    gateway.setAnswer("/orders", envelope(0, Json::array({Json{{"trade_no", "OLD"}, {"status", 0}}})));
    const Json wallet{{"balance_cents", 2000}, {"currency", "USD"}};
    gateway.setAnswer("/wallet", envelope(0, wallet));
    auto model = purchase(plan(3000));
    walletOn(*model);
    existingOrderAnswer = QVariant(true);
    // Created after walletOn() has had its own fetch, so the held answer meets the forced fetch
    // that follows the page.
    auto held = std::make_shared<std::atomic<bool>>(false);
    SigningGateway::Answer slow = envelope(0, wallet);
    slow.gate = held;
    gateway.queueAnswer("/wallet", slow);
    // Written out instead of calling confirm(), which waits for the purchase to end; it can't end
    // while the wallet answer is held.
    while (model->step() < 2) {
        model->primary();
    }
    model->primary();
    // The page answered; the forced wallet fetch runs and the purchase waits on the payment step.
    ASSERT_TRUE(waitUntil([&] { return callsTo("/wallet").size() == 2; })) << gwLines.join(u'\n').toStdString();
    EXPECT_EQ(model->step(), 2);
    EXPECT_TRUE(model->busy());
    held->store(true);
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); })) << gwLines.join(u'\n').toStdString();
    EXPECT_EQ(model->step(), 1);
    EXPECT_FALSE(model->wallet().loading());
    EXPECT_EQ(model->walletAppliedText(), QStringLiteral("USD 20.00"));
}

TEST_F(StoreScreensTest, CreationFailuresShowWhereTheyBelong) {
    gateway.setAnswer("/payments", envelope(0, METHODS));
    gateway.setAnswer("/orders", envelope(0, Json::array()));
    auto model = purchase(plan(3000));
    // A refusal with the shop's own words appears as the purchase error inside the page, and no
    // order is held, so the next confirm() starts again with a new one.
    gateway.queueAnswer("/order/create", envelope(4200, Json(), "Plan sold out"));
    confirm(*model);
    EXPECT_EQ(model->purchaseError(), QStringLiteral("Plan sold out"));
    EXPECT_FALSE(model->orderHeld());

    // A successful reply with no data gives nothing to pay for. It is reported as a shop message,
    // and the error left by the attempt before is cleared.
    gateway.queueAnswer("/order/create", envelope(0, Json()));
    confirm(*model);
    EXPECT_EQ(messages.back(), QStringLiteral("Failed to create order"));
    EXPECT_FALSE(model->orderHeld());
    EXPECT_EQ(model->purchaseError(), QString());

    int closed = 0;
    QObject::connect(model.get(), &PurchaseModel::closeRequested, [&] { ++closed; });
    // Here an order was made but came without a trade number, so it can't be paid from this page:
    // the purchase closes and leads to the order list.
    gateway.queueAnswer("/order/create", envelope(0, Json{{"id", 5}}));
    confirm(*model);
    EXPECT_EQ(closed, 1);
    // Takes the last two entries, which also pins their order: first the message, then the order
    // list.
    EXPECT_EQ(messages.mid(messages.size() - 2), (QStringList{QStringLiteral("Order created"), QStringLiteral("<orders>")}));
}

TEST_F(StoreScreensTest, AFailedCheckoutKeepsTheOrderForASecondPayNow) {
    gateway.setAnswer("/payments", envelope(0, METHODS));
    noOrders();
    auto model = purchase(plan(3000));
    gateway.queueAnswer("/order/create", envelope(0, Json{{"trade_no", "T1"}}));
    // The order exists by now and just its checkout failed. The model keeps trade number T1,
    // offers "Pay now" and locks the methods.
    gateway.queueAnswer("/order/checkout", envelope(4300, Json(), "Gateway busy"));
    confirm(*model);
    EXPECT_EQ(messages.back(), QStringLiteral("Gateway busy"));
    EXPECT_EQ(model->step(), 2);
    EXPECT_EQ(model->buttonText(), QStringLiteral("Pay now"));
    EXPECT_FALSE(model->methods().first().toMap().value("enabled").toBool());

    // A broken connection is told apart from a refusal by its own prefix, and it doesn't lose the
    // held order either.
    failTransport("/order/checkout");
    confirm(*model);
    EXPECT_TRUE(messages.back().startsWith(QStringLiteral("Network error: "))) << messages.back().toStdString();
    backend.clearRules();

    int closed = 0;
    QObject::connect(model.get(), &PurchaseModel::closeRequested, [&] { ++closed; });
    // A reply with a URL opens the payment page, unlike the state "paid" in the wallet test, which
    // needs none.
    gateway.queueAnswer("/order/checkout", envelope(0, Json{{"url", CHECKOUT.toStdString()}}));
    paid = false;  // "Back" on the payment page
    confirm(*model);
    // Three confirmations but a single creation: the later ones go straight to checkout with the
    // held T1, so the user doesn't end up with several orders.
    EXPECT_EQ(callsTo("/order/create").size(), 1);
    for (const auto& call : callsTo("/order/checkout")) {
        EXPECT_EQ(bodyOf(call).value("trade_no", ""), "T1");
    }
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(messages.back(), QStringLiteral("<orders>"));
    // "Back" means the payment wasn't confirmed, so no subscription is added and the membership
    // isn't refreshed.
    EXPECT_TRUE(applied.isEmpty());
    EXPECT_EQ(membershipRefreshes, 0);
}

TEST_F(StoreScreensTest, APaidPurchaseAddsOneMoreProfileEachTime) {
    gateway.setAnswer("/payments", envelope(0, METHODS));
    gateway.setAnswer("/orders", envelope(0, Json::array()));
    // The subscription reply has to be sealed with the account's key, because the real client
    // opens it before the download helper sees the text.
    gateway.setAnswer("/subscribe", envelope(0, subscription_seal::replyData(ACCOUNT_AES, QByteArrayLiteral("proxies: []\n"),
                                                                           QString::fromLatin1(subscription_seal::PLAIN_AAD),
                                                                           std::nullopt)));
    paid = true;
    // Both rounds buy the same plan with the same trade number. The second must add another
    // profile instead of updating the first, which the two different ids prove afterwards.
    for (int round = 1; round <= 2; ++round) {
        auto model = purchase(plan(3000));
        gateway.queueAnswer("/order/create", envelope(0, Json{{"trade_no", "T1"}}));
        gateway.queueAnswer("/order/checkout", envelope(0, Json{{"url", CHECKOUT.toStdString()}}));
        confirm(*model);
        ASSERT_EQ(applied.size(), round) << messages.join(u'|').toStdString() << app.logLines().filter(QStringLiteral("auto-fetch")).join(u'|').toStdString();
        EXPECT_EQ(applied.back().url, QStringLiteral("gateway://subscription"));
        // The profile was created without a label, so its id in text form takes that place.
        EXPECT_EQ(applied.back().label, QString::number(applied.back().id));
        ASSERT_TRUE(applied.back().subscriptionInfo);
        EXPECT_EQ(applied.back().subscriptionInfo->total, 3);
        EXPECT_EQ(messages.mid(messages.size() - 2), (QStringList{QStringLiteral("Subscription added"), QStringLiteral("<orders>")}));
    }
    EXPECT_NE(applied[0].id, applied[1].id);
    EXPECT_EQ(membershipRefreshes, 2);
    // One call for each round. The faked payment page never runs its model, so these calls come
    // from the purchase flow itself after the page answered true.
    EXPECT_EQ(callsTo("/order/check").size(), 2);

    // The flow asks isAttach() while it runs; when that says no, it tells the user to refresh
    // later.
    attached = false;
    auto detached = purchase(plan(3000));
    gateway.queueAnswer("/order/create", envelope(0, Json{{"trade_no", "T2"}}));
    gateway.queueAnswer("/order/checkout", envelope(0, Json{{"url", CHECKOUT.toStdString()}}));
    confirm(*detached);
    EXPECT_TRUE(messages.contains(QStringLiteral("Paid. Refresh later to get your subscription.")));
}

TEST_F(StoreScreensTest, OrderHistoryPaysAndCancelsWithOneMessageEach) {
    // Two unpaid orders, one of them with nothing left to pay, and an entry that isn't an object,
    // which still takes a row and so keeps the indexes in line.
    const Json orders = Json::array({Json{{"trade_no", "A"}, {"status", 0}, {"total_amount", 1500}},
                                     Json{{"trade_no", "B"}, {"status", 0}, {"total_amount", 0}}, Json(5)});
    gateway.setAnswer("/orders", envelope(0, orders));
    OrderHistoryModel history(services, false, {}, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !history.loading(); }));
    EXPECT_EQ(history.count(), 3);

    // Neither method has a name, so the dialog has to make up its labels.
    gateway.setAnswer("/payments", envelope(0, Json::array({Json{{"id", WALLET}}, Json{{"id", 4}}})));
    history.pay(0);
    ASSERT_TRUE(waitUntil([&] { return !history.busy(); }));
    ASSERT_EQ(dialogs.commonDialogs.size(), 1u);
    // For 15.00 the wallet isn't offered, and the remaining method is numbered by its place among
    // the rows shown, hence "Method 1" although its id is 4.
    EXPECT_EQ(dialogs.commonDialogs.back().properties.value("rows").toStringList(), QStringList{QStringLiteral("Method 1")});
    // For a total of 0 the wallet comes first, which moves the same method to second place and
    // makes it "Method 2".
    history.pay(1);
    ASSERT_TRUE(waitUntil([&] { return !history.busy(); }));
    EXPECT_EQ(dialogs.commonDialogs.back().properties.value("rows").toStringList(),
              (QStringList{QStringLiteral("Pay from wallet"), QStringLiteral("Method 2")}));
    // Neither dialog was given an answer, so both payments ended without a choice and nothing was
    // sent.
    EXPECT_TRUE(callsTo("/order/checkout").isEmpty());

    gateway.queueAnswer("/order/cancel", envelope(4400, Json(), "Too late"));
    dialogs.messageAnswers.push_back(true);
    // Taken before both failed cancellations, so the final size also shows that each added exactly
    // one message.
    const qsizetype before = messages.size();
    history.cancel(0);
    ASSERT_TRUE(waitUntil([&] { return !history.busy(); }));
    EXPECT_EQ(messages.mid(before), QStringList{QStringLiteral("Too late")});
    // A refused cancellation leaves the three rows in place.
    EXPECT_EQ(history.count(), 3);

    // When the connection fails there are no words from the shop, so the catalogue's text is shown
    // behind "Cancel failed: ".
    failTransport("/order/cancel");
    dialogs.messageAnswers.push_back(true);
    history.cancel(0);
    ASSERT_TRUE(waitUntil([&] { return !history.busy(); }));
    EXPECT_EQ(messages.back(), QStringLiteral("Cancel failed: Network exception, please check your connection and try again"));
    EXPECT_EQ(messages.size(), before + 2);
}

}  // namespace store_screens_test
