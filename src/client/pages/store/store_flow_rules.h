#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <optional>

#include "common/json_value.h"

class AppLocalizations;

// The decisions of the store page, the purchase flow and the order history that need no
// screen: which payment method to choose, when the purchase button works, the order request,
// and how plan cards and orders read. Pure functions.
namespace store_flow {

// The payment method that pays from the wallet balance.
inline constexpr qint64 WALLET_METHOD_ID = 2099000000;

// The method to choose after a change: the held order keeps its method; the wallet method when
// the wallet covers the whole price (a price of 0 too) and is offered; else the current choice
// when it is an offered method other than the wallet; else the first other method (none without
// one). `ids` are the methods' ids in order, none for an id that does not read.
std::optional<qint64> _selectAppropriateMethod(const QList<std::optional<qint64>>& ids, std::optional<qint64> current,
                                              bool orderHeld, qint64 priceCents, qint64 walletApplied);

// What the purchase page's bottom button depends on.
struct CheckoutButtonState {
    int step = 0;
    bool busy = false;
    bool useWallet = false;
    // A wallet is held, its last fetch did not fail and none runs.
    bool walletUsable = false;
    bool methodsLoading = false;
    bool methodsFailed = false;
    bool methodChosen = false;
};
// Step 0 always; step 1 once the wallet is ready or unused; step 2 once the methods are loaded
// and one is chosen, and the wallet is ready or unused. Never while busy.
bool checkoutPrimaryEnabled(const CheckoutButtonState& state);

// The "/order/create" request in its fixed key order: "plan_id" as the plan carries it,
// "period", "use_wallet", "wallet_only", and "coupon_code" only for a coupon that is not blank.
Json orderRequest(const Json& plan, const QString& period, bool useWallet, bool walletOnly, const QString& coupon);

// The payment methods of a "/payments" map: the reply's list when every entry is a map. Raises
// ShopOperationException (the server's message or `fallback`) for a refusal and
// std::runtime_error "Invalid payment methods" for another shape.
QList<Json> readPaymentMethods(const Json& shopMap, const QString& fallback);

// The orders of a "/orders" map: every entry, or in pending-only mode the maps of status 0 or 1;
// `strict` (the purchase's check) refuses an entry that is no map. Raises
// ShopOperationException (the server's message or `fallback`) for a refusal and for data that is
// no list.
QList<Json> readOrders(const Json& shopMap, const QString& fallback, bool pendingOnly, bool strict = false);
// Whether an order waits for payment or is being provisioned.
bool orderUnfinished(const Json& order);

// The trade number of a created order: "trade_no" of a map as text, a bare text itself, else none.
std::optional<QString> createdTradeNo(const Json& data);

// A plan card as the store draws it: name, data line, description without tags, and a button per
// available period ({key, label, price, objectName}); `tappable` while it has a period.
QVariantMap planCard(const Json& plan, const QString& localeTag, const AppLocalizations& texts);

// An order's creation time in local time ("2026-03-07 09:05"); "" for none, 0 or less, what is
// no whole number of seconds and a moment without a calendar date.
QString _formatTime(const Json& value);
// "Pending payment", "Provisioning", "Cancelled", "Completed", "Offset"; "Unknown" otherwise.
QString _formatStatus(std::optional<qint64> status, const AppLocalizations& texts);
// The colour role of a status chip: "error", "tertiary", "onSurfaceVariant" or "primary".
QString _statusColor(std::optional<qint64> status);

// An order card as the order history draws it; `position` is its index in the list.
QVariantMap orderCard(const Json& order, int position, const QString& localeTag, const AppLocalizations& texts);

// The locale tag plan texts are read with: the locale's parts joined by underscores ("zh_CN").
QString localeTag(const QString& locale);

}  // namespace store_flow
