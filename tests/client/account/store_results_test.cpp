/*
 * Checks how the shop's loosely typed answers are turned into values the store can show or act on,
 * or into an exception that carries a message for the user. Answers pass a common acceptance rule
 * first; checkouts and plan lists then have rules of their own. Reading a price for a purchase is
 * strict, while formatting one for display is more lenient and ends in a dash. The tests are
 * tables of small JSON maps, and a failed case prints its map or value.
 */
#include <gtest/gtest.h>

#include "account/store_results.h"
#include "support/qt_printers.h"

namespace store_results_test {

const QString FALLBACK = QStringLiteral("fallback");
const QString DASH = QStringLiteral("\u2014");

// The message of the ShopOperationException `run` raises; none when it raises nothing.
template <typename F>
std::optional<QString> shopFailure(F run) {
    // Other exception types pass through uncaught, so a wrong type fails the test instead of
    // counting as a refusal.
    try {
        run();
    } catch (const ShopOperationException& e) {
        return e.message();
    }
    // No exception is kept apart from an exception with an empty message.
    return std::nullopt;
}

TEST(StoreResults, AShopMapIsAcceptedOrTurnedIntoItsMessage) {
    struct Case {
        Json map;
        std::optional<Json> data;  // none: refused with `message`
        QString message;
    };
    // "data" has to be present, but may be null. A "success" of true does not outweigh a code
    // other than 0 or a missing "data". The refusal's text is trimmed (" Sold out " becomes "Sold
    // out"), a number is turned into text (12 becomes "12"), and a blank or absent one gives way
    // to the fallback.
    const Case cases[] = {
        {Json{{"data", {1, 2}}}, Json{1, 2}, {}},
        {Json{{"data", nullptr}}, Json(), {}},
        {Json{{"success", true}, {"code", 0}, {"data", "x"}}, Json("x"), {}},
        {Json{{"success", true}}, std::nullopt, FALLBACK},
        {Json{{"success", true}, {"code", 1}, {"data", 1}}, std::nullopt, FALLBACK},
        {Json{{"success", false}, {"message", "  "}}, std::nullopt, FALLBACK},
        {Json{{"success", false}, {"code", 7}, {"message", " Sold out "}}, std::nullopt, QStringLiteral("Sold out")},
        {Json{{"code", 500}, {"message", 12}, {"data", 1}}, std::nullopt, QStringLiteral("12")},
    };
    for (const Case& c : cases) {
        Json data;
        const auto failure = shopFailure([&] { data = requireShopResult(c.map, FALLBACK); });
        if (c.data) {
            EXPECT_EQ(failure, std::nullopt) << c.map.dump();
            EXPECT_EQ(data, *c.data) << c.map.dump();
        } else {
            EXPECT_EQ(failure, c.message) << c.map.dump();
        }
    }
}

TEST(StoreResults, ACheckoutOpensOnlyHttpsAddressesUnlessTheOrderIsSettled) {
    // Wraps a payload as an accepted answer, so that the cases below test the checkout's own
    // rules.
    const auto result = [](Json data) { return Json{{"data", std::move(data)}}; };
    struct Case {
        Json map;
        std::optional<ShopCheckout> checkout;  // none: refused with the fallback
    };
    // An address needs https, a host and no user part; otherwise a pending order is refused. A
    // delivered order stands without one, and its http address is left out of the result. A type
    // of -1 means "paid" when no state is given; a given state, here "processing", is kept, and
    // the address is dropped even though it is a good one.
    const Case cases[] = {
        {result("https://pay.test/x"), ShopCheckout{.paymentUrl = QStringLiteral("https://pay.test/x")}},
        {result({{"url", "http://pay.test/x"}, {"state", "pending"}}), std::nullopt},
        {result({{"url", "http://pay.test/x"}, {"state", "delivered"}}), ShopCheckout{.state = QStringLiteral("delivered")}},
        {result({{"url", "https://u@pay.test/x"}}), std::nullopt},
        {result({{"url", "https://u:p@pay.test/x"}}), std::nullopt},
        {result({{"url", "https:///x"}}), std::nullopt},
        {result({{"url", "javascript:alert(1)"}}), std::nullopt},
        {result({{"payment_url", "https://pay.test/p"}, {"state", "pending"}}),
         ShopCheckout{.paymentUrl = QStringLiteral("https://pay.test/p"), .state = QStringLiteral("pending")}},
        {result({{"type", -1}}), ShopCheckout{.state = QStringLiteral("paid")}},
        {result({{"type", -1}, {"state", "processing"}, {"url", "https://pay.test/x"}}),
         ShopCheckout{.state = QStringLiteral("processing")}},
        {result({{"state", "paid"}}), ShopCheckout{.state = QStringLiteral("paid")}},
        {result(5), std::nullopt},
        {Json{{"success", false}, {"message", "no"}}, std::nullopt},
        {result({{"url", "https://pay.test/x"}, {"amount_cents", 1205}, {"currency", "USD"}}),
         ShopCheckout{.paymentUrl = QStringLiteral("https://pay.test/x"), .amount = QStringLiteral("USD 12.05")}},
        {result({{"url", "https://pay.test/x"}, {"amount_cents", 1205}, {"currency", "usd"}}),
         ShopCheckout{.paymentUrl = QStringLiteral("https://pay.test/x")}},
        {result({{"url", "https://pay.test/x"}, {"amount_cents", -1}, {"currency", "USD"}}),
         ShopCheckout{.paymentUrl = QStringLiteral("https://pay.test/x")}},
        {result({{"url", "https://pay.test/x"}, {"amount_cents", 12.5}, {"currency", "USD"}}),
         ShopCheckout{.paymentUrl = QStringLiteral("https://pay.test/x")}},
        {result({{"state", "paid"},
                 {"currency", "USD"},
                 {"wallet_amount_cents", 7},
                 {"wallet_balance_cents", 100000},
                 {"wallet_currency", "EUR"}}),
         ShopCheckout{.state = QStringLiteral("paid"),
                      .walletAmount = QStringLiteral("EUR 0.07"),
                      .walletBalance = QStringLiteral("EUR 1000.00")}},
    };
    // Money members do not decide the outcome. 1205 cents in "USD" read "USD 12.05", while "usd",
    // -1 or 12.5 leave the amount empty and the checkout valid. The wallet has its own currency: 7
    // cents read "EUR 0.07" although the order is in USD.
    for (const Case& c : cases) {
        ShopCheckout checkout;
        const auto failure = shopFailure([&] { checkout = ShopCheckout::fromResult(c.map, FALLBACK); });
        if (c.checkout) {
            EXPECT_EQ(failure, std::nullopt) << c.map.dump();
            EXPECT_EQ(checkout, *c.checkout) << c.map.dump();
        } else {
            // The table asks only whether the checkout is refused; the two checks after the loop
            // cover which message it gets.
            EXPECT_TRUE(failure) << c.map.dump();
        }
    }
    // A message in the refused answer goes before the fallback. An accepted answer with an
    // unusable address has no message of its own and gets the fallback.
    EXPECT_EQ(shopFailure([] { ShopCheckout::fromResult(Json{{"success", false}, {"message", "no"}}, FALLBACK); }),
              QStringLiteral("no"));
    EXPECT_EQ(shopFailure([] { ShopCheckout::fromResult(Json{{"data", "http://pay.test"}}, FALLBACK); }), FALLBACK);
}

// A price reads as whole cents, as the purchase reads it; a plan with an absurd one is left out
// with one line, instead of a card with a 309-digit figure or a purchase priced at nothing.
TEST(StoreResults, APlanWithAnAbsurdPriceIsLeftOutWithOneLine) {
    // Taken are integers from 0 to 1'000'000'000 and texts of such integers, with spaces around
    // them allowed. 1250.0 is refused although it is whole, because the JSON type is floating
    // point; "12.00" is refused as text that is no integer.
    const struct {
        Json price;
        std::optional<qint64> cents;
    } prices[] = {
        {Json(1500), 1500}, {Json("12"), 12}, {Json(" 1999 "), 1999}, {Json(0), 0}, {Json(1'000'000'000), 1'000'000'000},
        {Json(1e308), std::nullopt}, {Json(12.5), std::nullopt}, {Json(1250.0), std::nullopt}, {Json(-1), std::nullopt},
        {Json("-1"), std::nullopt}, {Json("12.00"), std::nullopt}, {Json("cheap"), std::nullopt}, {Json(""), std::nullopt},
        {Json(true), std::nullopt}, {Json::array({1}), std::nullopt}, {Json(1'000'000'001), std::nullopt},
        {Json("99999999999999999999"), std::nullopt},
    };
    for (const auto& p : prices) {
        EXPECT_EQ(storePriceCents(p.price), p.cents) << p.price.dump();
        QStringList lines;
        // The extra pair of braces makes "data" an array with one map in it. The null month_price
        // counts as no price and causes no line, so a line can come only from year_price.
        const QList<Json> plans = readStorePlans(Json{{"data", {{{"id", 3}, {"year_price", p.price}, {"month_price", nullptr}}}}},
                                                 [&lines](const QString& line) { lines << line; });
        EXPECT_EQ(plans.size(), p.cents ? 1 : 0) << p.price.dump();
        EXPECT_EQ(lines, p.cents ? QStringList() : QStringList{QStringLiteral("plan 3 left out: malformed year_price")}) << p.price.dump();
    }
    // The others stay, in their order.
    const Json mixed{{"data", {{{"id", 1}, {"month_price", 300}}, {{"id", 2}, {"onetime_price", 1e308}}, {{"id", 4}}}}};
    // Plan 2 falls to its onetime_price, so the check covers that member too; plan 4 has no price
    // at all and stays. The line callback may be left out.
    EXPECT_EQ(readStorePlans(mixed), (QList<Json>{Json{{"id", 1}, {"month_price", 300}}, Json{{"id", 4}}}));
}

TEST(StoreResults, PlanListsAreMapsOrRaised) {
    EXPECT_EQ(readStorePlans(Json{{"data", {{{"id", 1}}, {{"id", 2}}}}}), (QList<Json>{Json{{"id", 1}}, Json{{"id", 2}}}));
    // An empty list is a valid answer and raises nothing.
    EXPECT_EQ(readStorePlans(Json{{"data", Json::array()}}), QList<Json>());
    struct Case {
        Json map;
        // A std::string, so that comparing it with what() compares the texts and not two pointers.
        std::string message;
        bool state;
    };
    // A refused answer raises the state error with its own message or a standard one. An accepted
    // answer of the wrong shape raises the format error: a single map in place of the list, no
    // "data", or one element that is not a map. That one element costs the whole list, whereas an
    // absurd price costs only its plan.
    const Case cases[] = {
        {Json{{"success", false}}, "Unable to load plans", true},
        {Json{{"success", false}, {"message", "Region closed"}}, "Region closed", true},
        {Json{{"data", {{{"id", 1}}, 5}}}, "Invalid plan response", false},
        {Json{{"data", {{"id", 1}}}}, "Invalid plan response", false},
        {Json{{"success", true}}, "Invalid plan response", false},
    };
    for (const Case& c : cases) {
        try {
            readStorePlans(c.map);
            // Reached when nothing was raised; without it such a case would pass unnoticed.
            ADD_FAILURE() << c.map.dump();
        } catch (const StorePlansStateError& e) {
            EXPECT_TRUE(c.state);
            EXPECT_EQ(e.what(), c.message);
        } catch (const StorePlansFormatError& e) {
            EXPECT_FALSE(c.state);
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(StoreResults, PricesAndTrafficDisplayOrShowADash) {
    struct Price {
        Json value;
        QString currency;
        QString text;
    };
    // More lenient than storePriceCents: the fractional 1999.4 still shows as 19.99 here, though
    // it could not be bought at that reading. Negative numbers, other texts, null and booleans
    // show the dash.
    const Price prices[] = {
        {Json("1999"), QStringLiteral("USD"), QStringLiteral("USD 19.99")},
        {Json("1999"), QStringLiteral("EUR"), QStringLiteral("EUR 19.99")},
        {Json(0), QStringLiteral("USD"), QStringLiteral("USD 0.00")},
        {Json(1999.4), QStringLiteral("USD"), QStringLiteral("USD 19.99")},
        {Json(-1), QStringLiteral("USD"), DASH},
        {Json("x"), QStringLiteral("USD"), DASH},
        {Json(), QStringLiteral("USD"), DASH},
        {Json(true), QStringLiteral("USD"), DASH},
    };
    for (const Price& p : prices) {
        EXPECT_EQ(formatStorePrice(p.value, p.currency), p.text) << p.value.dump();
    }
    // Without a currency the price is shown in USD: 250 cents give 2.50.
    EXPECT_EQ(formatStorePrice(Json(250)), QStringLiteral("USD 2.50"));

    // Zero shows the dash here, unlike a price of zero. A whole number loses its decimals (100.0
    // gives "100 GB"), and 0.1 shows as written, without the digits of its binary form.
    const std::pair<Json, QString> traffic[] = {
        {Json(0), DASH},       {Json(-3), DASH},  {Json("many"), DASH}, {Json(), DASH},
        {Json(100.0), QStringLiteral("100 GB")}, {Json(2.5), QStringLiteral("2.5 GB")},
        {Json("30"), QStringLiteral("30 GB")},   {Json(0.1), QStringLiteral("0.1 GB")},
    };
    for (const auto& [value, text] : traffic) {
        EXPECT_EQ(formatPlanTraffic(value), text) << value.dump();
    }
}

TEST(StoreResults, PlanTextsFollowTheLocaleThenLanguageThenEnglish) {
    // The map holds the awkward entries on purpose: a blank text, one with spaces around it, and a
    // number in place of a text.
    const Json plan{{"name", "Plain"},
                    {"name_i18n", {{"zh_TW", "  "}, {"zh", " 中文 "}, {"zh_CN", "简体"}, {"en", "English"}, {"ja", 5}}},
                    {"content", "Own"},
                    {"blank", ""},
                    {"blank_i18n", {{"en", " "}}}};
    struct Case {
        const char* key;
        const char* locale;
        QString text;
    };
    // zh-HK looks at zh_TW first, while zh_SG and zh-Hans take zh_CN before the plain "zh".
    // English is tried before the plan's own "name", so "Plain" is not reached here. "content" has
    // no translations and gives its own text; "blank" is blank in both places and gives the
    // fallback.
    const Case cases[] = {
        {"name", "zh-HK", QStringLiteral(" 中文 ")},  // zh_TW is blank, then "zh", untrimmed
        {"name", "zh_SG", QStringLiteral("简体")},
        {"name", "zh-Hans", QStringLiteral("简体")},
        {"name", "ja", QStringLiteral("English")},  // not a text
        {"name", "fr_FR", QStringLiteral("English")},
        {"content", "ja", QStringLiteral("Own")},
        {"blank", "en", QStringLiteral("fb")},
        {"missing", "en", QStringLiteral("fb")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localizedPlanText(plan, QString::fromLatin1(c.key), QString::fromLatin1(c.locale), QStringLiteral("fb")),
                  c.text)
            << c.key << " " << c.locale;
    }
    // A plan that is no map is not an error, and the fallback left out is an empty text.
    EXPECT_EQ(localizedPlanText(Json::array(), QStringLiteral("name"), QStringLiteral("en")), QString());
}

}  // namespace store_results_test
