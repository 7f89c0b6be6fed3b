/*
 * Turns loosely typed shop replies into checked values, errors to show or display text. A checkout
 * passes its map through requireShopResult first and reads the address, state and amounts from
 * what comes back. Plan lists are judged on their own terms: readStorePlans tests each price with
 * storePriceCents, so no plan it returns carries an unreadable one. The formatting functions are
 * lenient instead and give a placeholder or a fallback for input they cannot use. Nothing is kept
 * between calls except compiled patterns.
 */
#include "account/store_results.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "account/account_wire.h"
#include "common/record.h"

namespace {

// What a store number shows when it cannot be shown.
const QString STORE_NO_VALUE = QStringLiteral("\u2014");
constexpr auto STORE_PLANS_UNAVAILABLE = "Unable to load plans";
constexpr auto STORE_PLANS_INVALID = "Invalid plan response";
// Orders in these states need no payment page.
constexpr const char* STORE_SETTLED_STATES[] = {"paid", "delivered"};
// A checkout answer that only says this "type" was paid in full (by the wallet).
constexpr qint64 STORE_PAID_TYPE = -1;
// Integer division by this splits cents exactly in storeMoney; formatStorePrice divides a double
// by it, so fractions of a cent are rounded there.
constexpr qint64 STORE_CENTS_PER_UNIT = 100;
// Ten million dollars: far above any plan, far below where a figure stops reading as a price.
constexpr qint64 STORE_PRICE_CEILING = 1'000'000'000;

// A value's text form; none for null.
std::optional<QString> storeText(const Json& value) {
    // Null has to stay apart from text, because callers choose their fallback on the missing
    // value.
    if (value.is_null()) {
        return std::nullopt;
    }
    return record::jsonText(value);
}

// The value's text form read as a finite or infinite number; none when it does not read.
std::optional<double> storeNumber(const Json& value) {
    const QString text = storeText(value).value_or(QString()).trimmed();
    bool ok = false;
    const double read = text.toDouble(&ok);
    return ok ? std::optional(read) : std::nullopt;
}

// The pattern is anchored at both ends, so "USD" passes while "usd" and "USDT" do not.
bool currencyCode(const QString& text) {
    static const QRegularExpression CODE(QRegularExpression::anchoredPattern(QStringLiteral("[A-Z]{3}")));
    return CODE.match(text).hasMatch();
}


// The shortest text that reads back as `value` ("2.5", "0.1").
QString shortestDouble(double value) {
    // The shortest form of any double takes at most 24 characters, so the buffer cannot run out
    // and the error code needs no test. to_chars writes no terminator, hence the explicit length
    // below.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Brings a locale tag to the underscore form used as a key in the per-language maps. The
// comparisons take the whole tag and its letter case; other tags keep their text apart from the
// separator, so "en-US" becomes "en_US".
QString folded(const QString& locale) {
    QString tag = locale;
    tag.replace(u'-', u'_');
    if (tag == QLatin1String("zh") || tag == QLatin1String("zh_Hans") || tag == QLatin1String("zh_SG")) {
        return QStringLiteral("zh_CN");
    }
    if (tag == QLatin1String("zh_Hant") || tag == QLatin1String("zh_HK") || tag == QLatin1String("zh_MO")) {
        return QStringLiteral("zh_TW");
    }
    return tag;
}

}  // namespace

Json requireShopResult(const Json& shopMap, const QString& fallback) {
    const Json& success = account_wire::at(shopMap, "success");
    const bool hasCode = shopMap.is_object() && shopMap.contains("code");
    // Only a literal false refuses the map, so a map without "success" can still pass. A missing
    // "code" passes too, but one that is present must equal 0: {"code": 5} is refused even with
    // "success" true.
    if (success != Json(false) && (!hasCode || shopMap["code"] == Json(0))) {
        if (shopMap.is_object() && shopMap.contains("data")) {
            return shopMap["data"];
        }
        throw ShopOperationException(fallback);
    }
    // The message is trimmed before the test, so one made of blanks gives way to the fallback.
    const QString message = storeText(account_wire::at(shopMap, "message")).value_or(QString()).trimmed();
    throw ShopOperationException(message.isEmpty() ? fallback : message);
}

std::optional<QString> storeMoney(const Json& cents, const Json& currency) {
    const std::optional<qint64> amount = account_wire::integer(cents);
    // Negative amounts stop here, because the division and remainder below would put a minus sign
    // into both halves.
    if (!amount || *amount < 0 || !currency.is_string()) {
        return std::nullopt;
    }
    const QString code = QString::fromStdString(currency.get<std::string>());
    if (!currencyCode(code)) {
        return std::nullopt;
    }
    // 1205 cents give 1205 / 100 = 12 and 1205 % 100 = 5, and the field width of 2 with zero fill
    // turns the 5 into "05". Whole-number arithmetic keeps large amounts exact.
    return QStringLiteral("%1 %2.%3")
        .arg(code)
        .arg(*amount / STORE_CENTS_PER_UNIT)
        .arg(*amount % STORE_CENTS_PER_UNIT, 2, 10, QLatin1Char('0'));
}

ShopCheckout ShopCheckout::fromResult(const Json& shopMap, const QString& fallback) {
    // Runs before anything is read, so a refused order raises the server's message rather than the
    // general fallback.
    const Json data = requireShopResult(shopMap, fallback);
    std::optional<QString> address;
    std::optional<QString> state;
    bool paidByType = false;
    // The answer may be the bare address or a map; any other shape leaves everything unset and
    // fails the test further down.
    if (data.is_string()) {
        address = QString::fromStdString(data.get<std::string>());
    } else if (data.is_object()) {
        const Json& url = account_wire::at(data, "url");
        // "payment_url" is consulted only when "url" is null or missing; a "url" that is present
        // but unusable does not fall through to it.
        address = storeText(url.is_null() ? account_wire::at(data, "payment_url") : url);
        state = storeText(account_wire::at(data, "state"));
        paidByType = account_wire::at(data, "type") == Json(STORE_PAID_TYPE);
    }
    // Settled means that "type" says so or that the state matches a listed word exactly, letter
    // case included.
    const bool settled =
        paidByType || (state && std::ranges::any_of(STORE_SETTLED_STATES, [&](const char* s) { return *state == QLatin1String(s); }));
    // An unsettled order must have an address that passes the https test. This also guarantees
    // that `address` holds a value where it is dereferenced below.
    if (!settled && !(address && account_wire::isHttpsAddress(*address))) {
        throw ShopOperationException(fallback);
    }
    ShopCheckout checkout;
    // A settled order drops even a usable address, so an empty paymentUrl is the sign that there
    // is nothing left to pay.
    checkout.paymentUrl = settled ? QString() : *address;
    // A state given by the server wins over the "paid" derived from the type.
    checkout.state = state ? state : (paidByType ? std::optional(QStringLiteral("paid")) : std::nullopt);
    if (data.is_object()) {
        // Amounts are for display: one that cannot be read stays none and does not fail the
        // checkout. The two wallet figures use their own currency, which may differ from the
        // order's.
        checkout.amount = storeMoney(account_wire::at(data, "amount_cents"), account_wire::at(data, "currency"));
        const Json& walletCurrency = account_wire::at(data, "wallet_currency");
        checkout.walletAmount = storeMoney(account_wire::at(data, "wallet_amount_cents"), walletCurrency);
        checkout.walletBalance = storeMoney(account_wire::at(data, "wallet_balance_cents"), walletCurrency);
    }
    return checkout;
}

std::optional<qint64> storePriceCents(const Json& value) {
    std::optional<qint64> cents = account_wire::integer(value);
    if (!cents && value.is_string()) {
        // At most 12 digits fit a qint64 with room to spare, so the conversion cannot overflow. "
        // +1999 " gives 1999, while "19.99" and "-5" do not match.
        static const QRegularExpression DIGITS(QRegularExpression::anchoredPattern(QStringLiteral("\\s*\\+?[0-9]{1,12}\\s*")));
        const QString text = QString::fromStdString(value.get<std::string>());
        if (DIGITS.match(text).hasMatch()) {
            cents = text.trimmed().toLongLong();
        }
    }
    // The range applies to both sources, the integer and the text. The ceiling itself is still
    // accepted.
    if (!cents || *cents < 0 || *cents > STORE_PRICE_CEILING) {
        return std::nullopt;
    }
    return cents;
}

QList<Json> readStorePlans(const Json& shopMap, const std::function<void(const QString&)>& dropped) {
    if (account_wire::at(shopMap, "success") == Json(false)) {
        // The fixed text stands in only for a null or missing message.
        throw StorePlansStateError(
            storeText(account_wire::at(shopMap, "message")).value_or(QString::fromLatin1(STORE_PLANS_UNAVAILABLE)));
    }
    const Json& data = account_wire::at(shopMap, "data");
    // One entry that is no map rejects the whole list, whereas a bad price costs only its own
    // plan. An empty list is valid and gives no plans.
    if (!data.is_array() || !std::all_of(data.begin(), data.end(), [](const Json& plan) { return plan.is_object(); })) {
        throw StorePlansFormatError(QString::fromLatin1(STORE_PLANS_INVALID));
    }
    QList<Json> plans;
    for (const Json& plan : data) {
        const auto malformed = std::ranges::find_if(STORE_PRICE_KEYS, [&plan](const char* key) {
            const Json& price = account_wire::at(plan, key);
            // A price that is null or missing only means the plan is not sold for that period, so
            // it is no fault.
            return !price.is_null() && !storePriceCents(price);
        });
        // Plans keep the server's order. The search stops at the first bad key in the order of
        // STORE_PRICE_KEYS, so only that one is named.
        if (malformed == std::end(STORE_PRICE_KEYS)) {
            plans.append(plan);
        } else if (dropped) {
            const Json& id = account_wire::at(plan, "id");
            // The id is written as JSON, so the number 7 gives "plan 7 left out: malformed
            // month_price" and a text id appears in quotes.
            dropped(QStringLiteral("plan ") + (id.is_null() ? QStringLiteral("without id") : QString::fromStdString(id.dump())) +
                    QStringLiteral(" left out: malformed ") + QLatin1String(*malformed));
        }
    }
    return plans;
}

QString formatStorePrice(const Json& value, const QString& currency) {
    const std::optional<double> cents = storeNumber(value);
    // Infinite and not-a-number values pass the text conversion, so they are caught here. 1999
    // then shows as 19.99 after the currency.
    if (!cents || !std::isfinite(*cents) || *cents < 0) {
        return STORE_NO_VALUE;
    }
    // + 0.0 turns a negative zero into zero.
    return currency + u' ' + QString::number(*cents / STORE_CENTS_PER_UNIT + 0.0, 'f', 2);
}

QString formatPlanTraffic(const Json& value) {
    const std::optional<double> gigabytes = storeNumber(value);
    if (!gigabytes || !std::isfinite(*gigabytes) || *gigabytes <= 0) {
        return STORE_NO_VALUE;
    }
    // Whole values are printed in fixed notation without decimals, so a million reads 1000000 and
    // not in exponent form. 2.5 differs from its floor and takes the shortest form.
    const QString amount = std::floor(*gigabytes) == *gigabytes ? QString::number(*gigabytes, 'f', 0)
                                                                : shortestDouble(*gigabytes);
    return amount + QStringLiteral(" GB");
}

QString localizedPlanText(const Json& plan, const QString& key, const QString& locale, const QString& fallback) {
    const Json& texts = account_wire::at(plan, (key + QStringLiteral("_i18n")).toStdString().c_str());
    if (texts.is_object()) {
        const QString tag = folded(locale);
        // Candidates run from the most exact to the most general: "zh-HK" tries "zh_TW", then
        // "zh", then "en". A tag without a region repeats itself, which does no harm.
        for (const QString& candidate : {tag, tag.section(u'_', 0, 0), QStringLiteral("en")}) {
            const Json& text = account_wire::at(texts, candidate.toStdString().c_str());
            // A blank or non-text translation counts as missing and the search goes on.
            if (text.is_string() && !QString::fromStdString(text.get<std::string>()).trimmed().isEmpty()) {
                return QString::fromStdString(text.get<std::string>());
            }
        }
    }
    const Json& own = account_wire::at(plan, key.toStdString().c_str());
    if (own.is_string() && !own.get<std::string>().empty()) {
        return QString::fromStdString(own.get<std::string>());
    }
    return fallback;
}
