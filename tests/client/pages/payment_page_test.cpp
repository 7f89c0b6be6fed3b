// The payment page's model over the real panel facade and gateway, with "/order/check" answered
// by the test back end, the manual clock, and the web-view runtime, browser and lifecycle fakes.

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include <qcoro/qcorosignal.h>

#include "account/panel_api.h"
#include "client/gateway/operations_fixture.h"
#include "common/async/detached.h"
#include "support/fake_dialog_service.h"
#include "l10n/app_localizations.h"
#include "pages/store/payment_page.h"
#include "platform/fake/fake_url_launcher.h"
#include "platform/fake/fake_web_view_runtime.h"
#include "widgets/embedded_web_model.h"

namespace payment_page_test {

using namespace gateway_operations_test;
using namespace std::chrono_literals;
using payment_rules::PaymentPhase;

const QString CHECKOUT = QStringLiteral("https://pay.vemra.test/checkout/T1");
const QString NOT_RECEIVED = QStringLiteral("Payment not received yet. Complete payment and retry.");
const QString QUERY_FAILED = QStringLiteral("Failed to check payment status. Try again later.");
const QString RECEIVED = QStringLiteral("Payment received. Activating your plan; do not pay again.");
const QString CANCELED = QStringLiteral("This payment is canceled or failed.");
const QString REFUNDED = QStringLiteral("This payment was refunded.");
const QString REVIEW = QStringLiteral("This payment needs review. Contact support with your order number.");

PaymentPageInputs awaitedOrder() {
    return PaymentPageInputs{.paymentUrl = CHECKOUT,
                             .tradeNo = QStringLiteral("T1"),
                             .amount = QStringLiteral("USD 12.05"),
                             .walletApplied = std::nullopt,
                             .walletBalance = std::nullopt,
                             .paymentState = QStringLiteral("pending")};
}

// Answers a pushed payment page as its QML does: with what the model asks to close with.
class PageDialogs : public FakeDialogService {
public:
    QCoro::Task<std::optional<QVariant>> push(PageRequest request) override {
        pushed.push_back(request);
        auto* model = qobject_cast<PaymentPageModel*>(request.properties.value(QStringLiteral("model")).value<QObject*>());
        shown = model;
        const bool result = co_await qCoro(model, &PaymentPageModel::closeRequested);
        co_return QVariant(result);
    }
    std::vector<PageRequest> pushed;
    QPointer<PaymentPageModel> shown;
};

class PaymentPageTest : public GatewayOperationsTest {
protected:
    AppLocalizations& texts = app.context().localizations();
    std::unique_ptr<SSPanelApi> panel = std::make_unique<SSPanelApi>(SSPanelApi::Services{
        .gateway = *client, .preferences = preferences(), .texts = texts, .subscriptionUserinfo = {}});
    FakeWebViewRuntime& runtime = *app.fakes().webViewRuntime;
    FakeUrlLauncher& launcher = *app.fakes().urlLauncher;
    QStringList messages;
    std::unique_ptr<PaymentPageModel> model;

    PaymentPageTest() {
        signInAccount();
        runtime.installedVersion = QStringLiteral("108.0.5359.220");
    }

