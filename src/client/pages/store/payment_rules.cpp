#include "pages/store/payment_rules.h"

#include <QtCore/QStringList>

namespace payment_rules {
namespace {

// States after which polling ends: nothing more will happen to the payment by itself.
const QStringList STOPPING_STATES = {QStringLiteral("review"), QStringLiteral("refund_pending"),
                                     QStringLiteral("refunded"), QStringLiteral("failed"),
                                     QStringLiteral("canceled")};
// Order status codes of the back end.
constexpr qint64 STATUS_CANCELLED = 2;
constexpr qint64 STATUS_COMPLETED = 3;
constexpr qint64 STATUS_OFFSET = 4;
// A longer checkout address is refused rather than loaded: a hostile one can weigh megabytes.
constexpr qsizetype CHECKOUT_ADDRESS_MAX_CHARS = 2048;

// The text form of a state value: a text as it is, any other value as its JSON.
QString stateText(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// An integer as it is, a text of decimal digits (with an optional sign) as its value.
std::optional<qint64> statusOf(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
            return std::nullopt;
        }
        return value.get<qint64>();
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(value.get<std::string>());
    if (text.isEmpty() || text.at(0).isSpace() || text.back().isSpace()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 status = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(status) : std::nullopt;
}

}  // namespace

OrderCheck readOrderCheck(const Json& data, const std::optional<QString>& previousState) {
    if (data.is_object()) {
        OrderCheck check;
        const auto state = data.find("payment_state");
        if (state != data.end() && !state->is_null()) {
            check.paymentState = stateText(*state);
        }
        const auto status = data.find("status");
        if (status != data.end()) {
            check.status = statusOf(*status);
        }
        return check;
    }
    if (data.is_number_integer()) {
        return OrderCheck{.paymentState = std::nullopt, .status = statusOf(data)};
    }
    return OrderCheck{.paymentState = previousState, .status = std::nullopt};
}

bool paymentAwaited(const std::optional<QString>& state) {
    return !state || *state == QLatin1String("creating") || *state == QLatin1String("pending");
}

CheckVerdict judgeOrderCheck(OrderCheck check) {
    const bool done = check.status == STATUS_COMPLETED || check.status == STATUS_OFFSET;
    if (done && (!check.paymentState || *check.paymentState == QLatin1String("delivered"))) {
        return {PaymentPhase::settled, std::move(check)};
    }
    if ((check.paymentState && STOPPING_STATES.contains(*check.paymentState)) || check.status == STATUS_CANCELLED) {
        if (!check.paymentState) {
            check.paymentState = QStringLiteral("canceled");
        }
        return {PaymentPhase::stopped, std::move(check)};
    }
    const PaymentPhase phase = paymentAwaited(check.paymentState) ? PaymentPhase::awaiting : PaymentPhase::received;
    return {phase, std::move(check)};
}

PaymentPhase openingPhase(const std::optional<QString>& state) {
    // Polling starts whatever the checkout said: only a check stops it.
    return paymentAwaited(state) ? PaymentPhase::awaiting : PaymentPhase::received;
}

PaymentBanner paymentBanner(const std::optional<QString>& state) {
    if (paymentAwaited(state)) {
        return PaymentBanner::none;
    }
    if (*state == QLatin1String("paid") || *state == QLatin1String("delivered")) {
        return PaymentBanner::received;
    }
    if (*state == QLatin1String("refunded")) {
        return PaymentBanner::refunded;
    }
    if (*state == QLatin1String("failed") || *state == QLatin1String("canceled")) {
        return PaymentBanner::canceled;
    }
    return PaymentBanner::review;
}

bool isOrderReturnAddress(const QString& address) {
    return address.contains(QLatin1String("/order/")) || address.contains(QLatin1String("#/order"));
}

std::optional<QString> checkoutAddressRefusal(const QString& address) {
    const qsizetype length = address.toUcs4().size();
    if (length <= CHECKOUT_ADDRESS_MAX_CHARS) {
        return std::nullopt;
    }
    return QStringLiteral("%1 characters, above %2").arg(length).arg(CHECKOUT_ADDRESS_MAX_CHARS);
}

}  // namespace payment_rules
