/*
 * Drives the refresh planner in virtual time: an order comes in through receive(), a jitter is
 * drawn, a timer is armed, and advancing the manual clock starts the attempt. The scripted apply()
 * decides how the attempt ends, which either closes the plan or schedules a retry with a growing
 * wait. Progress goes through the state store into the preferences, so a new planner made over the
 * same test application behaves like a restart. The second suite tests that store by itself.
 */
#include <gtest/gtest.h>

#include <deque>

#include "account/remote_subscription_refresh.h"
#include "app/app_context.h"
#include "common/clock.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/test_app.h"

namespace remote_subscription_refresh_test {

using Outcome = RemoteRefreshOutcome;

// A planner over the test application's preferences and manual clock, with a scripted apply
// action (its outcomes in order; a missing one throws) and a scripted jitter source.
class RefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before any order is received, since a store that is not open refuses to save
        // the planner's state.
        testApp.context().preferences().open();
        planner = make();
    }

    std::unique_ptr<RemoteSubscriptionRefresh> make() {
        // The callbacks read the fixture's fields when they are called, so a test can change
        // signedIn, failSaves or the outcomes after the planner was made.
        return std::make_unique<RemoteSubscriptionRefresh>(RemoteSubscriptionRefresh::Services{
            .load = [this](QString owner) { return store.load(std::move(owner)); },
            .save = [this](QString owner, Json state) { return save(std::move(owner), std::move(state)); },
            .apply = [this](qint64 revision, RemoteSubscriptionRefresh::Check check) { return apply(revision, std::move(check)); },
            .nowS = [this] { return now(); },
            .timers = testApp.clock(),
            .jitter =
                [this](qint64 n) {
                    jitterAsked.push_back(n);
                    // Clamped to the bound the planner asked for, so a scripted value can never be
                    // a jitter that a real source could not return.
                    return std::min(n, nextJitter);
                },
        });
    }

    QCoro::Task<void> save(QString owner, Json state) {
        if (failSaves) {
            throw std::runtime_error("refresh state persistence failed");
        }
        auto saving = store.save(std::move(owner), std::move(state));
        co_await std::move(saving);
    }

    QCoro::Task<Outcome> apply(qint64 revision, RemoteSubscriptionRefresh::Check) {
        // Recorded before the outcome is looked up, so an attempt that throws is counted too.
        applied.push_back(revision);
        if (outcomes.empty()) {
            throw std::runtime_error("apply failed");
        }
        const Outcome outcome = outcomes.front();
        outcomes.pop_front();
        co_return outcome;
    }

    qint64 now() { return std::chrono::duration_cast<std::chrono::seconds>(testApp.clock().now().time_since_epoch()).count(); }

    Json order(qint64 revision, qint64 retry = 60, qint64 jitter = 30) {
        // Valid for one day, which is longer than the retry sequences below take, so an order does
        // not expire unless a test shortens it.
        return Json{{"version", 1}, {"revision", revision}, {"expires_at", now() + 86'400}, {"jitter_s", jitter}, {"retry_s", retry}};
    }

    void receive(const Json& value, const QString& owner = QStringLiteral("42")) {
        // True means that the call finished, not that the order was accepted: ignored orders pass
        // here as well. The check reads signedIn anew each time it is asked, which lets a test
        // sign the account out while an attempt is pending.
        ASSERT_TRUE(runTask(planner->receive(value, owner, [this] { return signedIn; })));
    }

    // Moves the clock and lets the attempt it started end.
    void advance(qint64 seconds) {
        testApp.clock().advance(std::chrono::seconds(seconds));
        // The clock only fires the timer. The attempt is a coroutine that may still be running
        // afterwards, and its results are not settled until the status leaves refreshing.
        ASSERT_TRUE(waitUntil([&] { return planner->status() != "refreshing"; }));
    }

    std::optional<Json> stored(const QString& owner = QStringLiteral("42")) {
        const auto text = testApp.context().preferences().getString(QStringLiteral("subscription_refresh_v1_") + owner);
        return text ? std::optional(Json::parse(text->toStdString())) : std::nullopt;
    }

    // Declared first because the store refers to its preferences and the planner to its clock.
    // Destruction runs the other way round, so it outlives both.
    TestApp testApp;
    RemoteRefreshStateStore store{testApp.context().preferences()};
    std::unique_ptr<RemoteSubscriptionRefresh> planner;
    bool signedIn = true;
    bool failSaves = false;
    qint64 nextJitter = 0;
    std::vector<qint64> jitterAsked;
    std::deque<Outcome> outcomes;
    std::vector<qint64> applied;
};

TEST_F(RefreshTest, OrdersOutsideTheirRangesOrForNoAccountAreIgnored) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        QString owner = QStringLiteral("42");
        bool signedIn = true;
        bool accepted = false;
    };
    // Accepted are a jitter of 5 and of 300 s, a retry of 60 and of 3600 s, and revision
    // 9007199254740991, which is 2^53 - 1, the largest integer up to which a double holds every
    // whole number exactly. The type counts too: 3.0 is refused although it equals 3.
    const std::vector<Case> cases{
        {"jitter_s 4", [](Json& o) { o["jitter_s"] = 4; }},
        {"retry_s 3601", [](Json& o) { o["retry_s"] = 3601; }},
        {"expires now", [this](Json& o) { o["expires_at"] = now(); }},
        {"version 2", [](Json& o) { o["version"] = 2; }},
        {"revision 0", [](Json& o) { o["revision"] = 0; }},
        {"revision 2^53", [](Json& o) { o["revision"] = 9007199254740992LL; }},
        {"revision as text", [](Json& o) { o["revision"] = "3"; }},
        {"revision 3.0", [](Json& o) { o["revision"] = 3.0; }},
        {"retry_s missing", [](Json& o) { o.erase("retry_s"); }},
        {"not a map", [](Json& o) { o = Json::array({o}); }},
        {"empty owner", [](Json&) {}, QString()},
        {"check false", [](Json&) {}, QStringLiteral("42"), false},
        {"lowest bounds", [](Json& o) { o["jitter_s"] = 5; o["retry_s"] = 60; }, QStringLiteral("42"), true, true},
        {"highest bounds", [](Json& o) {
             o["jitter_s"] = 300;
             o["retry_s"] = 3600;
             o["revision"] = 9007199254740991LL;
         },
         QStringLiteral("42"), true, true},
    };
    for (const Case& c : cases) {
        // A new planner per case, so an accepted order cannot answer for the next one.
        planner = make();
        signedIn = c.signedIn;
        Json value = order(3);
        c.change(value);
        receive(value, c.owner);
        // Restored before the report is read. A signed-out account gets no report anyway, which
        // would hide an order that was wrongly accepted.
        signedIn = true;
        EXPECT_EQ(planner->report(QStringLiteral("42")).has_value(), c.accepted) << c.name;
        EXPECT_EQ(planner->timerArmed(), c.accepted) << c.name;
    }
}

