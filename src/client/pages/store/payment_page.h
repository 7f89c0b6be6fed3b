#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "pages/store/payment_rules.h"
#include "shell/app_state_manager.h"

class AppLocalizations;
class Clock;
class DialogService;
class EmbeddedWebModel;
class LogSink;
class Timer;
class UrlLauncher;
class WebViewRuntime;

// What a payment page is opened with: the fields of the checkout reply.
struct PaymentPageInputs {
    // The provider's https checkout page; empty when nothing is left to pay outside.
    QString paymentUrl;
    QString tradeNo;
    // "USD 12.05": the amount due, the part the wallet pays and the wallet balance at checkout.
    std::optional<QString> amount;
    std::optional<QString> walletApplied;
    std::optional<QString> walletBalance;
    // The payment state the checkout reply carried.
    std::optional<QString> paymentState;
};

// One payment page's status checks and what the page shows of them. Checks run one at a time:
// silently after the first frame, every 3 s on the clock until the payment settles or stops,
// when the application is resumed and when the checkout comes back to the shop's order page;
// loudly (with messages) from the main button. None runs while the application is paused. A
// settled order asks the page to close with true (`closeRequested`), once. After `close` nothing
// runs and nothing shows; a check that ends later changes nothing.
class PaymentPageModel : public QObject {
    Q_OBJECT
    // "Order #T1".
    Q_PROPERTY(QString orderText READ orderText CONSTANT)
    // The status banner; "" while the payment is awaited.
    Q_PROPERTY(QString banner READ banner NOTIFY changed)
    // "Amount due: USD 12.05" while awaited, "USD 12.05" afterwards; "" without an amount.
    Q_PROPERTY(QString amountLine READ amountLine NOTIFY changed)
    // The wallet rows' amounts; "" when not given.
    Q_PROPERTY(QString walletApplied READ walletApplied CONSTANT)
    Q_PROPERTY(QString walletBalance READ walletBalance CONSTANT)
    // "I've paid" while awaited, "Refresh" afterwards.
    Q_PROPERTY(QString mainButtonText READ mainButtonText NOTIFY changed)
    // The tabs' content shows: an address to pay at while the payment is awaited.
    Q_PROPERTY(bool showTabs READ showTabs NOTIFY changed)
    // The checkout address, for the QR code; "" when it is refused.
    Q_PROPERTY(QString qrAddress READ qrAddress CONSTANT)
    // The embedded checkout of the web tab.
    Q_PROPERTY(QObject* checkout READ checkoutObject CONSTANT)
    // The poll timer runs.
    Q_PROPERTY(bool polling READ polling NOTIFY changed)

public:
    struct Services {
        // One check of the order; yields the panel facade's reply map.
        std::function<QCoro::Task<Json>(QString tradeNo)> checkOrder;
        Clock& clock;
        AppLocalizations& texts;
        AppLifecycleSource& lifecycle;
        WebViewRuntime& runtime;
        UrlLauncher& launcher;
        LogSink& log;
        // A message bar at the bottom of the window.
        std::function<void(const QString&)> showMessage;
    };

    PaymentPageModel(Services services, PaymentPageInputs inputs, QObject* parent = nullptr);
    ~PaymentPageModel() override;

    // The page drew its first frame: the first silent check, once.
    Q_INVOKABLE void frameShown();
    // The main button: a check that reports what it found.
    Q_INVOKABLE void mainButtonPressed();
    // "Back": the page closes with false.
    Q_INVOKABLE void back();
    // The page has gone; nothing runs any more.
    void close();
    // The page item takes this model (and its checkout) with it when it goes.
    Q_INVOKABLE void attachTo(QObject* page);

    QString orderText() const;
    QString banner() const;
    QString amountLine() const;
    QString walletApplied() const { return _inputs.walletApplied.value_or(QString()); }
    QString walletBalance() const { return _inputs.walletBalance.value_or(QString()); }
    QString mainButtonText() const;
    bool showTabs() const;
    QString paymentUrl() const { return _inputs.paymentUrl; }
    QString qrAddress() const;
    QObject* checkoutObject() const;
    EmbeddedWebModel& checkout() { return *_checkout; }
    bool polling() const { return _poll != nullptr; }
    bool checking() const { return _checking; }
    bool closed() const { return _closed; }
    payment_rules::PaymentPhase phase() const { return _phase; }
    const std::optional<QString>& paymentState() const { return _paymentState; }

signals:
    void changed();
    // The page should close with `result` (true: settled, false: "Back").
    void closeRequested(bool result);

private:
    void check(bool silent);
    QCoro::Task<void> runCheck(bool silent);
    void stopPolling();
    void lifecycleChanged(AppLifecycleState state);
    void addressReached(const QString& address);

    Services _s;
    PaymentPageInputs _inputs;
    std::unique_ptr<EmbeddedWebModel> _checkout;
    std::unique_ptr<Timer> _poll;
    std::optional<QString> _paymentState;
    payment_rules::PaymentPhase _phase;
    std::optional<AppLifecycleState> _lifecycle;
    bool _checking = false;
    bool _settled = false;
    bool _closed = false;
    bool _firstFrameSeen = false;
};

// Opens payment pages for the purchase flow and the order history.
class PaymentPage {
public:
    struct Services {
        DialogService& dialogs;
        // AccountUsabilityGuard::onEntitlementChanged of the process-wide guard.
        std::function<void()> onEntitlementChanged;
        PaymentPageModel::Services page;
    };

    // Pushes the page as a full page and ends when it goes: true when it closed itself after a
    // confirmed payment (the account-usability verdict is cleared first), false for "Back",
    // none when it went another way.
    static QCoro::Task<std::optional<bool>> show(Services services, PaymentPageInputs inputs);
};
