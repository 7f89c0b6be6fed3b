/*
 * Exercises the steps of a connection hedge: picking backup targets, screening nodes by reach
 * checks, racing probes, and weighing the hedge's result against the primary. Time comes from a
 * ManualClock that moves when a test advances it, and each check or probe waits on a SharedResult
 * held by name in HeldCalls. keepInto starts a coroutine and stores its result in a Running, so a
 * test can give answers in a chosen order and look at the state between them. Calls still held at
 * the end must be answered before the objects they point to go away.
 */
#include "connect/connect_hedge.h"

#include <map>

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/qt_printers.h"

using namespace std::chrono;

namespace {

// A reach check or probe the test answers, holds or fails by name.
template <typename T>
struct HeldCalls {
    // Entries are made on first use by name, so a test can reach an answer whether or not its call
    // has started yet.
    std::map<QString, SharedResult<T>> calls;
    QStringList order;
    int running = 0;
    // Highest value `running` has reached, which shows how many calls the code under test let
    // overlap.
    int mostRunning = 0;

    SharedResult<T>& operator[](const QString& name) { return calls[name]; }
    // Answers every call still held, so no waiter is left behind.
    void releaseAll(T value) {
        // Entries answered earlier are completed a second time here, so the tests rely on
        // SharedResult accepting that.
        for (auto& [name, result] : calls) {
            result.complete(value);
        }
    }
};

// Both parameters live in the coroutine frame, so the name survives the wait. `held` is a plain
// pointer and must outlive the call.
template <typename T>
QCoro::Task<T> heldCall(HeldCalls<T>* held, QString name) {
    held->order.append(name);
    // The count goes up before the comparison, so the peak includes this call.
    held->mostRunning = std::max(held->mostRunning, ++held->running);
    // This copy shares its state with the map entry; completing the entry by name resumes the
    // waiter here.
    SharedResult<T> result = (*held)[name];
    try {
        T value = co_await result;
        --held->running;
        co_return value;
    } catch (...) {
        // A call that ends by exception must lower the count too, or `running` would stay too high
        // for the rest of the test.
        --held->running;
        throw;
    }
}

ReachCheck reachOf(HeldCalls<std::optional<int>>& held) {
    return [&held](QString name) { return heldCall(&held, std::move(name)); };
}

// Stores the liveness callback before waiting, so a test can ask during or after the race whether
// this node's probe is still wanted.
QCoro::Task<std::optional<bool>> heldProbe(HeldCalls<std::optional<bool>>* held, QString name, Liveness stillWanted,
                                           std::map<QString, Liveness>* wanted) {
    (*wanted)[name] = std::move(stillWanted);
    // The name may be moved only now, after it has served as the key above.
    co_return co_await heldCall(held, std::move(name));
}

QStringList namesUpTo(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names.append(QStringLiteral("N%1").arg(i));
    }
    return names;
}

template <typename T>
struct Running {
    // Empty until the task ends. `value` is filled before `done` is set, so `done` implies that
    // there is a value to read.
    std::optional<T> value;
    bool done = false;
};

// Callers drop the returned task: a QCoro task starts running at once and carries on without its
// Task object. `into` must therefore stay in place until the coroutine ends.
template <typename T>
QCoro::Task<void> keepInto(QCoro::Task<T> task, Running<T>* into) {
    into->value.emplace(co_await std::move(task));
    into->done = true;
}

// Returns true on each call, despite its name; the screening tests pass it to screenReach and
// expect a normal run.
const auto never = [] { return true; };

}  // namespace

// A tag must stand as its own part of the name: hyphens set off CDN in "HK-CDN-01", while
// "HKCDN01" has it joined to other characters. Underscore and space separate too, and "eo"
// matching "EO" shows that case is ignored. An empty tag list or an empty name matches nothing.
TEST(ConnectHedgeBlocks, CdnNames) {
    EXPECT_TRUE(isCdnNodeName("HK-CDN-01", {"CDN"}));
    EXPECT_FALSE(isCdnNodeName("HKCDN01", {"CDN"}));
    EXPECT_TRUE(isCdnNodeName("x_eo y", {"EO"}));
    EXPECT_FALSE(isCdnNodeName("HK-CDN-01", {}));
    EXPECT_FALSE(isCdnNodeName("", {"CDN"}));
}

