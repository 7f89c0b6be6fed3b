/*
 * Tests how a forced run finds a node: an ordered probe over a window of candidates, the mapping
 * of raw results to verdicts and error names, and the wait for the core. ScriptedForceProbes
 * supplies the probe, notes each call and lets the test decide when and how a node answers.
 * launchTask starts the run, the test then settles gates or advances the ManualClock, and
 * waitUntil gives the run a chance to react before results are read.
 */
#include "connect/node_force.h"

#include <map>

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/qt_printers.h"

using namespace std::chrono;

namespace {

// Probes the test answers by node; a node without an answer waits on its gate, and a node with
// `repeat` answers every later call at once.
struct ScriptedForceProbes {
    // Node names in the order they were probed, retries included.
    QStringList calls;
    // Created on first use from either side, so a test may settle a node before or after its probe
    // begins.
    std::map<QString, SharedResult<NodeForceProbeAttempt>> gates;
    std::map<QString, NodeForceProbeAttempt> repeat;

    NodeForceNodeProbe probe() {
        // The callback keeps a pointer to this object, which must neither move nor go away while a
        // run may still probe.
        return [this](QString node) { return answer(this, std::move(node)); };
    }
    // Being static with an explicit `self`, the coroutine keeps pointer and name in its own frame
    // and does not depend on the lambda that started it.
    static QCoro::Task<NodeForceProbeAttempt> answer(ScriptedForceProbes* self, QString node) {
        // Must be read before the append below, or the first call would already look like a repeat
        // and skip its gate.
        const bool first = !self->calls.contains(node);
        self->calls.append(node);
        if (!first && self->repeat.contains(node)) {
            co_return self->repeat[node];
        }
        SharedResult<NodeForceProbeAttempt> gate = self->gates[node];
        co_return co_await gate;
    }
    // Answers every probe still waiting, so no coroutine is left behind.
    void settleRest() {
        // Gates settled earlier are completed again, which is harmless here because their waiters
        // have already moved on.
        for (auto& [node, gate] : gates) {
            gate.complete(NodeForceProbeAttempt{NodeForceProbeVerdict::untested, "end"});
        }
    }
    void settle(const QString& node, NodeForceProbeVerdict verdict, QString why = {}) {
        gates[node].complete(NodeForceProbeAttempt{verdict, std::move(why)});
    }
};

}  // namespace

TEST(NodeForceProbeTest, EmptyCandidatesProbeNothing) {
    ManualClock clock;
    ScriptedForceProbes probes;
    auto outcome = runTask(nodeForceOrderedProbe(clock, {}, probes.probe(), [] { return true; }, {}));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->winner);
    EXPECT_TRUE(outcome->failed.isEmpty() && outcome->untested.isEmpty() && outcome->skipped.isEmpty());
    EXPECT_TRUE(probes.calls.isEmpty());
}

// List order counts, not speed. B passes first, but A stands before it, so the run has to learn of
// A's failure before B can win; that is why A appears in `failed`.
TEST(NodeForceProbeTest, FirstPassingNodeInOrderWins) {
    ManualClock clock;
    ScriptedForceProbes probes;
    auto running = launchTask(nodeForceOrderedProbe(clock, {"A", "B", "C", "D", "E"}, probes.probe(), [] { return true; }, {}));
    EXPECT_EQ(probes.calls, QStringList({"A", "B", "C", "D"}));  // the window of four
    probes.settle("B", NodeForceProbeVerdict::pass);
    probes.settle("A", NodeForceProbeVerdict::fail, "http");
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_EQ(running.value().winner, "B");
    EXPECT_EQ(running.value().failed, QStringList({"A"}));
    EXPECT_TRUE(running.value().untested.isEmpty());
    EXPECT_EQ(probes.calls, QStringList({"A", "B", "C", "D", "E"}));  // E joined the window, unused
    // C, D and E were started but never answered, and would otherwise stay suspended.
    probes.settleRest();
}

// A's first probe waits on a gate that nobody settles, so it ends by timeout; its later probes
// return at once as untested. B never answers either, yet the retry callback must name only A, the
// first undecided node.
TEST(NodeForceProbeTest, AnUndecidedNodeIsRetriedWithinTheBudget) {
    ManualClock clock;
    ScriptedForceProbes probes;
    probes.repeat["A"] = {NodeForceProbeVerdict::untested, "core_not_ready"};
    std::vector<std::pair<qint64, qint64>> retries;  // (second of the run, pause in seconds)
    const MonoTime origin = clock.monotonic();
    auto running = launchTask(nodeForceOrderedProbe(clock, {"A", "B"}, probes.probe(), [] { return true; },
                                                    [&](const QString& node, Micros pause, const NodeForceProbeAttempt& attempt) {
                                                        EXPECT_EQ(node, "A");
                                                        if (retries.empty()) {
                                                            EXPECT_EQ(attempt.why, "timeout");
                                                        }
                                                        retries.emplace_back(duration_cast<seconds>(clock.monotonic() - origin).count(),
                                                                             duration_cast<seconds>(pause).count());
                                                    }));
    // Goes past the expected stop at 57 s, so a run that never ends fails the assertion below
    // instead of hanging.
    for (int second = 0; second < 62 && !running.finished(); ++second) {
        clock.advance(1s);
        // The condition cannot hold and the time limit is zero, so this only gives pending work a
        // turn before the next second.
        waitUntil([] { return false; }, 0ms);
    }
    ASSERT_TRUE(running.finished());
    // The timeout comes at 30 s, then the pause doubles from 1 s to 2 s and stays at 4 s. From 53
    // s the next try falls at 57 s, and another pause would last until 61 s, so no ninth retry is
    // made.
    EXPECT_EQ(retries, (std::vector<std::pair<qint64, qint64>>{{30, 1}, {31, 2}, {33, 4}, {37, 4}, {41, 4}, {45, 4}, {49, 4}, {53, 4}}));
    EXPECT_FALSE(running.value().winner);
    EXPECT_EQ(running.value().untested, QStringList({"A", "B"}));  // stopped at 57 s with 4 s due
    probes.settleRest();
}

