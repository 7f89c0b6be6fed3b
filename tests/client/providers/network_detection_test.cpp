/*
 * Exercises the debounced IP check on a manual clock, with each check held open until the test
 * answers it. startCheck leads to a check after 300 ms of quiet; the fake records it in a queue
 * and polls for its answer every 10 ms of clock time. Tests can therefore overlap checks and
 * answer them out of order. The init and started flags are read through callbacks, so changing
 * them mid-test affects the next check.
 */
#include "providers/network_detection.h"

#include <gtest/gtest.h>

#include <deque>

#include "providers/container.h"
#include "support/harness.h"

namespace {

using std::chrono::milliseconds;

// Each check waits until the test answers it.
struct PendingCheck {
    CheckIpCancel token;
    std::optional<Result<IpInfo>> answer;
};

class NetworkDetectionTest : public ::testing::Test {
protected:
    ManualClock clock;
    Debouncer debouncer{clock};
    ProviderContainer container;
    std::deque<std::shared_ptr<PendingCheck>> checks;
    QStringList logs;
    bool init = true;
    bool started = false;

    NetworkDetection& cell() { return container.notifier(networkDetectionProvider); }

    void SetUp() override {
        cell().setServices(NetworkDetectionServices{
            &clock, &debouncer, [this](CheckIpCancel token) { return answerWhenTold(this, std::move(token)); },
            [this] { return init; }, [this] { return started; }, [this](QString line) { logs << line; }});
    }
    static QCoro::Task<Result<IpInfo>> answerWhenTold(NetworkDetectionTest* self, CheckIpCancel token) {
        // Shared between the queue and this coroutine, so the test can cancel-check or answer it
        // while the coroutine is suspended.
        auto pending = std::make_shared<PendingCheck>(PendingCheck{std::move(token), std::nullopt});
        self->checks.push_back(pending);
        while (!pending->answer) {
            co_await self->clock.sleepFor(milliseconds{10});
        }
        co_return *pending->answer;
    }
    void answer(std::size_t index, Result<IpInfo> result) {
        checks.at(index)->answer = std::move(result);
        // One polling step, so the waiting coroutine wakes, sees the answer and finishes before
        // this returns.
        clock.advance(milliseconds{10});
    }
    // Runs one check to its answer.
    void runCheck(Result<IpInfo> result) {
        // Usable only when the check will really start: it answers the newest entry, so a skipped
        // check would answer an older one or fail on an empty queue.
        cell().startCheck();
        clock.advance(milliseconds{300});
        answer(checks.size() - 1, std::move(result));
    }
    const IpInfo home{QStringLiteral("203.0.113.7"), QStringLiteral("NL")};
};

TEST_F(NetworkDetectionTest, callsWithinTheQuietTimeRunOneCheckAfterTheLast) {
    cell().startCheck();
    clock.advance(milliseconds{100});
    cell().startCheck();
    // The second call at 100 ms restarts the quiet time, so the check is due at 400 ms. At 399
    // there is none yet, and one more millisecond starts it.
    clock.advance(milliseconds{299});
    EXPECT_TRUE(checks.empty());
    clock.advance(milliseconds{1});
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(cell().value(), (NetworkDetectionState{true, std::nullopt}));
    answer(0, Result<IpInfo>::success(home));
    EXPECT_EQ(cell().value(), (NetworkDetectionState{false, home}));
    ASSERT_EQ(logs.size(), 2);
    EXPECT_EQ(logs[0], QStringLiteral("checkIp start"));
    EXPECT_TRUE(logs[1].startsWith(QStringLiteral("checkIp res: Result<IpInfo>("))) << logs[1].toStdString();
}

TEST_F(NetworkDetectionTest, nothingRunsBeforeInitNorWhileStoppedWithAKnownAddress) {
    init = false;
    cell().startCheck();
    clock.advance(milliseconds{300});
    EXPECT_TRUE(checks.empty());

    init = true;
    runCheck(Result<IpInfo>::success(home));  // a stopped check
    cell().startCheck();
    clock.advance(milliseconds{300});
    EXPECT_EQ(checks.size(), 1u);  // skipped: the known address still holds

    started = true;
    cell().startCheck();
    clock.advance(milliseconds{300});
    EXPECT_EQ(checks.size(), 2u);  // the first check after a start runs
}

TEST_F(NetworkDetectionTest, lateErrorsAndEmptyAnswers) {
    cell().startCheck();
    clock.advance(milliseconds{300});
    cell().startCheck();
    clock.advance(milliseconds{300});
    // No address is known yet, so the second call is not skipped although nothing is started. Its
    // check cancels the first one's token.
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_TRUE(checks[0]->token.isCancelled());
    answer(1, Result<IpInfo>::success(home));
    // The late error must not disturb the address that the newer check already delivered.
    answer(0, Result<IpInfo>::error(QStringLiteral("timeout")));  // older check's late error
    EXPECT_EQ(cell().value(), (NetworkDetectionState{false, home}));

    started = true;
    runCheck(Result<IpInfo>::success(std::nullopt));  // success with none leaves the loading state
    EXPECT_EQ(cell().value(), (NetworkDetectionState{true, std::nullopt}));
    // A failed check also stays in the loading state, with no address, instead of reporting a
    // finished one.
    runCheck(Result<IpInfo>::error(QStringLiteral("down")));
    EXPECT_EQ(cell().value(), (NetworkDetectionState{true, std::nullopt}));
}

}  // namespace
