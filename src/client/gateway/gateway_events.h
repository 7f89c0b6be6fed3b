#pragma once

#include <QtCore/QObject>

#include "common/json_value.h"
#include "gateway/gateway_subscription.h"
#include "gateway/gw_failure.h"
#include "gateway/region_access.h"

// What the gateway client tells the parts above it, as signals the AppContext connects them to.
// Emitted on the loop thread, from inside the operation that caused them, after the client's own
// state has changed; a slot's failure never reaches the operation.
class GatewayEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // The signed-in account changed: a sign-in, a registration, a guest entry, a sign-out, a
    // session that could not be stored, or a guest's membership moved to an account.
    void accountChanged();
    // The data of a "/config" reply with code 0, cached or not.
    void configFetched(const Json& data);
    // Every subscribe receipt, as the client recorded it.
    void subscribeReceipt(const GatewaySubscribeReceipt& receipt);
    // An authenticated call was answered 4002: this device was revoked.
    void deviceRevoked();
    // A region refusal (45101), with the decision stored for the new network epoch.
    void regionUnavailable(const RegionAccessDecision& decision);
    // A send found no endpoint that answered; told before the failure is raised.
    void unreachable(const GatewayUnreachable& failure);
};
