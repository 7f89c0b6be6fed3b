// The gateway client's store operations: plans, wallet, payment methods, orders and coupons.
#include "gateway/gateway_client.h"

#include "common/qt_text.h"

namespace {

// Calls that create or change an order are not raced.
constexpr int SHOP_SINGLE_PAIR = 1;
// The payment methods this client can show, wallet included.
constexpr auto SHOP_WALLET_V1 = "wallet_v1";

}  // namespace

// Asked on each call, so the type follows the pool as endpoints appear or go.
QString GatewayClient::_shopType() const {
    return _pool.hasEndpoints() ? QStringLiteral("pay") : QStringLiteral("control");
}

bool GatewayClient::_purchaseBlocked() const { return _paymentRegion.allowed() == false; }

// The common path of the store operations. A blocked purchase returns a complete result with a
// code, a message and an empty Json, so callers handle it like an answer and not as an exception.
// Without a fan-out the empty optional is handed on to _call as it is.
QCoro::Task<GwResult> GatewayClient::_shopCall(QString path, Json body, bool purchase, std::optional<int> fanout) {
    if (purchase && _purchaseBlocked()) {
        co_return GwResult{PURCHASE_BLOCKED_CODE, QString::fromUtf8(PURCHASE_BLOCKED_MESSAGE), Json()};
    }
    auto calling = _call(std::move(path), true, std::move(body), _shopType(), fanout);
    co_return co_await std::move(calling);
}

// Counts as a purchase: in a blocked region the plans are not even requested.
QCoro::Task<GwResult> GatewayClient::shopPlans() {
    auto calling = _shopCall(QStringLiteral("/plans"), Json::object(), true);
    co_return co_await std::move(calling);
}

// Not a purchase, so the balance request goes out in a blocked region too.
QCoro::Task<GwResult> GatewayClient::shopWallet() {
    auto calling = _shopCall(QStringLiteral("/wallet"), Json::object(), false);
    co_return co_await std::move(calling);
}

// The body's flag announces what this client can show; the call is refused with the purchases.
QCoro::Task<GwResult> GatewayClient::shopPayments() {
    auto calling = _shopCall(QStringLiteral("/payments"), Json{{SHOP_WALLET_V1, true}}, true);
    co_return co_await std::move(calling);
}

QCoro::Task<GwResult> GatewayClient::shopOrders() {
    auto calling = _shopCall(QStringLiteral("/orders"), Json::object(), false);
    co_return co_await std::move(calling);
}

// Purchase and single pair together: refused locally when blocked, otherwise sent without racing.
QCoro::Task<GwResult> GatewayClient::shopCreateOrder(Json order) {
    auto calling = _shopCall(QStringLiteral("/order/create"), std::move(order), true, SHOP_SINGLE_PAIR);
    co_return co_await std::move(calling);
}

QCoro::Task<GwResult> GatewayClient::shopCheckout(QString tradeNo, qint64 methodId) {
    auto calling = _shopCall(QStringLiteral("/order/checkout"), Json{{"trade_no", stdText(tradeNo)}, {"method", methodId}},
                             true, SHOP_SINGLE_PAIR);
    co_return co_await std::move(calling);
}

// Only asks about an order, so it needs no single pair and still works for one placed before
// purchases were blocked.
QCoro::Task<GwResult> GatewayClient::shopCheckOrder(QString tradeNo) {
    auto calling = _shopCall(QStringLiteral("/order/check"), Json{{"trade_no", stdText(tradeNo)}}, false);
    co_return co_await std::move(calling);
}

// Keeps the single pair because it changes the order, but skips the purchase check so that a block
// does not trap an open order.
QCoro::Task<GwResult> GatewayClient::shopCancelOrder(QString tradeNo) {
    auto calling =
        _shopCall(QStringLiteral("/order/cancel"), Json{{"trade_no", stdText(tradeNo)}}, false, SHOP_SINGLE_PAIR);
    co_return co_await std::move(calling);
}

// The plan's id goes along with the code, so the answer concerns this coupon for this plan.
QCoro::Task<GwResult> GatewayClient::shopCheckCoupon(QString code, qint64 planId) {
    auto calling = _shopCall(QStringLiteral("/coupon/check"), Json{{"code", stdText(code)}, {"plan_id", planId}}, false);
    co_return co_await std::move(calling);
}
