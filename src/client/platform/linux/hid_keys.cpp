/*
 * Translates keys between HID usages and Linux key codes by searching one table from top to
 * bottom. toX11Keycode() builds on toEvdev() and adds the offset, while fromX11Keycode() takes the
 * offset off and searches the same table by its second column. The table is constant and the
 * functions keep no state, so a new key needs one new row. Inputs outside the page, the keycode
 * range or the table give none.
 */
#include "platform/linux/hid_keys.h"

#include <utility>

#include <linux/input-event-codes.h>

namespace {

// The keyboard usage page in the upper half of a physical key.
constexpr std::uint32_t KEYBOARD_PAGE = 0x00070000;
// X11 keycodes are the evdev codes shifted by the minimum keycode 8.
constexpr std::uint32_t X11_KEYCODE_OFFSET = 8;
// The largest X11 keycode.
constexpr std::uint32_t MAX_X11_KEYCODE = 255;

// HID usage id -> evdev code.
constexpr std::pair<std::uint16_t, std::uint16_t> USAGE_TO_EVDEV[] = {
    {0x04, KEY_A},          {0x05, KEY_B},          {0x06, KEY_C},           {0x07, KEY_D},
    {0x08, KEY_E},          {0x09, KEY_F},          {0x0A, KEY_G},           {0x0B, KEY_H},
    {0x0C, KEY_I},          {0x0D, KEY_J},          {0x0E, KEY_K},           {0x0F, KEY_L},
    {0x10, KEY_M},          {0x11, KEY_N},          {0x12, KEY_O},           {0x13, KEY_P},
    {0x14, KEY_Q},          {0x15, KEY_R},          {0x16, KEY_S},           {0x17, KEY_T},
    {0x18, KEY_U},          {0x19, KEY_V},          {0x1A, KEY_W},           {0x1B, KEY_X},
    {0x1C, KEY_Y},          {0x1D, KEY_Z},          {0x1E, KEY_1},           {0x1F, KEY_2},
    {0x20, KEY_3},          {0x21, KEY_4},          {0x22, KEY_5},           {0x23, KEY_6},
    {0x24, KEY_7},          {0x25, KEY_8},          {0x26, KEY_9},           {0x27, KEY_0},
    {0x28, KEY_ENTER},      {0x29, KEY_ESC},        {0x2A, KEY_BACKSPACE},   {0x2B, KEY_TAB},
    {0x2C, KEY_SPACE},      {0x2D, KEY_MINUS},      {0x2E, KEY_EQUAL},       {0x2F, KEY_LEFTBRACE},
    {0x30, KEY_RIGHTBRACE}, {0x31, KEY_BACKSLASH},  {0x32, KEY_BACKSLASH},   {0x33, KEY_SEMICOLON},
    {0x34, KEY_APOSTROPHE}, {0x35, KEY_GRAVE},      {0x36, KEY_COMMA},       {0x37, KEY_DOT},
    {0x38, KEY_SLASH},      {0x39, KEY_CAPSLOCK},   {0x3A, KEY_F1},          {0x3B, KEY_F2},
    {0x3C, KEY_F3},         {0x3D, KEY_F4},         {0x3E, KEY_F5},          {0x3F, KEY_F6},
    {0x40, KEY_F7},         {0x41, KEY_F8},         {0x42, KEY_F9},          {0x43, KEY_F10},
    {0x44, KEY_F11},        {0x45, KEY_F12},        {0x46, KEY_SYSRQ},       {0x47, KEY_SCROLLLOCK},
    {0x48, KEY_PAUSE},      {0x49, KEY_INSERT},     {0x4A, KEY_HOME},        {0x4B, KEY_PAGEUP},
    {0x4C, KEY_DELETE},     {0x4D, KEY_END},        {0x4E, KEY_PAGEDOWN},    {0x4F, KEY_RIGHT},
    {0x50, KEY_LEFT},       {0x51, KEY_DOWN},       {0x52, KEY_UP},          {0x53, KEY_NUMLOCK},
    {0x54, KEY_KPSLASH},    {0x55, KEY_KPASTERISK}, {0x56, KEY_KPMINUS},     {0x57, KEY_KPPLUS},
    {0x58, KEY_KPENTER},    {0x59, KEY_KP1},        {0x5A, KEY_KP2},         {0x5B, KEY_KP3},
    {0x5C, KEY_KP4},        {0x5D, KEY_KP5},        {0x5E, KEY_KP6},         {0x5F, KEY_KP7},
    {0x60, KEY_KP8},        {0x61, KEY_KP9},        {0x62, KEY_KP0},         {0x63, KEY_KPDOT},
    {0x64, KEY_102ND},      {0x65, KEY_COMPOSE},    {0x68, KEY_F13},         {0x69, KEY_F14},
    {0x6A, KEY_F15},        {0x6B, KEY_F16},        {0x6C, KEY_F17},         {0x6D, KEY_F18},
    {0x6E, KEY_F19},        {0x6F, KEY_F20},        {0x70, KEY_F21},         {0x71, KEY_F22},
    {0x72, KEY_F23},        {0x73, KEY_F24},        {0xE0, KEY_LEFTCTRL},    {0xE1, KEY_LEFTSHIFT},
    {0xE2, KEY_LEFTALT},    {0xE3, KEY_LEFTMETA},   {0xE4, KEY_RIGHTCTRL},   {0xE5, KEY_RIGHTSHIFT},
    {0xE6, KEY_RIGHTALT},   {0xE7, KEY_RIGHTMETA},
};

}  // namespace

std::optional<std::uint32_t> HidKeys::toEvdev(std::uint32_t physicalKey) {
    // The upper 16 bits must match in full; otherwise a usage of another page with the same low
    // half would be taken for a keyboard key.
    if ((physicalKey & 0xFFFF0000U) != KEYBOARD_PAGE) {
        return std::nullopt;
    }
    // 0x00070004 leaves 0x0004, which the table maps to KEY_A (30).
    const auto usage = static_cast<std::uint16_t>(physicalKey & 0xFFFFU);
    for (const auto& [hid, evdev] : USAGE_TO_EVDEV) {
        if (hid == usage) {
            return evdev;
        }
    }
    // Usages without a row end here, such as 0x66 and 0x67.
    return std::nullopt;
}

std::optional<std::uint8_t> HidKeys::toX11Keycode(std::uint32_t physicalKey) {
    const auto evdev = toEvdev(physicalKey);
    // The sum is checked before the cast below, which would otherwise cut off bits. KEY_A gives 30
    // + 8 = 38, and the highest code in the table, KEY_F24 (194), gives 202. A code above 247
    // would give none.
    if (!evdev || *evdev + X11_KEYCODE_OFFSET > MAX_X11_KEYCODE) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*evdev + X11_KEYCODE_OFFSET);
}

std::optional<std::uint32_t> HidKeys::fromX11Keycode(std::uint32_t keycode) {
    // The lower bound must come before the subtraction, which is unsigned: keycode 7 would wrap to
    // a huge number. Keycode 8 passes and gives code 0, which has no row.
    if (keycode < X11_KEYCODE_OFFSET || keycode > MAX_X11_KEYCODE) {
        return std::nullopt;
    }
    const std::uint32_t evdev = keycode - X11_KEYCODE_OFFSET;
    for (const auto& [hid, code] : USAGE_TO_EVDEV) {
        if (code == evdev) {
            // Keycode 51 is code 43 (KEY_BACKSLASH) and gives 0x00070031, so a key stored as
            // 0x00070032 comes back as 0x00070031 after a trip through X11.
            return KEYBOARD_PAGE | hid;
        }
    }
    return std::nullopt;
}