TEST(ConnectHedgeBlocks, CdnMixing) {
    const QSet<QString> cdn{"X", "Y", "Z"};
    const NodePredicate isCdn = [&cdn](const QString& name) { return cdn.contains(name); };
    struct Case {
        QStringList ranked;
        bool mix;
        int n;
        QStringList expected;
    };
    // With mixing on, the last slot goes to the missing kind: A, B, C becomes A, B, X, and X, Y, Z
    // becomes X, Y, A. A list that already holds both kinds stays as ranked. With n 3, an X in
    // seventh place is too far down to be taken, and with n 1 there is no slot to give away.
    const Case cases[] = {
        {{"A", "B", "C", "X", "Y"}, true, 3, {"A", "B", "X"}},
        {{"A", "B", "C", "D", "E", "F", "X"}, true, 3, {"A", "B", "C"}},
        {{"X", "Y", "Z", "A"}, true, 3, {"X", "Y", "A"}},
        {{"A", "X", "B"}, true, 3, {"A", "X", "B"}},
        {{"A", "B", "C", "X"}, false, 3, {"A", "B", "C"}},
        {{"A", "X"}, true, 1, {"A"}},
        {{"A", "X"}, true, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mixCdnTargets(c.ranked, c.mix, c.n, isCdn), c.expected) << c.ranked.join(u',').toStdString();
    }
}

// T, F, H and Z weigh 9, 8, 7 and 6, more than B's 5, so each would lead the result if its own
// exclusion failed. The second A and the empty name must vanish as well. That leaves B (5), A (3),
// then C, which has no weight but a fresh pass and so comes before D.
TEST(ConnectHedgeBlocks, TargetsByWeight) {
    const std::map<QString, double> weights{{"A", 3.0}, {"B", 5.0}, {"V", 1.0}, {"T", 9.0}, {"F", 8.0}, {"H", 7.0}, {"Z", 6.0}};
    ConnectHedgeCandidates c{
        .candidates = {"A", "B", "C", "D", "P", "A", "T", "F", "H", "Z", ""},
        .cdnMix = true,
        .n = 3,
        .primary = "P",
        .freshPass = [](const QString& name) { return name == "C"; },
        .avoidedOrFull = [](const QString& name) { return name == "F"; },
        .isCdn = [](const QString&) { return false; },
        .hardExcluded = [](const QString& name) { return name == "H"; },
        .knownFrozen = [](const QString& name) { return name == "Z"; },
        .tried = {"T"},
        .weight = [&weights](const QString& name) -> std::optional<double> {
            const auto found = weights.find(name);
            return found == weights.end() ? std::nullopt : std::optional(found->second);
        },
    };
    EXPECT_EQ(connectHedgeTargets(c), (QStringList{"B", "A", "C"}));
    c.candidates.append("V");
    c.eligibleVip = {"V"};
    // V weighs only 1, yet an eligible VIP goes ahead of the weighted nodes; with n 3 this pushes
    // C out.
    EXPECT_EQ(connectHedgeTargets(c), (QStringList{"V", "B", "A"}));
    c.n = 0;
    EXPECT_EQ(connectHedgeTargets(c), QStringList());
}

// Sixteen checks may run at once, and three passes end the screening before the 2500 ms mark.
TEST(ConnectHedgeBlocks, ScreeningStopsAfterThePassTarget) {
    ManualClock clock;
    HeldCalls<std::optional<int>> checks;
    Running<ReachScreenResult> screening;
    keepInto(screenReach(clock, 16, ReachScreenEarly{3, 2500ms}, never, namesUpTo(40), 8000ms, reachOf(checks)), &screening);
    EXPECT_EQ(checks.order.size(), 16);
    checks["N0"].complete(0);   // no delay is no pass
    checks["N1"].complete(-5);
    checks["N2"].complete(120);
    checks["N3"].complete(80);
    // Four answers are in, but 0 and -5 do not count, so there are two passes out of the three
    // needed.
    EXPECT_FALSE(screening.done);
    checks["N5"].complete(60);
    ASSERT_TRUE(screening.done);
    // The delays 120, 80, 60 show that the passes are not sorted by speed.
    EXPECT_EQ(screening.value->passed, (std::vector<std::pair<QString, int>>{{"N2", 120}, {"N3", 80}, {"N5", 60}}));
    EXPECT_EQ(checks.mostRunning, 16);
    // 16 checks start at first; each of the first four answers lets one more in, which makes 20,
    // and the fifth ends the screening.
    EXPECT_EQ(checks.order.size(), 20) << "refilled as checks finished, no more once done";
    // 20 checks started and 5 answered leave 15.
    EXPECT_EQ(clock.activeTimers(), 15) << "only the stragglers' own limits are left";
    checks["N6"].complete(10);
    EXPECT_EQ(screening.value->passed.size(), 3u) << "a straggler is dropped";
    checks.releaseAll(std::nullopt);
}

