#include "system/connectivity.h"

#include "platform/network_interfaces.h"

QString gatewayNetworkType(const ConnectivityReport& report) {
    const auto has = [&](Connectivity kind) { return report.contains(kind); };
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
    return name.contains(QStringLiteral("wlan")) || name.contains(QStringLiteral("wi-fi")) ||
           name == QStringLiteral("en0") || name == QStringLiteral("eth0");
}

}  // namespace NetworkInterfaceExt

namespace PackageInfoExtension {

QString ua(const QString& version) {
    return QStringLiteral("Marvostel/v") + version + QStringLiteral(" clash-verge Platform/windows");
}

}  // namespace PackageInfoExtension
