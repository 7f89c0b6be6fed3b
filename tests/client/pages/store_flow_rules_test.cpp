/*
 * Pins down the store's rules as plain functions: inputs go in as tables or small JSON values, and
 * the results are compared with no page or network involved. The cases follow a purchase, from the
 * payment method and the main button to the order request and its trade number, then the plan and
 * order cards and the label of the new profile. Much of the JSON is odd on purpose, with null,
 * missing or wrongly typed fields, because the rules must turn it into a plain result. The one
 * piece of shared state is the process's time zone, which the time test sets and puts back.
 */
#include <gtest/gtest.h>

#include <QtCore/QVariantList>

#include <cstdlib>
#include <ctime>

#include "l10n/app_localizations.h"
#include "pages/store/store_flow_rules.h"
#include "pages/store/store_subscription.h"
#include "support/qt_printers.h"

namespace store_flow_rules_test {

using namespace store_flow;

// A short name for the tables: in a list of methods the wallet is simply one more id.
constexpr qint64 WALLET = WALLET_METHOD_ID;

TEST(StoreFlowRules, ChoosesTheWalletOnlyWhenItCoversThePrice) {
    struct Case {
        const char* name;
        // An empty entry stands for an offered method whose id could not be read.
        QList<std::optional<qint64>> ids;
        std::optional<qint64> current;
        bool held;
        qint64 price;
        qint64 applied;
        // Empty means that no method is chosen.
        std::optional<qint64> chosen;
    };
    // The wallet wins when the applied amount reaches the price: 1500 of 1500 does, 2000 of 3000
    // does not and falls to method 3, and a free order is covered by 0 of 0. Otherwise a current
    // method still on offer is kept, and one that is gone (9) gives way to the first that is not
    // the wallet. An unreadable id in that first place gives no choice at all, rather than a skip
    // to the next. A held order keeps method 3 even though the wallet would cover it.
    const Case cases[] = {
        {"covered", {WALLET, 3}, std::nullopt, false, 1500, 1500, WALLET},
        {"not covered", {WALLET, 3}, WALLET, false, 3000, 2000, 3},
        {"free, wallet off", {WALLET, 3}, std::nullopt, false, 0, 0, WALLET},
        {"covered, no wallet method", {3, 4}, 4, false, 1500, 1500, 4},
        {"current kept", {WALLET, 3, 4}, 4, false, 3000, 0, 4},
        {"current gone", {3, 4}, 9, false, 3000, 0, 3},
        {"only the wallet, not covered", {WALLET}, std::nullopt, false, 3000, 0, std::nullopt},
        {"an id that does not read comes first", {std::nullopt, 3}, std::nullopt, false, 3000, 0, std::nullopt},
        {"held order keeps its method", {WALLET, 3}, 3, true, 1500, 1500, 3},
        {"nothing offered", {}, 3, false, 3000, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_selectAppropriateMethod(c.ids, c.current, c.held, c.price, c.applied), c.chosen) << c.name;
    }
}

TEST(StoreFlowRules, ThePrimaryButtonFollowsItsTable) {
    struct Case {
        CheckoutButtonState state;
        bool enabled;
    };
    // Busy blocks steps 0 and 2 in these rows. Using the wallet asks for a usable one at steps 1
    // and 2. Step 2 also needs a chosen method and a list that is neither loading nor failed; a
    // method chosen earlier does not make up for either.
    const Case cases[] = {
        {{.step = 0}, true},
        {{.step = 0, .busy = true}, false},
        {{.step = 1}, true},
        {{.step = 1, .useWallet = true}, false},
        {{.step = 1, .useWallet = true, .walletUsable = true}, true},
        {{.step = 2, .methodChosen = true}, true},
        {{.step = 2, .methodsLoading = true, .methodChosen = true}, false},
        {{.step = 2, .methodsFailed = true, .methodChosen = true}, false},
        {{.step = 2}, false},
        {{.step = 2, .useWallet = true, .methodChosen = true}, false},
        {{.step = 2, .useWallet = true, .walletUsable = true, .methodChosen = true}, true},
        {{.step = 2, .busy = true, .methodChosen = true}, false},
    };
    for (const Case& c : cases) {
        // The rows have no names, so a failure prints the whole state to tell which one it was.
        EXPECT_EQ(checkoutPrimaryEnabled(c.state), c.enabled)
            << c.state.step << c.state.busy << c.state.useWallet << c.state.walletUsable << c.state.methodsLoading
            << c.state.methodsFailed << c.state.methodChosen;
    }
}

TEST(StoreFlowRules, TheOrderRequestKeepsItsKeyOrderAndThePlanIdAsCarried) {
    // Comparing the dumped text makes the key order part of the check; a JSON type that sorts its
    // keys would put period before plan_id. A coupon of blanks only is left out, key and all.
    EXPECT_EQ(orderRequest(Json{{"id", 7}}, QStringLiteral("year_price"), true, true, QStringLiteral("   ")).dump(),
              R"({"plan_id":7,"period":"year_price","use_wallet":true,"wallet_only":true})");
    // The id stays a string when the plan carries it as one, and the coupon is sent without its
    // outer spaces.
    EXPECT_EQ(orderRequest(Json{{"id", "7"}}, QStringLiteral("month_price"), false, false, QStringLiteral(" SAVE10 ")).dump(),
              R"({"plan_id":"7","period":"month_price","use_wallet":false,"wallet_only":false,"coupon_code":"SAVE10"})");
    // An id beyond 2^53 stays exact.
    EXPECT_EQ(orderRequest(Json{{"id", 9007199254740993LL}}, QStringLiteral("onetime_price"), false, false, {}).dump(),
              R"({"plan_id":9007199254740993,"period":"onetime_price","use_wallet":false,"wallet_only":false})");
    // The trade number may come as a field, as text or number, or as the whole reply when that is
    // a string. Anything else gives no value, so a plain true is not taken for a number.
    EXPECT_EQ(createdTradeNo(Json{{"trade_no", "T1"}}), QStringLiteral("T1"));
    EXPECT_EQ(createdTradeNo(Json{{"trade_no", 42}}), QStringLiteral("42"));
    EXPECT_EQ(createdTradeNo(Json("T2")), QStringLiteral("T2"));
    EXPECT_EQ(createdTradeNo(Json{{"id", 1}}), std::nullopt);
    EXPECT_EQ(createdTradeNo(Json(true)), std::nullopt);
}

TEST(StoreFlowRules, PlanCardsReadOddPlansCalmly) {
    AppLocalizations texts;
    // A price of 0 still offers its period, while a price that is missing does not. The one-time
    // price is written first here to show that the card's order does not follow the input.
    const QVariantMap card = planCard(Json{{"id", 7}, {"name", "Pro"}, {"transfer_enable", 100}, {"onetime_price", 9900},
                                           {"year_price", 0}, {"content", "<p>Fast &amp; <b>safe</b></p>"}},
                                      QStringLiteral("en_US"), texts);
    EXPECT_EQ(card.value("name"), QStringLiteral("Pro"));
    EXPECT_EQ(card.value("traffic"), QStringLiteral("Data: 100 GB"));
    EXPECT_EQ(card.value("description"), QStringLiteral("Fast & safe"));
    // The yearly period leads although the plan lists it second.
    EXPECT_EQ(card.value("firstPeriod"), QStringLiteral("year_price"));
    const QVariantList periods = card.value("periods").toList();
    ASSERT_EQ(periods.size(), 2);
    EXPECT_EQ(periods[0].toMap().value("label"), QStringLiteral("Yearly"));
    EXPECT_EQ(periods[0].toMap().value("price"), QStringLiteral("USD 0.00"));
    // Built from plan id and period key, so it is unique among a plan's periods and does not
    // change with the language.
    EXPECT_EQ(periods[0].toMap().value("objectName"), QStringLiteral("plan-7-year_price"));
    EXPECT_EQ(periods[1].toMap().value("label"), QStringLiteral("One-time"));
    EXPECT_EQ(periods[1].toMap().value("objectName"), QStringLiteral("plan-7-onetime_price"));

    // A null price counts as no offer, which leaves the card without periods and so not tappable.
    const QVariantMap bare = planCard(Json{{"id", 8}, {"month_price", nullptr}, {"content", "<span></span>"}}, QStringLiteral("en_US"), texts);
    EXPECT_EQ(bare.value("name"), QStringLiteral("Unknown plan"));
    EXPECT_EQ(bare.value("traffic"), QStringLiteral("Data: \u2014"));
    EXPECT_TRUE(bare.value("periods").toList().isEmpty());
    EXPECT_FALSE(bare.value("tappable").toBool());
    EXPECT_TRUE(bare.value("hasDescription").toBool());  // one empty line
    EXPECT_EQ(bare.value("description"), QString());

    // Breaks in the markup or the text stay line breaks on the card.
    for (const char* content : {"500 GB a month<br>10 devices<br/>All regions &amp; streaming",
                                "<p>500 GB a month</p><p>10 devices</p><p>All regions &amp; streaming</p>",
                                "500 GB a month\n10 devices\nAll regions &amp; streaming"}) {
        SCOPED_TRACE(content);
        // All three spellings give the same text: a closing and an opening paragraph make one
        // break together, not two, and the last paragraph leaves none at the end.
        EXPECT_EQ(planCard(Json{{"id", 9}, {"content", content}}, QStringLiteral("en_US"), texts).value("description"),
                  QStringLiteral("500 GB a month\n10 devices\nAll regions & streaming"));
    }
}

// Local time depends on the machine, so the zone is fixed for the test. It belongs to the whole
// process and must be restored, or later tests would run in it.
class StoreTimeTest : public testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied into a string, because the pointer from getenv may no longer hold once setenv
        // changes the variable.
        _saved = tz ? std::optional<std::string>(tz) : std::nullopt;
        // POSIX counts the offset westward, so UTC-8 means eight hours ahead of UTC.
        setenv("TZ", "UTC-8", 1);
        // Makes the C library take up the changed variable.
        tzset();
    }
    void TearDown() override {
        // An unset TZ and an empty one mean different things, so a variable that was not there is
        // removed again.
        if (_saved) {
            setenv("TZ", _saved->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> _saved;
};

TEST_F(StoreTimeTest, OrderTimesAreLocalMinutesOrNothing) {
    // 1772845500 is 01:05 UTC and so 09:05 in the zone set above. Digits in a string count too,
    // but the same number as a floating value does not. Zero, negative times and one too large for
    // a date give an empty text.
    const std::pair<Json, const char*> cases[] = {
        {Json(1772845500), "2026-03-07 09:05"}, {Json("1772845500"), "2026-03-07 09:05"}, {Json(0), ""}, {Json(-5), ""},
        {Json("x"), ""}, {Json(1772845500.0), ""}, {Json(), ""}, {Json(9223372036854775807LL), ""},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(_formatTime(value), QString::fromUtf8(text)) << value.dump();
    }
}

TEST(StoreFlowRules, OrderCardsNameStatusAndActions) {
    AppLocalizations texts;
    struct Case {
        Json status;
        const char* label;
        const char* colour;
    };
    // Status 1 comes as a string to show that digits in text are read like a number. A status
    // outside the table, or none, shows as Unknown.
    const Case cases[] = {
        {Json(0), "Pending payment", "error"}, {Json("1"), "Provisioning", "tertiary"},
        {Json(2), "Cancelled", "onSurfaceVariant"}, {Json(3), "Completed", "primary"},
        {Json(4), "Offset", "primary"}, {Json(7), "Unknown", "onSurfaceVariant"},
        {Json(), "Unknown", "onSurfaceVariant"},
    };
    for (const Case& c : cases) {
        const QVariantMap card = orderCard(Json{{"trade_no", "T5"}, {"status", c.status}}, 0, QStringLiteral("en_US"), texts);
        EXPECT_EQ(card.value("statusText"), QString::fromUtf8(c.label)) << c.status.dump();
        EXPECT_EQ(card.value("statusColor"), QString::fromUtf8(c.colour)) << c.status.dump();
        EXPECT_EQ(card.value("pending").toBool(), c.status == Json(0));
        // The comparison is with the string "1" because that is how the table carries it; JSON
        // keeps the number 1 and the text "1" apart.
        EXPECT_EQ(card.value("processing").toBool(), c.status == Json("1"));
    }
    const QVariantMap named = orderCard(Json{{"trade_no", "T5"}, {"plan", {{"name", "Pro"}}}, {"period", "year_price"},
                                             {"total_amount", 1500}},
                                        3, QStringLiteral("en_US"), texts);
    EXPECT_EQ(named.value("title"), QStringLiteral("Pro"));
    EXPECT_EQ(named.value("period"), QStringLiteral("Yearly"));
    EXPECT_EQ(named.value("amount"), QStringLiteral("USD 15.00"));
    // A plan that is no map has no name to give, so the title falls back to the trade number, and
    // below, without that, to the position passed in, here 3.
    EXPECT_EQ(orderCard(Json{{"trade_no", "T5"}, {"plan", "Pro"}}, 3, QStringLiteral("en_US"), texts).value("title"),
              QStringLiteral("Order #T5"));
    EXPECT_EQ(orderCard(Json{{"status", 0}}, 3, QStringLiteral("en_US"), texts).value("title"), QStringLiteral("Order #3"));
    // An entry that is no map shows as an unknown order.
    const QVariantMap odd = orderCard(Json(5), 2, QStringLiteral("en_US"), texts);
    EXPECT_EQ(odd.value("title"), QStringLiteral("Order #2"));
    EXPECT_EQ(odd.value("statusText"), QStringLiteral("Unknown"));
}

TEST(StoreFlowRules, ANewProfileIsLabelledByItsDispositionElseItsExactId) {
    Profile profile;
    // Again 2^53 + 1, which shows in the last digit if the id ever passes through a double.
    profile.id = 9007199254740993LL;
    EXPECT_EQ(storeProfileLabel(profile, std::nullopt), QStringLiteral("9007199254740993"));
    EXPECT_EQ(storeProfileLabel(profile, QStringLiteral("attachment; filename=\"Pro.yaml\"")), QStringLiteral("Pro.yaml"));
    // The profile's own label comes first, then the file name from the header, and the id only
    // when both are missing.
    profile.label = QStringLiteral("Mine");
    EXPECT_EQ(storeProfileLabel(profile, QStringLiteral("attachment; filename=\"Pro.yaml\"")), QStringLiteral("Mine"));
}

}  // namespace store_flow_rules_test
