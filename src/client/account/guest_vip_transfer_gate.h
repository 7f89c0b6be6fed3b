#pragma once

#include <QtCore/QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "gateway/guest_vip_transfer.h"

class GatewayClient;

// The two hooks of the guest-VIP move that the screens call: whether the transfer dialog may be
// offered, and the move itself. The AppContext makes the one gate over its gateway client; tests
// replace either hook.
class GuestVipTransferGate {
public:
    using Supported = std::function<QCoro::Task<bool>()>;
    using Transfer = std::function<QCoro::Task<GuestVipTransferReply>(QString transferToken)>;

    // `supported` answers what the gateway declares in its sign-ins; `transfer` asks the gateway
    // to move the membership.
    explicit GuestVipTransferGate(GatewayClient& gateway);

    Supported supported;
    Transfer transfer;
};