TEST_F(RefreshTest, AttemptsArePlannedByJitterAndRevision) {
    nextJitter = 17;
    receive(order(3, 60, 30));
    EXPECT_EQ(jitterAsked, std::vector<qint64>{30});
    EXPECT_EQ(planner->nextAttempt(), now() + 17);
    // One second short of the plan at 17, so nothing may have run yet.
    advance(16);
    EXPECT_TRUE(applied.empty());

    // The same revision again keeps its plan but takes the new retry interval.
    receive(order(3, 120, 30));
    EXPECT_EQ(jitterAsked.size(), 1u);
    // 16 of the 17 seconds have passed. A new draw would have moved the attempt further away.
    EXPECT_EQ(planner->nextAttempt(), now() + 1);
    nextJitter = 0;
    outcomes = {Outcome::failed};
    advance(1);
    EXPECT_EQ(applied, std::vector<qint64>{3});
    // The first failure waits the retry interval once, here the 120 s of the repeated order and
    // not the original 60, plus a jitter of 0.
    EXPECT_EQ(planner->nextAttempt(), now() + 120);

    // A higher revision draws anew and is planned at once by its jitter.
    nextJitter = 9;
    receive(order(4, 60, 200));
    EXPECT_EQ(jitterAsked.back(), 200);
    EXPECT_EQ(planner->nextAttempt(), now() + 120);  // the later of the plan and the jitter
    outcomes = {Outcome::applied};
    advance(120);
    EXPECT_EQ(applied.back(), 4);
    EXPECT_EQ(planner->status(), "applied");

    // Below the applied revision: ignored.
    receive(order(2));
    EXPECT_EQ((*planner->report(QStringLiteral("42")))["revision"], 4);

    // An order that expires before its attempt runs nothing; a zero jitter waits at least 1 s.
    nextJitter = 20;
    // With a jitter of 20 s the attempt falls 10 s after the expiry. Advancing by 70 s passes both
    // moments, and the count stays at the two attempts made for revisions 3 and 4.
    Json expiring = order(5);
    expiring["expires_at"] = now() + 10;
    receive(expiring);
    advance(70);
    EXPECT_EQ(applied.size(), 2u);
    EXPECT_FALSE(planner->timerArmed());
}

