/*
 * Tests the feed that fetches popups and a quota cycle from the gateway: when it fetches, which
 * answers it takes and whom it tells. The fixture puts a feed of its own over the test gateway and
 * counts fetches, jitter draws and change signals. Time moves only when a test advances the clock,
 * while replies still need waiting for, so tests advance first and then settle. Holding a
 * connection lets a test change the account while a request is under way. The last test runs the
 * application's own feed through its install and uninstall calls.
 */
#include "account/ads_feed.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtCore/QStringList>

#include "signed_gateway_fixture.h"
#include "support/qt_printers.h"

namespace ads_feed_test {

using namespace std::chrono_literals;

// The id and version form the popup's ledger key, so id 1 is held as "1@1". The title is not part
// of it.
Json feedPopup(qint64 id, const char* title = "Sale") {
    return Json{{"id", id},          {"version", "1"},    {"closable", true},
                {"frequency", "once"}, {"image_url", ""}, {"link", ""},
                {"title", title}};
}

// Only the quota differs between two calls, so cycles with different sizes are unequal for that
// reason alone.
Json dailyCycle(qint64 quotaBytes) {
    return Json{{"v", 1},          {"timezone", "Europe/Moscow"}, {"mode", "daily"},
                {"state", "active"}, {"next_reset_at", 1735776000}, {"quota_bytes", quotaBytes}};
}

// The "/ads" data: popups with these ids and, when given, a quota cycle.
Json adsData(std::initializer_list<qint64> ids, std::optional<Json> cycle = std::nullopt) {
    // Made an array explicitly: with no ids a default Json would be null and not an empty list.
    Json popups = Json::array();
    for (qint64 id : ids) {
        popups.push_back(feedPopup(id));
    }
    Json mobile{{"popups", popups}};
    if (cycle) {
        mobile["upsell"] = Json{{"quota_cycle", *cycle}};
    }
    return Json{{"mobile", mobile}};
}

// A feed of its own over the test application's gateway client, with a scripted draw and a
// count of its fetches and change signals.
class AdsFeedTest : public SignedGatewayTest {
protected:
    void SetUp() override {
        // Has to come first, since the clock and gateway used below belong to the base fixture.
        SignedGatewayTest::SetUp();
        auto services = GatewayAdsFeed::overGateway(clock(), gateway(), testApp.context().random(),
                                                    [] { return QStringLiteral("en"); });
        // Kept in a member because the wrapper below takes its place and services is moved away.
        innerFetch = services.fetch;
        services.fetch = [this] {
            // Counted when a fetch begins, whether or not it later succeeds or its answer is kept.
            ++fetches;
            return innerFetch();
        };
        services.drawJitter = [this] {
            ++draws;
            // A fixed draw makes the period predictable: 1800 + 37 = 1837 seconds.
            return 37;
        };
        feed = std::make_unique<GatewayAdsFeed>(std::move(services));
        QObject::connect(feed.get(), &GatewayAdsFeed::changed, [this] { ++changes; });
    }
    void TearDown() override {
        // The hooks go before the feed they were installed for. This also runs after tests that
        // never installed, with the hooks still at their defaults.
        uninstallGatewayAdsFeedRuntime(*feed, hooks);
        feed.reset();
    }

    // Adds the reaction to account changes. Tests that call only start() or refresh() run without
    // it.
    void install() { hooks = installGatewayAdsFeedRuntime(*feed, gateway()); }
    // Lets the fetch in flight end: within MIN_GAP of the last fetch, of the same generation, a
    // refresh joins it or ends at once.
    void settle() {
        const int before = fetches;
        // A fatal failure leaves only this helper, and the test goes on after the call.
        ASSERT_TRUE(runTask(feed->refresh(), 20s));
        ASSERT_EQ(fetches, before) << "settling fetched";
    }
    // A refresh past the gap, to its end.
    void refreshLater() {
        clock().advance(GatewayAdsFeed::MIN_GAP);
        ASSERT_TRUE(runTask(feed->refresh(), 20s));
    }
    QStringList heldKeys() const {
        QStringList keys;
        for (const OpsPopup& popup : feed->popups()) {
            keys.append(popup.ledgerKey());
        }
        return keys;
    }