    PaymentPageModel::Services services() {
        return PaymentPageModel::Services{
            .checkOrder = [this](QString tradeNo) { return panel->checkOrder(std::move(tradeNo)); },
            .clock = app.clock(),
            .texts = texts,
            .lifecycle = app.context().lifecycle(),
            .runtime = runtime,
            .launcher = launcher,
            .log = app.context().print(),
            .showMessage = [this](const QString& text) { messages << text; },
        };
    }
    void open(PaymentPageInputs inputs = awaitedOrder()) {
        model = std::make_unique<PaymentPageModel>(services(), std::move(inputs));
    }
    void answer(const Json& data) { gateway.queueAnswer("/order/check", envelope(0, data)); }
    qsizetype checks() const { return callsTo("/order/check").size(); }
    // Waits until `count` checks have reached the back end and the last one has ended.
    void checked(qsizetype count) {
        ASSERT_TRUE(waitUntil([&] { return checks() == count && !model->checking(); })) << checks();
    }
    // A check runs now; waits until it has ended (a failed transport reaches no route to count).
    void ended() {
        ASSERT_TRUE(model->checking());
        ASSERT_TRUE(waitUntil([&] { return !model->checking(); }));
    }
    void lifecycle(AppLifecycleState state) { emit app.context().lifecycle().stateChanged(state); }
    QStringList payLines() const { return app.logLines().filter(QStringLiteral("[Pay] ")); }
};

// One silent check after the first frame, then one every 3 s; none while paused, one on resume,
// and a press during a running silent check shows nothing.
TEST_F(PaymentPageTest, PollsEveryThreeSecondsOneCheckAtATime) {
    open();
    EXPECT_TRUE(model->polling());
    answer(Json{{"status", 0}, {"payment_state", "pending"}});
    model->frameShown();
    model->frameShown();
    ASSERT_NO_FATAL_FAILURE(checked(1));
    answer(Json{{"status", 0}, {"payment_state", "pending"}});
    app.clock().advance(3s);
    ASSERT_NO_FATAL_FAILURE(checked(2));
    EXPECT_TRUE(messages.isEmpty());

    lifecycle(AppLifecycleState::paused);
    app.clock().advance(3s);
    model->mainButtonPressed();
    EXPECT_FALSE(model->checking());
    answer(Json{{"status", 0}, {"payment_state", "pending"}});
    lifecycle(AppLifecycleState::resumed);
    ASSERT_NO_FATAL_FAILURE(checked(3));

    // A held silent check: the tick and the button find it running.
    backend.addRule({.admission = test_backend::Admission::holdHandshake});
    answer(Json{{"status", 0}, {"payment_state", "pending"}});
    app.clock().advance(3s);
    EXPECT_TRUE(model->checking());
    model->mainButtonPressed();
    app.clock().advance(3s);
    backend.clearRules();
    backend.releaseHandshakes();
    ASSERT_NO_FATAL_FAILURE(checked(4));
    EXPECT_TRUE(messages.isEmpty());

    answer(Json{{"status", 0}, {"payment_state", "pending"}});
    model->mainButtonPressed();
    ASSERT_NO_FATAL_FAILURE(checked(5));
    EXPECT_EQ(messages, QStringList{NOT_RECEIVED});
}

// A bare 3 or a text status 4 without a state settles: the page asks to close with true, once,
// and polls no more.
TEST_F(PaymentPageTest, ASettledOrderClosesThePageWithTrue) {
    const Json settled[] = {Json(3), Json{{"status", "4"}}, Json{{"status", 3}, {"payment_state", "delivered"}}};
    for (const Json& data : settled) {
        SCOPED_TRACE(data.dump());
        open();
        QSignalSpy closing(model.get(), &PaymentPageModel::closeRequested);
        const qsizetype before = checks();
        answer(data);
        model->frameShown();
        ASSERT_NO_FATAL_FAILURE(checked(before + 1));
        ASSERT_EQ(closing.count(), 1);
        EXPECT_EQ(closing.at(0).at(0).toBool(), true);
        EXPECT_EQ(model->phase(), PaymentPhase::settled);
        EXPECT_FALSE(model->polling());
        model->mainButtonPressed();
        EXPECT_FALSE(model->checking());
    }
}

// show() pushes the page; true clears the account verdict before the caller goes on, "Back"
// yields false and touches no guard.
TEST_F(PaymentPageTest, ShowYieldsTheResultAfterTheEntitlementChange) {
    PageDialogs dialogs;
    QStringList steps;
    const auto show = [&] {
        return PaymentPage::show(
            PaymentPage::Services{.dialogs = dialogs,
                                  .onEntitlementChanged = [&] { steps << QStringLiteral("entitlement"); },
                                  .page = services()},
            awaitedOrder());
    };
    answer(Json{{"status", 3}, {"payment_state", "delivered"}});
    auto settling = show();
    ASSERT_TRUE(dialogs.shown);
    dialogs.shown->frameShown();
    std::optional<std::optional<bool>> result = runTask(std::move(settling));
    ASSERT_TRUE(result);
    steps << QStringLiteral("resumed");
    EXPECT_EQ(*result, std::optional<bool>(true));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("entitlement"), QStringLiteral("resumed")}));
    ASSERT_EQ(dialogs.pushed.size(), 1u);
    EXPECT_EQ(dialogs.pushed.front().content, QUrl(QStringLiteral("qrc:/Vemra/Pages/Store/PaymentPage.qml")));
    EXPECT_FALSE(dialogs.shown) << "the model goes with the page";

    steps.clear();
    auto backing = show();
    ASSERT_TRUE(waitUntil([&] { return !dialogs.shown.isNull(); }));
    dialogs.shown->back();
    result = runTask(std::move(backing));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::optional<bool>(false));
    EXPECT_TRUE(steps.isEmpty());
}

