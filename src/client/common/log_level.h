#pragma once

#include <string_view>

#include "common/enum_names.h"

// Level of the core's log and of the client's log entries; silent turns the core's log off.
enum class LogLevel { debug, info, warning, error, silent };

template <>
struct EnumInfo<LogLevel> {
    static constexpr std::string_view typeName = "LogLevel";
    static constexpr EnumEntry<LogLevel> entries[] = {
        {LogLevel::debug, "debug"},
        {LogLevel::info, "info"},
        {LogLevel::warning, "warning"},
        {LogLevel::error, "error"},
        {LogLevel::silent, "silent"},
    };
};
