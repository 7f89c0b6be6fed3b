/*
 * Adapts one gateway client to the callback bundles the account code takes. Two factories fill the
 * bundles with lambdas over a pointer to the client, and small coroutines turn gateway replies
 * into account types, letting exceptions pass through. The one state held here is the table of
 * receipt connections, shared by the lambdas that add and remove listeners.
 */
#include "account/gateway_account_links.h"

#include <QtCore/QHash>

#include "gateway/gateway_client.h"
#include "gateway/gateway_events.h"

namespace {

// The guard's membership read over the gateway's entitlements call.
QCoro::Task<std::optional<AccountMembershipAnswer>> membershipAnswerOf(GatewayClient& gateway) {
    auto answer = co_await gateway.usageApi().membershipWithRecovery();
    if (!answer) {
        co_return std::nullopt;
    }
    co_return AccountMembershipAnswer{.membership = answer->membership, .freeRecovery = answer->freeRecovery};
}

// Membership's entitlements call and guest flag over the gateway client.
QCoro::Task<EntitlementsEnvelope> entitlementsOf(GatewayClient* gateway) {
    auto calling = gateway->usageApi().fetchEntitlements();
    GwResult result = co_await calling;
    // A non-zero code is handed on as data, not thrown: MembershipState::load compares it with 0
    // and treats other codes as no answer.
    co_return EntitlementsEnvelope{.code = result.code, .msg = result.message, .data = std::move(result.data)};
}

QCoro::Task<bool> guestFlagOf(const GatewayClient* gateway) { co_return gateway->isGuestSession(); }

AccountGuardReceipt guardReceiptOf(const GatewaySubscribeReceipt& r) {
    return {.uid = r.uid, .code = r.code, .userinfo = r.userinfo, .atMs = r.atMs, .reason = r.reason};
}

// The guard's link names its receipt connections by number.
struct ReceiptConnections {
    // Numbers count up and are not reused, so an old number cannot remove a later listener.
    int next = 1;
    QHash<int, QMetaObject::Connection> open;
};

QCoro::Task<void> fetchSubscriptionFor(GatewayClient& gateway, bool force) {
    auto fetching = gateway.fetchSubscription(force);
    co_await std::move(fetching);
}

}  // namespace

AccountGuardGatewayLink accountGuardLinkOf(GatewayClient& gateway) {
    // Copies of the link share this table. Removal takes the entry out, so a second removal with
    // the same number gets an empty connection and disconnects nothing.
    auto receipts = std::make_shared<ReceiptConnections>();
    return {
        .fetchSubscription = [g = &gateway](bool force) { return fetchSubscriptionFor(*g, force); },
        .membershipWithRecovery = [g = &gateway] { return membershipAnswerOf(*g); },
        .lastReceipt = [g = &gateway]() -> std::optional<AccountGuardReceipt> {
            const auto& receipt = g->lastSubscribeReceipt();
            return receipt ? std::optional(guardReceiptOf(*receipt)) : std::nullopt;
        },
        .receiptCount = [g = &gateway] { return g->subscribeReceiptCount(); },
        .addReceiptListener =
            [events = &gateway.events(), receipts](std::function<void(const AccountGuardReceipt&)> listener) {
                const int id = receipts->next++;
                // The connection has no receiver object, so dropping the link does not end it: it
                // lasts until removed by number or until the events object is destroyed.
                receipts->open.insert(id, QObject::connect(events, &GatewayEvents::subscribeReceipt,
                                                           [listener = std::move(listener)](const GatewaySubscribeReceipt& receipt) {
                                                               listener(guardReceiptOf(receipt));
                                                           }));
                return id;
            },
        .removeReceiptListener = [receipts](int id) { QObject::disconnect(receipts->open.take(id)); },
    };
}

MembershipGateway membershipGatewayOf(GatewayClient& gateway) {
    return {
        .uid = [g = &gateway] { return g->uid(); },
        .sessionComplete = [g = &gateway] { return g->hasSession(); },
        .isGuestSession = [g = &gateway] { return guestFlagOf(g); },
        .addAccountChangedListener = [g = &gateway](std::function<void()> listener) {
            // No number comes back, so the listener stays as long as the events object and must
            // guard its own captures, as MembershipState does with a QPointer.
            QObject::connect(&g->events(), &GatewayEvents::accountChanged, std::move(listener));
        },
        .fetchEntitlements = [g = &gateway] { return entitlementsOf(g); },
    };
}

QCoro::Task<std::optional<QString>> subscriptionUserinfoOf(GatewayClient& gateway) {
    auto fetching = gateway.fetchSubscription();
    const GatewaySubscription subscription = co_await std::move(fetching);
    co_return subscription.userinfo;
}
