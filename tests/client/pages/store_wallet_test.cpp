/*
 * Checks how a store wallet balance is read from a reply, how much of a price it may cover, and
 * how the fetcher spaces out its requests. The plain tests call value functions; the fixture tests
 * drive one StoreWalletFetch against the scripted gateway under a clock that the test advances. A
 * reply has to be queued before the fetch that consumes it, and the cooldown has to be run down by
 * hand before another unforced fetch goes out. The count of requests and the count of onChange
 * calls tell a dropped fetch from one that ran.
 */
#include <gtest/gtest.h>

#include "account/panel_api.h"
#include "client/gateway/operations_fixture.h"
#include "l10n/app_localizations.h"
#include "pages/store/store_wallet.h"

namespace store_wallet_test {

using namespace gateway_operations_test;
using namespace std::chrono_literals;

// The balance has to stay a JSON integer: the same amount written as 1250.0 is refused below.
const Json USD_1250{{"balance_cents", 1250}, {"currency", "USD"}};

// The failure text of fromResult, or none when it read a wallet.
std::optional<std::string> walletFailure(const Json& reply) {
    // Only StoreWalletFormatError becomes text; another exception type escapes and fails the test
    // instead of passing as a format failure.
    try {
        StoreWallet::fromResult(reply);
        return std::nullopt;
    } catch (const StoreWalletFormatError& e) {
        return e.what();
    }
}

TEST(StoreWallet, ReadsOnlyAWholeBalanceInThreeCapitals) {
    EXPECT_EQ(StoreWallet::fromResult(Json{{"data", USD_1250}}), (StoreWallet{1250, QStringLiteral("USD")}));
    EXPECT_EQ(StoreWallet::fromResult(Json{{"data", USD_1250}}).shown(), QStringLiteral("USD 12.50"));
    // Zero is a valid balance. The replies above carry neither "success" nor "code", so their
    // absence doesn't count as a failure.
    EXPECT_EQ(StoreWallet::fromResult(Json{{"success", true}, {"code", 0}, {"data", {{"balance_cents", 0}, {"currency", "EUR"}}}}),
              (StoreWallet{0, QStringLiteral("EUR")}));
    // A failure flag outranks the data: a good USD_1250 beside success false or code 4003 is
    // UNAVAILABLE, not a wallet. INVALID is for replies that signal no failure but hold the wrong
    // shape, a negative or non-integer balance, or a currency other than three capitals. The
    // "USD\n" row catches a pattern whose end anchor would accept a trailing newline.
    const std::pair<Json, const char*> failures[] = {
        {Json{{"data", {{"balance_cents", 1250.0}, {"currency", "USD"}}}}, StoreWallet::INVALID},
        {Json{{"data", {{"balance_cents", "1250"}, {"currency", "USD"}}}}, StoreWallet::INVALID},
        {Json{{"data", {{"balance_cents", -1}, {"currency", "USD"}}}}, StoreWallet::INVALID},
        {Json{{"data", {{"balance_cents", 1250}, {"currency", "usd"}}}}, StoreWallet::INVALID},
        {Json{{"data", {{"balance_cents", 1250}, {"currency", "USDT"}}}}, StoreWallet::INVALID},
        {Json{{"data", {{"balance_cents", 1250}, {"currency", "USD\n"}}}}, StoreWallet::INVALID},
        {Json{{"data", Json::array({1250, "USD"})}}, StoreWallet::INVALID},
        {Json{{"success", true}}, StoreWallet::INVALID},
        {Json("USD 12.50"), StoreWallet::INVALID},
        {Json{{"success", false}, {"data", USD_1250}}, StoreWallet::UNAVAILABLE},
        {Json{{"code", 4003}, {"message", "expired"}, {"data", USD_1250}}, StoreWallet::UNAVAILABLE},
        {Json{{"success", false}, {"message", "x"}}, StoreWallet::UNAVAILABLE},
    };
    for (const auto& [reply, text] : failures) {
        SCOPED_TRACE(reply.dump());
        // A reply that was read as a wallet gives nullopt here, which equals no text and so fails
        // too.
        EXPECT_EQ(walletFailure(reply), std::string(text));
    }
}

TEST(StoreWallet, DeductsAtMostTheBalanceOfAUsdWallet) {
    struct Case {
        StoreWallet wallet;
        qint64 price;
        bool use;
        qint64 paid;
    };
    // The deduction is the smaller of balance and price: 500 against 1500 pays 500, 2000 against
    // 1500 pays 1500. It is 0 when the wallet isn't used, when the price is zero or negative, and
    // for a EUR wallet however large its balance.
    const Case cases[] = {
        {{1500, QStringLiteral("USD")}, 1500, false, 0}, {{500, QStringLiteral("USD")}, 1500, true, 500},
        {{2000, QStringLiteral("USD")}, 1500, true, 1500}, {{2000, QStringLiteral("USD")}, 0, true, 0},
        {{2000, QStringLiteral("USD")}, -5, true, 0},     {{2000, QStringLiteral("EUR")}, 1500, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.wallet.deduction(c.price, c.use), c.paid) << c.wallet.currency.toStdString() << " " << c.price;
    }
}

TEST(StoreWallet, RecognisesRateLimitMessages) {
    // Case is ignored, and the two words may be joined or parted by a space, hyphen, underscore or
    // no-break space. Other words between them, as in "rate of limits", don't match.
    const std::pair<const char*, bool> cases[] = {
        {"Rate limit", true}, {"rate-limited", true}, {"RATE_LIMIT exceeded", true}, {"ratelimit", true},
        {"Rate limit exceeded", true}, {"rate\u00A0limit", true}, {"rate of limits", false}, {"", false},
    };
    for (const auto& [message, limited] : cases) {
        EXPECT_EQ(storeRateLimitMessage(QString::fromUtf8(message)), limited) << message;
    }
}

// Members are built in declaration order: makeFetch dereferences panel, so panel has to stand
// before wallet. Destruction runs backwards and ends the fetcher before the panel it refers to.
class StoreWalletFetchTest : public GatewayOperationsTest {
protected:
    AppLocalizations& texts = app.context().localizations();
    std::unique_ptr<SSPanelApi> panel = std::make_unique<SSPanelApi>(SSPanelApi::Services{
        .gateway = *client, .preferences = preferences(), .texts = texts, .subscriptionUserinfo = {}});
    // Counts onChange calls. A fetch that ends adds one, whether it succeeded or failed; starting
    // a fetch or leaving the cooldown adds none.
    int methodChoices = 0;
    std::unique_ptr<StoreWalletFetch> wallet = makeFetch();

