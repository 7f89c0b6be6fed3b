#pragma once

#include <QtCore/QList>

#include <string_view>

#include "common/enum_names.h"

// One kind of active connection in a connectivity report.
enum class Connectivity { ethernet, wifi, mobile, bluetooth, vpn, other, none };

template <>
struct EnumInfo<Connectivity> {
    static constexpr std::string_view typeName = "ConnectivityResult";
    static constexpr EnumEntry<Connectivity> entries[] = {
        {Connectivity::ethernet, "ethernet"}, {Connectivity::wifi, "wifi"},   {Connectivity::mobile, "mobile"},
        {Connectivity::bluetooth, "bluetooth"}, {Connectivity::vpn, "vpn"}, {Connectivity::other, "other"},
        {Connectivity::none, "none"},
    };
};

// The active connection kinds the platform reports on each change; empty when it cannot tell.
using ConnectivityReport = QList<Connectivity>;
