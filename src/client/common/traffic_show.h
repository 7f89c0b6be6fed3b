#pragma once

#include <QtCore/QString>

#include <string_view>

#include "common/enum_names.h"
#include "common/record.h"

// What NumExt::traffic makes of a byte count; the models show it.

// Unit of a formatted byte count; the position is the power of 1024.
enum class TrafficUnit { B, KB, MB, GB, TB };

template <>
struct EnumInfo<TrafficUnit> {
    static constexpr std::string_view typeName = "TrafficUnit";
    static constexpr EnumEntry<TrafficUnit> entries[] = {
        {TrafficUnit::B, "B"},
        {TrafficUnit::KB, "KB"},
        {TrafficUnit::MB, "MB"},
        {TrafficUnit::GB, "GB"},
        {TrafficUnit::TB, "TB"},
    };
};

// A formatted amount: the scaled number and its unit ("B" … "TB").
struct TrafficShow {
    QString value;
    QString unit;
    bool operator==(const TrafficShow&) const = default;
};

template <>
struct record::Schema<TrafficShow> {
    static constexpr std::string_view name = "TrafficShow";
    static const auto& fields() {
        static const auto f = std::tuple{field("value", &TrafficShow::value).notInJson(), field("unit", &TrafficShow::unit).notInJson()};
        return f;
    }
};