TEST_F(RefreshTest, FailedAttemptsBackOffAndAnAppliedOneEndsThePlan) {
    for (const Outcome outcome : {Outcome::failed, Outcome::deferred}) {
        planner = make();
        applied.clear();
        nextJitter = 0;
        // A different account per outcome, because the state saved for the first one would
        // otherwise be picked up and the count would not start from zero.
        receive(order(3, 600), outcome == Outcome::failed ? QStringLiteral("42") : QStringLiteral("43"));
        // Changed after the order was planned, so the first attempt comes after the minimum of 1 s
        // and the retries carry 7 s.
        nextJitter = 7;
        std::vector<qint64> waits;
        for (int attempt = 1; attempt <= 9; ++attempt) {
            outcomes = {outcome};
            advance(attempt == 1 ? 1 : waits.back());
            ASSERT_EQ(applied.size(), std::size_t(attempt));
            EXPECT_EQ(planner->status(), outcome == Outcome::failed ? "failed" : "deferred");
            // The ninth attempt still reports 8: the counter stops there, which also bounds the
            // doubling.
            EXPECT_EQ(planner->attempts(), std::min(attempt, 8));
            waits.push_back(planner->nextAttempt() - now());
        }
        // The wait doubles from 600 s and is capped at 3600 before the jitter is added: 600 + 7,
        // 1200 + 7, 2400 + 7, then 4800 cut to 3600 + 7. The later waits repeat that value and are
        // dropped.
        waits.resize(5);
        EXPECT_EQ(waits, (std::vector<qint64>{607, 1207, 2407, 3607, 3607}));
    }

    // An apply that throws: failed, retried after retry_s and the jitter.
    outcomes.clear();
    advance(3607);
    EXPECT_EQ(planner->status(), "failed");
    // A throw waits the plain interval, 600 + 7. The doubled wait after this many failures would
    // have been 3607.
    EXPECT_EQ(planner->nextAttempt(), now() + 607);

    outcomes = {Outcome::applied};
    advance(607);
    EXPECT_EQ(planner->status(), "applied");
    EXPECT_EQ(planner->attempts(), 0);
    EXPECT_EQ(planner->appliedRevision(), 3);
    EXPECT_FALSE(planner->timerArmed());
    const std::size_t attempts = applied.size();
    // Two hours pass without another attempt, so an applied revision really ends the plan.
    advance(7200);
    EXPECT_EQ(applied.size(), attempts);
}

