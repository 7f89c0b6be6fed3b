#pragma once

#include <QtCore/QString>

#include <cstdint>

namespace KeyboardKeyExt {
// The display text of a physical key (a USB HID usage, 0x00070000 | usage id; Fn is
// 0x00000012): letters and digits as themselves, named keys in capitals ("ENTER", "PAGEUP"),
// arrows as arrows, Meta as "WIN"; "Unknown" for keys outside the table (keypad, F13 and above,
// Insert, Print Screen, ...).
QString label(std::uint32_t physicalKey);
}  // namespace KeyboardKeyExt
