/*
 * Tests when a membership answer is fetched, stored, believed and forgotten. The fixture joins a
 * MembershipState to a manual clock, real preferences and a scripted gateway whose calls wait
 * until the test answers them. This lets a test look at the state between request and answer, or
 * answer in an unusual order. Tests mostly sign in first, then make the state, then load; signing
 * in silently beforehand keeps the account listener from starting a request of its own. The
 * recorded notices and statuses show when listeners were told and what they would have read.
 */
#include "account/membership_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/app_context.h"
#include "common/async/shared_result.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/test_app.h"

namespace {

// The preference the state reads and writes. A value the tests put here stands for one left by an
// earlier run.
constexpr auto KEY = "membership.v1";
constexpr qint64 HOUR_MS = 3'600'000;
constexpr qint64 DAY_MS = 24 * HOUR_MS;
// 2030-01-01: a membership that outlives every case.
constexpr qint64 FAR_EXPIRY = 1893456000;

EntitlementsEnvelope answer(Json membership) { return {0, QString(), Json{{"membership", std::move(membership)}}}; }

// Takes Json rather than a number, so that cases can pass strings, fractions and zero. The value
// is in seconds, unlike the clock, which counts milliseconds.
EntitlementsEnvelope memberUntil(Json expiresAt) {
    return answer({{"state", "member"}, {"reason", "panel_plan"}, {"expires_at", std::move(expiresAt)}});
}

EntitlementsEnvelope freeAnswer() { return answer({{"state", "free"}, {"reason", "guest_ledger"}}); }

// The gateway as membership sees it: a session set by the test, and entitlements calls that
// wait until the test answers them. Calls still waiting when it goes fail.
class ScriptedGateway {
public:
    ~ScriptedGateway() {
        for (auto& reply : _replies) {
            reply.fail(std::make_exception_ptr(std::runtime_error("the gateway went")));
        }
    }

    // The functions capture this, so the gateway must outlive the state bound to it; the fixture
    // ensures that by declaring it before the state. Listeners are never removed, and tests that
    // make the state anew therefore sign in with tell false and do not call the old ones.
    MembershipGateway bind() {
        return {
            .uid = [this] { return _uid; },
            .sessionComplete = [this] { return _complete; },
            .isGuestSession = [this] { return guestSession(); },
            .addAccountChangedListener = [this](std::function<void()> listener) { _listeners.push_back(std::move(listener)); },
            .fetchEntitlements = [this] { return fetch(); },
        };
    }

    // A complete session of `uid`; the listeners hear of it when `tell`.
    void signIn(qint64 uid, bool tell = true) {
        // The session is set before the listeners run, because a listener reads the uid and starts
        // a refresh within the call.
        _uid = uid;
        _complete = true;
        if (tell) {
            for (const auto& listener : _listeners) {
                listener();
            }
        }
    }
    // Keeps the uid and tells nobody, so the state has to notice the incomplete session when it is
    // next asked.
    void dropSessionKeys() { _complete = false; }

    // Replies are never taken out, so the number of requests is also the index of the next one,
    // and the latest is requests() - 1.
    int requests() const { return static_cast<int>(_replies.size()); }
    void reply(int request, EntitlementsEnvelope envelope) { _replies.at(request).complete(std::move(envelope)); }
    void fail(int request) { _replies.at(request).fail(std::make_exception_ptr(std::runtime_error("refused"))); }

    bool guest = false;

private:
    QCoro::Task<bool> guestSession() { co_return guest; }
    QCoro::Task<EntitlementsEnvelope> fetch() {
        // The copy put in the list and the one awaited here share one outcome; completing the
        // stored copy resumes this coroutine.
        SharedResult<EntitlementsEnvelope> reply;
        _replies.push_back(reply);
        co_return co_await reply;
    }

