/*
 * Drives the store's QML pages: models load plans, orders, payment methods and the wallet, and
 * carry out ordering, payment and cancelling through panel calls, dialogs and pushed pages. The
 * waiting work runs in coroutines that hold a QPointer to their model and test it after a wait
 * before touching it, because the page may close meanwhile. Busy flags keep a second payment or
 * cancellation from starting beside a running one. A purchase moves from period to review to
 * payment; once its order is created it is held, and a retry pays that order instead of creating
 * another. Objects given to QML stay owned by C++: a parent destroys them, or the code that pushed
 * the page does if no page took them.
 */
#include "pages/store/store_screens.h"

#include <QtQml/QQmlEngine>

#include <exception>

#include "account/panel_api.h"
#include "account/store_results.h"
#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/log_sink.h"
#include "common/string_extension.h"
#include "gateway/failure_message.h"
#include "gateway/gw_failure.h"
#include "l10n/app_localizations.h"
#include "pages/store/payment_region_gate.h"
#include "pages/store/shop_order_list.h"
#include "pages/store/store_flow_rules.h"
#include "pages/store/store_plan_description.h"
#include "pages/store/store_rules.h"
#include "pages/store/store_wallet.h"
#include "widgets/qml_completion.h"

namespace {

const QUrl PURCHASE_PAGE{QStringLiteral("qrc:/Vemra/Pages/Store/PurchasePage.qml")};
const QUrl EXISTING_ORDER_PAGE{QStringLiteral("qrc:/Vemra/Pages/Store/ExistingOrderPage.qml")};
const QUrl METHOD_DIALOG{QStringLiteral("qrc:/Vemra/Pages/Store/PaymentMethodDialog.qml")};
// What stands for an amount that cannot be known yet.
constexpr auto NO_AMOUNT = u"\u2014";
// The last step of the purchase.
constexpr int PAYMENT_STEP = 2;

// The value under `key` of a map; null for anything else.
Json valueAt(const Json& map, const char* key) {
    return map.is_object() && map.contains(key) ? map[key] : Json();
}

QString storeLocaleTag(const AppLocalizations& texts) {
    return store_flow::localeTag(texts.locale());
}

// What a failed payment step shows: the store's own text, a transport failure's message, or the
// fallback.
QString paymentFailureText(std::exception_ptr failure, const AppLocalizations& texts) {
    // Rethrowing lets the handlers sort the stored exception by type. `failure` must hold one,
    // since std::rethrow_exception does not accept a null pointer.
    try {
        std::rethrow_exception(failure);
    } catch (const ShopOperationException& e) {
        return e.message();
    } catch (const GwFailure&) {
        return texts.networkErrorWith(screenFailureText(failure, texts));
    } catch (...) {
        return texts.paymentFailed();
    }
}

PaymentPageInputs paymentInputs(const ShopCheckout& checkout, const QString& tradeNo) {
    // Everything but the trade number is copied from the checkout reply, so the payment page shows
    // the store's figures and not amounts computed from the plan.
    return PaymentPageInputs{
        .paymentUrl = checkout.paymentUrl,
        .tradeNo = tradeNo,
        .amount = checkout.amount,
        .walletApplied = checkout.walletAmount,
        .walletBalance = checkout.walletBalance,
        .paymentState = checkout.state,
    };
}

template <typename T>
T* qmlOwnedByCpp(T* object) {
    // An object without a parent that an invokable returns would otherwise belong to the QML
    // engine, whose garbage collector could delete it while C++ still uses it.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

}  // namespace

// ---- store page -------------------------------------------------------------------------------

void StoreViewModel::setTab(int tab) {
    if (_tab != tab) {
        _tab = tab;
        emit tabChanged();
    }
}

// An object of another type is stored as null, which showOrders() treats as a history that does
// not exist yet.
void StoreViewModel::setOrders(QObject* orders) { _orders = qobject_cast<OrderHistoryModel*>(orders); }

void StoreViewModel::showOrders() {
    // The tab changes first and the fetch is queued, so whatever reacts to the tab change runs
    // before the orders are asked for. The queued call uses the history known at this moment, not
    // one that is built by the switch.
    setTab(1);
    // A tab never built fetches by itself when it is.
    QMetaObject::invokeMethod(
        this,
        [orders = _orders] {
            if (orders) {
                orders->fetch();
            }
        },
        Qt::QueuedConnection);
}

// ---- plan tab ---------------------------------------------------------------------------------

PlanListModel::PlanListModel(const StoreServices& services, QObject* parent)
    : QObject(parent), _s(services), _pages(std::make_unique<ShopOrderList>(services.texts)) {
    // Cards are built on request in the current language, so a language change is passed on as
    // changed() to have them read again.
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &PlanListModel::changed);
    fetch();
}

// Defined where ShopOrderList is a complete type, which destroying a unique_ptr to it requires.
PlanListModel::~PlanListModel() = default;

QObject* PlanListModel::pages() const { return _pages.get(); }

QObject* PlanListModel::fetch() {
    _loading = true;
    _errorText.clear();
    emit changed();
    return QmlCompletion::after(_fetchPlans(QPointer<PlanListModel>(this), ++_fetch), this);
}