TEST(NodeForceProbeTest, StopsWhenNoLongerCurrent) {
    ManualClock clock;
    ScriptedForceProbes probes;
    bool current = true;
    auto running = launchTask(nodeForceOrderedProbe(clock, {"A", "B"}, probes.probe(), [&] { return current; }, {}));
    probes.settle("B", NodeForceProbeVerdict::fail, "http");
    // Set before A is settled, so the run sees the change when it resumes. A's pass then brings no
    // winner, and B's earlier failure is not reported either.
    current = false;
    probes.settle("A", NodeForceProbeVerdict::pass);
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_FALSE(running.value().winner);
    EXPECT_TRUE(running.value().untested.isEmpty());
    EXPECT_TRUE(running.value().failed.isEmpty());
}

TEST(NodeForceProbeTest, MapsVerdictsAndFallbackErrors) {
    struct Case {
        bool core;
        std::optional<bool> ok;
        const char* why;
        NodeForceProbeAttempt expected;
    };
    // A problem with the core leaves the node untested even when the probe said false, as the node
    // itself was not judged. A pass drops the reason text, and an empty reason gets a default:
    // "probe_failed" for a failure, "inconclusive" for no answer.
    const std::vector<Case> cases = {
        {false, true, "x", {NodeForceProbeVerdict::pass, ""}},
        {true, false, "tcp", {NodeForceProbeVerdict::untested, "tcp"}},
        {false, false, "http", {NodeForceProbeVerdict::fail, "http"}},
        {false, false, "", {NodeForceProbeVerdict::fail, "probe_failed"}},
        {false, std::nullopt, "", {NodeForceProbeVerdict::untested, "inconclusive"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nodeForceAttemptOf(c.core, c.ok, c.why), c.expected) << c.why;
    }
    // An entry in the second list decides first, even beside one in the first list; then the first
    // list decides, and the third counts only when it stands alone.
    EXPECT_EQ(nodeForceFallbackErr({std::nullopt, {"A"}, {"B"}, {}}), "inconclusive");
    EXPECT_EQ(nodeForceFallbackErr({std::nullopt, {"A"}, {}, {"B"}}), "all_failed");
    EXPECT_EQ(nodeForceFallbackErr({std::nullopt, {}, {}, {"B"}}), "excluded");
}

// The forced run waits for the core in 250 ms steps and gives up once the next step would pass
// 15 s; a core that becomes ready, or a run that ends, stops the wait at once.
TEST(NodeForceWaitTest, WaitsForTheCoreAtMostFifteenSeconds) {
    struct Case {
        const char* name;
        std::optional<milliseconds> readyAt;
        std::optional<milliseconds> endsAt;
        bool answer;
        milliseconds waited;
    };
    // At 250 ms a step, 15 s is 60 steps. The core is looked at once more after the last step, so
    // one that is ready at exactly 15 s still gives true.
    const Case cases[] = {
        {"never ready", std::nullopt, std::nullopt, false, 15s},
        {"ready after 5 s", 5s, std::nullopt, true, 5s},
        {"ready at 15 s, the last look", 15s, std::nullopt, true, 15s},
        {"ended after 1 s", std::nullopt, 1s, false, 1s},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        const MonoTime origin = clock.monotonic();
        // An empty time never passes, so the core never gets ready or the run never ends in that
        // case.
        const auto passed = [&clock, origin](std::optional<milliseconds> at) { return at && clock.monotonic() - origin >= *at; };
        auto running = launchTask(nodeForceWaitUntil(
            clock, [&] { return passed(c.readyAt); }, [&] { return !passed(c.endsAt); }));
        // The 20 s bound lies above the longest expected wait, so a wait that does not stop fails
        // below instead of looping forever.
        while (!running.finished() && clock.monotonic() - origin < 20s) {
            // The clock may move only once the run has set its next timer. Advancing earlier would
            // use up time the run never waited for, and the total compared below would be wrong.
            ASSERT_TRUE(waitUntil([&] { return running.finished() || clock.hasTimerDueIn(250ms); })) << c.name;
            if (!running.finished()) {
                clock.advance(250ms);
            }
        }
        ASSERT_TRUE(running.finished()) << c.name;
        EXPECT_EQ(running.value(), c.answer) << c.name;
        EXPECT_EQ(duration_cast<milliseconds>(clock.monotonic() - origin), c.waited) << c.name;
    }
}
