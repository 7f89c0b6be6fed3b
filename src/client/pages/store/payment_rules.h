#pragma once

#include <QtCore/QString>

#include <optional>

#include "common/json_value.h"

// The payment page's decisions over the back end's "/order/check" data and the checkout's
// addresses. Pure functions; none raises.
namespace payment_rules {

// Where an open payment page stands.
enum class PaymentPhase {
    awaiting,  // no money seen yet: polling, "I've paid"
    received,  // money seen (or a state the page does not know): polling, "Refresh"
    stopped,   // cancelled, refunded or under review: no polling, "Refresh"
    settled,   // the plan is active: the page closes with true
};

// What one status check read: the payment state the page holds afterwards and the order status.
struct OrderCheck {
    std::optional<QString> paymentState;
    std::optional<qint64> status;
    bool operator==(const OrderCheck&) const = default;
};

// Reads the data of a check. A map gives its "payment_state" as text (none when absent or null)
// and its "status" (an integer as it is, else parsed from text; none otherwise); a bare integer
// is the status with no payment state; anything else keeps `previousState` with no status.
OrderCheck readOrderCheck(const Json& data, const std::optional<QString>& previousState);

// Whether the payment is still awaited: no state, "creating" or "pending".
bool paymentAwaited(const std::optional<QString>& state);

// The phase after a check read `check`; a stop without a state turns it into "canceled" (the
// returned check carries it).
struct CheckVerdict {
    PaymentPhase phase = PaymentPhase::awaiting;
    OrderCheck check;
    bool operator==(const CheckVerdict&) const = default;
};
CheckVerdict judgeOrderCheck(OrderCheck check);

// The phase a page opens in, from the checkout's payment state.
PaymentPhase openingPhase(const std::optional<QString>& state);

// Which banner a state that is no longer awaited shows.
enum class PaymentBanner { none, received, refunded, canceled, review };
PaymentBanner paymentBanner(const std::optional<QString>& state);

// Whether the embedded checkout has come back to the shop's order page.
bool isOrderReturnAddress(const QString& address);

// Why the checkout address is neither loaded nor opened: longer than 2048 characters, as popup
// links are held; none when it may be.
std::optional<QString> checkoutAddressRefusal(const QString& address);

}  // namespace payment_rules
