#include <gtest/gtest.h>

#include <QtCore/QHash>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/async/shared_result.h"
#include "selection/preferred_tier.h"
#include "selection/scheduler_hint.h"
#include "selection/scheduler_selection.h"
#include "scheduler_blocks.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace preferred_tier_tests {

using Json = ::Json;
using namespace scheduler_blocks;

SmartPickResult picked(const char* node) {
    SmartPickResult result;
    result.preverified = QString::fromLatin1(node);
    return result;
}

// One call of the staged pick: what the stage offered when it began, and the answer the test
// gives (or never gives).
struct StagedCall {
    QStringList list;
    Micros remaining{0};
    int probesLeft = 0;
    std::shared_ptr<SelectionStage> stage;
    SharedResult<SmartPickResult> answer;
};

// A staged pick with no peer: it records each call, lets the test act on the stage (claim
// probes, answer, throw) as the call begins, and answers with what the test sets.
class RecordingStagedPick {
public:
    // Answers what is still open, so that no stage waits past the test.
    ~RecordingStagedPick() {
        for (const auto& call : _all) {
            call->answer.complete(SmartPickResult{});
        }
    }

    std::function<void(StagedCall&)> onCall;
    std::vector<std::shared_ptr<StagedCall>> calls;

    StagedPick pick() {
        return [this](QStringList list, SelectionStage& stage) { return begin(std::move(list), stage); };
    }

private:
    static QCoro::Task<SmartPickResult> answerOf(std::shared_ptr<StagedCall> call) { co_return co_await call->answer; }

    QCoro::Task<SmartPickResult> begin(QStringList list, SelectionStage& stage) {
        auto call = std::make_shared<StagedCall>();
        call->list = std::move(list);
        call->remaining = stage.remaining();
        call->probesLeft = stage.probesLeft();
        call->stage = stage.shared_from_this();
        calls.push_back(call);
        _all.push_back(call);
        if (onCall) {
            onCall(*call);
        }
        return answerOf(call);
    }

    std::vector<std::shared_ptr<StagedCall>> _all;
};

// The staged operations over a manual clock, a scheduler facade whose v2 rules the test sets,
// an eligibility function over a VIP order and a set of nodes eligible now, and a recording
// staged pick.
class PreferredTierTest : public SchedulerSessionFixture {
protected:
    // Gives the scheduler authority so that `rules` answer.
    void takeAuthority() {
        Json data{{"scheduler_assignment", assignment(session.context(), 1, now())}};
        data["scheduler_v2"] = activeV2(session.context(), 1, now());
        ASSERT_TRUE(acceptNow(data));
    }

    EligibleOf eligibleOf() {
        return [this](const QStringList& candidates) {
            QStringList out;
            for (const QString& node : vipOrder) {
                if (candidates.contains(node) && eligibleNow.contains(node)) {
                    out << node;
                }
            }
            return out;
        };
    }
    IsLive isLive() {
        return [this] { return live; };
    }
    PlainPick plainPick() {
        return [this]() -> QCoro::Task<SmartPickResult> {
            ++plainPicks;
            return answered(picked("PLAIN"));
        };
    }
    static QCoro::Task<SmartPickResult> answered(SmartPickResult result) { co_return result; }

    RunningTask<SmartPickResult> switchPick(Micros budget, QStringList candidates) {
        return launchTask(pickPreferringTier(clock, budget, std::move(candidates), eligibleOf(), isLive(), plainPick(), log,
                                             staged.pick(), [this] { return preferredNow; }));
    }
    RunningTask<std::optional<QString>> connectPick(QStringList candidates, std::optional<QString> current = {}) {
        return launchTask(pickPreferredOnConnect(clock, std::chrono::seconds{12}, std::move(candidates), std::move(current),
                                                 eligibleOf(), isLive(), log, staged.pick()));
    }

    SchedulerHint hint{clock};
    QHash<QString, SchedulerNodeRule> rules;
    SchedulerSelection selection{hint, session, [this](const QString& proxy) {
                                     return rules.contains(proxy) ? std::optional(rules.value(proxy)) : std::nullopt;
                                 }};
    QStringList vipOrder{"V1", "V2", "V3"};
    QSet<QString> eligibleNow{"V1", "V2", "V3"};
    QSet<QString> preferredNow{"V1", "V2", "V3"};
    bool live = true;
    int plainPicks = 0;
    RecordingStagedPick staged;
    RecordingLogSink log;
};