QCoro::Task<void> PlanListModel::_fetchPlans(QPointer<PlanListModel> self, quint64 fetch) {
    const StoreServices& s = self->_s;
    QList<Json> plans;
    QString error;
    try {
        const Json reply = co_await s.panel.getPlans();
        // `plans` is assigned only when the whole reply reads, so each failure below leaves it
        // empty.
        plans = readStorePlans(reply, [&s](const QString& line) { s.log.warning(QStringLiteral("[store] ") + line); });
    } catch (const StorePlansStateError& e) {
        // A state error's own text is shown as it is. The handlers below set theirs into the
        // localized failure text instead.
        error = QString::fromUtf8(e.what());
    } catch (const StorePlansFormatError& e) {
        error = s.texts.fetchPlansFailed(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        // The screen names the kind of failure; the log keeps what it was.
        s.log.warning(QStringLiteral("plans not loaded: ") + QString::fromUtf8(e.what()));
        error = s.texts.fetchPlansFailed(screenFailureText(std::current_exception(), s.texts));
    }
    // Drops a reply that a newer fetch has overtaken. If load 1 is still waiting when load 2
    // starts, `_fetch` is 2; the reply of load 1 compares 1 with 2 and leaves without touching the
    // list or the loading flag.
    if (!self || self->_fetch != fetch) {
        co_return;
    }
    // Replaced before setCount(), because rows that appear with the new count are read through
    // card(). After a failure the list is empty and the error stands alone.
    self->_plans = plans;
    self->_errorText = error;
    self->_loading = false;
    self->_pages->setCount(static_cast<int>(plans.size()));
    emit self->changed();
}

QVariantMap PlanListModel::card(int index) const {
    if (index < 0 || index >= _plans.size()) {
        return {};
    }
    return store_flow::planCard(_plans[index], storeLocaleTag(_s.texts), _s.texts);
}

// An index out of range gives an empty map, which has no periods, so openPurchase() stops there.
Json PlanListModel::plan(int index) const { return index >= 0 && index < _plans.size() ? _plans[index] : Json::object(); }

// ---- order history ----------------------------------------------------------------------------

OrderHistoryModel::OrderHistoryModel(const StoreServices& services, bool pendingOnly, std::function<void()> onEmpty,
                                     QObject* parent)
    : QObject(parent),
      _s(services),
      _pendingOnly(pendingOnly),
      _onEmpty(std::move(onEmpty)),
      _pages(std::make_unique<ShopOrderList>(services.texts)) {
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &OrderHistoryModel::changed);
    fetch();
}

OrderHistoryModel::~OrderHistoryModel() = default;

QObject* OrderHistoryModel::pages() const { return _pages.get(); }

QObject* OrderHistoryModel::fetch() { return QmlCompletion::after(_fetchOrders(QPointer<OrderHistoryModel>(this)), this); }

void OrderHistoryModel::setBusy(bool busy) {
    if (_busy != busy) {
        _busy = busy;
        emit changed();
    }
}

void OrderHistoryModel::show(const QString& text) const {
    if (!text.isEmpty()) {
        _s.showMessage(text);
    }
}

QCoro::Task<void> OrderHistoryModel::_fetchOrders(QPointer<OrderHistoryModel> self) {
    const StoreServices& s = self->_s;
    // Copied before the wait, so the filter can be applied to the reply even if the model is gone
    // by then. The code up to the first co_await runs at once, so the model already reads as
    // loading when fetch() returns.
    const bool pendingOnly = self->_pendingOnly;
    self->_loading = true;
    self->_errorText.clear();
    emit self->changed();
    QList<Json> orders;
    std::optional<QString> error;
    try {
        const Json reply = co_await s.panel.getOrders();
        orders = store_flow::readOrders(reply, s.texts.fetchOrdersFailed(), pendingOnly);
    } catch (const ShopOperationException& e) {
        error = e.message();
    } catch (const std::exception&) {
        error = s.texts.fetchOrdersFailed();
    }
    if (!self) {
        co_return;
    }
    // After a failure the earlier orders and their count stay as they were, unlike the plan list,
    // which is emptied.
    if (error) {
        self->_errorText = *error;
    } else {
        self->_orders = orders;
        self->_pages->setCount(static_cast<int>(orders.size()));
        if (pendingOnly && orders.isEmpty()) {
            // The indicator stays while the caller closes the view.
            emit self->changed();
            // The callback may close the page and this model with it, so `self` is not used after
            // it.
            if (self->_onEmpty) {
                self->_onEmpty();
            }
            co_return;
        }
    }
    self->_loading = false;
    emit self->changed();
}

QVariantMap OrderHistoryModel::card(int index) const {
    if (index < 0 || index >= _orders.size()) {
        return {};
    }
    return store_flow::orderCard(_orders[index], index, storeLocaleTag(_s.texts), _s.texts);
}

