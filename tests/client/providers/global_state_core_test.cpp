/*
 * Runs GlobalState's repeating tasks beside a controller attached to a test core, with the stop
 * callback wired to the controller's stopListener. The listener has to be up before handleStop, so
 * that the mixed port falling to 0 proves the stop reached the core.
 */
#include "providers/global_state.h"

#include <gtest/gtest.h>

#include "client/core/core_controller_fixture.h"
#include "common/async/detached.h"
#include "support/loopback_port.h"

namespace {

// The update tasks stop through the test core's stop-listener reply.
class GlobalStateCoreTest : public CoreControllerTest {
protected:
    static QCoro::Task<void> countRun(int* runs) {
        ++*runs;
        co_return;
    }
};

TEST_F(GlobalStateCoreTest, HandleStopAnswersTheCoresStopListenerAndEndsTheRuns) {
    const quint16 mixedPort = portBelowEphemeralRange();
    core.setScenario({{"mixedPort", mixedPort}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    ASSERT_EQ(runTask(controller->startListener()), true);
    ASSERT_EQ(core.mixedPort(), mixedPort);

    CoreController* link = controller.get();
    GlobalState state(clock, [link] { return link->stopListener(); });
    int runs = 0;
    detached(state.handleStart({[&runs] { return countRun(&runs); }}));
    EXPECT_EQ(runs, 1);
    clock.advance(std::chrono::seconds{1});
    EXPECT_EQ(runs, 2);

    auto answer = runTask(state.handleStop());
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
    EXPECT_EQ(core.mixedPort(), 0);
    EXPECT_FALSE(state.startTime().has_value());
    EXPECT_FALSE(state.isStart());
    // Five seconds would fit several more runs at the one-second pace, so an unchanged count shows
    // the chain has ended.
    clock.advance(std::chrono::seconds{5});
    EXPECT_EQ(runs, 2);
}

}  // namespace