TEST_F(RefreshTest, ProgressIsPersistedPerAccountAndReported) {
    receive(order(3));
    const auto state = stored();
    ASSERT_TRUE(state && state->is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : state->items()) {
        keys.push_back(key);
    }
    // The comparison covers the key order of the saved text as well as the names.
    EXPECT_EQ(keys, (std::vector<std::string>{"revision", "applied_revision", "next_attempt", "attempts"}));
    EXPECT_EQ(planner->report(QStringLiteral("42")),
              (Json{{"version", 1}, {"revision", 3}, {"applied_revision", 0}, {"status", "queued"}}));
    EXPECT_EQ(planner->report(QStringLiteral("43")), std::nullopt);

    // A restart in the middle of the back-off continues it, at most one hour ahead.
    ASSERT_TRUE(testApp.context().preferences().setString(
        QStringLiteral("subscription_refresh_v1_42"),
        QString::fromStdString(Json{{"revision", 3}, {"applied_revision", 2}, {"next_attempt", now() + 3 * 3600}, {"attempts", 5}}.dump())));
    // Stands for a restart: the new planner knows nothing but the state written above, and the
    // same revision makes it resume.
    planner = make();
    receive(order(3));
    EXPECT_EQ(planner->attempts(), 5);
    EXPECT_EQ(planner->appliedRevision(), 2);
    // The saved time lay three hours ahead and is cut to one, so a bad or outdated clock value
    // cannot postpone the refresh for long.
    EXPECT_EQ(planner->nextAttempt(), now() + 3600);
    // Another revision takes the applied revision only.
    planner = make();
    nextJitter = 4;
    receive(order(6));
    EXPECT_EQ(planner->attempts(), 0);
    EXPECT_EQ(planner->appliedRevision(), 2);
    // The saved attempt time and count belonged to revision 3. Revision 6 starts over with its own
    // jitter of 4 s.
    EXPECT_EQ(planner->nextAttempt(), now() + 4);

    // A store that does not write: the attempt fails and retries.
    failSaves = true;
    outcomes = {Outcome::applied};
    advance(4);
    // The apply itself succeeded here. As its result could not be saved, the revision is not
    // counted as applied and the attempt is repeated.
    EXPECT_EQ(planner->status(), "failed");
    EXPECT_EQ(planner->appliedRevision(), 2);
    EXPECT_TRUE(planner->timerArmed());
    failSaves = false;

    // Another account signs in: no report, and the pending attempt does not run.
    signedIn = false;
    const std::size_t attempts = applied.size();
    EXPECT_EQ(planner->report(QStringLiteral("42")), std::nullopt);
    // Long enough for the armed retry to fall due. It finds the check false, so it neither applies
    // nor arms another timer.
    advance(7200);
    EXPECT_EQ(applied.size(), attempts);
    EXPECT_FALSE(planner->timerArmed());

    planner->dispose();
    signedIn = true;
    receive(order(7));
    // A disposed planner takes no further orders: revision 7 is ignored and the last one it
    // accepted is still reported.
    EXPECT_EQ(planner->report(QStringLiteral("42"))->value("revision", 0), 6);
}

// The store the application gives the planner: one preference per account, refused writes loud.
TEST(RefreshStateStore, TwoAccountsKeepTheirOwnStatesAndAnUnwrittenStateFails) {
    TestApp testApp;
    Preferences& preferences = testApp.context().preferences();
    RemoteRefreshStateStore store(preferences);
    const Json first{{"revision", 3}, {"applied_revision", 2}, {"next_attempt", 100}, {"attempts", 1}};
    const Json second{{"revision", 9}, {"applied_revision", 9}, {"next_attempt", 0}, {"attempts", 0}};

    // A store that writes nothing (not open yet).
    try {
        // The preferences have not been opened yet. The save has to throw, since a silent loss
        // would let the planner believe its progress was kept.
        runTask(store.save(QStringLiteral("42"), first));
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "refresh state persistence failed");
    }

    preferences.open();
    ASSERT_TRUE(runTask(store.save(QStringLiteral("42"), first)));
    ASSERT_TRUE(runTask(store.save(QStringLiteral("43"), second)));
    // Two optionals are nested: the outer one says that the task finished, the inner one whether a
    // state was found.
    EXPECT_EQ(runTask(store.load(QStringLiteral("42"))), std::make_optional(std::optional(first)));
    EXPECT_EQ(runTask(store.load(QStringLiteral("43"))), std::make_optional(std::optional(second)));
    EXPECT_EQ(preferences.getString(QStringLiteral("subscription_refresh_v1_43")), QString::fromStdString(second.dump()));
    EXPECT_EQ(runTask(store.load(QStringLiteral("44"))), std::make_optional(std::optional<Json>()));
    // Valid JSON but not an object, so it loads as no state at all instead of failing, and a
    // planner would start afresh.
    ASSERT_TRUE(preferences.setString(QStringLiteral("subscription_refresh_v1_44"), QStringLiteral("[1]")));
    EXPECT_EQ(runTask(store.load(QStringLiteral("44"))), std::make_optional(std::optional<Json>()));
}

}  // namespace remote_subscription_refresh_test