void OrderHistoryModel::pay(int index) {
    if (_busy || index < 0 || index >= _orders.size()) {
        return;
    }
    // Set before the task starts, which shuts out a second click at once. The task has to clear it
    // on each way out that still has a model, or the history would take no further action.
    setBusy(true);
    detached(_payOrder(QPointer<OrderHistoryModel>(this), _orders[index]));
}

void OrderHistoryModel::cancel(int index) {
    if (_busy || index < 0 || index >= _orders.size()) {
        return;
    }
    setBusy(true);
    // The order is handed over as a copy, because a reload may replace `_orders` while the
    // confirmation is open.
    detached(_cancelOrder(QPointer<OrderHistoryModel>(this), _orders[index]));
}

// Loads the payment methods, lets the user pick one, checks the order out and shows the payment
// page. Only after a confirmed payment does it ask the back end to check the order, reload the
// list and refresh the subscription. Any exception on the way is kept in `failure` and shown at
// the end.
QCoro::Task<void> OrderHistoryModel::_payOrder(QPointer<OrderHistoryModel> self, Json order) {
    const StoreServices& s = self->_s;
    const std::optional<QString> tradeNo = store_rules::textForm(valueAt(order, "trade_no"));
    if (!tradeNo) {
        self->setBusy(false);
        co_return;
    }
    std::exception_ptr failure;
    try {
        const Json reply = co_await s.panel.getPaymentMethods();
        const Json data = requireShopResult(reply, s.texts.fetchPaymentMethodsFailed());
        if (!self) {
            co_return;
        }
        // No data and an empty list both mean that nothing is on offer. Any other shape is
        // reported below as a failed load.
        if (data.is_null() || (data.is_array() && data.empty())) {
            self->show(s.texts.noPaymentMethods());
            self->setBusy(false);
            co_return;
        }
        if (!data.is_array()) {
            self->show(s.texts.fetchPaymentMethodsFailed());
            self->setBusy(false);
            co_return;
        }
        // A total that does not read is none, which is not equal to 0, so such an order does not
        // count as free and is not offered the wallet.
        const bool freeOrder = store_rules::_toIntSafe(valueAt(order, "total_amount")) == 0;
        QList<Json> choices;
        QStringList rows;
        for (const Json& method : data) {
            if (!method.is_object()) {
                continue;
            }
            const bool wallet = store_rules::_toIntSafe(valueAt(method, "id")) == store_flow::WALLET_METHOD_ID;
            if (wallet && !freeOrder) {
                continue;
            }
            // `choices` and `rows` grow together, so the row picked in the dialog indexes
            // `choices` directly. For methods wallet, A, B and a total of 500 the wallet is left
            // out and row 1 is B. Appending first also makes the number in an unnamed method's
            // label count from 1.
            choices.append(method);
            const Json name = valueAt(method, "name");
            rows << (wallet ? s.texts.walletPay()
                            : name.is_string() ? StringExtension::shownName(QString::fromStdString(name.get<std::string>()))
                                               : s.texts.paymentMethodN(static_cast<int>(choices.size())));
        }
        const std::optional<QVariant> picked = co_await s.dialogs.showCommonDialog(CommonDialogRequest{
            .content = METHOD_DIALOG,
            .properties = {{QStringLiteral("rows"), rows}},
        });
        if (!self) {
            co_return;
        }
        bool ok = false;
        // A dialog closed without a choice gives -1. An answer that is no number leaves `ok`
        // false, so both end below before `choices` is indexed.
        const int row = picked && picked->isValid() ? picked->toInt(&ok) : -1;
        if (!ok || row < 0 || row >= choices.size()) {
            self->setBusy(false);
            co_return;
        }
        const qint64 methodId = store_rules::_toIntSafe(valueAt(choices[row], "id")).value_or(0);
        const Json checkoutReply = co_await s.panel.checkout(*tradeNo, methodId);
        const ShopCheckout checkout = ShopCheckout::fromResult(checkoutReply, s.texts.paymentFailed());
        if (!self) {
            co_return;
        }
        const std::optional<bool> paid = co_await PaymentPage::show(s.paymentPage(), paymentInputs(checkout, *tradeNo));
        // False and none are treated alike: the list stays as it is and the busy flag is cleared
        // below.
        if (paid == true) {
            try {
                co_await s.panel.checkOrder(*tradeNo);
            } catch (const std::exception&) {
                // Only a nudge for the back end; the payment is confirmed already.
            }
            // The reload depends on the model, but the subscription refresh after it does not: the
            // payment changed the account, so it runs even when the page is closed and only its
            // messages are dropped.
            if (self) {
                co_await self->_fetchOrders(self);
            }
            co_await _autoFetchSubscribe(s.subscription, s.texts, s.log,
                                         [self](const QString& text) {
                                             if (self) {
                                                 self->show(text);
                                             }
                                         },
                                         false);
        }
    } catch (...) {
        // Kept for later, so that the message is shown after the test that the model still exists.
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        self->show(paymentFailureText(failure, s.texts));
    }
    self->setBusy(false);
}

