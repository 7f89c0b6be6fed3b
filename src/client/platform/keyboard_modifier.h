#pragma once

#include <string_view>

#include "common/enum_names.h"

// Modifier of a hot key. The hot-key facility's modifiers follow the same order.
enum class KeyboardModifier { alt, capsLock, control, fn, meta, shift };

template <>
struct EnumInfo<KeyboardModifier> {
    static constexpr std::string_view typeName = "KeyboardModifier";
    static constexpr EnumEntry<KeyboardModifier> entries[] = {
        {KeyboardModifier::alt, "alt"},
        {KeyboardModifier::capsLock, "capsLock"},
        {KeyboardModifier::control, "control"},
        {KeyboardModifier::fn, "fn"},
        {KeyboardModifier::meta, "meta"},
        {KeyboardModifier::shift, "shift"},
    };
};
