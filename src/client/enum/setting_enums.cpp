#include "enum/setting_enums.h"

namespace {

// USB HID usages of the modifier keys, left key first.
constexpr std::uint32_t ALT_KEYS[] = {0x000700E2, 0x000700E6};
constexpr std::uint32_t CAPS_LOCK_KEYS[] = {0x00070039};
constexpr std::uint32_t CONTROL_KEYS[] = {0x000700E0, 0x000700E4};
// Fn has no HID usage of its own; the toolkit reports it under this key code.
constexpr std::uint32_t FN_KEYS[] = {0x00000012};
constexpr std::uint32_t META_KEYS[] = {0x000700E3, 0x000700E7};
constexpr std::uint32_t SHIFT_KEYS[] = {0x000700E1, 0x000700E5};

}  // namespace

std::span<const std::uint32_t> KeyboardModifierExt::physicalKeys(KeyboardModifier modifier) {
    switch (modifier) {
    case KeyboardModifier::alt:
        return ALT_KEYS;
    case KeyboardModifier::capsLock:
        return CAPS_LOCK_KEYS;
    case KeyboardModifier::control:
        return CONTROL_KEYS;
    case KeyboardModifier::fn:
        return FN_KEYS;
    case KeyboardModifier::meta:
        return META_KEYS;
    case KeyboardModifier::shift:
        return SHIFT_KEYS;
    }
    return {};
}