TEST_F(PreferredTierTest, NothingToPreferRunsNoStage) {
    eligibleNow.clear();
    auto running = switchPick(std::chrono::seconds{60}, {"V1", "O1"});
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_EQ(running.value().preverified, QStringLiteral("PLAIN"));
    auto connect = connectPick({"V1", "O1"});
    ASSERT_TRUE(waitUntil([&] { return connect.finished(); }));
    EXPECT_EQ(connect.value(), std::nullopt);

    // Already on an eligible VIP node: nothing to improve.
    eligibleNow = {"V1", "V2"};
    connect = connectPick({"V1", "V2", "O1"}, QStringLiteral("V2"));
    ASSERT_TRUE(waitUntil([&] { return connect.finished(); }));
    EXPECT_EQ(connect.value(), std::nullopt);
    EXPECT_EQ(plainPicks, 1);
    EXPECT_TRUE(staged.calls.empty());
}

TEST_F(PreferredTierTest, BudgetsSplitBetweenStages) {
    struct Row {
        Micros budget;
        Micros vipTime;
    };
    for (const Row& row : {Row{std::chrono::seconds{60}, std::chrono::seconds{12}}, Row{std::chrono::seconds{15}, std::chrono::seconds{9}}}) {
        staged.calls.clear();
        // The VIP stage claims one probe and finds nothing; the other stage answers.
        staged.onCall = [](StagedCall& call) {
            if (call.list.contains(QStringLiteral("V1"))) {
                EXPECT_TRUE(call.stage->claimProbe());
                call.answer.complete(SmartPickResult{});
            } else {
                call.answer.complete(picked("O1"));
            }
        };
        auto running = switchPick(row.budget, {"V1", "O1", "V2", "V3", "O2"});
        ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
        EXPECT_EQ(running.value().preverified, QStringLiteral("O1"));
        ASSERT_EQ(staged.calls.size(), 2u);
        EXPECT_EQ(staged.calls[0]->list, (QStringList{"V1", "V2", "V3"}));
        EXPECT_EQ(staged.calls[0]->remaining, row.vipTime);
        EXPECT_EQ(staged.calls[0]->probesLeft, 2);
        EXPECT_EQ(staged.calls[1]->list, (QStringList{"O1", "O2"}));
        EXPECT_EQ(staged.calls[1]->remaining, row.budget);
        EXPECT_EQ(staged.calls[1]->probesLeft, 3);
        EXPECT_TRUE(staged.calls[0]->stage->closed() && staged.calls[1]->stage->closed());
    }

    // A pick that claims nothing and never answers (a confirmed pick) is bounded by the stage's
    // time alone: the VIP stage ends at 12 s, the other gets the remaining 48 s.
    staged.calls.clear();
    staged.onCall = [](StagedCall&) {};
    auto running = switchPick(std::chrono::seconds{60}, {"V1", "O1"});
    ASSERT_TRUE(waitUntil([&] { return staged.calls.size() == 1; }));
    clock.advance(std::chrono::milliseconds{11999});
    EXPECT_EQ(staged.calls.size(), 1u);
    EXPECT_EQ(staged.calls[0]->probesLeft, 1);  // one VIP candidate: one probe
    clock.advance(std::chrono::milliseconds{1});
    ASSERT_TRUE(waitUntil([&] { return staged.calls.size() == 2; }));
    EXPECT_EQ(staged.calls[1]->remaining, std::chrono::seconds{48});
    EXPECT_EQ(staged.calls[0]->stage->probesClaimed(), 0);
    staged.calls[1]->answer.complete(picked("O1"));
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_EQ(running.value().preverified, QStringLiteral("O1"));
    // A late VIP answer changes nothing.
    staged.calls[0]->answer.complete(picked("V1"));
    EXPECT_EQ(running.value().preverified, QStringLiteral("O1"));
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(PreferredTierTest, RefusalsAndFailures) {
    // The VIP node became avoided during its stage: refused, and the other stage runs.
    staged.onCall = [this](StagedCall& call) {
        if (call.list.contains(QStringLiteral("V1"))) {
            eligibleNow.remove(QStringLiteral("V1"));
            call.answer.complete(picked("V1"));
        } else {
            call.answer.complete(picked("O1"));
        }
    };
    auto running = switchPick(std::chrono::seconds{60}, {"V1", "O1"});
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_EQ(running.value().preverified, QStringLiteral("O1"));
    EXPECT_EQ(staged.calls.size(), 2u);

    // A throwing stage runner is logged at info level; the other stage still runs.
    eligibleNow = {"V1"};
    staged.calls.clear();
    staged.onCall = [](StagedCall& call) {
        if (call.list.contains(QStringLiteral("V1"))) {
            throw std::runtime_error("boom");
        }
        call.answer.complete(picked("O1"));
    };
    running = switchPick(std::chrono::seconds{60}, {"V1", "O1"});
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_EQ(running.value().preverified, QStringLiteral("O1"));
    EXPECT_EQ(log.infos, QStringList{QStringLiteral("[vip-first] stage inconclusive: boom")});

    // The liveness check turns false: the guarded stage closes at the next 50 ms poll with the
    // empty result, and no second stage starts.
    staged.calls.clear();
    staged.onCall = [](StagedCall&) {};
    running = switchPick(std::chrono::seconds{60}, {"V1", "O1"});
    ASSERT_TRUE(waitUntil([&] { return staged.calls.size() == 1; }));
    clock.advance(std::chrono::milliseconds{110});
    EXPECT_FALSE(running.finished());
    live = false;
    clock.advance(std::chrono::milliseconds{30});
    EXPECT_FALSE(running.finished());
    clock.advance(std::chrono::milliseconds{10});
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_FALSE(running.value().preverified);
    EXPECT_EQ(staged.calls.size(), 1u);
    live = true;

    // The same in the other stage: once the VIP stage found nothing, the liveness check turning
    // false closes the second stage at its next poll too.
    staged.calls.clear();
    staged.onCall = [](StagedCall& call) {
        if (call.list.contains(QStringLiteral("V1"))) {
            call.answer.complete(SmartPickResult{});
        }
    };
    running = switchPick(std::chrono::seconds{60}, {"V1", "O1"});
    ASSERT_TRUE(waitUntil([&] { return staged.calls.size() == 2; }));
    EXPECT_EQ(staged.calls.back()->list, QStringList{"O1"});
    live = false;
    clock.advance(SelectionStage::GUARD_POLL);
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_FALSE(running.value().preverified);
    live = true;

    // On connect: the found node is answered only while it stays eligible and the selection
    // still matters at the end.
    struct Row {
        const char* name;
        bool staysEligible;
        bool staysLive;
        std::optional<QString> answer;
    };
    const std::vector<Row> rows = {
        {"found and kept", true, true, QStringLiteral("V2")},
        {"no longer eligible", false, true, std::nullopt},
        {"no longer live", true, false, std::nullopt},
    };
    for (const Row& row : rows) {
        eligibleNow = {"V1", "V2"};
        live = true;
        staged.calls.clear();
        staged.onCall = [this, &row](StagedCall& call) {
            EXPECT_EQ(call.list, (QStringList{"V1", "V2"})) << row.name;
            EXPECT_EQ(call.probesLeft, 2) << row.name;
            call.answer.complete(picked("V2"));
            if (!row.staysEligible) {
                eligibleNow.remove(QStringLiteral("V2"));
            }
            live = row.staysLive;
        };
        auto connect = connectPick({"O1", "V1", "V2"}, QStringLiteral("O1"));
        ASSERT_TRUE(waitUntil([&] { return connect.finished(); })) << row.name;
        EXPECT_EQ(connect.value(), row.answer) << row.name;
    }
}

TEST_F(PreferredTierTest, EligibilityRules) {
    takeAuthority();
    rules[QStringLiteral("X")] = SchedulerNodeRule{.weight = 0.5, .hardExclude = true};
    rules[QStringLiteral("A")] = SchedulerNodeRule{.weight = 0.5, .softAvoid = true};
    rules[QStringLiteral("Z")] = SchedulerNodeRule{.weight = 0};
    rules[QStringLiteral("W")] = SchedulerNodeRule{.weight = 0.2};
    const WallTime at = clock.now();
    const FreshRecordOf fresh = [at](const QString& node) -> std::optional<NodeProbeRecord> {
        if (node == QLatin1String("F")) {
            return NodeProbeRecord{false, 900, at, std::nullopt};
        }
        if (node == QLatin1String("P")) {
            return NodeProbeRecord{true, 90, at, std::nullopt};
        }
        return std::nullopt;
    };
    struct Row {
        const char* name;
        QStringList candidates;
        QStringList preferred;
        QStringList eligible;
    };
    const std::vector<Row> rows = {
        {"the preferred set's order", {"N", "W", "P"}, {"P", "N", "W"}, {"P", "N", "W"}},
        {"hard-excluded, avoided, weight 0 and fresh fail drop", {"X", "A", "Z", "F", "N"}, {"X", "A", "Z", "F", "N"}, {"N"}},
        {"not a candidate", {"N"}, {"N", "M"}, {"N"}},
        {"empty preferred set", {"N", "W"}, {}, {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(eligiblePreferredCandidates(row.candidates, fresh, row.preferred, selection), row.eligible) << row.name;
    }

    struct Applies {
        QString autoGroup;
        QString locked;
        bool smartSwitch;
        bool suspended;
        bool applies;
    };
    const std::vector<Applies> cases = {
        {"Auto", "", true, false, true},  {"Auto", "N", true, false, false}, {"Auto", "", false, false, false},
        {"Auto", "", true, true, false},  {"", "", true, false, false},
    };
    for (const Applies& c : cases) {
        EXPECT_EQ(vipFirstOnConnectApplies(c.autoGroup, c.locked, c.smartSwitch, c.suspended), c.applies)
            << c.autoGroup.toStdString() << "|" << c.locked.toStdString() << c.smartSwitch << c.suspended;
    }
}

}  // namespace preferred_tier_tests