    qint64 _uid = 0;
    bool _complete = false;
    std::vector<std::function<void()>> _listeners;
    std::vector<SharedResult<EntitlementsEnvelope>> _replies;
};

class MembershipStateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(preferences.open()); }

    void make() {
        state = std::make_unique<MembershipState>(app.clock(), preferences, gateway.bind());
        // Time and status are pushed together, so the same index in both lists belongs to one
        // notice.
        QObject::connect(state.get(), &MembershipState::changed, [this] {
            notices.push_back(app.clock().nowMs());
            statuses.push_back(state->status());
        });
    }

    // Runs a refresh whose request gets `envelope`; true once the refresh is over.
    bool load(EntitlementsEnvelope envelope, bool force = false) {
        auto done = launchTask(state->refresh(force));
        const int request = gateway.requests() - 1;
        // A refresh that is over before it was answered did not wait for the gateway, so there is
        // nothing to reply to and the load counts as failed.
        if (request < 0 || done.finished()) {
            return false;
        }
        gateway.reply(request, std::move(envelope));
        return done.finished();
    }

    std::optional<QString> stored() const { return preferences.getString(QLatin1String(KEY)); }
    void store(const Json& value) { preferences.setString(QLatin1String(KEY), QString::fromStdString(value.dump())); }
    // Has the shape the state itself writes, with a null expiry, so that only the age of
    // confirmed_at can make the answer lapse.
    Json storedAnswer(const char* scope, qint64 confirmedAt) const {
        return {{"scope", scope}, {"state", "member"}, {"reason", "panel_plan"}, {"expires_at", nullptr}, {"confirmed_at", confirmedAt}};
    }

    TestApp app;
    Preferences& preferences = app.context().preferences();
    ScriptedGateway gateway;
    std::unique_ptr<MembershipState> state;
    std::vector<qint64> notices;
    std::vector<MembershipStatus> statuses;
};

TEST_F(MembershipStateTest, UnknownUntilLoadedAndWithoutACompleteSession) {
    make();
    EXPECT_EQ(state->status(), MembershipStatus::unknown);
    ASSERT_TRUE(runTask(state->refresh()));
    EXPECT_EQ(gateway.requests(), 0) << "no session, nothing to fetch";

    gateway.signIn(42);
    ASSERT_EQ(gateway.requests(), 1) << "a sign-in clears and refreshes";
    EXPECT_EQ(state->status(), MembershipStatus::unknown);
    gateway.reply(0, memberUntil(FAR_EXPIRY));
    EXPECT_EQ(state->status(), MembershipStatus::member);

    gateway.dropSessionKeys();
    EXPECT_EQ(state->status(), MembershipStatus::unknown);
}

TEST_F(MembershipStateTest, RestoredAnswerCountsForADayAfterItsConfirmation) {
    gateway.signIn(42, false);
    // One age on each side of the 24-hour limit: at 23 hours the restored answer still counts, at
    // 25 hours it does not.
    const std::pair<qint64, MembershipStatus> ages[] = {{23 * HOUR_MS, MembershipStatus::member},
                                                         {25 * HOUR_MS, MembershipStatus::unknown}};
    for (const auto& [age, expected] : ages) {
        store(storedAnswer("vemra:42", app.clock().nowMs() - age));
        make();
        // The gateway lives through both rounds, so requests are counted from here and not from
        // zero.
        const int before = gateway.requests();
        auto done = launchTask(state->refresh());
        ASSERT_EQ(gateway.requests(), before + 1);
        // The request is still waiting, so this status comes from the stored answer alone.
        EXPECT_EQ(state->status(), expected) << age;
        EXPECT_TRUE(state->unconfirmed());
        gateway.fail(gateway.requests() - 1);
        ASSERT_TRUE(done.finished());
        EXPECT_EQ(state->status(), expected) << "a failed fetch confirms nothing";
        ASSERT_TRUE(load(freeAnswer(), true));
        EXPECT_EQ(state->status(), MembershipStatus::free) << "until a fetch succeeds";
        state.reset();
    }
}

