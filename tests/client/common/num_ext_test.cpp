/*
 * Checks the number formatting and scaling helpers, and the helper that picks the first text that
 * is not blank. Byte counts become a short number with a unit, fixed trims that number's text, and
 * ap and mAp adapt a size to the text scale.
 */
#include "common/num_ext.h"
#include "common/string_null_ext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(NumExt, TrafficScalesByPowersOf1024UpToTerabytes) {
    struct Case {
        double bytes;
        const char* value;
        const char* unit;
    };
    // 1.25 MB shows as 1.3, the half rounded up. Three times 1024^5 is divided four times and
    // stops at 3072 TB, because no larger unit follows.
    const std::vector<Case> cases = {
        {0, "0", "B"},
        {500, "500", "B"},
        {1023, "1023", "B"},
        {1024, "1", "KB"},
        {1536, "1.5", "KB"},
        {1024.0 * 1024 * 1.25, "1.3", "MB"},  // one decimal place
        {std::pow(1024.0, 4), "1", "TB"},
        {std::pow(1024.0, 5) * 3, "3072", "TB"},  // at most four divisions
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(NumExt::traffic(c.bytes), (TrafficShow{QString::fromLatin1(c.value), QString::fromLatin1(c.unit)}));
    }
}

TEST(NumExt, FixedDropsTrailingZerosAndPoint) {
    EXPECT_EQ(NumExt::fixed(2.0), QStringLiteral("2"));
    EXPECT_EQ(NumExt::fixed(1.50), QStringLiteral("1.5"));
    // Rounding to one decimal comes first, giving 1024.0, and then the zero and the point are
    // dropped.
    EXPECT_EQ(NumExt::fixed(1023.96), QStringLiteral("1024"));
    EXPECT_EQ(NumExt::fixed(10), QStringLiteral("10"));  // only zeros after the point go
    EXPECT_EQ(NumExt::fixed(0.04), QStringLiteral("0"));
}

TEST(NumExt, ScaleFollowsTheTextAtHalfRateAndMApNeverGrows) {
    EXPECT_DOUBLE_EQ(NumExt::ap(80, 1.0), 80);
    // Half of the change in scale counts: 1.4 gives 80 * 1.2 = 96, and 0.8 gives 80 * 0.9 = 72.
    // mAp caps the factor at 1.
    EXPECT_DOUBLE_EQ(NumExt::ap(80, 1.4), 96);
    EXPECT_DOUBLE_EQ(NumExt::ap(80, 0.8), 72);
    EXPECT_DOUBLE_EQ(NumExt::mAp(14, 1.4), 14);
    EXPECT_DOUBLE_EQ(NumExt::mAp(14, 0.8), 12.6);
}

TEST(StringNullExt, TakeFirstValidTrimsAndSkipsBlanksAndNones) {
    // The first argument is tried before the list, in order. If all are blank or missing, the
    // result is an empty text.
    EXPECT_EQ(StringNullExt::takeFirstValid(QStringLiteral("  "), {std::nullopt, QStringLiteral(" x ")}), QStringLiteral("x"));
    EXPECT_EQ(StringNullExt::takeFirstValid(QStringLiteral(" a "), {QStringLiteral("b")}), QStringLiteral("a"));
    EXPECT_EQ(StringNullExt::takeFirstValid(std::nullopt, {std::nullopt, QStringLiteral("\t")}), QString());
    EXPECT_EQ(StringNullExt::takeFirstValid(std::nullopt, {}), QString());
}

}  // namespace
