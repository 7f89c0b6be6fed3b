#pragma once

#include <cstdint>
#include <optional>

// Physical keys as USB HID usages of the keyboard page (0x00070000 | usage id), as stored in
// the hot-key settings, and the codes of the same keys on Linux: one table for both directions.
namespace HidKeys {
// The Linux input (evdev) code of the key; none for keys outside the keyboard page's common
// block (and for Fn, which the keyboard handles itself).
std::optional<std::uint32_t> toEvdev(std::uint32_t physicalKey);
// The X11 keycode of the key under the evdev keyboard mapping: the evdev code + 8.
std::optional<std::uint8_t> toX11Keycode(std::uint32_t physicalKey);
// The key of an X11 keycode under the evdev keyboard mapping; none outside the table. Where two
// usages share a code (the two backslash keys) the first in the table answers.
std::optional<std::uint32_t> fromX11Keycode(std::uint32_t keycode);
}  // namespace HidKeys