TEST_F(MembershipStateTest, StoredAnswerOfAnotherAccountOrUnreadableIsRemovedButKeptWhileSignedOut) {
    const qint64 now = app.clock().nowMs();
    Json fractionalTime = storedAnswer("vemra:42", now);
    fractionalTime["confirmed_at"] = 1.5;
    Json vip = storedAnswer("vemra:42", now);
    vip["state"] = "vip";
    // Another account's scope, valid JSON that is no map, a fractional time and an unknown state
    // name: each makes the stored value useless for account 42.
    const Json removed[] = {storedAnswer("vemra:7", now), Json("not a map"), fractionalTime, vip};

    make();
    store(storedAnswer("vemra:7", now));
    ASSERT_TRUE(runTask(state->refresh()));
    EXPECT_TRUE(stored()) << "kept while signed out";

    gateway.signIn(42, false);
    for (const Json& value : removed) {
        store(value);
        state.reset();
        make();
        auto done = launchTask(state->refresh());
        // Checked before the gateway answers: the value is removed while it is being read, not
        // replaced by a later fetch.
        EXPECT_FALSE(stored()) << value.dump();
        EXPECT_EQ(state->snapshot(), std::nullopt);
        gateway.fail(gateway.requests() - 1);
        ASSERT_TRUE(done.finished());
    }
    preferences.setString(QLatin1String(KEY), QStringLiteral("{not json"));
    state.reset();
    make();
    // The request is left unanswered; the scripted gateway fails it when the fixture goes.
    launchTask(state->refresh());
    EXPECT_FALSE(stored());
}

TEST_F(MembershipStateTest, FetchedAnswerIsStoredInItsKeyOrder) {
    gateway.signIn(42, false);
    make();
    // The expiry arrives as a string of digits and is stored as a number. Comparing the raw text
    // below checks this and the order of the keys.
    ASSERT_TRUE(load(memberUntil("1893456000")));
    EXPECT_EQ(state->status(), MembershipStatus::member);
    EXPECT_EQ(stored(), QStringLiteral(R"({"scope":"vemra:42","state":"member","reason":"panel_plan","expires_at":1893456000,"confirmed_at":%1})")
                            .arg(app.clock().nowMs()));
    // The free answer carries no expiry, and the stored text then holds an explicit null.
    ASSERT_TRUE(load(freeAnswer(), true));
    EXPECT_EQ(state->status(), MembershipStatus::free);
    EXPECT_EQ(stored(), QStringLiteral(R"({"scope":"vemra:42","state":"free","reason":"guest_ledger","expires_at":null,"confirmed_at":%1})")
                            .arg(app.clock().nowMs()));
}

TEST_F(MembershipStateTest, RejectedOrMissingAnswerKeepsThePreviousSnapshotUnconfirmed) {
    gateway.signIn(42, false);
    make();
    ASSERT_TRUE(load(memberUntil(FAR_EXPIRY)));
    const auto confirmed = state->snapshot();
    const auto persisted = stored();
    // A floating-point 7.0 is refused although it is whole. The last case carries a valid
    // membership, which must not be used because its code is not zero.
    const std::pair<const char*, EntitlementsEnvelope> rejected[] = {
        {"expires_at 0", memberUntil(0)},
        {"expires_at x", memberUntil("x")},
        {"expires_at 5.5", memberUntil(5.5)},
        {"expires_at 7.0", memberUntil(7.0)},
        {"state vip", answer({{"state", "vip"}})},
        {"membership no map", answer("member")},
        {"non-zero code", EntitlementsEnvelope{1001, QStringLiteral("busy"), memberUntil(FAR_EXPIRY).data}},
    };
    for (const auto& [name, envelope] : rejected) {
        // Time moves between the cases so that a rewritten confirmation time would make the
        // snapshot or the stored text differ.
        app.clock().advance(std::chrono::minutes{1});
        ASSERT_TRUE(load(envelope, true)) << name;
        EXPECT_EQ(state->snapshot(), confirmed) << name;
        EXPECT_TRUE(state->unconfirmed()) << name;
        EXPECT_EQ(state->status(), MembershipStatus::member) << name;
        EXPECT_EQ(stored(), persisted) << name;
    }

    auto failed = launchTask(state->refresh(true));
    gateway.fail(gateway.requests() - 1);
    ASSERT_TRUE(failed.finished());
    EXPECT_EQ(state->snapshot(), confirmed);

    auto held = launchTask(state->refresh(true));
    const int heldRequest = gateway.requests() - 1;
    // 9999 ms leaves the refresh waiting and one more millisecond ends it, which places the limit
    // at exactly 10 seconds.
    app.clock().advance(std::chrono::milliseconds{9999});
    EXPECT_FALSE(held.finished());
    app.clock().advance(std::chrono::milliseconds{1});
    ASSERT_TRUE(held.finished()) << "cut at 10 s";
    EXPECT_EQ(state->snapshot(), confirmed);
    EXPECT_TRUE(state->unconfirmed());
    gateway.reply(heldRequest, freeAnswer());
    EXPECT_EQ(state->status(), MembershipStatus::member) << "a late answer is ignored";
}

