#pragma once

#include <string_view>

#include "common/enum_names.h"
#include "platform/brightness.h"

// The UI toolkit's vocabularies that the settings store by name.

// Which theme the window uses.
enum class ThemeMode { system, light, dark };

template <>
struct EnumInfo<ThemeMode> {
    static constexpr std::string_view typeName = "ThemeMode";
    static constexpr EnumEntry<ThemeMode> entries[] = {
        {ThemeMode::system, "system"},
        {ThemeMode::light, "light"},
        {ThemeMode::dark, "dark"},
    };
};

// How a colour scheme is generated from its seed colour.
enum class DynamicSchemeVariant { tonalSpot, fidelity, monochrome, neutral, vibrant, expressive, content, rainbow, fruitSalad };

template <>
struct EnumInfo<DynamicSchemeVariant> {
    static constexpr std::string_view typeName = "DynamicSchemeVariant";
    static constexpr EnumEntry<DynamicSchemeVariant> entries[] = {
        {DynamicSchemeVariant::tonalSpot, "tonalSpot"},
        {DynamicSchemeVariant::fidelity, "fidelity"},
        {DynamicSchemeVariant::monochrome, "monochrome"},
        {DynamicSchemeVariant::neutral, "neutral"},
        {DynamicSchemeVariant::vibrant, "vibrant"},
        {DynamicSchemeVariant::expressive, "expressive"},
        {DynamicSchemeVariant::content, "content"},
        {DynamicSchemeVariant::rainbow, "rainbow"},
        {DynamicSchemeVariant::fruitSalad, "fruitSalad"},
    };
};