// Received keeps polling until delivered; canceled, refunded and review stop it (an unknown
// state shows the review text and polls on); a stopped page still settles from the button, a
// resume or a return to the order page.
TEST_F(PaymentPageTest, ReceivedPollsOnAndStoppedStatesStopPolling) {
    struct Case {
        Json data;
        QString banner;
        bool polling;
    };
    const Case cases[] = {
        {Json{{"status", 3}, {"payment_state", "paid"}}, RECEIVED, true},
        {Json{{"status", 2}}, CANCELED, false},
        {Json{{"status", 1}, {"payment_state", "refunded"}}, REFUNDED, false},
        {Json{{"status", 1}, {"payment_state", "refund_pending"}}, REVIEW, false},
        {Json{{"status", 1}, {"payment_state", "xyz"}}, REVIEW, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.dump());
        open();
        const qsizetype before = checks();
        answer(c.data);
        model->frameShown();
        ASSERT_NO_FATAL_FAILURE(checked(before + 1));
        EXPECT_EQ(model->banner(), c.banner);
        EXPECT_EQ(model->mainButtonText(), QStringLiteral("Refresh"));
        EXPECT_EQ(model->amountLine(), QStringLiteral("USD 12.05"));
        EXPECT_FALSE(model->showTabs());
        EXPECT_EQ(model->polling(), c.polling);
    }
    // Paid, then delivered: closes with true from the next tick.
    open();
    QSignalSpy closing(model.get(), &PaymentPageModel::closeRequested);
    qsizetype before = checks();
    answer(Json{{"status", 3}, {"payment_state", "paid"}});
    model->frameShown();
    ASSERT_NO_FATAL_FAILURE(checked(++before));
    answer(Json{{"status", 3}, {"payment_state", "delivered"}});
    app.clock().advance(3s);
    ASSERT_NO_FATAL_FAILURE(checked(++before));
    EXPECT_EQ(closing.count(), 1);

    // Stopped pages settle through each of the three other triggers.
    const std::function<void()> triggers[] = {
        [&] { model->mainButtonPressed(); },
        [&] { lifecycle(AppLifecycleState::resumed); },
        [&] { model->checkout().addressChanged(QUrl(QStringLiteral("https://shop.vemra.test/#/order"))); },
    };
    for (const auto& trigger : triggers) {
        open();
        QSignalSpy stopped(model.get(), &PaymentPageModel::closeRequested);
        answer(Json{{"status", 2}});
        model->frameShown();
        ASSERT_NO_FATAL_FAILURE(checked(++before));
        ASSERT_FALSE(model->polling());
        answer(Json(3));
        trigger();
        ASSERT_NO_FATAL_FAILURE(checked(++before));
        EXPECT_EQ(stopped.count(), 1);
    }
}

// A loud check speaks only the page's own words; a failing silent poll shows nothing and polls on.
TEST_F(PaymentPageTest, FailuresShowThePagesOwnMessageOnlyWhenAsked) {
    open(PaymentPageInputs{.paymentUrl = CHECKOUT, .tradeNo = QStringLiteral("T1"), .paymentState = QStringLiteral("paid")});
    gateway.queueAnswer("/order/check", envelope(4003, Json(), "order belongs to someone else"));
    model->mainButtonPressed();
    ASSERT_NO_FATAL_FAILURE(checked(1));
    EXPECT_EQ(messages, QStringList{QUERY_FAILED});

    failTransport("/order/check");
    model->frameShown();
    ASSERT_NO_FATAL_FAILURE(ended());
    app.clock().advance(3s);
    ASSERT_NO_FATAL_FAILURE(ended());
    EXPECT_EQ(messages, QStringList{QUERY_FAILED});
    EXPECT_TRUE(model->polling());
    model->mainButtonPressed();
    ASSERT_NO_FATAL_FAILURE(ended());
    EXPECT_EQ(messages, (QStringList{QUERY_FAILED, QUERY_FAILED}));
    backend.clearRules();

    // A reply after the page went changes nothing and shows nothing.
    backend.addRule({.admission = test_backend::Admission::holdHandshake});
    answer(Json(3));
    model->mainButtonPressed();
    QSignalSpy closing(model.get(), &PaymentPageModel::closeRequested);
    model->close();
    backend.clearRules();
    backend.releaseHandshakes();
    ASSERT_TRUE(waitUntil([&] { return checks() == 2; }));
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(closing.count(), 0);
    EXPECT_EQ(messages.size(), 2);
}

