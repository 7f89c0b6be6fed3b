/*
 * Reduces a set of connectivity kinds to one word, picks an address to show from the machine's
 * interfaces and builds a User-Agent string. The functions keep no state; where several candidates
 * match, the order of the tests or of the sort decides.
 */
#include "system/connectivity.h"

#include <algorithm>

#include "platform/network_interfaces.h"

QString gatewayNetworkType(const ConnectivityReport& report) {
    const auto has = [&](Connectivity kind) { return report.contains(kind); };
    // A report can hold several kinds and the first match wins: wifi together with mobile gives
    // "wifi".
    if (has(Connectivity::ethernet)) {
        return QStringLiteral("ethernet");
    }
    if (has(Connectivity::wifi)) {
        return QStringLiteral("wifi");
    }
    if (has(Connectivity::mobile)) {
        return QStringLiteral("mobile");
    }
    if (has(Connectivity::bluetooth) || has(Connectivity::other)) {
        return QStringLiteral("other");
    }
    if (has(Connectivity::none)) {
        return QStringLiteral("none");
    }
    return QStringLiteral("unknown");
}

namespace NetworkInterfaceExt {

bool includesIPv4(const NetworkInterfaceInfo& interface) {
    return std::any_of(interface.addresses.begin(), interface.addresses.end(),
                       [](const QHostAddress& a) { return a.protocol() == QAbstractSocket::IPv4Protocol; });
}

bool isWifi(const NetworkInterfaceInfo& interface) {
    const QString name = interface.name.toLower();
    // The first two match anywhere in the name, so "Wi-Fi 2" counts; the last two must match
    // whole, so "eth01" does not.
    return name.contains(QStringLiteral("wlan")) || name.contains(QStringLiteral("wi-fi")) ||
           name == QStringLiteral("en0") || name == QStringLiteral("eth0");
}

QString getLocalIpAddress(const NetworkInterfaces& interfaces) {
    QList<NetworkInterfaceInfo> list = interfaces.list();
    const auto rank = [](const NetworkInterfaceInfo& interface) {
        // The name outranks the address family: a Wi-Fi interface with only IPv6 comes before a
        // wired one with IPv4.
        return NetworkInterfaceExt::isWifi(interface) ? 0 : NetworkInterfaceExt::includesIPv4(interface) ? 1 : 2;
    };
    // The stable sort keeps the system's order among interfaces of equal rank.
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    for (const auto& interface : list) {
        if (interface.addresses.isEmpty()) {
            continue;
        }
        QList<QHostAddress> addresses = interface.addresses;
        std::stable_partition(addresses.begin(), addresses.end(),
                              [](const QHostAddress& a) { return a.protocol() == QAbstractSocket::IPv4Protocol; });
        return addresses.front().toString();
    }
    return {};
}

}  // namespace NetworkInterfaceExt

namespace PackageInfoExtension {

QString ua(const QString& version) {
    return QStringLiteral("Marvostel/v") + version + QStringLiteral(" clash-verge Platform/windows");
}

}  // namespace PackageInfoExtension
