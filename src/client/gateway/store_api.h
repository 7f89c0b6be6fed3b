#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "gateway/gateway_caller.h"

class EndpointPool;
class PaymentRegion;

// The store's signed calls: plans, wallet, payment methods, orders and coupons, on the "pay"
// endpoints when the pool has any, else "control". Plans, payment methods, order creation and
// checkout answer {46030, "Purchases are currently unavailable in your region."} unsent while
// the payment region refuses purchases. Each raises what the signed call raises.
class StoreApi {
public:
    StoreApi(GatewayCaller& caller, const EndpointPool& pool, const PaymentRegion& paymentRegion);

    QCoro::Task<GwResult> shopPlans();
    QCoro::Task<GwResult> shopWallet();
    QCoro::Task<GwResult> shopPayments();
    QCoro::Task<GwResult> shopOrders();
    QCoro::Task<GwResult> shopCreateOrder(Json order);
    QCoro::Task<GwResult> shopCheckout(QString tradeNo, qint64 methodId);
    QCoro::Task<GwResult> shopCheckOrder(QString tradeNo);
    QCoro::Task<GwResult> shopCancelOrder(QString tradeNo);
    QCoro::Task<GwResult> shopCheckCoupon(QString code, qint64 planId);

private:
    QCoro::Task<GwResult> _shopCall(QString path, Json body, bool purchase, std::optional<int> fanout = std::nullopt);

    GatewayCaller& _caller;
    const EndpointPool& _pool;
    const PaymentRegion& _paymentRegion;
};