TEST_F(MembershipStateTest, AnswerWithoutMembershipForgetsTheAccount) {
    gateway.signIn(42, false);
    make();
    ASSERT_TRUE(load(memberUntil(FAR_EXPIRY)));
    ASSERT_TRUE(stored());
    // A successful answer that lacks the membership is not treated like a malformed one: the
    // snapshot and the stored value are both dropped.
    ASSERT_TRUE(load(EntitlementsEnvelope{0, QString(), Json::object()}, true));
    EXPECT_EQ(state->status(), MembershipStatus::unknown);
    EXPECT_EQ(state->snapshot(), std::nullopt);
    EXPECT_FALSE(stored());
}

TEST_F(MembershipStateTest, ChangedGuestFlagNotifiesAtOnce) {
    gateway.signIn(42, false);
    make();
    ASSERT_TRUE(load(freeAnswer()));
    EXPECT_EQ(state->guest(), false);
    notices.clear();

    gateway.guest = true;
    auto done = launchTask(state->refresh(true));
    EXPECT_EQ(state->guest(), true);
    EXPECT_EQ(notices.size(), 1u) << "told before the entitlements answer";
    // The answer gives the second notice even though it is free again; the next load has the same
    // guest flag and so adds one notice instead of two.
    gateway.reply(gateway.requests() - 1, freeAnswer());
    ASSERT_TRUE(done.finished());
    EXPECT_EQ(notices.size(), 2u);
    ASSERT_TRUE(load(freeAnswer(), true));
    EXPECT_EQ(notices.size(), 3u) << "an unchanged flag tells nothing of its own";
}

TEST_F(MembershipStateTest, ExpiryTimerTellsListenersWithoutFetching) {
    gateway.signIn(42, false);
    make();
    const qint64 start = app.clock().nowMs();
    // 4 * 86400 + 43200 = 388800 seconds. The half day keeps the expiry off the daily steps, so a
    // notice exactly there shows that the timer aims for it.
    const qint64 expiry = start / 1000 + 4 * 86400 + 43200;  // 4.5 days on
    ASSERT_TRUE(load(memberUntil(expiry)));
    notices.clear();
    statuses.clear();
    app.clock().advance(std::chrono::hours{24 * 7});

    EXPECT_EQ(gateway.requests(), 1) << "the timer never fetches";
    qint64 previous = start;
    for (const qint64 at : notices) {
        // The first gap is measured from the load itself, so the first wait is held to a day as
        // well.
        EXPECT_LE(at - previous, DAY_MS) << "no wait is longer than a day";
        previous = at;
    }
    const auto told = [&](qint64 ms) { return std::ranges::find(notices, ms) != notices.end(); };
    // 259200 seconds are three days, which falls 1.5 days after the start here.
    EXPECT_TRUE(told((expiry - 259200) * 1000)) << "three days before";
    ASSERT_TRUE(told(expiry * 1000));
    const auto atExpiry = std::ranges::find(notices, expiry * 1000) - notices.begin();
    EXPECT_EQ(statuses[atExpiry], MembershipStatus::free);
    // The notice before the expiry still reads member although the answer is days old by then: the
    // 24-hour limit does not touch a confirmed answer.
    EXPECT_EQ(statuses[atExpiry - 1], MembershipStatus::member);
    EXPECT_EQ(state->status(), MembershipStatus::free);
    EXPECT_EQ(app.clock().activeTimers(), 0) << "nothing left to re-evaluate";
}