// The order line, the amount band and the wallet rows; an empty address shows no tabs and still
// settles.
TEST_F(PaymentPageTest, WhatThePageShows) {
    open(PaymentPageInputs{.paymentUrl = CHECKOUT,
                           .tradeNo = QStringLiteral("T1"),
                           .amount = QStringLiteral("USD 12.05"),
                           .walletApplied = QStringLiteral("USD 3.00"),
                           .walletBalance = QStringLiteral("USD 0.00"),
                           .paymentState = std::nullopt});
    EXPECT_EQ(model->orderText(), QStringLiteral("Order #T1"));
    EXPECT_EQ(model->amountLine(), QStringLiteral("Amount due: USD 12.05"));
    EXPECT_EQ(model->mainButtonText(), QStringLiteral("I've paid"));
    EXPECT_EQ(model->walletApplied(), QStringLiteral("USD 3.00"));
    EXPECT_EQ(model->walletBalance(), QStringLiteral("USD 0.00"));
    EXPECT_TRUE(model->showTabs());
    EXPECT_TRUE(model->banner().isEmpty());

    open(PaymentPageInputs{.paymentUrl = QString(), .tradeNo = QStringLiteral("T2")});
    EXPECT_FALSE(model->showTabs());
    EXPECT_TRUE(model->amountLine().isEmpty());
    EXPECT_TRUE(model->walletApplied().isEmpty());
    QSignalSpy closing(model.get(), &PaymentPageModel::closeRequested);
    answer(Json{{"status", 4}});
    model->frameShown();
    ASSERT_NO_FATAL_FAILURE(checked(1));
    EXPECT_EQ(closing.count(), 1);
}

