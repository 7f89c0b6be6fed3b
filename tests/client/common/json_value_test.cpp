/*
 * Checks that jsonContentEquals compares numbers by mathematical value, whatever type stores them,
 * and that jsonContentHash agrees with it. The table pairs values at the edges of the integer and
 * double ranges, where a plain conversion would make different numbers look equal, and also covers
 * nested collections and other kinds.
 */
#include "common/json_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(JsonContent, NumbersCompareByValueAndEqualOnesHashAlike) {
    constexpr auto U64_MAX = std::numeric_limits<std::uint64_t>::max();
    constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
    // One above the largest signed value. Its bits are those of I64_MIN, just as U64_MAX has the
    // bits of -1, so a cast would confuse them.
    constexpr std::uint64_t TWO_POW_63 = 1ULL << 63;
    // From here on a double cannot hold each integer: 2^53 + 1 converts to 2^53. Comparing as
    // doubles would wrongly report them equal.
    constexpr std::int64_t TWO_POW_53 = 1LL << 53;
    struct Case {
        Json a;
        Json b;
        bool equal;
    };
    const Case cases[] = {
        // Signed against unsigned.
        {Json(U64_MAX), Json(-1), false},
        {Json::parse("18446744073709551615"), Json::parse("-1"), false},
        {Json(TWO_POW_63), Json(I64_MIN), false},
        {Json(5U), Json(5), true},
        {Json(0U), Json(0), true},
        {Json(U64_MAX), Json(U64_MAX), true},
        {Json(I64_MIN), Json(I64_MIN), true},
        // Integers against floats: equal only when the float is exactly that integer.
        {Json(5), Json(5.0), true},
        {Json(5U), Json(5.0), true},
        {Json(-1), Json(-1.0), true},
        {Json(0), Json(-0.0), true},
        {Json(5), Json(5.5), false},
        {Json(TWO_POW_63), Json(9223372036854775808.0), true},
        {Json(I64_MIN), Json(-9223372036854775808.0), true},
        {Json(U64_MAX), Json(18446744073709551616.0), false},
        {Json(TWO_POW_53 + 1), Json(static_cast<double>(TWO_POW_53)), false},
        {Json(TWO_POW_53), Json(static_cast<double>(TWO_POW_53)), true},
        {Json(1), Json(std::numeric_limits<double>::infinity()), false},
        // Floats against floats.
        {Json(1.5), Json(1.5), true},
        {Json(std::numeric_limits<double>::quiet_NaN()), Json(std::numeric_limits<double>::quiet_NaN()), false},
        // Inside collections, objects whatever their order.
        {Json{{"a", Json::array({1U})}, {"b", 2}}, Json{{"b", 2.0}, {"a", Json::array({1})}}, true},
        {Json::array({U64_MAX}), Json::array({-1}), false},
        // Other kinds never equal a number.
        {Json(1), Json(true), false},
        {Json(1), Json("1"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonContentEquals(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
        // The swapped call shows that the result does not depend on which side holds which type.
        EXPECT_EQ(jsonContentEquals(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
        // Unequal values may share a hash, so only equal ones are held to it.
        if (c.equal) {
            EXPECT_EQ(jsonContentHash(c.a), jsonContentHash(c.b)) << c.a.dump() << " vs " << c.b.dump();
        }
    }
}

}  // namespace
