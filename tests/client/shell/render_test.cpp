/*
 * Drives `pause`, `resume` and `active` on a hand-moved clock and checks when the fake gate holds
 * or releases frames and what reaches the log. The throttler reads that same clock, so five
 * seconds pass in one `advance` call. A pause is at first only a request: frames are held, and
 * "pause" is logged, once its wait has run out without a resume.
 */
#include "shell/render.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/throttler.h"
#include "platform/fake/fake_frame_gate.h"
#include "support/shell_fakes.h"

namespace {

using namespace std::chrono_literals;

struct RenderFixture : ::testing::Test {
    // Members are built in this order, and `render` takes references to the throttler, gate and
    // log, so it has to stay below them.
    ManualClock clock;
    Throttler throttler{clock};
    FakeFrameGate frames;
    RecordingLogSink log;
    Render render{throttler, frames, log};
};

TEST_F(RenderFixture, PauseTakesEffectFiveSecondsLater) {
    render.pause();
    clock.advance(4999ms);
    EXPECT_FALSE(frames.held);

    clock.advance(1ms);

    EXPECT_TRUE(frames.held);
    EXPECT_TRUE(render.isPaused());
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("pause")});
}

TEST_F(RenderFixture, ResumeWithinFiveSecondsCancelsThePause) {
    render.pause();  // hide
    clock.advance(3s);
    render.resume();  // show
    clock.advance(10s);

    EXPECT_EQ(frames.holds, 0);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(RenderFixture, PausesWithinTheWindowMakeOnePauseFiveSecondsAfterTheFirst) {
    render.pause();
    clock.advance(2s);
    render.pause();
    clock.advance(2s);
    render.pause();
    // The clock is now 5 s past the first pause but only 1 s past the third, so a hold here means
    // that later pauses do not restart the wait.
    clock.advance(1s);

    EXPECT_EQ(frames.holds, 1);
    clock.advance(20s);
    EXPECT_EQ(frames.holds, 1);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("pause")});
}

TEST_F(RenderFixture, ResumeWhileRunningLogsNothing) {
    render.resume();
    EXPECT_EQ(frames.releases, 0);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(RenderFixture, ResumeAfterAPauseReleasesFramesAndLogs) {
    render.pause();
    clock.advance(5s);

    render.resume();

    EXPECT_FALSE(frames.held);
    EXPECT_EQ(frames.releases, 1);
    EXPECT_EQ(log.lines, (QStringList{QStringLiteral("pause"), QStringLiteral("resume")}));
    render.resume();
    EXPECT_EQ(frames.releases, 1);
}

TEST_F(RenderFixture, ActiveDrawsNowAndPausesFiveSecondsLater) {
    render.pause();
    clock.advance(5s);

    render.active();
    EXPECT_FALSE(frames.held);
    clock.advance(4s);
    EXPECT_FALSE(frames.held);
    clock.advance(1s);

    EXPECT_TRUE(frames.held);
    EXPECT_EQ(log.lines, (QStringList{QStringLiteral("pause"), QStringLiteral("resume"), QStringLiteral("pause")}));
}

TEST_F(RenderFixture, ActiveWhileAPauseIsPendingRestartsItsFiveSeconds) {
    render.pause();
    // The pause was due at 5 s. `active` at 4 s moves that to 9 s: at 8 s frames still run, at 9 s
    // they are held. A repeated `pause` would have kept the first deadline.
    clock.advance(4s);
    render.active();
    clock.advance(4s);
    EXPECT_FALSE(frames.held);
    clock.advance(1s);
    EXPECT_TRUE(frames.held);
}

}  // namespace
