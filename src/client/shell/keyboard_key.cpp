/*
 * Turns a physical key code into the text shown for it by walking one constant table from the top.
 * The table is fixed at compile time and nothing is kept between calls, so a new key needs only a
 * new row.
 */
#include "shell/keyboard_key.h"

#include <QtCore/QStringView>

#include <utility>

namespace {

// The keyboard usage page in the upper half of a physical key.
constexpr std::uint32_t KEYBOARD_PAGE = 0x00070000;
// The Fn key, which has no keyboard-page usage.
constexpr std::uint32_t FN_KEY = 0x00000012;

// The usage must fit the lower 16 bits, since it is merged by a bitwise or: key(0x04) is
// 0x00070004.
constexpr std::uint32_t key(std::uint32_t usage) { return KEYBOARD_PAGE | usage; }

// Left and right modifiers have their own codes but share a text, so 0xE0 and 0xE4 both give
// "CTRL" and a label cannot be turned back into one key. Codes must stay unique, as the first
// match wins.
constexpr std::pair<std::uint32_t, QStringView> LABELS[] = {
    {key(0x04), u"A"}, {key(0x05), u"B"}, {key(0x06), u"C"}, {key(0x07), u"D"}, {key(0x08), u"E"},
    {key(0x09), u"F"}, {key(0x0A), u"G"}, {key(0x0B), u"H"}, {key(0x0C), u"I"}, {key(0x0D), u"J"},
    {key(0x0E), u"K"}, {key(0x0F), u"L"}, {key(0x10), u"M"}, {key(0x11), u"N"}, {key(0x12), u"O"},
    {key(0x13), u"P"}, {key(0x14), u"Q"}, {key(0x15), u"R"}, {key(0x16), u"S"}, {key(0x17), u"T"},
    {key(0x18), u"U"}, {key(0x19), u"V"}, {key(0x1A), u"W"}, {key(0x1B), u"X"}, {key(0x1C), u"Y"},
    {key(0x1D), u"Z"},
    {key(0x1E), u"1"}, {key(0x1F), u"2"}, {key(0x20), u"3"}, {key(0x21), u"4"}, {key(0x22), u"5"},
    {key(0x23), u"6"}, {key(0x24), u"7"}, {key(0x25), u"8"}, {key(0x26), u"9"}, {key(0x27), u"0"},
    {key(0x28), u"ENTER"}, {key(0x29), u"ESCAPE"}, {key(0x2A), u"BACKSPACE"}, {key(0x2B), u"TAB"},
    {key(0x2C), u"SPACE"},
    {key(0x2D), u"-"}, {key(0x2E), u"="}, {key(0x2F), u"["}, {key(0x30), u"]"}, {key(0x31), u"\\"},
    {key(0x33), u";"}, {key(0x34), u"\""}, {key(0x35), u"`"}, {key(0x36), u","}, {key(0x37), u"."},
    {key(0x38), u"/"},
    {key(0x39), u"CAPSLOCK"},
    {key(0x3A), u"F1"}, {key(0x3B), u"F2"}, {key(0x3C), u"F3"}, {key(0x3D), u"F4"}, {key(0x3E), u"F5"},
    {key(0x3F), u"F6"}, {key(0x40), u"F7"}, {key(0x41), u"F8"}, {key(0x42), u"F9"}, {key(0x43), u"F10"},
    {key(0x44), u"F11"}, {key(0x45), u"F12"},
    {key(0x4A), u"HOME"}, {key(0x4B), u"PAGEUP"}, {key(0x4C), u"DELETE"}, {key(0x4D), u"END"},
    {key(0x4E), u"PAGEDOWN"},
    {key(0x4F), u"\u2192"}, {key(0x50), u"\u2190"}, {key(0x51), u"\u2193"}, {key(0x52), u"\u2191"},
    {key(0xE0), u"CTRL"}, {key(0xE4), u"CTRL"},
    {key(0xE1), u"SHIFT"}, {key(0xE5), u"SHIFT"},
    {key(0xE2), u"ALT"}, {key(0xE6), u"ALT"},
    {key(0xE3), u"WIN"}, {key(0xE7), u"WIN"},
    {FN_KEY, u"FN"},
};

}  // namespace

// The whole 32-bit value is compared: 0x00070004 gives "A", while the bare usage 0x04 matches no
// row.
QString KeyboardKeyExt::label(std::uint32_t physicalKey) {
    for (const auto& [code, text] : LABELS) {
        if (code == physicalKey) {
            return text.toString();
        }
    }
    return QStringLiteral("Unknown");
}
