/*
 * Turns store replies and checkout state into choices, request bodies and the maps that QML draws,
 * keeping nothing between calls. A reply goes through requireShopResult first, so a refusal is
 * raised before the shape of its data is looked at. Fields are then read one by one with
 * store_rules::_toIntSafe and store_rules::textForm, where a missing or odd value becomes none and
 * falls to a default, so one bad field does not lose a whole card.
 */
#include "pages/store/store_flow_rules.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QVariantList>

#include <algorithm>
#include <stdexcept>

#include "account/store_results.h"
#include "common/string_extension.h"
#include "l10n/app_localizations.h"
#include "pages/store/store_rules.h"

namespace store_flow {

namespace {
// The last second QDateTime still writes as a four-digit year; later moments show nothing.
constexpr qint64 LAST_SHOWN_SECOND = 253402300799;  // 9999-12-31 23:59:59 UTC
}  // namespace

std::optional<qint64> _selectAppropriateMethod(const QList<std::optional<qint64>>& ids, std::optional<qint64> current,
                                              bool orderHeld, qint64 priceCents, qint64 walletApplied) {
    // Comes first because the order already exists with its method: the choice is kept even when
    // it is missing from `ids` or is none.
    if (orderHeld) {
        return current;
    }
    // With a price of 1000 and 1000 applied nothing is left for another method. With 400 applied
    // the test fails and the remaining 600 needs one of the methods below.
    if (priceCents == walletApplied && ids.contains(WALLET_METHOD_ID)) {
        return WALLET_METHOD_ID;
    }
    // The wallet is not kept here: reaching this line means it does not cover the price or is not
    // offered, so an earlier wallet choice has to give way.
    if (current && *current != WALLET_METHOD_ID && ids.contains(current)) {
        return current;
    }
    for (const std::optional<qint64>& id : ids) {
        if (id != WALLET_METHOD_ID) {
            return id;
        }
    }
    return std::nullopt;
}

bool checkoutPrimaryEnabled(const CheckoutButtonState& state) {
    if (state.busy) {
        return false;
    }
    // A failed or running wallet fetch holds the button back only while the wallet is in use.
    const bool walletReady = !state.useWallet || state.walletUsable;
    switch (state.step) {
    case 0:
        return true;
    case 1:
        return walletReady;
    default:
        // `methodsFailed` is tested beside `methodChosen` because a choice made from an earlier
        // list outlives a failed reload.
        return !state.methodsLoading && !state.methodsFailed && state.methodChosen && walletReady;
    }
}

Json orderRequest(const Json& plan, const QString& period, bool useWallet, bool walletOnly, const QString& coupon) {
    Json request = Json::object();
    // A plan without an id sends null here, so the key is present in the request either way.
    request["plan_id"] = plan.is_object() && plan.contains("id") ? plan["id"] : Json();
    request["period"] = period.toStdString();
    request["use_wallet"] = useWallet;
    request["wallet_only"] = walletOnly;
    // The trimmed code is what goes out: "  SAVE " is sent as "SAVE".
    const QString code = coupon.trimmed();
    if (!code.isEmpty()) {
        request["coupon_code"] = code.toStdString();
    }
    return request;
}

QList<Json> readPaymentMethods(const Json& shopMap, const QString& fallback) {
    const Json data = requireShopResult(shopMap, fallback);
    // An empty list passes, since all_of holds for no entries. The array test must stand beside
    // it, because iterating a map gives its values and a map of maps would otherwise pass as a
    // list.
    if (!data.is_array() || !std::all_of(data.begin(), data.end(), [](const Json& method) { return method.is_object(); })) {
        throw std::runtime_error("Invalid payment methods");
    }
    return QList<Json>(data.begin(), data.end());
}

bool orderUnfinished(const Json& order) {
    if (!order.is_object() || !order.contains("status")) {
        return false;
    }
    // A status sent as the text "1" counts like the number 1. One that does not read is none,
    // which equals neither number, so the order counts as finished.
    const std::optional<qint64> status = store_rules::_toIntSafe(order["status"]);
    return status == 0 || status == 1;
}

QList<Json> readOrders(const Json& shopMap, const QString& fallback, bool pendingOnly, bool strict) {
    const Json data = requireShopResult(shopMap, fallback);
    if (!data.is_array()) {
        throw ShopOperationException(fallback);
    }
    QList<Json> orders;
    for (const Json& order : data) {
        // The strict test runs before the filter, which would otherwise drop a broken entry
        // silently. Without `strict` and `pendingOnly` such an entry stays in the list and
        // orderCard() draws it as an empty order.
        if (strict && !order.is_object()) {
            throw ShopOperationException(fallback);
        }
        if (!pendingOnly || orderUnfinished(order)) {
            orders.append(order);
        }
    }
    return orders;
}

std::optional<QString> createdTradeNo(const Json& data) {
    if (data.is_object()) {
        // A numeric trade number becomes text, and a null one gives none just like a missing key.
        return data.contains("trade_no") ? store_rules::textForm(data["trade_no"]) : std::nullopt;
    }
    if (data.is_string()) {
        return QString::fromStdString(data.get<std::string>());
    }
    return std::nullopt;
}

QVariantMap planCard(const Json& plan, const QString& localeTag, const AppLocalizations& texts) {
    const QString id = plan.contains("id") ? store_rules::textForm(plan["id"]).value_or(QString()) : QString();
    QVariantList periods;
    // These keys are known to be present in `plan`, which the indexing below relies on: operator[]
    // on a const map must not be given a missing key.
    const QStringList keys = store_rules::availablePeriods(plan);
    for (const QString& key : keys) {
        // The object name joins plan id and key, so plan 7 with "month_price" gives
        // "plan-7-month_price" and the buttons of one card stay distinct.
        periods.append(QVariantMap{
            {QStringLiteral("key"), key},
            {QStringLiteral("label"), store_rules::_formatPeriodLabel(Json(key.toStdString()), texts)},
            {QStringLiteral("price"), formatStorePrice(plan[key.toStdString()])},
            {QStringLiteral("objectName"), QStringLiteral("plan-") + id + u'-' + key},
        });
    }
    const QString content = localizedPlanText(plan, QStringLiteral("content"), localeTag);
    // The purchase page's reading of the markup, bold dropped: its line breaks stay line breaks
    // rather than running "500 GB a month" into "10 devices".
    QString description;
    for (const store_rules::StoreTextRun& run : store_rules::_parseHtmlToSpans(content)) {
        description += run.text;
    }
    description = description.trimmed();
    const Json traffic = plan.contains("transfer_enable") ? plan["transfer_enable"] : Json();
    return {
        {QStringLiteral("name"), StringExtension::shownName(localizedPlanText(plan, QStringLiteral("name"), localeTag, texts.unknownPlan()))},
        {QStringLiteral("traffic"), texts.planTraffic(formatPlanTraffic(traffic))},
        {QStringLiteral("hasDescription"), !content.isEmpty()},
        {QStringLiteral("description"), description},
        {QStringLiteral("periods"), periods},
        {QStringLiteral("firstPeriod"), keys.isEmpty() ? QString() : keys.first()},
        {QStringLiteral("tappable"), !keys.isEmpty()},
    };
}

QString _formatTime(const Json& value) {
    // A missing or unreadable time reads as 0 and so leaves through the empty result below.
    const qint64 seconds = store_rules::_toIntSafe(value).value_or(0);
    // The upper limit also catches a time given in milliseconds: 1700000000000 is far above it and
    // shows nothing instead of a year in the distant future.
    if (seconds <= 0 || seconds > LAST_SHOWN_SECOND) {
        return {};
    }
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    return moment.isValid() ? moment.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

QString _formatStatus(std::optional<qint64> status, const AppLocalizations& texts) {
    // -1 stands in for none, so a missing status takes the default branch like an unknown number.
    switch (status.value_or(-1)) {
    case 0:
        return texts.pendingPayment();
    case 1:
        return texts.provisioning();
    case 2:
        return texts.orderCancelledStatus();
    case 3:
        return texts.orderCompleted();
    case 4:
        return texts.orderDeducted();
    default:
        return texts.unknown();
    }
}

QString _statusColor(std::optional<qint64> status) {
    // A cancelled order (2) has no case of its own and shares the muted default with unknown
    // states.
    switch (status.value_or(-1)) {
    case 0:
        return QStringLiteral("error");
    case 1:
        return QStringLiteral("tertiary");
    case 3:
    case 4:
        return QStringLiteral("primary");
    default:
        return QStringLiteral("onSurfaceVariant");
    }
}

QVariantMap orderCard(const Json& order, int position, const QString& localeTag, const AppLocalizations& texts) {
    if (!order.is_object()) {
        // Starts again with an empty map, so an entry that is no map still fills its row with
        // default texts. The second call gets a map and cannot recurse further.
        return orderCard(Json::object(), position, localeTag, texts);
    }
    const auto valueOf = [&order](const char* key) { return order.contains(key) ? order[key] : Json(); };
    // The title falls back in steps: the plan's name, then the order number built from the trade
    // number, then the same text built from `position`.
    const std::optional<QString> tradeNo = store_rules::textForm(valueOf("trade_no"));
    const std::optional<qint64> status = store_rules::_toIntSafe(valueOf("status"));
    const Json plan = valueOf("plan").is_object() ? valueOf("plan") : Json::object();
    return {
        {QStringLiteral("title"), StringExtension::shownName(localizedPlanText(plan, QStringLiteral("name"), localeTag,
                                                                             texts.orderNumber(tradeNo.value_or(QString::number(position)))))},
        {QStringLiteral("tradeNo"), tradeNo.value_or(QString())},
        {QStringLiteral("statusText"), _formatStatus(status, texts)},
        {QStringLiteral("statusColor"), _statusColor(status)},
        {QStringLiteral("period"), store_rules::_formatPeriodLabel(valueOf("period"), texts)},
        {QStringLiteral("amount"), formatStorePrice(valueOf("total_amount"))},
        {QStringLiteral("time"), _formatTime(valueOf("created_at"))},
        {QStringLiteral("pending"), status == 0},
        {QStringLiteral("processing"), status == 1},
    };
}

QString localeTag(const QString& locale) {
    // QString::replace edits in place, hence the copy of the const argument.
    QString tag = locale;
    return tag.replace(u'-', u'_');
}

}  // namespace store_flow
