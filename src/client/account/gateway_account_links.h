#pragma once

#include <QtCore/QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account/account_guard_runtime.h"
#include "account/membership_state.h"

class GatewayClient;

// The account wing's narrow views of the gateway client, bound in the composition root. Each
// reads the client live when called; the client outlives them.

// The usability guard's subscription fetch, entitlements call and subscribe receipts.
AccountGuardGatewayLink accountGuardLinkOf(GatewayClient& gateway);
// Membership's session reads, account-change listener and entitlements call.
MembershipGateway membershipGatewayOf(GatewayClient& gateway);
// The panel's subscription user-information: the header of the gateway's subscription.
QCoro::Task<std::optional<QString>> subscriptionUserinfoOf(GatewayClient& gateway);