    std::function<QCoro::Task<GwResult>()> innerFetch;
    std::unique_ptr<GatewayAdsFeed> feed;
    GatewayAdsFeedHooks hooks;
    int fetches = 0;
    int draws = 0;
    int changes = 0;
};

TEST_F(AdsFeedTest, FetchesFourSecondsAfterStartThenOnItsDrawnPeriod) {
    answer("/ads", 0, adsData({1}));
    install();
    // The jitter is drawn when the feed starts, not when a timer fires.
    EXPECT_EQ(draws, 1);
    clock().advance(3999ms);
    EXPECT_EQ(fetches, 0);
    clock().advance(1ms);
    EXPECT_EQ(fetches, 1);
    settle();
    EXPECT_TRUE(feed->loaded());
    EXPECT_EQ(callsTo("/ads").size(), 1);
    // A signed-out request carries user id 0.
    EXPECT_EQ(callsTo("/ads").first().header("x-uid"), "0");

    // A second start changes nothing: no new draw, no second timer.
    feed->start();
    EXPECT_EQ(draws, 1);
    // The period counts from the start and not from the first fetch, so the 4 seconds already
    // spent are taken off. One millisecond is held back to show that the timer does not fire
    // early.
    clock().advance(1837s - 4s - 1ms);
    EXPECT_EQ(fetches, 1);
    clock().advance(1ms);
    EXPECT_EQ(fetches, 2);
    settle();
    clock().advance(1837s);
    EXPECT_EQ(fetches, 3);
    settle();

    feed->stop();
    clock().advance(2 * 1837s);
    EXPECT_EQ(fetches, 3);
    EXPECT_FALSE(feed->started());
}

TEST_F(AdsFeedTest, StopCancelsTheFirstFetchToo) {
    feed->start();
    feed->stop();
    // Longer than both the 4 second delay and the 1837 second period, so neither timer survived
    // the stop.
    clock().advance(1900s);
    EXPECT_EQ(fetches, 0);
    // Started again, it draws again.
    feed->start();
    EXPECT_EQ(draws, 2);
    clock().advance(4s);
    EXPECT_EQ(fetches, 1);
    settle();
}

TEST_F(AdsFeedTest, RefreshesAreJoinedAndKeptApart) {
    signIn(5);
    answer("/ads", 0, adsData({1, 2}));
    // Must be set before the first refresh, so that its request is still open when the second one
    // arrives and has something to join.
    holdNextConnection();
    auto first = launchTask(feed->refresh());
    auto second = launchTask(feed->refresh());
    EXPECT_EQ(fetches, 1);
    EXPECT_FALSE(first.finished());
    ASSERT_TRUE(releaseHeld());
    ASSERT_TRUE(waitUntil([&] { return first.finished() && second.finished(); }, 20s));
    EXPECT_EQ(heldKeys(), (QStringList{"1@1", "2@1"}));
    EXPECT_EQ(callsTo("/ads").size(), 1);
    EXPECT_EQ(callsTo("/ads").first().header("x-uid"), "5");

    // One second short of the gap, the refresh ends without a fetch. At 60 seconds the next one
    // goes out.
    clock().advance(59s);
    ASSERT_TRUE(runTask(feed->refresh(), 20s));
    EXPECT_EQ(fetches, 1);
    clock().advance(1s);
    ASSERT_TRUE(runTask(feed->refresh(), 20s));
    EXPECT_EQ(fetches, 2);
}

TEST_F(AdsFeedTest, FailuresAndForeignShapesKeepWhatIsHeld) {
    signIn(5);
    answer("/ads", 0, adsData({1, 2}, dailyCycle(1073741824)));
    refreshLater();
    ASSERT_EQ(changes, 1);
    const auto cycle = feed->quotaCycle();
    ASSERT_TRUE(cycle);
    EXPECT_EQ(cycle->quotaBytes, 1073741824);

    // A non-zero code is a failure even though its data is well formed.
    answer("/ads", 4001, adsData({3}));
    refreshLater();
    answer("/ads", 0, Json("x"));
    refreshLater();
    answer("/ads", 0, Json::array({adsData({3})}));
    refreshLater();
    // The reply breaks off in transit. The rule is removed afterwards so that it affects no later
    // request.
    const int cut = cutReplies("/ads");
    refreshLater();
    testApp.backend()->removeRule(cut);
    // One good fetch and four bad ones: the count proves that the bad answers were really asked
    // for and not skipped by the gap.
    EXPECT_EQ(fetches, 5);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(heldKeys(), (QStringList{"1@1", "2@1"}));
    EXPECT_EQ(feed->quotaCycle(), cycle);
}

TEST_F(AdsFeedTest, AnEqualAnswerTellsNobody) {
    signIn(5);
    // The steps build on each other and the numbers are running totals, so a step cannot be moved
    // without recounting. A changed title with the same keys gives no signal, while a changed
    // order or cycle does. A cycle of the wrong shape counts as none. Null or missing popups empty
    // the list, unlike the foreign shapes in the test before, which are ignored.
    const struct {
        const char* name;
        Json data;
        int changes;
    } steps[] = {
        {"first answer", adsData({1, 2}, dailyCycle(100)), 1},
        {"the same again", adsData({1, 2}, dailyCycle(100)), 1},
        {"other texts, same keys", [] {
             Json data = adsData({1, 2}, dailyCycle(100));
             data["mobile"]["popups"][0] = feedPopup(1, "Other title");
             return data;
         }(),
         1},
        {"another order", adsData({2, 1}, dailyCycle(100)), 2},
        {"another cycle", adsData({2, 1}, dailyCycle(200)), 3},
        {"no cycle", adsData({2, 1}), 4},
        {"still none", adsData({2, 1}, Json("broken")), 4},
        {"no popups", Json{{"mobile", nullptr}}, 5},
        {"empty map", Json::object(), 5},
    };
    for (const auto& step : steps) {
        answer("/ads", 0, step.data);
        refreshLater();
        EXPECT_EQ(changes, step.changes) << step.name;
    }
    EXPECT_TRUE(feed->popups().isEmpty());
}

TEST_F(AdsFeedTest, AnAccountChangeDropsTheAnswerInFlightAndFetchesAgainAsTheNewUser) {
    signIn(5);
    install();
    answer("/ads", 0, adsData({1}, dailyCycle(100)));
    clock().advance(4s);
    settle();
    ASSERT_TRUE(feed->quotaCycle());
    ASSERT_EQ(changes, 1);

    // A fetch as user 5 is held; the account becomes user 6 meanwhile.
    clock().advance(60s);
    answer("/ads", 0, adsData({7}, dailyCycle(700)));
    holdNextConnection();
    auto held = launchTask(feed->refresh());
    ASSERT_EQ(fetches, 2);
    signIn(6);
    // The old user's cycle is gone at once, before any reply, and the listeners are told.
    EXPECT_EQ(feed->quotaCycle(), std::nullopt);
    EXPECT_EQ(changes, 2);
    ASSERT_TRUE(releaseHeld());
    ASSERT_TRUE(waitUntil([&] { return held.finished(); }, 20s));
    ASSERT_EQ(callsTo("/ads").size(), 2);
    // The held request was still sent as user 5, so its answer belongs to the old account. Popup 7
    // is dropped, while the popups held before stay.
    EXPECT_EQ(callsTo("/ads").last().header("x-uid"), "5");
    EXPECT_EQ(heldKeys(), QStringList{"1@1"});
    EXPECT_EQ(feed->quotaCycle(), std::nullopt);
    EXPECT_EQ(changes, 2);

    // Two seconds after the change, although the last fetch began less than a minute ago.
    answer("/ads", 0, adsData({8}, dailyCycle(800)));
    // An account change schedules a fetch 2 seconds later that passes over the 60 second gap: this
    // is the third fetch, only 2 seconds after the second began.
    clock().advance(1999ms);
    EXPECT_EQ(fetches, 2);
    clock().advance(1ms);
    EXPECT_EQ(fetches, 3);
    settle();
    EXPECT_EQ(callsTo("/ads").last().header("x-uid"), "6");
    EXPECT_EQ(heldKeys(), QStringList{"8@1"});
    ASSERT_TRUE(feed->quotaCycle());
    EXPECT_EQ(feed->quotaCycle()->quotaBytes, 800);
    EXPECT_EQ(changes, 3);

    // Signing out tells the listeners the cycle went.
    ASSERT_TRUE(runTask(gateway().logout()));
    EXPECT_EQ(feed->quotaCycle(), std::nullopt);
    EXPECT_EQ(changes, 4);
}

TEST_F(AdsFeedTest, AnAnswerFromBeforeAnAccountChangeIsDroppedEvenForTheSameUser) {
    signIn(5);
    install();
    answer("/ads", 0, adsData({1}));
    clock().advance(4s);
    settle();
    clock().advance(60s);
    answer("/ads", 0, adsData({7}));
    holdNextConnection();
    auto held = launchTask(feed->refresh());
    // As after a guest's membership transfer: same user, same keys, the listeners told.
    gateway().notifyAccountChanged();
    ASSERT_TRUE(releaseHeld());
    ASSERT_TRUE(waitUntil([&] { return held.finished(); }, 20s));
    ASSERT_EQ(callsTo("/ads").size(), 2);
    // The request was properly signed, so the answer is dropped for its age and not for a bad
    // signature.
    EXPECT_TRUE(callsTo("/ads").last().signatureValid);
    EXPECT_EQ(heldKeys(), QStringList{"1@1"});
    answer("/ads", 0, adsData({8}));
    clock().advance(2s);
    settle();
    EXPECT_EQ(heldKeys(), QStringList{"8@1"});
}

TEST_F(AdsFeedTest, TheCycleBelongsToTheUserItCameFor) {
    // No account listener here: the feed itself checks the user.
    signIn(5);
    answer("/ads", 0, adsData({1}, dailyCycle(100)));
    refreshLater();
    ASSERT_TRUE(feed->quotaCycle());
    signIn(6);
    EXPECT_EQ(feed->quotaCycle(), std::nullopt);
    // The cycle is stored with its user and hidden from others, not erased, so it returns with
    // user 5.
    signIn(5);
    EXPECT_TRUE(feed->quotaCycle());
    ASSERT_TRUE(runTask(gateway().logout()));
    EXPECT_EQ(feed->quotaCycle(), std::nullopt);

    // Signed out, a cycle is not taken at all.
    answer("/ads", 0, adsData({1}, dailyCycle(300)));
    refreshLater();
    EXPECT_EQ(callsTo("/ads").last().header("x-uid"), "0");
    // The signed-out answer also replaced the cycle kept for user 5, so signing in again brings
    // nothing back.
    signIn(5);
    EXPECT_EQ(feed->quotaCycle(), std::nullopt);

    // An answer that arrives for another user than it was asked for is dropped.
    clock().advance(60s);
    answer("/ads", 0, adsData({9}, dailyCycle(900)));
    holdNextConnection();
    auto held = launchTask(feed->refresh());
    // No listener reports this change, so the user has to be compared when the answer arrives.
    // Popup 9 is refused along with its cycle.
    signIn(6);
    ASSERT_TRUE(releaseHeld());
    ASSERT_TRUE(waitUntil([&] { return held.finished(); }, 20s));
    EXPECT_EQ(heldKeys(), QStringList{"1@1"});
    EXPECT_EQ(feed->quotaCycle(), std::nullopt);
}

// The application's own feed, as the boot installs it.
class AppAdsFeedTest : public SignedGatewayTest {};

TEST_F(AppAdsFeedTest, TheRuntimeFetchesOnItsTimersAndAfterAccountChangesUntilUninstalled) {
    answer("/ads", 0, adsData({1}));
    // Installed twice on purpose: a second set of timers would send a second request.
    testApp.context().installGatewayAdsFeedRuntime();
    testApp.context().installGatewayAdsFeedRuntime();
    clock().advance(4s);
    ASSERT_TRUE(waitUntil([&] { return callsTo("/ads").size() == 1; }, 20s));
    // The application's feed takes the language from the system locale, where the fixture's feed
    // has a fixed "en".
    const Json body = Json::parse(callsTo("/ads").first().body.toStdString());
    EXPECT_EQ(body, (Json{{"lang", QLocale().name().toStdString()}, {"app_build", 2082}}));
    ASSERT_TRUE(waitUntil([&] { return testApp.context().adsFeed().loaded(); }, 20s));

    signIn(9);
    clock().advance(2s);
    ASSERT_TRUE(waitUntil([&] { return callsTo("/ads").size() == 2; }, 20s));
    EXPECT_EQ(callsTo("/ads").last().header("x-uid"), "9");
    // Brings the second fetch to its end before the runtime is taken down.
    ASSERT_TRUE(runTask(testApp.context().adsFeed().refresh(), 20s));

    testApp.context().uninstallGatewayAdsFeedRuntime();
    // Neither the account change nor the elapsed time may cause a request any more.
    signIn(10);
    clock().advance(2 * 1920s);
    // Lets queued work run before the count, so a late request would have its chance to show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(callsTo("/ads").size(), 2);
    EXPECT_FALSE(testApp.context().adsFeed().started());
}

}  // namespace ads_feed_test