QCoro::Task<void> OrderHistoryModel::_cancelOrder(QPointer<OrderHistoryModel> self, Json order) {
    const StoreServices& s = self->_s;
    const std::optional<QString> tradeNo = store_rules::textForm(valueAt(order, "trade_no"));
    if (!tradeNo) {
        self->setBusy(false);
        co_return;
    }
    std::optional<QString> failure;
    try {
        const std::optional<bool> confirmed = co_await s.dialogs.showMessage(MessageDialogRequest{
            .title = s.texts.cancelOrder(),
            .message = s.texts.confirmCancelOrder(),
            .cancelText = s.texts.cancel(),
            .confirmText = s.texts.cancelOrder(),
            .confirmStyle = MessageDialogRequest::ConfirmStyle::filled,
        });
        if (!self) {
            co_return;
        }
        // False and a dialog closed without an answer both leave the order alone.
        if (confirmed != true) {
            self->setBusy(false);
            co_return;
        }
        const Json reply = co_await s.panel.cancelOrder(*tradeNo);
        // Called for its exception: a refusal jumps to the handlers, so the success message below
        // is not reached.
        requireShopResult(reply, s.texts.cancelFailed(QString()));
        if (!self) {
            co_return;
        }
        self->show(s.texts.orderCancelled());
        // The reload runs while the model is still busy, so no other order can be paid or
        // cancelled from the old rows. In the pending-only view, cancelling the last order makes
        // this list empty and sets off the `_onEmpty` callback.
        co_await self->_fetchOrders(self);
    } catch (const ShopOperationException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        s.log.warning(QStringLiteral("order not cancelled: ") + QString::fromUtf8(e.what()));
        failure = s.texts.cancelFailed(screenFailureText(std::current_exception(), s.texts));
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        self->show(*failure);
    }
    self->setBusy(false);
}

// ---- purchase ---------------------------------------------------------------------------------

PurchaseModel::PurchaseModel(const StoreServices& services, Json plan, std::optional<QString> initialPeriod,
                             std::function<void()> showOrders, QObject* parent)
    : QObject(parent), _s(services), _plan(plan.is_object() ? std::move(plan) : Json::object()), _showOrders(std::move(showOrders)) {
    // Created before anything asks for the applied amount, since _walletApplied() uses `_wallet`
    // without a null test. New wallet figures can change whether the price is covered, so they
    // lead to a new choice of method.
    _wallet = std::make_unique<StoreWalletFetch>(StoreWalletFetch::Services{
        .panel = _s.panel,
        .clock = _s.clock,
        .texts = _s.texts,
        .onChange = [this] { _selectAppropriateMethod(); },
    });
    connect(_wallet.get(), &StoreWalletFetch::changed, this, &PurchaseModel::changed);
    _description = std::make_unique<StorePlanDescription>();
    _description->setDescription(planDescription());
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &PurchaseModel::changed);
    const QStringList periods = store_rules::availablePeriods(_plan);
    // A requested period counts only if the plan has a price for it; otherwise the first priced
    // one is taken. The final fallback keeps the selection non-empty for a plan without prices,
    // whose price then reads as 0.
    _selectedPeriod = initialPeriod && periods.contains(*initialPeriod) ? *initialPeriod
                      : !periods.isEmpty()                             ? periods.first()
                                                                       : QStringLiteral("month_price");
    // Comes last, because the task starts running inside this call and later chooses a method from
    // the period and wallet set above.
    refreshMethods();
}

PurchaseModel::~PurchaseModel() = default;

QString PurchaseModel::title() const {
    switch (_step) {
    case 0:
        return _s.texts.selectPeriod();
    case 1:
        return _s.texts.checkoutReview();
    default:
        return _s.texts.paymentMethod();
    }
}

QString PurchaseModel::planName() const {
    return StringExtension::shownName(localizedPlanText(_plan, QStringLiteral("name"), storeLocaleTag(_s.texts)));
}

QString PurchaseModel::planDescription() const {
    return localizedPlanText(_plan, QStringLiteral("content"), storeLocaleTag(_s.texts));
}

QObject* PurchaseModel::description() const { return _description.get(); }

QVariantList PurchaseModel::periods() const {
    QVariantList rows;
    for (const QString& key : store_rules::availablePeriods(_plan)) {
        rows.append(QVariantMap{
            {QStringLiteral("key"), key},
            {QStringLiteral("label"), store_rules::_formatPeriodLabel(Json(key.toStdString()), _s.texts)},
            {QStringLiteral("price"), formatStorePrice(_plan[key.toStdString()])},
            {QStringLiteral("selected"), key == _selectedPeriod},
        });
    }
    return rows;
}

QString PurchaseModel::periodLabel() const {
    return store_rules::_formatPeriodLabel(Json(_selectedPeriod.toStdString()), _s.texts);
}

QString PurchaseModel::priceText() const { return formatStorePrice(Json(_priceCents())); }

qint64 PurchaseModel::_priceCents() const {
    // A missing or unreadable price counts as 0. The temporary UTF-8 array lives until the end of
    // the whole expression, so the pointer stays valid during the lookup.
    return store_rules::_toIntSafe(valueAt(_plan, _selectedPeriod.toUtf8().constData())).value_or(0);
}