// Before 2500 ms three passes are needed; from then on a single one is enough, so N1 ends the
// screening the moment it answers.
TEST(ConnectHedgeBlocks, ScreeningAfterTheEarlyTimeTakesOnePass) {
    ManualClock clock;
    HeldCalls<std::optional<int>> checks;
    Running<ReachScreenResult> screening;
    keepInto(screenReach(clock, 16, ReachScreenEarly{3, 2500ms}, never, namesUpTo(4), 8000ms, reachOf(checks)), &screening);
    clock.advance(2500ms);
    EXPECT_FALSE(screening.done) << "no pass yet";
    checks["N1"].complete(300);
    ASSERT_TRUE(screening.done);
    EXPECT_EQ(screening.value->passed.size(), 1u);
    // Four checks started and one answered, so three still hold their own limit.
    EXPECT_EQ(clock.activeTimers(), 3);
    checks.releaseAll(std::nullopt);
}

// All three checks start together, so REACH_CHECK_LIMIT cuts them at the same moment, long before
// the 60 s given to the screening. One millisecond earlier it must still be running.
TEST(ConnectHedgeBlocks, ScreeningCutsEachCheckAtSixSeconds) {
    ManualClock clock;
    HeldCalls<std::optional<int>> checks;
    Running<ReachScreenResult> screening;
    keepInto(screenReach(clock, 16, std::nullopt, never, namesUpTo(3), 60s, reachOf(checks)), &screening);
    clock.advance(REACH_CHECK_LIMIT - 1ms);
    EXPECT_FALSE(screening.done);
    clock.advance(1ms);
    ASSERT_TRUE(screening.done);
    EXPECT_TRUE(screening.value->passed.empty());
    EXPECT_EQ(clock.activeTimers(), 0);
    checks.releaseAll(std::nullopt);
    // Nothing to screen ends at once.
    EXPECT_TRUE(runTask(screenReach(clock, 16, std::nullopt, never, {}, 60s, reachOf(checks)), 1s)->passed.empty());
}

// Holds the state that the race's coroutines point into. TearDown answers what is still held while
// these members exist, so no probe resumes or waits on a destroyed fixture.
class ConnectHedgeRace : public ::testing::Test {
public:
    void TearDown() override {
        probes.releaseAll(false);
        primaryOk.complete(false);
    }
    HedgeProbe probe() {
        return [this](QString node, Liveness stillWanted) { return heldProbe(&probes, std::move(node), std::move(stillWanted), &wanted); };
    }
    // Without a primary the race waits out the whole delay before probing. `alive` is read through
    // `this` on each call, so a test can change it while the race runs.
    void start(QStringList targets, Millis delay, std::optional<SharedResult<bool>> primary = std::nullopt) {
        keepInto(runConnectHedge(clock, 12s, delay, [this] { return alive; }, probe(), std::move(targets), std::move(primary)), &race);
    }

    ManualClock clock;
    HeldCalls<std::optional<bool>> probes;
    std::map<QString, Liveness> wanted;
    SharedResult<bool> primaryOk;
    Running<ConnectHedgeOutcome> race;
    bool alive = true;
};

TEST_F(ConnectHedgeRace, NoTargets) {
    start({}, 1500ms);
    ASSERT_TRUE(race.done);
    EXPECT_EQ(race.value->result, ConnectHedgeResult::noTargets);
}

