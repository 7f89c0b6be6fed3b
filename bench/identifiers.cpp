// Cost of making identifiers, each against the least code that makes the same value from the
// same inputs:
// - Snowflake::id against reading the same clock and packing time, node and a counter. It caps
//   at 4096 ids per millisecond, and a tight loop on the real clock runs into the cap, so its
//   clock here steps one microsecond per reading on top of the real one (at most 1000 ids in a
//   millisecond); the capped tight loop is reported on its own, as the cap it is;
// - Utils::id and Utils::uuidV4, each against formatting the same text from the same clock
//   reading and the same number of generator draws.
#include <array>
#include <charconv>

#include "common/clock.h"
#include "common/random.h"
#include "common/snowflake.h"
#include "common/utils.h"
#include "support/bench_main.h"

namespace {

// Snowflake's layout: the epoch, the node bit and the sequence mask.
constexpr qint64 SNOWFLAKE_EPOCH_MS = 1704067200000;
constexpr qint64 SNOWFLAKE_NODE_BITS = qint64{1} << 12;
constexpr qint64 SNOWFLAKE_SEQUENCE_MASK = 0xFFF;
// Ids a Snowflake makes in one millisecond at most.
constexpr double SNOWFLAKE_CAP_PER_MS = 4096;
// Letters after the microseconds of Utils::id, and the bytes of a UUID.
constexpr int ID_LETTERS = 8;
constexpr int UUID_BYTES = 16;

// The real clock, one microsecond further on at each reading: never more than 1000 readings
// fall in one millisecond.
class SteppingClock final : public Clock {
public:
    WallTime now() override { return _real.now() + Micros{++_steps}; }
    MonoTime monotonic() override { return _real.monotonic(); }
    MonoTime sleepInclusive() override { return _real.sleepInclusive(); }
    std::unique_ptr<Timer> createTimer() override { return _real.createTimer(); }

private:
    SystemClock _real;
    qint64 _steps = 0;
};

void packedCounter(benchmark::State& state) {
    SteppingClock stepping;
    Clock& clock = stepping;
    qint64 sequence = 0;
    for (auto _ : state) {
        const qint64 ms = std::chrono::floor<Millis>(clock.now()).time_since_epoch().count();
        benchmark::DoNotOptimize(((ms - SNOWFLAKE_EPOCH_MS) << 22) | SNOWFLAKE_NODE_BITS | (++sequence & SNOWFLAKE_SEQUENCE_MASK));
    }
}

void snowflakeId(benchmark::State& state) {
    SteppingClock clock;
    Snowflake snowflake(clock);
    for (auto _ : state) {
        benchmark::DoNotOptimize(snowflake.id());
    }
}

void snowflakeAtCap(benchmark::State& state) {
    SystemClock clock;
    Snowflake snowflake(clock);
    for (auto _ : state) {
        benchmark::DoNotOptimize(snowflake.id());
    }
    state.counters["cap_ns_per_id"] = 1e6 / SNOWFLAKE_CAP_PER_MS;
}

void formattedId(benchmark::State& state) {
    SystemClock system;
    SystemRandom generator;
    Clock& clock = system;
    Random& random = generator;
    for (auto _ : state) {
        std::array<char, 32> text{};
        char* end = std::to_chars(text.data(), text.data() + text.size(), clock.now().time_since_epoch().count()).ptr;
        for (int i = 0; i < ID_LETTERS; ++i) {
            *end++ = static_cast<char>('a' + random.below(26));
        }
        benchmark::DoNotOptimize(QString::fromLatin1(text.data(), end - text.data()));
    }
}

void utilsId(benchmark::State& state) {
    SystemClock clock;
    SystemRandom random;
    Utils utils(clock, random);
    for (auto _ : state) {
        benchmark::DoNotOptimize(utils.id());
    }
}

void formattedUuid(benchmark::State& state) {
    SystemRandom generator;
    Random& random = generator;
    constexpr char HEX[] = "0123456789abcdef";
    for (auto _ : state) {
        std::array<unsigned char, UUID_BYTES> bytes{};
        for (int i = 0; i < UUID_BYTES; i += 8) {
            const std::uint64_t value = random.next();
            for (int j = 0; j < 8; ++j) {
                bytes[static_cast<std::size_t>(i + j)] = static_cast<unsigned char>(value >> (8 * j));
            }
        }
        bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
        std::array<char, 36> text{};
        std::size_t at = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) {
                text[at++] = '-';
            }
            text[at++] = HEX[bytes[i] >> 4];
            text[at++] = HEX[bytes[i] & 0x0F];
        }
        benchmark::DoNotOptimize(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
}

void uuidV4(benchmark::State& state) {
    SystemClock clock;
    SystemRandom random;
    Utils utils(clock, random);
    for (auto _ : state) {
        benchmark::DoNotOptimize(utils.uuidV4());
    }
}

BENCHMARK(packedCounter)->Name("numeric_id/baseline");
BENCHMARK(snowflakeId)->Name("numeric_id/snowflake");
BENCHMARK(snowflakeAtCap)->Name("snowflake_cap/tight_loop");
BENCHMARK(formattedId)->Name("utils_id/baseline");
BENCHMARK(utilsId)->Name("utils_id/utils_id");
BENCHMARK(formattedUuid)->Name("uuid_v4/baseline");
BENCHMARK(uuidV4)->Name("uuid_v4/uuid_v4");

}  // namespace

VEMRA_BENCH_MAIN()
