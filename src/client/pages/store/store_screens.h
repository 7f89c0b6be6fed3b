#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "pages/store/payment_page.h"
#include "pages/store/store_subscription.h"

class AppLocalizations;
class Clock;
class DialogService;
class LogSink;
class OrderHistoryModel;
class PaymentRegion;
class SSPanelApi;
class ShopOrderList;
class StorePlanDescription;
class StoreWalletFetch;

// What the store's screens work with, made once by the composition root; it outlives them.
struct StoreServices {
    SSPanelApi& panel;
    AppLocalizations& texts;
    DialogService& dialogs;
    Clock& clock;
    LogSink& log;
    // The payment-region state the gates follow, and its renewal when stale.
    PaymentRegion& region;
    std::function<void()> renewRegion;
    // A message bar at the bottom of the window.
    std::function<void(const QString&)> showMessage;
    // What a payment page is opened with.
    std::function<PaymentPage::Services()> paymentPage;
    StoreSubscriptionServices subscription;
};

// The store page: its tab, and the order tab's model once that tab was built.
class StoreViewModel : public QObject {
    Q_OBJECT
    // 0 plans, 1 orders.
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)

public:
    explicit StoreViewModel(QObject* parent = nullptr) : QObject(parent) {}

    int tab() const { return _tab; }
    void setTab(int tab);
    // The order tab tells its model; the store reloads it through this.
    Q_INVOKABLE void setOrders(QObject* orders);
    // Switches to the orders and fetches them again (when that tab was ever built).
    Q_INVOKABLE void showOrders();

signals:
    void tabChanged();

private:
    int _tab = 0;
    QPointer<OrderHistoryModel> _orders;
};

// The plan tab: one fetch of "/plans" at a time, the last one's plans or failure text. Its list
// of cards is read through `card(index)` whenever `plans` changes.
class PlanListModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    // Ten cards a page.
    Q_PROPERTY(QObject* pages READ pages CONSTANT)

public:
    PlanListModel(const StoreServices& services, QObject* parent);
    ~PlanListModel() override;

    bool loading() const { return _loading; }
    QString errorText() const { return _errorText; }
    int count() const { return static_cast<int>(_plans.size()); }
    QObject* pages() const;
    const QList<Json>& plans() const { return _plans; }

    // Fetches again; the screen may wait on the answer for the fetch's end.
    Q_INVOKABLE QObject* fetch();
    // The card of plan `index` (name, traffic, description, periods, tappable).
    Q_INVOKABLE QVariantMap card(int index) const;
    // The plan of `index`, for the purchase it opens.
    Json plan(int index) const;

signals:
    void changed();

private:
    QCoro::Task<void> _fetchPlans(QPointer<PlanListModel> self, quint64 fetch);

    const StoreServices& _s;
    std::unique_ptr<ShopOrderList> _pages;
    // The latest fetch: an earlier one that ends after it is not shown.
    quint64 _fetch = 0;
    bool _loading = true;
    QString _errorText;
    QList<Json> _plans;
};

// The order history, full or pending only: fetch, pay and cancel. Busy covers one payment or one
// cancellation from its first step to its last; every message is shown only while the tab is.
class OrderHistoryModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QObject* pages READ pages CONSTANT)

public:
    OrderHistoryModel(const StoreServices& services, bool pendingOnly, std::function<void()> onEmpty, QObject* parent);
    ~OrderHistoryModel() override;

    bool loading() const { return _loading; }
    QString errorText() const { return _errorText; }
    bool busy() const { return _busy; }
    int count() const { return static_cast<int>(_orders.size()); }
    QObject* pages() const;
    const QList<Json>& orders() const { return _orders; }

    // Fetches again; the screen may wait on the answer for the fetch's end.
    Q_INVOKABLE QObject* fetch();
    // The card of order `index` (title, status, colour role, period, amount, time, actions).
    Q_INVOKABLE QVariantMap card(int index) const;
    Q_INVOKABLE void pay(int index);
    Q_INVOKABLE void cancel(int index);

signals:
    void changed();

