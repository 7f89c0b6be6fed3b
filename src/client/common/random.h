#pragma once

#include <QtCore/QByteArray>

#include <cstdint>
#include <random>

// Every random draw of the client goes through Random, so tests can fix the sequence.
// Draws are not cryptographic; secrets come from OpenSSL's RAND_bytes.
class Random {
public:
    virtual ~Random() = default;
    // A uniformly distributed 64-bit value. Safe to call from any thread.
    virtual std::uint64_t next() = 0;

    // Uniform in [0, bound); 0 when bound is 0.
    std::uint64_t below(std::uint64_t bound);
    // Uniform in [0, 1).
    double unit();
    QByteArray bytes(int count);
};

// One generator per thread, seeded once from std::random_device, never from the clock: two
// draws in the same microsecond must still differ.
class SystemRandom final : public Random {
public:
    std::uint64_t next() override;
};

// A repeatable sequence for tests. Not thread-safe.
class SeededRandom final : public Random {
public:
    explicit SeededRandom(std::uint64_t seed) : _engine(seed) {}
    std::uint64_t next() override { return _engine(); }

private:
    std::mt19937_64 _engine;
};