qint64 PurchaseModel::_walletApplied() const {
    // Without a wallet nothing is applied, so in that case only a price of 0 can equal the applied
    // amount and count as covered.
    return _wallet->wallet() ? _wallet->wallet()->deduction(_priceCents(), _useWallet) : 0;
}

// A wallet from an earlier fetch is not enough: while a new fetch runs or after it failed, its
// figures may be out of date and payment has to wait.
bool PurchaseModel::walletUsable() const { return _wallet->hasWallet() && !_wallet->failed() && !_wallet->loading(); }

QObject* PurchaseModel::walletObject() const { return _wallet.get(); }

QString PurchaseModel::walletBalanceText() const {
    // Needs just a held wallet, so the last known balance stays visible during a new fetch, while
    // the applied amount below turns into the dash.
    return _wallet->hasWallet() ? _wallet->balanceText() : QString::fromUtf16(NO_AMOUNT);
}

QString PurchaseModel::walletAppliedText() const {
    return walletUsable() ? formatStorePrice(Json(_walletApplied())) : QString::fromUtf16(NO_AMOUNT);
}

QString PurchaseModel::moneyLabel() const { return _step == 0 ? _s.texts.priceLabel() : _s.texts.walletRemaining(); }

QString PurchaseModel::moneyText() const {
    if (_step == 0) {
        return priceText();
    }
    return walletReady() ? formatStorePrice(Json(_remainingCents())) : QString::fromUtf16(NO_AMOUNT);
}

QString PurchaseModel::buttonText() const {
    switch (_step) {
    case 0:
        return _s.texts.checkoutReview();
    case 1:
        return _s.texts.checkoutPayment();
    default:
        // With a held order the purchase step only pays, and the text says so.
        return _heldOrder ? _s.texts.goToPay() : _s.texts.confirmPurchase();
    }
}

bool PurchaseModel::buttonEnabled() const {
    return store_flow::checkoutPrimaryEnabled({
        .step = _step,
        .busy = _busy,
        .useWallet = _useWallet,
        .walletUsable = walletUsable(),
        .methodsLoading = _methodsLoading,
        .methodsFailed = _methodsFailed,
        .methodChosen = _chosenMethod.has_value(),
    });
}

void PurchaseModel::setUseWallet(bool on) {
    if (_useWallet == on) {
        return;
    }
    _useWallet = on;
    // Chooses at once with the figures held now. If the fetch below brings new ones, the wallet's
    // onChange callback chooses again.
    _selectAppropriateMethod();
    if (on) {
        _wallet->fetch(false);
    }
    emit changed();
}

void PurchaseModel::setCouponText(const QString& text) {
    // The same text is ignored only while no verdict is shown. Otherwise setting it clears the
    // verdict, so a result does not linger beside a code that was edited.
    if (_couponText == text && _couponMessage.isEmpty()) {
        return;
    }
    _couponText = text;
    _couponMessage.clear();
    _couponValid = false;
    emit changed();
}