TEST_F(MembershipStateTest, UnconfirmedAnswerTurnsUnknownJustPastADay) {
    gateway.signIn(42, false);
    make();
    const qint64 confirmedAt = app.clock().nowMs();
    // Has no expiry, so the age limit is the one thing that can change the status later.
    ASSERT_TRUE(load(answer({{"state", "member"}})));
    app.clock().advance(std::chrono::hours{1});
    // The refused answer marks the snapshot unconfirmed but does not move its confirmation time;
    // the day still runs from the first load.
    ASSERT_TRUE(load(EntitlementsEnvelope{500, QString(), Json()}, true));
    ASSERT_TRUE(state->unconfirmed());
    notices.clear();

    app.clock().advance(std::chrono::hours{23});
    EXPECT_EQ(app.clock().nowMs(), confirmedAt + DAY_MS);
    EXPECT_EQ(state->status(), MembershipStatus::member) << "a day exactly still counts";
    EXPECT_TRUE(notices.empty());
    // 1 hour + 23 hours + 1 ms: the notice must come at the first millisecond past the limit, and
    // without another request.
    app.clock().advance(std::chrono::milliseconds{1});
    EXPECT_EQ(notices, std::vector<qint64>{confirmedAt + DAY_MS + 1});
    EXPECT_EQ(state->status(), MembershipStatus::unknown);
    EXPECT_EQ(gateway.requests(), 2);
}

TEST_F(MembershipStateTest, RefreshesJoinAndForcedOnesDropEarlierLoads) {
    gateway.signIn(42, false);
    make();
    auto first = launchTask(state->refresh());
    // Started while the first load is running, so it shares that request, and one reply ends both.
    auto second = launchTask(state->refresh());
    ASSERT_EQ(gateway.requests(), 1);
    gateway.reply(0, freeAnswer());
    EXPECT_TRUE(first.finished() && second.finished());

    // The earlier load is over, so a plain refresh asks again. The forced one does not join it and
    // sends request 2 alongside request 1.
    auto stale = launchTask(state->refresh());
    auto forced = launchTask(state->refresh(true));
    ASSERT_EQ(gateway.requests(), 3);
    // Answering the older request ends the refresh that waited for it, but its member answer must
    // not reach the state while the forced load is open.
    gateway.reply(1, memberUntil(FAR_EXPIRY));
    EXPECT_TRUE(stale.finished());
    EXPECT_FALSE(forced.finished());
    EXPECT_EQ(state->status(), MembershipStatus::free) << "the earlier answer is dropped";
    gateway.reply(2, answer({{"state", "member"}}));
    EXPECT_TRUE(forced.finished());
    EXPECT_EQ(state->status(), MembershipStatus::member);
}

TEST_F(MembershipStateTest, AnotherAccountStartsEmpty) {
    gateway.signIn(42, false);
    make();
    ASSERT_TRUE(load(memberUntil(FAR_EXPIRY)));
    // Request 1 is left open across the change of account, to be answered for 42 when 43 is
    // already signed in.
    auto running = launchTask(state->refresh(true));
    notices.clear();

    gateway.signIn(43);
    EXPECT_EQ(statuses.front(), MembershipStatus::unknown) << "told at once";
    EXPECT_EQ(state->snapshot(), std::nullopt);
    EXPECT_FALSE(stored());
    // Requests 0 and 1 belong to account 42; the listener called by the sign-in sent request 2 for
    // 43.
    ASSERT_EQ(gateway.requests(), 3) << "the new account is refreshed";
    gateway.reply(1, memberUntil(FAR_EXPIRY));
    EXPECT_TRUE(running.finished());
    EXPECT_FALSE(stored()) << "an answer for 42 is not stored after the switch";
    EXPECT_EQ(state->status(), MembershipStatus::unknown);
    gateway.reply(2, freeAnswer());
    EXPECT_EQ(state->status(), MembershipStatus::free);
    EXPECT_EQ(state->snapshot()->scope, QStringLiteral("vemra:43"));
    EXPECT_TRUE(stored()->startsWith(QStringLiteral(R"({"scope":"vemra:43")")));
}

TEST_F(MembershipStateTest, ResumeRefreshesOnlyTenMinutesAfterALoadBegan) {
    gateway.signIn(42, false);
    make();
    ASSERT_TRUE(load(freeAnswer()));
    // Five minutes after the load began is too soon. With the six minutes below it is eleven, past
    // the ten-minute limit.
    app.clock().advance(std::chrono::minutes{5});
    state->resumed();
    EXPECT_EQ(gateway.requests(), 1);
    app.clock().advance(std::chrono::minutes{6});
    state->resumed();
    EXPECT_EQ(gateway.requests(), 2);
    // Request 1 is still unanswered, so it is the start of a load that counts here and not its
    // end.
    state->resumed();
    EXPECT_EQ(gateway.requests(), 2) << "a load has just begun";
}

}  // namespace
