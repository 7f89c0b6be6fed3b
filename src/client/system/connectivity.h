#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <string_view>

#include "common/enum_names.h"

struct NetworkInterfaceInfo;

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

// The report in one word for the gateway, vpn entries left out: "ethernet", "wifi", "mobile",
// "other" (bluetooth or other), "none", or "unknown" (empty, or vpn only).
QString gatewayNetworkType(const ConnectivityReport& report);

namespace NetworkInterfaceExt {
// Whether any address of the interface is IPv4.
bool includesIPv4(const NetworkInterfaceInfo& interface);
// Whether the lower-case name contains "wlan" or "wi-fi", or is "en0" or "eth0" (the names
// other platforms give their Wi-Fi; Linux's "wlp…" names do not count).
bool isWifi(const NetworkInterfaceInfo& interface);
}  // namespace NetworkInterfaceExt

namespace PackageInfoExtension {
// The User-Agent of the client's profile and subscription downloads for an application
// version: "Marvostel/v1.2.3 clash-verge Platform/windows" (the platform is a wire constant).
QString ua(const QString& version);
}  // namespace PackageInfoExtension