    StoreWalletFetchTest() { signInAccount(); }

    // A new fetcher has no last balance and no cooldown, so the loops below call this to start
    // each case fresh. The panel and the onChange counter stay shared.
    std::unique_ptr<StoreWalletFetch> makeFetch() {
        return std::make_unique<StoreWalletFetch>(
            StoreWalletFetch::Services{.panel = *panel, .clock = app.clock(), .texts = texts, .onChange = [this] { ++methodChoices; }});
    }
    // Fetches and waits until the fetch has ended.
    void fetched(bool force = false) {
        // A fetch dropped by the cooldown leaves loading() false, so the wait ends at once; a
        // caller that needs proof of a request checks walletCalls().
        wallet->fetch(force);
        ASSERT_TRUE(waitUntil([&] { return !wallet->loading(); })) << gwLines.join(u'\n').toStdString();
    }
    // Counts over the whole test, not per fetcher, so a loop has to compare with a count taken
    // earlier.
    qsizetype walletCalls() const { return callsTo("/wallet").size(); }
};

TEST_F(StoreWalletFetchTest, KeepsTheLastBalanceThroughAFailureAndCoolsDown) {
    EXPECT_EQ(wallet->lines(), QStringList{QStringLiteral("\u2014")});
    gateway.queueAnswer("/wallet", envelope(0, USD_1250));
    fetched();
    EXPECT_EQ(wallet->lines(), QStringList{QStringLiteral("USD 12.50")});
    EXPECT_FALSE(wallet->refreshEnabled());
    EXPECT_EQ(wallet->refreshTooltip(), QStringLiteral("Please wait before refreshing again"));
    EXPECT_EQ(methodChoices, 1);
    wallet->fetch();  // inside the cooldown: nothing is sent
    EXPECT_EQ(walletCalls(), 1);
    // The cooldown ends at exactly 5 s, not just after it.
    app.clock().advance(5s);
    EXPECT_TRUE(wallet->refreshEnabled());
    EXPECT_EQ(wallet->refreshTooltip(), QStringLiteral("Refresh"));

    gateway.queueAnswer("/wallet", envelope(4003, Json(), "expired"));
    fetched();
    // The failure keeps the old balance, marks it as last known, and adds the failure line
    // beneath.
    EXPECT_EQ(wallet->lines(), (QStringList{QStringLiteral("USD 12.50"), QStringLiteral("Last known balance; refresh before using wallet funds."),
                                            QStringLiteral("Wallet unavailable. Refresh to try again.")}));
    EXPECT_EQ(wallet->wallet(), (StoreWallet{1250, QStringLiteral("USD")}));
    EXPECT_TRUE(wallet->failed());
    EXPECT_FALSE(wallet->rateLimited());
    EXPECT_EQ(methodChoices, 2);
    // A forced fetch cuts the 5 s cooldown short.
    gateway.queueAnswer("/wallet", envelope(0, Json{{"balance_cents", 99}, {"currency", "USD"}}));
    fetched(true);
    // Success, failure and forced fetch make three; the unforced fetch inside the cooldown added
    // none.
    EXPECT_EQ(walletCalls(), 3);
    EXPECT_EQ(wallet->lines(), QStringList{QStringLiteral("USD 0.99")});
}

TEST_F(StoreWalletFetchTest, AFirstFailureShowsNoDash) {
    const std::pair<const char*, std::function<void()>> failures[] = {
        {"malformed", [&] { gateway.queueAnswer("/wallet", envelope(0, Json{{"balance_cents", "12"}, {"currency", "USD"}})); }},
        {"transport", [&] { failTransport("/wallet"); }},
    };
    for (const auto& [name, script] : failures) {
        SCOPED_TRACE(name);
        // With the previous round's fetcher, its cooldown would drop this unforced fetch.
        wallet = makeFetch();
        script();
        fetched();
        EXPECT_EQ(wallet->lines(), QStringList{QStringLiteral("Wallet unavailable. Refresh to try again.")});
        EXPECT_FALSE(wallet->rateLimited());
        // A failed fetch starts the 5 s cooldown as a successful one does.
        EXPECT_TRUE(app.clock().hasTimerDueIn(5s));
        backend.clearRules();
    }
}

TEST_F(StoreWalletFetchTest, RateLimitedRepliesHoldOffEvenAForcedFetchForAMinute) {
    // Code 429 is enough without a message; with other codes the message decides.
    const std::pair<qint64, const char*> replies[] = {
        {429, ""}, {500, "Rate limit"}, {500, "rate-limited"}, {500, "RATE_LIMIT exceeded"}, {503, "Rate limit exceeded"},
    };
    for (const auto& [code, message] : replies) {
        SCOPED_TRACE(message);
        wallet = makeFetch();
        const qsizetype before = walletCalls();
        gateway.queueAnswer("/wallet", envelope(code, Json(), message));
        fetched();
        EXPECT_TRUE(wallet->rateLimited());
        EXPECT_EQ(wallet->lines(), QStringList{QStringLiteral("Too many refreshes. Try again in about a minute.")});
        wallet->fetch(true);
        EXPECT_FALSE(wallet->loading());
        app.clock().advance(59s);
        EXPECT_FALSE(wallet->refreshEnabled());
        wallet->fetch(true);
        // Neither forced fetch was sent, at once or after 59 s; refreshing opens again at 60 s.
        EXPECT_EQ(walletCalls(), before + 1);
        app.clock().advance(1s);
        EXPECT_TRUE(wallet->refreshEnabled());
    }
}

// One fetch at a time; a reply that comes after the page went changes nothing.
TEST_F(StoreWalletFetchTest, OneFetchAtATimeAndNoneAfterTheOwnerWent) {
    // Holding the handshake keeps the first fetch in flight while the second is tried and the
    // fetcher is destroyed.
    backend.addRule({.admission = Admission::holdHandshake});
    gateway.queueAnswer("/wallet", envelope(0, USD_1250));
    wallet->fetch();
    EXPECT_TRUE(wallet->loading());
    EXPECT_EQ(wallet->lines(), QStringList{QStringLiteral("\u2014")});
    wallet->fetch(true);
    wallet.reset();
    backend.clearRules();
    backend.releaseHandshakes();
    ASSERT_TRUE(waitUntil([&] { return walletCalls() == 1; }));
    // Turns the event loop so that a late reply could still reach the callback. The callback
    // writes to the fixture, which outlives the fetcher, so a wrong call would show in
    // methodChoices.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(walletCalls(), 1);
    EXPECT_EQ(methodChoices, 0);
}

}  // namespace store_wallet_test