private:
    QCoro::Task<void> _fetchOrders(QPointer<OrderHistoryModel> self);
    QCoro::Task<void> _payOrder(QPointer<OrderHistoryModel> self, Json order);
    QCoro::Task<void> _cancelOrder(QPointer<OrderHistoryModel> self, Json order);
    void setBusy(bool busy);
    void show(const QString& text) const;

    const StoreServices& _s;
    bool _pendingOnly;
    std::function<void()> _onEmpty;
    std::unique_ptr<ShopOrderList> _pages;
    bool _loading = true;
    QString _errorText;
    bool _busy = false;
    QList<Json> _orders;
};

// The three-step purchase of one plan: period, review (wallet and coupon), payment method and
// confirm. It creates at most one order (held afterwards), pays it on the payment page and adds
// the bought subscription. The page closes on `closeRequested`; the existing-order page opens
// through the dialog service. Every step after a wait checks that the model still lives.
class PurchaseModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString stepLine READ stepLine NOTIFY changed)
    Q_PROPERTY(QString planName READ planName NOTIFY changed)
    Q_PROPERTY(QString planDescription READ planDescription NOTIFY changed)
    // The description's runs for the period step.
    Q_PROPERTY(QObject* description READ description CONSTANT)
    // {key, label, price, selected} per available period.
    Q_PROPERTY(QVariantList periods READ periods NOTIFY changed)
    Q_PROPERTY(QString selectedPeriod READ selectedPeriod NOTIFY changed)
    Q_PROPERTY(QString periodLabel READ periodLabel NOTIFY changed)
    Q_PROPERTY(QString priceText READ priceText NOTIFY changed)
    Q_PROPERTY(bool useWallet READ useWallet WRITE setUseWallet NOTIFY changed)
    Q_PROPERTY(QObject* wallet READ walletObject CONSTANT)
    Q_PROPERTY(QString walletBalanceText READ walletBalanceText NOTIFY changed)
    Q_PROPERTY(QString walletAppliedText READ walletAppliedText NOTIFY changed)
    // The bottom bar's money row.
    Q_PROPERTY(QString moneyLabel READ moneyLabel NOTIFY changed)
    Q_PROPERTY(QString moneyText READ moneyText NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool backEnabled READ backEnabled NOTIFY changed)
    Q_PROPERTY(QString couponText READ couponText WRITE setCouponText NOTIFY changed)
    Q_PROPERTY(QString couponMessage READ couponMessage NOTIFY changed)
    Q_PROPERTY(bool couponValid READ couponValid NOTIFY changed)
    Q_PROPERTY(QString purchaseError READ purchaseError NOTIFY changed)
    Q_PROPERTY(bool orderHeld READ orderHeld NOTIFY changed)
    // "covered", "loading", "failed", "empty" or "list": what the method area shows.
    Q_PROPERTY(QString methodArea READ methodArea NOTIFY changed)
    // {id (text), title, selected, enabled} per method other than the wallet.
    Q_PROPERTY(QVariantList methods READ methods NOTIFY changed)

public:
    // What the page frame does after a purchase ends: nothing more, or the store's order tab.
    PurchaseModel(const StoreServices& services, Json plan, std::optional<QString> initialPeriod,
                  std::function<void()> showOrders, QObject* parent = nullptr);
    ~PurchaseModel() override;

    int step() const { return _step; }
    QString title() const;
    QString stepLine() const { return QString::number(_step + 1) + QStringLiteral(" / 3"); }
    QString planName() const;
    QString planDescription() const;
    QObject* description() const;
    QVariantList periods() const;
    QString selectedPeriod() const { return _selectedPeriod; }
    QString periodLabel() const;
    QString priceText() const;
    bool useWallet() const { return _useWallet; }
    void setUseWallet(bool on);
    QObject* walletObject() const;
    StoreWalletFetch& wallet() const { return *_wallet; }
    QString walletBalanceText() const;
    QString walletAppliedText() const;
    QString moneyLabel() const;
    QString moneyText() const;
    QString buttonText() const;
    bool buttonEnabled() const;
    bool busy() const { return _busy; }
    bool backEnabled() const { return !_busy; }
    QString couponText() const { return _couponText; }
    void setCouponText(const QString& text);
    QString couponMessage() const { return _couponMessage; }
    bool couponValid() const { return _couponValid; }
    QString purchaseError() const { return _purchaseError; }
    bool orderHeld() const { return _heldOrder.has_value(); }
    const std::optional<QString>& heldOrder() const { return _heldOrder; }
    QString methodArea() const;
    QVariantList methods() const;
    std::optional<qint64> chosenMethod() const { return _chosenMethod; }

    qint64 _priceCents() const;
    qint64 _walletApplied() const;
    qint64 _remainingCents() const { return _priceCents() - _walletApplied(); }
    bool walletUsable() const;
    bool walletReady() const { return !_useWallet || walletUsable(); }

    Q_INVOKABLE void selectPeriod(const QString& key);
    Q_INVOKABLE void chooseMethod(const QString& id);
    Q_INVOKABLE void refreshMethods();
    Q_INVOKABLE void checkCoupon();
    // The bottom button.
    Q_INVOKABLE void primary();
    // The app bar's back button: a step back, or the page closes.
    Q_INVOKABLE void back();
    // The page item takes this model with it when it goes.
    Q_INVOKABLE void attachTo(QObject* page) { setParent(page); }

    void _goToStep(int step);
    void _selectAppropriateMethod();

