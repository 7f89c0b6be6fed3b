#pragma once

#include <QtCore/QString>

#include "platform/connectivity_report.h"

class NetworkInterfaces;
struct NetworkInterfaceInfo;

// The report in one word for the gateway, vpn entries left out: "ethernet", "wifi", "mobile",
// "other" (bluetooth or other), "none", or "unknown" (empty, or vpn only).
QString gatewayNetworkType(const ConnectivityReport& report);

namespace NetworkInterfaceExt {
// Whether any address of the interface is IPv4.
bool includesIPv4(const NetworkInterfaceInfo& interface);
// Whether the lower-case name contains "wlan" or "wi-fi", or is "en0" or "eth0" (the names
// other platforms give their Wi-Fi; Linux's "wlp…" names do not count).
bool isWifi(const NetworkInterfaceInfo& interface);
// The address to show as the machine's local one: Wi-Fi interfaces first, then those with
// IPv4, the first interface with an address, IPv4 first; "" when none has one.
QString getLocalIpAddress(const NetworkInterfaces& interfaces);
}  // namespace NetworkInterfaceExt

namespace PackageInfoExtension {
// The User-Agent of the client's profile and subscription downloads for an application
// version: "Marvostel/v1.2.3 clash-verge Platform/windows" (the platform is a wire constant).
QString ua(const QString& version);
}  // namespace PackageInfoExtension