QString PurchaseModel::methodArea() const {
    // Equal amounts are not enough for "covered": wallet and methods must both have settled and
    // the wallet must be the chosen method. When one of these fails, the tests below decide. Since
    // methods() leaves the wallet out, an offer of the wallet alone reads "empty" there.
    if (_priceCents() == _walletApplied() && !_wallet->failed() && !_wallet->loading() && !_methodsLoading &&
        !_methodsFailed && _chosenMethod == store_flow::WALLET_METHOD_ID) {
        return QStringLiteral("covered");
    }
    if (_methodsLoading) {
        return QStringLiteral("loading");
    }
    if (_methodsFailed) {
        return QStringLiteral("failed");
    }
    return methods().isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QVariantList PurchaseModel::methods() const {
    QVariantList rows;
    for (const Json& method : _methods) {
        const std::optional<qint64> id = store_rules::_toIntSafe(valueAt(method, "id"));
        if (id == store_flow::WALLET_METHOD_ID) {
            continue;
        }
        const Json name = valueAt(method, "name");
        // `selected` asks for a value first, because two empty optionals compare equal and a
        // method with an unreadable id would look chosen while nothing is. Such a method is also
        // disabled, as its empty id text could not be chosen.
        rows.append(QVariantMap{
            // As text: ids do not pass through QML numbers.
            {QStringLiteral("id"), id ? QString::number(*id) : QString()},
            {QStringLiteral("title"), name.is_string() ? StringExtension::shownName(QString::fromStdString(name.get<std::string>())) : _s.texts.paymentMethod()},
            {QStringLiteral("selected"), id.has_value() && id == _chosenMethod},
            {QStringLiteral("enabled"), !_busy && !_heldOrder && id.has_value()},
        });
    }
    return rows;
}

void PurchaseModel::selectPeriod(const QString& key) {
    if (!store_rules::availablePeriods(_plan).contains(key)) {
        return;
    }
    _selectedPeriod = key;
    // Another period means another price, so the wallet may no longer cover it: if 800 was fully
    // covered and the new price is 2000 with 1000 applied, the choice moves from the wallet to
    // another method.
    _selectAppropriateMethod();
    emit changed();
}

void PurchaseModel::chooseMethod(const QString& id) {
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    // The empty text of an unreadable id fails the conversion. A held order or a running purchase
    // keeps the method it has.
    if (!ok || _busy || _heldOrder) {
        return;
    }
    _chosenMethod = value;
    emit changed();
}

void PurchaseModel::_selectAppropriateMethod() {
    QList<std::optional<qint64>> ids;
    for (const Json& method : _methods) {
        if (method.is_object()) {
            ids.append(store_rules::_toIntSafe(valueAt(method, "id")));
        }
    }
    // Runs after changes of the period, the wallet switch, the wallet figures or the methods.
    // Passing the present choice in lets the rule keep it where it still fits.
    _chosenMethod = store_flow::_selectAppropriateMethod(ids, _chosenMethod, _heldOrder.has_value(), _priceCents(), _walletApplied());
    emit changed();
}

void PurchaseModel::_goToStep(int step) {
    _step = step;
    // Sent before stepShown(), so the page already shows the new step's texts and button when it
    // reacts to the step.
    emit changed();
    emit stepShown();
}

void PurchaseModel::back() {
    if (_busy) {
        return;
    }
    // The period and the wallet use went into a held order when it was created, so there is no way
    // back to the steps that set them and the page closes instead.
    if (_step > 0 && !_heldOrder) {
        _goToStep(_step - 1);
    } else {
        emit closeRequested();
    }
}

void PurchaseModel::primary() {
    if (!buttonEnabled()) {
        return;
    }
    if (_step < PAYMENT_STEP) {
        _goToStep(_step + 1);
    } else {
        detached(_purchase(QPointer<PurchaseModel>(this)));
    }
}

void PurchaseModel::refreshMethods() { detached(_fetchPaymentMethods(QPointer<PurchaseModel>(this))); }

void PurchaseModel::checkCoupon() {
    const QString code = _couponText.trimmed();
    if (!code.isEmpty()) {
        detached(_checkCoupon(QPointer<PurchaseModel>(this), code));
    }
}

void PurchaseModel::show(const QString& text) const {
    if (!text.isEmpty()) {
        _s.showMessage(text);
    }
}

void PurchaseModel::finish() {
    // Copied first, because closing the page may destroy this model and `_showOrders` with it.
    const std::function<void()> showOrders = _showOrders;
    emit closeRequested();
    if (showOrders) {
        showOrders();
    }
}

QCoro::Task<void> PurchaseModel::_fetchPaymentMethods(QPointer<PurchaseModel> self) {
    const StoreServices& s = self->_s;
    self->_methodsLoading = true;
    self->_methodsFailed = false;
    emit self->changed();
    QList<Json> methods;
    bool failed = false;
    try {
        const Json reply = co_await s.panel.getPaymentMethods();
        methods = store_flow::readPaymentMethods(reply, s.texts.paymentMethodsUnavailable());
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self) {
        co_return;
    }
    // A failed load empties the list but skips the new choice below, so the earlier choice
    // survives until a retry succeeds. Meanwhile `_methodsFailed` keeps the button disabled.
    self->_methods = methods;
    self->_methodsFailed = failed;
    self->_methodsLoading = false;
    if (!failed) {
        self->_selectAppropriateMethod();
    }
    emit self->changed();
}

QCoro::Task<void> PurchaseModel::_checkCoupon(QPointer<PurchaseModel> self, QString code) {
    const StoreServices& s = self->_s;
    const qint64 planId = store_rules::_toIntSafe(valueAt(self->_plan, "id")).value_or(0);
    QString message;
    bool valid = false;
    try {
        const Json reply = co_await s.panel.checkCoupon(code, planId);
        // Raises for a refused coupon, so the lines below run only for an accepted one. A reply
        // message that is missing or blank gives way to the model's own text.
        requireShopResult(reply, s.texts.couponInvalid());
        const std::optional<QString> text = store_rules::textForm(valueAt(reply, "message"));
        message = text && !text->trimmed().isEmpty() ? *text : s.texts.couponValid();
        valid = true;
    } catch (const std::exception&) {
        // The server's words about a refused coupon are not shown.
        message = s.texts.couponInvalid();
    }
    if (!self) {
        co_return;
    }
    // _purchase() consults neither value: it sends the coupon text whether it was checked or not.
    self->_couponMessage = message;
    self->_couponValid = valid;
    emit self->changed();
}

QCoro::Task<void> PurchaseModel::_purchase(QPointer<PurchaseModel> self) {
    // Tested and set before the first wait, so a second call on the same model finds the flag and
    // leaves.
    if (self->_busy) {
        co_return;
    }
    const StoreServices& s = self->_s;
    if (!self->walletReady()) {
        self->show(s.texts.walletUnavailable());
        co_return;
    }
    self->_busy = true;
    self->_purchaseError.clear();
    emit self->changed();
    // An order is still held when an earlier payment attempt failed. Pressing the button again
    // pays that order and skips the checks and the creation.
    if (self->_heldOrder) {
        co_await self->_initiatePayment(self, *self->_heldOrder);
    } else {
        std::optional<QString> failure;
        try {
            const bool existing = co_await self->_resolveExistingOrders(self);
            // `existing` means that unfinished orders were found and shown, so nothing is created
            // in this run even if the user settled them; the button has to be pressed again.
            if (existing || !self) {
                if (self) {
                    self->_busy = false;
                    emit self->changed();
                }
                co_return;
            }
            // Chosen as the method, the wallet is meant to pay the whole price. `use_wallet` alone
            // also fits a part payment, which is why the request carries both.
            const bool walletOnly = self->_chosenMethod == store_flow::WALLET_METHOD_ID;
            const Json request =
                store_flow::orderRequest(self->_plan, self->_selectedPeriod, self->_useWallet, walletOnly, self->_couponText);
            const Json reply = co_await s.panel.createOrder(request);
            const Json data = requireShopResult(reply, s.texts.createOrderFailed());
            if (!self) {
                co_return;
            }
            // The store accepted the request but returned no order, so there is nothing to hold or
            // pay. Its message is shown and the page stays open.
            if (data.is_null()) {
                const std::optional<QString> message = store_rules::textForm(valueAt(reply, "message"));
                self->show(message && !message->trimmed().isEmpty() ? *message : s.texts.createOrderFailed());
            } else {
                self->show(s.texts.orderCreated());
                // Held before the payment starts, so a failed payment leaves the order in place
                // for the next press.
                self->_heldOrder = store_flow::createdTradeNo(data);
                emit self->changed();
                // Checkout needs both a trade number and a method. Without one of them the page
                // closes and the caller's order list, if it gave one, takes over.
                if (!self->_heldOrder || !self->_chosenMethod) {
                    self->finish();
                } else {
                    // _initiatePayment() shows its own failures and does not let them out, so a
                    // failed payment is not reported below as a failed order.
                    co_await self->_initiatePayment(self, *self->_heldOrder);
                }
            }
        } catch (const ShopOperationException& e) {
            failure = e.message();
        } catch (const std::exception&) {
            failure = s.texts.createOrderFailed();
        }
        // Handled here and not in the handlers above, because C++ does not allow co_await inside a
        // catch block.
        if (failure && self) {
            co_await self->_handleCreateFailure(self, *failure);
        }
    }
    if (self) {
        self->_busy = false;
        emit self->changed();
    }
}

// Answers true when the purchase must not go on: unfinished orders were found, or the model went
// away during a later wait. Errors of the order lookup are left to the caller, which treats them
// as a failed creation.
QCoro::Task<bool> PurchaseModel::_resolveExistingOrders(QPointer<PurchaseModel> self) {
    const StoreServices& s = self->_s;
    const Json reply = co_await s.panel.getOrders();
    // Strict reading makes a broken entry an error. Skipping it could hide an unfinished order and
    // let a second one be created.
    const bool unfinished = !store_flow::readOrders(reply, s.texts.fetchOrdersFailed(), true, true).isEmpty();
    if (!unfinished) {
        co_return false;
    }
    if (!self) {
        co_return true;
    }
    QPointer<ExistingOrdersPage> page = qmlOwnedByCpp(new ExistingOrdersPage(s));
    const std::optional<QVariant> result = co_await s.dialogs.push(PageRequest{
        .content = EXISTING_ORDER_PAGE,
        .properties = {{QStringLiteral("page"), QVariant::fromValue<QObject*>(page.data())}},
    });
    // Without a parent the object was not taken by a page and is still this function's to delete.
    // If it was already destroyed, the QPointer is null.
    if (page && !page->parent()) {
        delete page.data();
    }
    if (!self) {
        co_return true;
    }
    if (self->_useWallet) {
        // The review step shows the wallet's amounts, never the dash of a fetch still running.
        co_await self->_wallet->fetchAndWait(true);
        if (!self) {
            co_return true;
        }
    }
    // The type test matters because QVariant::toBool also answers true for many texts and for
    // numbers other than 0. A real true leads back to the review step, so the user confirms the
    // purchase again.
    if (result && result->typeId() == QMetaType::Bool && result->toBool()) {
        self->_goToStep(1);
    }
    co_return true;
}

QCoro::Task<void> PurchaseModel::_handleCreateFailure(QPointer<PurchaseModel> self, QString message) {
    bool existing = false;
    try {
        // The creation may have failed because an unfinished order exists, so the orders are
        // looked up once more. If there are some, their page takes the place of the error; if the
        // lookup fails as well, the first message is shown.
        existing = co_await self->_resolveExistingOrders(self);
    } catch (const std::exception&) {
        existing = false;
    }
    if (!self || existing) {
        co_return;
    }
    self->_purchaseError = message;
    emit self->changed();
}

QCoro::Task<void> PurchaseModel::_initiatePayment(QPointer<PurchaseModel> self, QString tradeNo) {
    const StoreServices& s = self->_s;
    try {
        // The trade number is a copy and not a reference into the model, because checkOrder()
        // below still needs it when the model may be gone. Without a chosen method 0 is sent.
        const Json reply = co_await s.panel.checkout(tradeNo, self ? self->_chosenMethod.value_or(0) : 0);
        const ShopCheckout checkout = ShopCheckout::fromResult(reply, s.texts.paymentFailed());
        if (!self) {
            co_return;
        }
        const std::optional<bool> paid = co_await PaymentPage::show(s.paymentPage(), paymentInputs(checkout, tradeNo));
        if (paid == true) {
            try {
                co_await s.panel.checkOrder(tradeNo);
            } catch (const std::exception&) {
                // Only a nudge for the back end; the payment is confirmed already.
            }
            co_await _autoFetchSubscribe(s.subscription, s.texts, s.log,
                                         [self](const QString& text) {
                                             if (self) {
                                                 self->show(text);
                                             }
                                         },
                                         true);
        }
        if (self) {
            // Reached whether or not the payment was confirmed: the page closes and the order list
            // shows how the order stands. After an exception the page stays open with the order
            // held for another try.
            self->finish();
        }
    } catch (...) {
        if (self) {
            self->show(paymentFailureText(std::current_exception(), s.texts));
        }
    }
}

// ---- existing orders --------------------------------------------------------------------------

ExistingOrdersPage::ExistingOrdersPage(const StoreServices& services, QObject* parent)
    : QObject(parent), _orders(new OrderHistoryModel(services, true, [this] { emit resolved(); }, this)) {
    // This history lists pending orders only and turns an empty list into resolved(). As a child
    // of this object it is destroyed together with it.
    QQmlEngine::setObjectOwnership(_orders, QQmlEngine::CppOwnership);
}

QObject* ExistingOrdersPage::orders() const { return _orders; }

// ---- screens ----------------------------------------------------------------------------------

StoreScreens::StoreScreens(StoreServices services, QObject* parent) : QObject(parent), _s(std::move(services)) {}

StoreScreens::~StoreScreens() = default;

// This and the three factories below make the calling page the parent, so the object is destroyed
// with that page and not by the QML engine.
QObject* StoreScreens::storeView(QObject* page) { return qmlOwnedByCpp(new StoreViewModel(page)); }

QObject* StoreScreens::planList(QObject* page) { return qmlOwnedByCpp(new PlanListModel(_s, page)); }

QObject* StoreScreens::orderHistory(QObject* page) { return qmlOwnedByCpp(new OrderHistoryModel(_s, false, {}, page)); }

QObject* StoreScreens::regionGate(QObject* page) {
    return qmlOwnedByCpp(new PaymentRegionGate({.region = _s.region, .texts = _s.texts, .renew = _s.renewRegion}, false, page));
}

void StoreScreens::openPurchase(QObject* plans, int index, const QString& period, QObject* store) {
    auto* list = qobject_cast<PlanListModel*>(plans);
    if (list == nullptr) {
        return;
    }
    const Json plan = list->plan(index);
    // Covers a plan without prices as well as an index outside the list, for which plan() gives an
    // empty map.
    if (store_rules::availablePeriods(plan).isEmpty()) {
        return;
    }
    // Held weakly, because the store view may be gone by the time the purchase ends; the callback
    // then does nothing.
    QPointer<StoreViewModel> view = qobject_cast<StoreViewModel*>(store);
    std::function<void()> showOrders = [view] {
        if (view) {
            view->showOrders();
        }
    };
    // An empty period is passed as none, which leaves the choice to PurchaseModel: it takes the
    // first period with a price.
    detached(_openPurchaseFlow(plan, period.isEmpty() ? std::nullopt : std::optional(period), std::move(showOrders), QString()));
}

QCoro::Task<void> StoreScreens::showPlanPurchase(Json plan) {
    // No callback is given here, so finishing the purchase just closes the page.
    co_await _openPurchaseFlow(std::move(plan), std::nullopt, {}, QStringLiteral("/membership/purchase"));
}

QCoro::Task<void> StoreScreens::_openPurchaseFlow(Json plan, std::optional<QString> period, std::function<void()> showOrders,
                                                  QString routeName) {
    QPointer<PurchaseModel> model = qmlOwnedByCpp(new PurchaseModel(_s, std::move(plan), std::move(period), std::move(showOrders)));
    // The gate is a child of the model, so whoever destroys the model, the page or the clean-up
    // below, takes the gate along.
    QPointer<PaymentRegionGate> gate =
        qmlOwnedByCpp(new PaymentRegionGate({.region = _s.region, .texts = _s.texts, .renew = _s.renewRegion}, true, model.data()));
    try {
        co_await _s.dialogs.push(PageRequest{
            .content = PURCHASE_PAGE,
            .properties = {{QStringLiteral("model"), QVariant::fromValue<QObject*>(model.data())},
                           {QStringLiteral("gate"), QVariant::fromValue<QObject*>(gate.data())}},
            .name = routeName,
        });
    } catch (const std::exception& e) {
        // Logged and not passed on, so the clean-up below still runs when the page could not be
        // shown.
        _s.log.warning(QStringLiteral("purchase page not shown: ") + QString::fromUtf8(e.what()));
    }
    // A page that never took the model leaves it here.
    if (model && !model->parent()) {
        delete model.data();
    }
}
