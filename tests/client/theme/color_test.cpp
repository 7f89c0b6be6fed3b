/*
 * Checks darken on packed QRgb values and on QColor, and the optional colour that
 * LogLevelExt::color gives a log level. The expected values are exact, so a change in HSL rounding
 * or clamping of even one channel step fails a row.
 */
#include <gtest/gtest.h>

#include "theme/color.h"

#include <optional>
#include <utility>

#include "common/enum_names.h"

namespace {

TEST(Darken, LowersHslLightnessAndKeepsAlpha) {
    struct Case {
        QRgb color;
        int amount;
        QRgb expected;
    };
    // Amounts are percentage points of lightness. For the grey row, 128 of 255 less 10 points
    // (25.5) is 102.5, which rounds to 103, or 0x67.
    const Case cases[] = {
        {0xFFFFAB40, 10, 0xFFFF950D},
        {0x80FFAB40, 10, 0x80FF950D},  // alpha kept
        {0xFF808080, 10, 0xFF676767},  // grey stays grey; 102.5 rounds up
        {0xFF3E7BFA, 5, 0xFF256AF9},
        {0xFF3E7BFA, 0, 0xFF3E7BFA},    // below 1: unchanged
        {0xFF3E7BFA, -4, 0xFF3E7BFA},
        {0x40FFFFFF, 100, 0x40000000},  // lightness 0, alpha kept
        {0x40FFFFFF, 101, 0xFF000000},  // beyond 100: opaque black
        {0xFF101010, 30, 0xFF000000},   // lightness clamps at 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(darken(c.color, c.amount), c.expected) << std::hex << c.color << " by " << std::dec << c.amount;
    }
    EXPECT_EQ(darken(QColor::fromRgba(0x80FFAB40)).rgba(), 0x80FF950DU);
}

TEST(LogLevelColours, GivesEachLevelItsColour) {
    const std::pair<LogLevel, std::optional<QRgb>> cases[] = {
        {LogLevel::debug, 0xFFBDBDBD},
        {LogLevel::info, std::nullopt},
        {LogLevel::warning, 0xFFFF950D},  // orange accent 0xFFFFAB40, 10 points darker in HSL
        {LogLevel::error, 0xFFFF5252},
        {LogLevel::silent, 0xFF616161},
    };
    // The comparison is between optionals, so info must have no colour at all; a transparent or
    // black value would fail.
    for (const auto& [level, colour] : cases) {
        EXPECT_EQ(LogLevelExt::color(level), colour) << wireName(level);
    }
}

}  // namespace
