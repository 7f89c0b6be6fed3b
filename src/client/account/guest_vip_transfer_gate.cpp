#include "account/guest_vip_transfer_gate.h"

#include "gateway/gateway_client.h"

namespace {

// Every sign-in and registration tells the back end that the client can confirm a move, so the
// dialog may always be offered.
QCoro::Task<bool> defaultSupported() { co_return true; }

QCoro::Task<GuestVipTransferReply> defaultTransfer(GatewayClient* gateway, QString transferToken) {
    co_return co_await gateway->accountApi().transferGuestVip(std::move(transferToken));
}

}  // namespace

GuestVipTransferGate::GuestVipTransferGate(GatewayClient& gateway)
    : supported(&defaultSupported),
      transfer([&gateway](QString transferToken) { return defaultTransfer(&gateway, std::move(transferToken)); }) {}
