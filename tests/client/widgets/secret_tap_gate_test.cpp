/*
 * Drives a tap-counting gate through its whole cycle: seven taps close enough together open a
 * prompt, and an answer, a dismissal or a detach ends it. The clock moves only when a test
 * advances it, so windows of several seconds are checked to the millisecond without waiting.
 * Outcomes are read from the gate's count and prompting state, from the fake haptics' impact
 * counter and from a spy on the unlock signal.
 */
#include <QtCore/QCryptographicHash>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "platform/fake/fake_haptics.h"
#include "widgets/secret_tap_gate.h"

namespace {

using namespace std::chrono_literals;

// Members are built in this order: the gate's initialiser reads the clock, haptics and digest
// above it, and the spy needs a finished gate. Destruction runs the other way, so the gate goes
// before what it was given.
struct GateFixture : ::testing::Test {
    ManualClock clock;
    FakeHaptics haptics;
    QString digest =
        QString::fromLatin1(QCryptographicHash::hash("open sesame", QCryptographicHash::Sha256).toHex());
    SecretTapGate gate{clock, haptics, digest};
    QSignalSpy unlocked{&gate, &SecretTapGate::unlocked};

    // Taps `taps` times, `pause` apart (the first at once).
    void tapSeries(int taps, Micros pause) {
        for (int i = 0; i < taps; ++i) {
            if (i > 0) {
                clock.advance(pause);
            }
            gate.tap();
        }
    }
};

TEST_F(GateFixture, SevenTapsWithinTheWindowOfEachOtherPrompt) {
    struct Case {
        int taps;
        Micros pause;
        Micros pauseBeforeLast;
        int count;
        bool prompting;
    };
    // The window runs from tap to tap, not from the first one: six pauses of 4900 ms add up to
    // 29.4 s and still prompt. A pause of exactly 5 s is already too long, so that tap starts a
    // new series with count 1. Reaching seven resets the count to 0.
    const Case cases[] = {
        {7, 4900ms, 4900ms, 0, true},
        {7, 0ms, 0ms, 0, true},
        {7, 4900ms, 5s, 1, false},
        {7, 1s, 6s, 1, false},
        {3, 1s, 1s, 3, false},
    };
    for (const auto& c : cases) {
        // Each row gets its own gate, since the clock is shared and runs on; a leftover count
        // would spoil the next row.
        SecretTapGate fresh{clock, haptics, digest};
        for (int i = 0; i < c.taps; ++i) {
            if (i > 0) {
                clock.advance(i == c.taps - 1 ? c.pauseBeforeLast : c.pause);
            }
            fresh.tap();
        }
        EXPECT_EQ(fresh.count(), c.count) << c.taps << " taps " << c.pause.count() << "/" << c.pauseBeforeLast.count();
        EXPECT_EQ(fresh.prompting(), c.prompting) << c.taps << " taps " << c.pause.count();
    }
    // The count drops back once the window has passed since the last tap.
    SecretTapGate counting{clock, haptics, digest};
    counting.tap();
    counting.tap();
    // 4999 ms keeps both taps and one more millisecond drops them, with no further tap needed to
    // trigger the reset.
    clock.advance(4999ms);
    EXPECT_EQ(counting.count(), 2);
    clock.advance(1ms);
    EXPECT_EQ(counting.count(), 0);
}

TEST_F(GateFixture, TapsWhilePromptingChangeNothingAndANewSeriesIsNeededAfter) {
    tapSeries(7, 1s);
    ASSERT_TRUE(gate.prompting());
    // Ten taps are more than a full series, so a count kept up behind the prompt would show here
    // or make the six taps below prompt too early.
    tapSeries(10, 1s);
    EXPECT_EQ(gate.count(), 0);
    gate.dismiss();
    EXPECT_FALSE(gate.prompting());
    tapSeries(6, 1s);
    EXPECT_FALSE(gate.prompting());
    gate.tap();
    EXPECT_TRUE(gate.prompting());
}

TEST_F(GateFixture, EveryWrongAnswerKnocksOnceAndTheRightCodeUnlocksOnce) {
    struct Answer {
        const char* what;
        std::function<void(SecretTapGate&)> give;
        int knocks;
        int unlocks;
    };
    // The first row differs from the right code by one trailing space, so it also shows that input
    // is not trimmed before it is compared.
    const Answer answers[] = {
        {"wrong code", [](SecretTapGate& g) { g.submit(QStringLiteral("open sesame ")); }, 1, 0},
        {"empty", [](SecretTapGate& g) { g.submit(QString()); }, 1, 0},
        {"cancel", [](SecretTapGate& g) { g.dismiss(); }, 1, 0},
        {"right code", [](SecretTapGate& g) { g.submit(QStringLiteral("open sesame")); }, 0, 1},
    };
    // No limit on tries: the same series works again and again.
    for (int round = 0; round < 2; ++round) {
        for (const auto& answer : answers) {
            // Both counters restart for every answer, so each row's expected numbers stand alone
            // and do not add up over the two rounds.
            haptics.heavyImpacts = 0;
            unlocked.clear();
            tapSeries(7, 1s);
            answer.give(gate);
            // The prompt closing after the answer is no second answer.
            gate.dismiss();
            EXPECT_EQ(haptics.heavyImpacts, answer.knocks) << answer.what;
            EXPECT_EQ(unlocked.count(), answer.unlocks) << answer.what;
            EXPECT_FALSE(gate.prompting());
        }
    }
}

TEST_F(GateFixture, AGateRemovedBeforeTheAnswerDoesNothing) {
    tapSeries(7, 1s);
    // Detaching comes while the prompt is open, and the right code follows, so only the detach can
    // explain the missing unlock. The timer check shows that nothing stays scheduled on the clock
    // either.
    gate.detach();
    gate.submit(QStringLiteral("open sesame"));
    gate.dismiss();
    EXPECT_EQ(unlocked.count(), 0);
    EXPECT_EQ(haptics.heavyImpacts, 0);
    EXPECT_EQ(clock.activeTimers(), 0);
}

}  // namespace
