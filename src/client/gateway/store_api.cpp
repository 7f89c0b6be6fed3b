/*
 * Sends the store's calls through one private function, which decides whether a call may leave and
 * which endpoint type it uses. The public methods supply the path, the JSON body, whether the call
 * counts as a purchase and, where an order is created or changed, a fan-out of one. Region and
 * pool are asked anew on each call, so a change takes effect from the next one.
 */
#include "gateway/store_api.h"

#include "common/qt_text.h"
#include "gateway/endpoint_pool.h"
#include "gateway/payment_region.h"

namespace {

// Calls that create or change an order are not raced.
constexpr int SHOP_SINGLE_PAIR = 1;
// The payment methods this client can show, wallet included.
constexpr auto SHOP_WALLET_V1 = "wallet_v1";
// The purchase calls' local refusal while the region allows no payments.
constexpr qint64 SHOP_PURCHASE_BLOCKED_CODE = 46030;
constexpr auto SHOP_PURCHASE_BLOCKED_MESSAGE = "Purchases are currently unavailable in your region.";

}  // namespace

StoreApi::StoreApi(GatewayCaller& caller, const EndpointPool& pool, const PaymentRegion& paymentRegion)
    : _caller(caller), _pool(pool), _paymentRegion(paymentRegion) {}

// Path and body are taken by value so that the coroutine owns them while it waits. The refusal
// comes first and never reaches the caller object.
QCoro::Task<GwResult> StoreApi::_shopCall(QString path, Json body, bool purchase, std::optional<int> fanout) {
    if (purchase && _paymentRegion.allowed() == false) {
        co_return GwResult{SHOP_PURCHASE_BLOCKED_CODE, QString::fromUtf8(SHOP_PURCHASE_BLOCKED_MESSAGE), Json()};
    }
    const QString type = _pool.hasEndpoints() ? QStringLiteral("pay") : QStringLiteral("control");
    auto calling = _caller.call(std::move(path), true, std::move(body), type, fanout);
    co_return co_await std::move(calling);
}

// Marked as a purchase although it only reads, so a blocked region gets the refusal instead of a
// plan list.
QCoro::Task<GwResult> StoreApi::shopPlans() {
    auto calling = _shopCall(QStringLiteral("/plans"), Json::object(), true);
    co_return co_await std::move(calling);
}

QCoro::Task<GwResult> StoreApi::shopWallet() {
    auto calling = _shopCall(QStringLiteral("/wallet"), Json::object(), false);
    co_return co_await std::move(calling);
}

QCoro::Task<GwResult> StoreApi::shopPayments() {
    auto calling = _shopCall(QStringLiteral("/payments"), Json{{SHOP_WALLET_V1, true}}, true);
    co_return co_await std::move(calling);
}

QCoro::Task<GwResult> StoreApi::shopOrders() {
    auto calling = _shopCall(QStringLiteral("/orders"), Json::object(), false);
    co_return co_await std::move(calling);
}

// The order is passed on as given; no field is checked here.
QCoro::Task<GwResult> StoreApi::shopCreateOrder(Json order) {
    auto calling = _shopCall(QStringLiteral("/order/create"), std::move(order), true, SHOP_SINGLE_PAIR);
    co_return co_await std::move(calling);
}

// The region is asked again here, so an order created earlier can still be refused at checkout.
QCoro::Task<GwResult> StoreApi::shopCheckout(QString tradeNo, qint64 methodId) {
    auto calling = _shopCall(QStringLiteral("/order/checkout"), Json{{"trade_no", stdText(tradeNo)}, {"method", methodId}},
                             true, SHOP_SINGLE_PAIR);
    co_return co_await std::move(calling);
}

QCoro::Task<GwResult> StoreApi::shopCheckOrder(QString tradeNo) {
    auto calling = _shopCall(QStringLiteral("/order/check"), Json{{"trade_no", stdText(tradeNo)}}, false);
    co_return co_await std::move(calling);
}

// Not a purchase, so an open order can be cancelled in a blocked region; it changes the order,
// hence the single pair.
QCoro::Task<GwResult> StoreApi::shopCancelOrder(QString tradeNo) {
    auto calling =
        _shopCall(QStringLiteral("/order/cancel"), Json{{"trade_no", stdText(tradeNo)}}, false, SHOP_SINGLE_PAIR);
    co_return co_await std::move(calling);
}

// Coupons are checked even while purchases are refused, since nothing is ordered by it.
QCoro::Task<GwResult> StoreApi::shopCheckCoupon(QString code, qint64 planId) {
    auto calling = _shopCall(QStringLiteral("/coupon/check"), Json{{"code", stdText(code)}, {"plan_id", planId}}, false);
    co_return co_await std::move(calling);
}
