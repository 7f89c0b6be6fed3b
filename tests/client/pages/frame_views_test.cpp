/*
 * Checks two start-up helpers: the splash model's opaque and present states against a hand-moved
 * clock, and the exact text initErrorCopyText builds from an error and a stack.
 */
#include <gtest/gtest.h>

#include "common/clock.h"
#include "pages/init_error/init_error_copy.h"
#include "pages/splash/boot_splash_model.h"

namespace frame_views_test {

using std::chrono::milliseconds;

// The splash is opaque until 1100 ms, fades, and is gone at 1600 ms.
TEST(BootSplashModel, OpaqueUntil1100AndPresentUntil1600) {
    // One clock and one splash serve the whole table, so the steps must stay in ascending order:
    // each is reached by advancing from the one before.
    ManualClock clock;
    BootSplashModel splash(clock);
    struct Step {
        milliseconds at;
        bool opaque;
        bool present;
    };
    const Step steps[] = {
        {milliseconds(0), true, true},     {milliseconds(500), true, true},   {milliseconds(1099), true, true},
        {milliseconds(1100), false, true}, {milliseconds(1599), false, true}, {milliseconds(1600), false, false},
        {milliseconds(5000), false, false},
    };
    // Time already reached; the clock takes differences, so the step at 1100 after 1099 advances
    // it by 1 ms.
    milliseconds now{0};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        clock.advance(step.at - now);
        now = step.at;
        EXPECT_EQ(splash.opaque(), step.opaque);
        EXPECT_EQ(splash.present(), step.present);
    }
}

TEST(InitErrorCopyText, PutsTheErrorAndTheStackUnderTheirHeadings) {
    struct Case {
        QString error;
        QString stack;
        QString expected;
    };
    // Empty parts keep both headings and the blank line between them, and line breaks inside a
    // part pass through unchanged.
    const Case cases[] = {
        {QStringLiteral("boom"), QStringLiteral("#0 main"), QStringLiteral("=== ERROR ===\nboom\n\n=== STACK TRACE ===\n#0 main")},
        {QString(), QString(), QStringLiteral("=== ERROR ===\n\n\n=== STACK TRACE ===\n")},
        {QStringLiteral("a\nb"), QStringLiteral("x\ny"), QStringLiteral("=== ERROR ===\na\nb\n\n=== STACK TRACE ===\nx\ny")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(initErrorCopyText(c.error, c.stack), c.expected);
    }
}

}  // namespace frame_views_test