// The embedded checkout over the runtime fake: no runtime, a failed view, the spinner's limit, a
// return to the order page, a load error, a late view and the browser.
TEST_F(PaymentPageTest, TheEmbeddedCheckoutFollowsItsView) {
    runtime.installedVersion.reset();
    open();
    EmbeddedWebModel* checkout = &model->checkout();
    checkout->start();
    EXPECT_TRUE(checkout->failed());
    EXPECT_FALSE(checkout->loading());
    EXPECT_FALSE(checkout->viewWanted());
    EXPECT_EQ(checkout->failureDetail(), QStringLiteral("WebView2 Runtime 未安装"));
    EXPECT_TRUE(payLines().contains(QStringLiteral("[Pay] web engine: not installed")));

    runtime.installedVersion = QStringLiteral("Qt WebEngine 6.4.2, Chromium 102.0.5005.177");
    runtime.startNotes = QStringList{QStringLiteral("the client runs as root: the engine starts with --no-sandbox")};
    runtime.initFailure = QStringLiteral("no GPU process");
    open();
    checkout = &model->checkout();
    checkout->start();
    EXPECT_EQ(checkout->failureDetail(), QStringLiteral("WebView2 初始化失败: no GPU process"));
    EXPECT_EQ(payLines().mid(payLines().size() - 3),
              (QStringList{QStringLiteral("[Pay] web engine: Qt WebEngine 6.4.2, Chromium 102.0.5005.177"),
                           QStringLiteral("[Pay] web engine: the client runs as root: the engine starts with --no-sandbox"),
                           QStringLiteral("[Pay] WebView2 init failed: no GPU process")}));

    runtime.initFailure.reset();
    open();
    checkout = &model->checkout();
    checkout->start();
    EXPECT_TRUE(checkout->viewWanted());
    EXPECT_FALSE(checkout->ready());
    EXPECT_TRUE(checkout->viewUrl().isEmpty());
    EXPECT_TRUE(checkout->viewCreated());
    EXPECT_TRUE(checkout->ready());
    EXPECT_EQ(checkout->viewUrl(), QUrl(CHECKOUT));
    checkout->loadingEvent(QStringLiteral("loading"));
    app.clock().advance(9999ms);
    EXPECT_TRUE(checkout->loading());
    app.clock().advance(1ms);
    EXPECT_FALSE(checkout->loading());
    EXPECT_TRUE(checkout->ready());
    EXPECT_TRUE(payLines().contains(QStringLiteral("[Pay] load event timeout, force-hiding spinner")));

    // A navigation another one replaced is no failure; a main frame that fails is, with a retry
    // that loads the page in a new view.
    checkout->loadFailed(QUrl(CHECKOUT), -3, QStringLiteral("net::ERR_ABORTED"));
    EXPECT_FALSE(checkout->failed());
    EXPECT_TRUE(checkout->ready());
    checkout->loadFailed(QUrl(QStringLiteral("https://pay.vemra.test/checkout/T1")), -202, QStringLiteral("net::ERR_CERT_AUTHORITY_INVALID"));
    EXPECT_TRUE(checkout->failed());
    EXPECT_TRUE(checkout->retryable());
    EXPECT_FALSE(checkout->viewWanted()) << "the engine's own error page is not shown";
    EXPECT_EQ(checkout->failureDetail(), QStringLiteral("net::ERR_CERT_AUTHORITY_INVALID"));
    EXPECT_EQ(payLines().last(), QStringLiteral("[Pay] page failed to load: host pay.vemra.test, error net::ERR_CERT_AUTHORITY_INVALID (-202)"));
    checkout->retry();
    EXPECT_FALSE(checkout->failed());
    EXPECT_FALSE(checkout->retryable());
    EXPECT_TRUE(checkout->loading());
    EXPECT_TRUE(checkout->viewWanted());
    EXPECT_TRUE(checkout->viewCreated());
    EXPECT_EQ(checkout->viewUrl(), QUrl(CHECKOUT));

    // The 10 s moved the poll too: its checks end first.
    ASSERT_TRUE(waitUntil([&] { return !model->checking(); }));
    const qsizetype before = checks();
    answer(Json{{"status", 0}, {"payment_state", "pending"}});
    checkout->addressChanged(QUrl(QStringLiteral("https://pay.vemra.test/checkout/T1?step=2")));
    EXPECT_FALSE(model->checking());
    checkout->addressChanged(QUrl(QStringLiteral("https://shop.vemra.test/#/order")));
    EXPECT_TRUE(model->checking());
    ASSERT_NO_FATAL_FAILURE(checked(before + 1));
    EXPECT_TRUE(messages.isEmpty());

    checkout->openExternally();
    EXPECT_EQ(launcher.opened, QStringList{CHECKOUT});
    launcher.refusing = true;
    checkout->openExternally();
    EXPECT_TRUE(payLines().contains(QStringLiteral("[Pay] open external browser failed: no application took the address")));

    // A view that comes up after the page went is let go at once.
    open();
    checkout = &model->checkout();
    checkout->start();
    model->close();
    EXPECT_FALSE(checkout->viewCreated());
    EXPECT_FALSE(checkout->viewWanted());
}

// A checkout address above 2048 characters is neither loaded, opened nor drawn as a code: the web
// tab shows its failure view, and the order is still checked.
TEST_F(PaymentPageTest, AnOverlongCheckoutAddressIsRefused) {
    const QString base = QStringLiteral("https://pay.vemra.test/checkout/T1?pad=");
    PaymentPageInputs longest = awaitedOrder();
    longest.paymentUrl = base + QString(2048 - base.size(), u'a');
    open(longest);
    model->checkout().start();
    EXPECT_TRUE(model->checkout().viewWanted());
    EXPECT_EQ(model->qrAddress(), longest.paymentUrl);

    PaymentPageInputs overlong = awaitedOrder();
    overlong.paymentUrl = base + QString(8 * 1024 * 1024, u'a');
    open(overlong);
    EmbeddedWebModel& checkout = model->checkout();
    checkout.start();
    EXPECT_TRUE(checkout.failed());
    EXPECT_FALSE(checkout.viewWanted());
    EXPECT_FALSE(checkout.openable());
    EXPECT_TRUE(model->qrAddress().isEmpty());
    EXPECT_TRUE(model->showTabs());
    EXPECT_EQ(payLines().last(), QStringLiteral("[Pay] address refused: %1 characters, above 2048").arg(overlong.paymentUrl.size()));
    checkout.openExternally();
    EXPECT_TRUE(launcher.opened.isEmpty());
    answer(Json{{"status", 0}, {"payment_state", "pending"}});
    model->frameShown();
    ASSERT_NO_FATAL_FAILURE(checked(1));
}

}  // namespace payment_page_test