TEST_F(ConnectHedgeRace, APrimaryThatSucceedsWithinTheDelayGoesFirst) {
    start({"A", "B"}, 1500ms, primaryOk);
    clock.advance(1000ms);
    primaryOk.complete(true);
    ASSERT_TRUE(race.done);
    EXPECT_EQ(race.value->result, ConnectHedgeResult::primaryFirst);
    EXPECT_EQ(race.value->attempted, 0);
    EXPECT_TRUE(probes.order.isEmpty());
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(ConnectHedgeRace, TheFirstPassWinsAndTheOthersAreNoLongerWanted) {
    start({"A", "B", "C"}, 1500ms, primaryOk);
    // No time has passed yet, so the 1500 ms delay is cut short rather than waited out.
    primaryOk.complete(false);  // a failed primary starts the hedge at once
    EXPECT_EQ(probes.order, (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(wanted["B"]());
    clock.advance(700ms);
    probes["C"].complete(false);
    probes["B"].complete(true);
    probes["A"].complete(true);
    ASSERT_TRUE(race.done);
    // B passes at 700 ms, and A's later pass changes nothing. Both times are 700 because the hedge
    // began at time zero.
    EXPECT_EQ(*race.value, (ConnectHedgeOutcome{ConnectHedgeResult::found, "B", 3, 3, 700, 700}));
    EXPECT_FALSE(wanted["A"]());
    EXPECT_EQ(race.value->telemetry(),
              (Json{{"v", 1}, {"result", "found"}, {"targets", 3}, {"attempted", 3}, {"elapsed_ms", 700}, {"winner_ms", 700}}));
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(ConnectHedgeRace, EndsWithoutAWinner) {
    struct Case {
        const char* name;
        std::function<void(ConnectHedgeRace&)> act;
        ConnectHedgeResult result;
        int elapsedMs;
    };
    // Elapsed time counts from the start of the race, delay included: the 12 s budget begins after
    // 1500 ms, hence 13500. In the last case A passes after `alive` has turned false, and a pass
    // that late must not become a winner.
    const Case cases[] = {
        {"every line fails", [](ConnectHedgeRace& t) { t.probes.releaseAll(false); }, ConnectHedgeResult::allFailed, 1500},
        {"the budget runs out", [](ConnectHedgeRace& t) { t.clock.advance(12s); }, ConnectHedgeResult::budget, 13500},
        {"the flow moves on",
         [](ConnectHedgeRace& t) {
             t.alive = false;
             t.probes["A"].complete(true);
             t.probes.releaseAll(false);
         },
         ConnectHedgeResult::stale, 1500},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so answers, liveness and result are reset here. The clock
        // runs on, which is harmless as elapsed time is measured from each start.
        probes = {};
        alive = true;
        race = {};
        start({"A", "B"}, 1500ms);
        clock.advance(1499ms);
        EXPECT_TRUE(probes.order.isEmpty()) << c.name;
        clock.advance(1ms);
        c.act(*this);
        ASSERT_TRUE(race.done) << c.name;
        EXPECT_EQ(race.value->result, c.result) << c.name;
        EXPECT_EQ(race.value->elapsedMs, c.elapsedMs) << c.name;
        EXPECT_EQ(race.value->winner, std::nullopt) << c.name;
        // Must come before the next case replaces `probes`, since the entries are the only way to
        // reach calls still waiting, as after the budget case.
        probes.releaseAll(false);
    }
}

// The hedge has its winner at 2000 ms in each case. The primary still has until the 6000 ms
// checkpoint to answer, unless its reach has failed, in which case the winner is taken at 2000 ms.
TEST(ConnectHedgeBlocks, APrimaryKeepsItsChanceUntilItsCheckpoint) {
    struct Case {
        const char* name;
        bool reachFails;
        std::optional<Millis> primaryAt;
        std::optional<Millis> settledAt;
        bool hedgeWins;
    };
    const Case cases[] = {
        {"the winner waits for the checkpoint", false, std::nullopt, 6000ms, true},
        {"the primary answers first", false, 4000ms, 4000ms, false},
        {"a failed reach takes the winner at once", true, std::nullopt, 2000ms, true},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        SharedResult<bool> reachFailed;
        SharedResult<ConnectHedgeOutcome> hedge;
        SharedResult<int> primary;
        Running<PrimaryHedgeVerdict<int>> verdict;
        const MonoTime started = clock.monotonic();
        keepInto(racePrimaryAgainstHedge<int>(clock, reachFailed, 6000ms, hedge, primary, started), &verdict);
        if (c.reachFails) {
            reachFailed.complete(true);
        }
        clock.advance(2000ms);
        hedge.complete(ConnectHedgeOutcome{ConnectHedgeResult::found, "H", 2, 2, 500, 400});
        // `at` keeps step with the clock, one second per turn. An empty primaryAt equals no time,
        // so the primary stays silent in those cases. The 10 s bound turns a verdict that never
        // comes into a failed assertion instead of an endless loop.
        for (Millis at = 2000ms; !verdict.done && at < 10s; at += 1000ms) {
            if (c.primaryAt == at) {
                primary.complete(7);
                break;
            }
            clock.advance(1000ms);
        }
        ASSERT_TRUE(verdict.done) << c.name;
        EXPECT_EQ(clock.monotonic() - started, *c.settledAt) << c.name;
        EXPECT_EQ(verdict.value->hedgeWinner.has_value(), c.hedgeWins) << c.name;
        EXPECT_EQ(verdict.value->primary.has_value(), !c.hedgeWins) << c.name;
        EXPECT_EQ(clock.activeTimers(), 0) << c.name;
        // Answers the inputs that this case left open, so nothing keeps waiting on them.
        reachFailed.complete(false);
        primary.complete(0);
    }
}