signals:
    void changed();
    // The step content goes back to its top.
    void stepShown();
    // The page should close.
    void closeRequested();

private:
    QCoro::Task<void> _fetchPaymentMethods(QPointer<PurchaseModel> self);
    QCoro::Task<void> _checkCoupon(QPointer<PurchaseModel> self, QString code);
    QCoro::Task<void> _purchase(QPointer<PurchaseModel> self);
    QCoro::Task<bool> _resolveExistingOrders(QPointer<PurchaseModel> self);
    QCoro::Task<void> _handleCreateFailure(QPointer<PurchaseModel> self, QString message);
    QCoro::Task<void> _initiatePayment(QPointer<PurchaseModel> self, QString tradeNo);
    void show(const QString& text) const;
    void finish();

    const StoreServices& _s;
    Json _plan;
    std::function<void()> _showOrders;
    std::unique_ptr<StoreWalletFetch> _wallet;
    std::unique_ptr<StorePlanDescription> _description;
    int _step = 0;
    QString _selectedPeriod;
    bool _useWallet = false;
    QList<Json> _methods;
    bool _methodsLoading = true;
    bool _methodsFailed = false;
    std::optional<qint64> _chosenMethod;
    QString _couponText;
    QString _couponMessage;
    bool _couponValid = false;
    bool _busy = false;
    QString _purchaseError;
    std::optional<QString> _heldOrder;
};

// Makes the store's models for their pages and opens the purchase pages.
class StoreScreens : public QObject {
    Q_OBJECT

public:
    explicit StoreScreens(StoreServices services, QObject* parent = nullptr);
    ~StoreScreens() override;

    const StoreServices& services() const { return _s; }

    // A page's model, owned by `page` (its QML item).
    Q_INVOKABLE QObject* storeView(QObject* page);
    Q_INVOKABLE QObject* planList(QObject* page);
    Q_INVOKABLE QObject* orderHistory(QObject* page);
    // The inline payment-region gate of the plan tab.
    Q_INVOKABLE QObject* regionGate(QObject* page);
    // The plan tab's card pressed: the purchase of plan `index` of `plans` on `period` (the first
    // available one when empty), on an unnamed page; the store shows its orders afterwards.
    Q_INVOKABLE void openPurchase(QObject* plans, int index, const QString& period, QObject* store);

    // The purchase of `plan` on the page "/membership/purchase", from its first available period;
    // ends when that page has closed.
    QCoro::Task<void> showPlanPurchase(Json plan);
    // The purchase page of `plan` behind the page form of the gate; ends when it has closed.
    QCoro::Task<void> _openPurchaseFlow(Json plan, std::optional<QString> period, std::function<void()> showOrders,
                                        QString routeName);

private:
    StoreServices _s;
};

// The existing-order page's pending orders: the page closes with true once none is left.
class ExistingOrdersPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* orders READ orders CONSTANT)

public:
    ExistingOrdersPage(const StoreServices& services, QObject* parent = nullptr);
    QObject* orders() const;
    Q_INVOKABLE void attachTo(QObject* page) { setParent(page); }

signals:
    void resolved();

private:
    OrderHistoryModel* _orders;
};
