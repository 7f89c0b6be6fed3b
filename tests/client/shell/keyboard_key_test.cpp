/*
 * Pins the text KeyboardKeyExt::label gives for a key code from three sides: codes with a known
 * label, codes that must answer "Unknown", and the total number of labelled codes. The count
 * catches an entry added or lost that the two lists don't mention.
 */
#include "shell/keyboard_key.h"

#include <gtest/gtest.h>

namespace {

// Puts a usage number into the keyboard page: key(0x04) is 0x00070004.
constexpr std::uint32_t key(std::uint32_t usage) { return 0x00070000U | usage; }

TEST(KeyboardKeyLabel, NamedKeys) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {key(0x04), "A"},        {key(0x1D), "Z"},         {key(0x1E), "1"},     {key(0x27), "0"},
        {key(0x28), "ENTER"},    {key(0x29), "ESCAPE"},    {key(0x2A), "BACKSPACE"}, {key(0x2B), "TAB"},
        {key(0x2C), "SPACE"},    {key(0x2D), "-"},         {key(0x2E), "="},     {key(0x2F), "["},
        {key(0x30), "]"},        {key(0x31), "\\"},        {key(0x33), ";"},     {key(0x34), "\""},
        {key(0x35), "`"},        {key(0x36), ","},         {key(0x37), "."},     {key(0x38), "/"},
        {key(0x39), "CAPSLOCK"}, {key(0x3A), "F1"},        {key(0x45), "F12"},   {key(0x4A), "HOME"},
        {key(0x4B), "PAGEUP"},   {key(0x4C), "DELETE"},    {key(0x4D), "END"},   {key(0x4E), "PAGEDOWN"},
        {key(0x4F), "\u2192"},   {key(0x50), "\u2190"},    {key(0x51), "\u2193"}, {key(0x52), "\u2191"},
        {key(0xE0), "CTRL"},     {key(0xE4), "CTRL"},      {key(0xE1), "SHIFT"}, {key(0xE5), "SHIFT"},
        {key(0xE2), "ALT"},      {key(0xE6), "ALT"},       {key(0xE3), "WIN"},   {key(0xE7), "WIN"},
        {0x00000012, "FN"},
    };
    // The labels go through fromUtf8 because the arrows aren't ASCII. Left and right modifiers
    // share one label, so a label doesn't identify a code.
    for (const auto& [code, label] : cases) {
        EXPECT_EQ(KeyboardKeyExt::label(code), QString::fromUtf8(label)) << std::hex << code;
    }
}

TEST(KeyboardKeyLabel, KeysOutsideTheTableAreUnknown) {
    // The page counts as well: 0x00000004 is unknown although key(0x04) is "A". 0x32 is a gap
    // between the labelled 0x31 and 0x33.
    for (const std::uint32_t code : {key(0x68) /* F13 */, key(0x49) /* Insert */, key(0x46) /* Print Screen */,
                                     key(0x59) /* keypad 1 */, key(0x54) /* keypad / */, key(0x32), 0x0U, 0x00000004U}) {
        EXPECT_EQ(KeyboardKeyExt::label(code), QStringLiteral("Unknown")) << std::hex << code;
    }
}

TEST(KeyboardKeyLabel, TheTableHolds83Keys) {
    int labelled = 0;
    for (std::uint32_t usage = 0; usage <= 0xFFFF; ++usage) {
        // The comparison adds 0 or 1. FN lies outside the swept page and is added separately.
        labelled += KeyboardKeyExt::label(key(usage)) != QStringLiteral("Unknown");
    }
    labelled += KeyboardKeyExt::label(0x00000012) != QStringLiteral("Unknown");
    EXPECT_EQ(labelled, 83);
}

}  // namespace
