/*
 * Pins the generators behind the client's identifiers: time-ordered 64-bit ids,
 * microsecond-stamped text ids, version 4 UUIDs and random strings. Time comes from a clock moved
 * by hand, so a test decides when a millisecond ends or time runs backwards. Randomness comes from
 * a constant source where an exact text is expected and from a seeded one where only the shape or
 * distribution matters. The two-thread test draws from the system source instead. A last check
 * covers a coroutine helper that passes a result through.
 */
#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/random.h"
#include "common/snowflake.h"
#include "common/utils.h"
#include "support/harness.h"

namespace {

// In milliseconds since the Unix epoch, this is 2024-01-01T00:00:00Z. Ids store their time as an
// offset from it.
constexpr qint64 SNOWFLAKE_EPOCH_MS = 1704067200000;
// 2025-03-04T05:06:07.089123Z: early in its millisecond, so stepping reads stay inside it.
const WallTime START{std::chrono::microseconds{1741064767089123}};

// The 22 low bits hold the sequence and the bits just above it, so the shift leaves the
// millisecond offset alone.
qint64 millisOf(qint64 id) { return (id >> 22) + SNOWFLAKE_EPOCH_MS; }
// The 12 lowest bits give 4096 sequence values, 0 to 4095, for one millisecond.
qint64 sequenceOf(qint64 id) { return id & 0xFFF; }

// The same 64 bits on every draw, to pin how draws become texts.
class ConstantRandom final : public Random {
public:
    explicit ConstantRandom(std::uint64_t value) : _value(value) {}
    std::uint64_t next() override { return _value; }

private:
    std::uint64_t _value;
};

TEST(Snowflake, LayoutAndSequenceWithinOneMillisecond) {
    ManualClock clock(START);
    Snowflake snowflake(clock);
    const qint64 first = snowflake.id();
    const qint64 second = snowflake.id();
    // Bit 12 is the lowest bit above the sequence, so this shows that the field between sequence
    // and time is filled in.
    EXPECT_EQ(first & 0x1000, 0x1000);
    EXPECT_EQ(millisOf(first), clock.nowMs());
    EXPECT_EQ(sequenceOf(first), 0);
    EXPECT_EQ(second - first, 1);
    EXPECT_EQ(sequenceOf(second), 1);

    // A new millisecond restarts the sequence at 0. The id still grows, because one step of the
    // time part adds 1 << 22, far more than the 4095 the sequence can lose.
    clock.advance(1ms);
    const qint64 third = snowflake.id();
    EXPECT_EQ(millisOf(third), clock.nowMs());
    EXPECT_EQ(sequenceOf(third), 0);
    EXPECT_GT(third, second);
}

TEST(Snowflake, The4097thIdInOneMillisecondWaitsForTheNext) {
    ManualClock clock(START);
    Snowflake snowflake(clock);
    const qint64 startMs = clock.nowMs();
    qint64 last = 0;
    // These calls use up sequences 0 to 4095 while the clock stands still, so the next call has no
    // number left in this millisecond.
    for (int i = 0; i < 4096; ++i) {
        last = snowflake.id();
    }
    EXPECT_EQ(millisOf(last), startMs);
    EXPECT_EQ(sequenceOf(last), 0xFFF);

    clock.setStepOnRead(10us);  // the wait polls the clock; let each read move it on
    // START lies 123 µs into its millisecond, so 877 µs remain and roughly 88 reads of 10 µs carry
    // the clock over the edge. With a frozen clock this call would not return.
    const qint64 next = snowflake.id();
    EXPECT_EQ(millisOf(next), startMs + 1);
    EXPECT_EQ(sequenceOf(next), 0);
    // The comparison allows for more than one millisecond's start because this read moves the
    // clock too.
    EXPECT_GE(clock.nowMs(), startMs + 1);
}

TEST(Snowflake, RefusesWhileTheClockIsBehindTheLastId) {
    ManualClock clock(START);
    Snowflake snowflake(clock);
    const qint64 before = snowflake.id();
    clock.setWall(START - 5ms);
    try {
        snowflake.id();
        // Reached only when id() returns normally, so a missing exception cannot pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Clock moved backwards. Refusing to generate id for 5 milliseconds");
    }
    // The refusal is not permanent: once the clock is past the last id's time, ids continue in
    // rising order.
    clock.setWall(START + 1ms);
    EXPECT_GT(snowflake.id(), before);
}

TEST(UtilsId, MicrosecondsThenEightLetters) {
    ManualClock clock(START);
    SeededRandom random(7);
    Utils utils(clock, random);
    const QString id = utils.id();
    // The anchored pattern must cover the whole text, so a ninth letter would fail as surely as a
    // missing one.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("1741064767089123[a-z]{8}")).match(id).hasMatch())
        << id.toStdString();

    // A draw of 0 maps to the first letter, which makes the whole id predictable.
    ConstantRandom zeros(0);
    EXPECT_EQ(Utils(clock, zeros).id(), "1741064767089123aaaaaaaa");
}

TEST(UtilsId, IdsOfOneFrozenMicrosecondOnTwoThreadsAreDistinct) {
    ManualClock clock(START);  // frozen: every id carries the same microsecond
    SystemRandom random;
    Utils utils(clock, random);
    // Each thread fills its own vector, sized beforehand, so the generator and its sources are all
    // that the threads share.
    std::vector<QString> left(500);
    std::vector<QString> right(500);
    const auto fill = [&utils](std::vector<QString>& out) {
        for (auto& id : out) {
            id = utils.id();
        }
    };
    std::thread a(fill, std::ref(left));
    std::thread b(fill, std::ref(right));
    a.join();
    b.join();
    std::set<QString> all(left.begin(), left.end());
    all.insert(right.begin(), right.end());
    // The set drops duplicates, so 1000 entries mean that no id occurred twice. With the time
    // frozen, the eight letters alone must keep them apart.
    EXPECT_EQ(all.size(), 1000U);
    EXPECT_TRUE(left.front().startsWith("1741064767089123"));
}

TEST(UtilsUuid, VersionAndVariantBitsAreForced) {
    ManualClock clock(START);
    ConstantRandom ones(~std::uint64_t{0});
    ConstantRandom zeros(0);
    // The extremes show which bits are overwritten: the version digit becomes 4 in both, and the
    // variant digit keeps its low two bits, turning f into b and 0 into 8.
    EXPECT_EQ(Utils(clock, ones).uuidV4(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(Utils(clock, zeros).uuidV4(), "00000000-0000-4000-8000-000000000000");

    SeededRandom random(11);
    Utils utils(clock, random);
    const QRegularExpression shape(
        QRegularExpression::anchoredPattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    std::set<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString uuid = utils.uuidV4();
        EXPECT_TRUE(shape.match(uuid).hasMatch()) << uuid.toStdString();
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200U);
}

TEST(UtilsRandomString, LengthAndAlphabet) {
    ManualClock clock(START);
    ConstantRandom zeros(0);
    // Zero draws pick the lower end of the length range, 20, and the first letter of the alphabet.
    EXPECT_EQ(Utils(clock, zeros).generateRandomString(), QString(20, u'a'));

    SeededRandom random(3);
    Utils utils(clock, random);
    // Both start values lie outside the expected range of 20 to 200 on the far side, so the first
    // text replaces them.
    qsizetype shortest = 1000;
    qsizetype longest = 0;
    int ideographs = 0;
    int ascii = 0;
    for (int i = 0; i < 2000; ++i) {
        const QString text = utils.generateRandomString();
        shortest = std::min(shortest, text.size());
        longest = std::max(longest, text.size());
        for (QChar c : text) {
            if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FA5) {
                ++ideographs;
            } else {
                EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 0x80) << int{c.unicode()};
                ++ascii;
            }
        }
    }
    EXPECT_GE(shortest, 20);
    EXPECT_LE(longest, 200);
    EXPECT_LT(shortest, 25);   // both ends of the range are reached in practice
    EXPECT_GT(longest, 195);
    // Thousands of texts of at least 20 characters make the share of ideographs settle near one
    // half, so 0.02 leaves ample room.
    EXPECT_NEAR(static_cast<double>(ideographs) / (ideographs + ascii), 0.5, 0.02);
}

QCoro::Task<int> answer(int value) { co_return value; }

TEST(UtilsHandleWatch, HandsBackTheFunctionsResult) {
    EXPECT_EQ(runTask(Utils::handleWatch([] { return answer(42); })), 42);
}

}  // namespace
