/*
 * Combines Qt's network state with the names of the listed interfaces into one connectivity
 * report. The first call of watch or current loads Qt's backend through information, which also
 * connects its change signals to publish. Each such signal makes publish build a fresh report with
 * current and emit it. The rules themselves are free functions without state, so they can be used
 * without a backend.
 */
#include "platform/linux/qt_connectivity_monitor.h"

#include "platform/network_interfaces.h"

namespace {

// Name starts of the kernel's tunnel devices and the usual VPN clients' interfaces.
constexpr const char* VPN_NAME_STARTS[] = {"tun", "tap", "wg", "ppp", "utun", "ipsec"};

}  // namespace

namespace connectivity_rules {

// "vpn" counts anywhere in the name, the short starts only at its beginning: "MyVPN1" and "wg0"
// match, "eth-tun" does not.
bool isVpnInterfaceName(const QString& name) {
    const QString lower = name.toLower();
    if (lower.contains(QStringLiteral("vpn"))) {
        return true;
    }
    return std::any_of(std::begin(VPN_NAME_STARTS), std::end(VPN_NAME_STARTS),
                       [&](const char* start) { return lower.startsWith(QLatin1String(start)); });
}

ConnectivityReport reportFor(bool backendLoaded, QNetworkInformation::Reachability reachability,
                             QNetworkInformation::TransportMedium medium, bool vpnUp) {
    using Reachability = QNetworkInformation::Reachability;
    using Medium = QNetworkInformation::TransportMedium;
    // An empty report means that nothing is known, which differs from the explicit none given
    // below for a known disconnection.
    if (!backendLoaded || reachability == Reachability::Unknown) {
        return {};
    }
    // Returns before vpnUp is looked at, so a tunnel that is still up is not reported while
    // disconnected.
    if (reachability == Reachability::Disconnected) {
        return {Connectivity::none};
    }
    ConnectivityReport report;
    switch (medium) {
        case Medium::Ethernet: report.append(Connectivity::ethernet); break;
        case Medium::WiFi: report.append(Connectivity::wifi); break;
        case Medium::Cellular: report.append(Connectivity::mobile); break;
        case Medium::Bluetooth: report.append(Connectivity::bluetooth); break;
        case Medium::Unknown: report.append(Connectivity::other); break;
    }
    // The medium stays first and vpn is added to it: Wi-Fi with a tunnel gives [wifi, vpn].
    if (vpnUp) {
        report.append(Connectivity::vpn);
    }
    return report;
}

}  // namespace connectivity_rules

// The backend (a plugin and its bus connection) loads when the client first watches or asks,
// not with the client's start.
QtConnectivityMonitor::QtConnectivityMonitor(const NetworkInterfaces& interfaces, QObject* parent)
    : ConnectivityMonitor(parent), _interfaces(interfaces) {}

QNetworkInformation* QtConnectivityMonitor::information() const {
    // The optional tells "not tried yet" (unset) from "tried and failed" (holding null). A failed
    // load is thus remembered and not repeated, and the signals are connected only once.
    if (!_information) {
        _information = QNetworkInformation::loadDefaultBackend() ? QNetworkInformation::instance() : nullptr;
        if (*_information != nullptr) {
            // Connecting needs a non-const receiver, though this method is const so that current
            // can load the backend.
            auto* self = const_cast<QtConnectivityMonitor*>(this);
            connect(*_information, &QNetworkInformation::reachabilityChanged, self, &QtConnectivityMonitor::publish);
            connect(*_information, &QNetworkInformation::transportMediumChanged, self, &QtConnectivityMonitor::publish);
        }
    }
    return *_information;
}

void QtConnectivityMonitor::watch() { information(); }

ConnectivityReport QtConnectivityMonitor::current() const {
    QNetworkInformation* platform = information();
    if (platform == nullptr) {
        return {};
    }
    const auto interfaces = _interfaces.list();
    const bool vpnUp = std::any_of(interfaces.begin(), interfaces.end(), [](const NetworkInterfaceInfo& interface) {
        return connectivity_rules::isVpnInterfaceName(interface.name);
    });
    return connectivity_rules::reportFor(true, platform->reachability(), platform->transportMedium(), vpnUp);
}

// The report is not compared with the last one, so listeners may receive the same report twice in
// a row.
void QtConnectivityMonitor::publish() { emit changed(current()); }
