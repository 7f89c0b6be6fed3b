#pragma once

#include <QtNetwork/QNetworkInformation>

#include <optional>

#include "platform/connectivity_monitor.h"

class NetworkInterfaces;

// Connectivity from QNetworkInformation: its one transport medium as a one-element report
// ("none" when disconnected), plus "vpn" when an interface that is up carries a VPN name.
// Without a backend plugin (no NetworkManager or GLib monitor) every report is empty.
class QtConnectivityMonitor final : public ConnectivityMonitor {
    Q_OBJECT

public:
    explicit QtConnectivityMonitor(const NetworkInterfaces& interfaces, QObject* parent = nullptr);

    void watch() override;
    ConnectivityReport current() const override;

private:
    // The platform's backend, loaded on first use.
    QNetworkInformation* information() const;
    void publish();

    const NetworkInterfaces& _interfaces;
    mutable std::optional<QNetworkInformation*> _information;
};

namespace connectivity_rules {

// Whether an interface name is a VPN's: "tun…", "tap…", "wg…", "ppp…", "utun…", "ipsec…", or
// "vpn" anywhere, in any case.
bool isVpnInterfaceName(const QString& name);

// The report for what QNetworkInformation says: empty without a backend or when reachability
// is unknown, [none] when disconnected, else the medium (unknown medium as "other"), then vpn.
ConnectivityReport reportFor(bool backendLoaded, QNetworkInformation::Reachability reachability,
                             QNetworkInformation::TransportMedium medium, bool vpnUp);

}  // namespace connectivity_rules
