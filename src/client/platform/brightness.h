/*
 * Pairs each brightness value with its text through an `EnumInfo` specialization.
 */
#pragma once

#include <string_view>

#include "common/enum_names.h"

// Brightness preference of the operating system.
enum class Brightness { light, dark };

// Nothing derives this table from the enum, so a new enumerator needs its own entry.
template <>
struct EnumInfo<Brightness> {
    static constexpr std::string_view typeName = "Brightness";
    static constexpr EnumEntry<Brightness> entries[] = {
        {Brightness::light, "light"},
        {Brightness::dark, "dark"},
    };
};
