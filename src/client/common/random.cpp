/*
 * Derives ranges, fractions and byte strings from next(), the one source a subclass supplies.
 */
#include "common/random.h"

std::uint64_t Random::below(std::uint64_t bound) {
    if (bound == 0) {
        return 0;
    }
    // Rejection keeps the draw uniform when bound does not divide 2^64.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    // For bound 10 the six highest values are drawn again, leaving each remainder equally likely.
    std::uint64_t value = 0;
    do {
        value = next();
    } while (value >= limit);
    return value % bound;
}

double Random::unit() {
    // A double holds 53 bits exactly, so the largest result stays below 1.
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

QByteArray Random::bytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    for (int i = 0; i < count; i += 8) {
        const std::uint64_t value = next();
        // Ten bytes take two draws, the second giving its two lowest.
        for (int j = 0; j < 8 && i + j < count; ++j) {
            out[i + j] = static_cast<char>((value >> (8 * j)) & 0xFF);
        }
    }
    return out;
}

std::uint64_t SystemRandom::next() {
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64{seed};
    }()};
    return engine();
}
