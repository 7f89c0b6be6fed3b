#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <stdexcept>

#include "common/json_value.h"

// The store screens' rules over the panel facade's shop maps: accepting a map or turning it into
// the message to show, a checkout's safe payment address, plan lists, and the display of prices,
// traffic and per-language plan texts. Pure functions; failures are raised to the screen.

// A store step failed; what() is the text to show the user.
class ShopOperationException : public std::runtime_error {
public:
    explicit ShopOperationException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// The plan list was refused by the back end; the message is its text or a fallback.
class StorePlansStateError : public std::runtime_error {
public:
    explicit StorePlansStateError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The plan list came in a shape the store cannot read.
class StorePlansFormatError : public std::runtime_error {
public:
    explicit StorePlansFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The map's "data" (null when it holds null) when the map is a success: "success" is not false
// and "code", when present, is 0. Otherwise raises ShopOperationException with the map's trimmed
// "message", or `fallback` when that is empty; a success without "data" raises `fallback`.
Json requireShopResult(const Json& shopMap, const QString& fallback);

// The answer of a checkout.
struct ShopCheckout {
    // Empty when the order is already settled, else an https address with a host and no user
    // information.
    QString paymentUrl;
    // The order state of the answer; "paid" when the answer only says "type" -1.
    std::optional<QString> state;
    // "USD 12.05": the amount, the part paid from the wallet and the wallet balance after it.
    std::optional<QString> amount;
    std::optional<QString> walletAmount;
    std::optional<QString> walletBalance;

    bool operator==(const ShopCheckout&) const = default;

    // Raises ShopOperationException (the server's message or `fallback`) for a failed map, and
    // `fallback` for an unsettled order without an acceptable payment address.
    static ShopCheckout fromResult(const Json& shopMap, const QString& fallback);
};

// "USD 12.05" for a whole number of cents of at least 0 and a code of three capitals A-Z.
std::optional<QString> storeMoney(const Json& cents, const Json& currency);

// The seven price keys of a plan, in their fixed order.
inline constexpr const char* STORE_PRICE_KEYS[] = {"month_price",    "quarter_price",    "half_year_price", "year_price",
                                                   "two_year_price", "three_year_price", "onetime_price"};

// A plan's price as whole cents: an integer or its decimal text, from 0 to a ceiling no plan
// reaches; none for anything else (a fraction, a negative, 1e308, a word).
std::optional<qint64> storePriceCents(const Json& value);

// The plan maps of a getPlans map. Raises StorePlansStateError for "success" false and
// StorePlansFormatError ("Invalid plan response") unless "data" is a list of maps. A plan with
// a price that is present but no storePriceCents is malformed: it is left out, and `dropped`
// hears a line naming it and the key.
QList<Json> readStorePlans(const Json& shopMap, const std::function<void(const QString&)>& dropped = {});

// Cents as money: "USD 19.99" for any number (or number text) of at least 0; "—" otherwise.
QString formatStorePrice(const Json& value, const QString& currency = QStringLiteral("USD"));

// Gigabytes: "100 GB", "2.5 GB"; "—" for none, zero, negatives and what is no number.
QString formatPlanTraffic(const Json& value);

// The plan's text under `key` for a locale tag ("zh-HK", "en_US"): the first non-blank of the
// per-language map `key` + "_i18n" at the tag (Chinese variants folded to "zh_CN" and "zh_TW"),
// its language and "en", returned untrimmed; else the plain text under `key` when not empty;
// else `fallback`.
QString localizedPlanText(const Json& plan, const QString& key, const QString& locale,
                          const QString& fallback = QString());
