/*
 * Checks how the network state given by Qt becomes a connectivity report. The rules are tested as
 * plain functions over tables, without any real network, and the monitor itself is then asked once
 * on the running machine. That last test accepts both outcomes, because a network information
 * backend may be absent there.
 */
#include "platform/linux/qt_connectivity_monitor.h"

#include <gtest/gtest.h>

#include "platform/linux/qt_network_interfaces.h"
#include "system/connectivity.h"

namespace {

using enum Connectivity;
using Reachability = QNetworkInformation::Reachability;
using Medium = QNetworkInformation::TransportMedium;

TEST(QtConnectivityMonitor, ReportsFromWhatTheBackendSays) {
    struct Case {
        bool loaded;
        Reachability reachability;
        Medium medium;
        bool vpn;
        ConnectivityReport expected;
    };
    // Without a backend or with unknown reachability the report is empty, even if a VPN is up.
    // Disconnected gives none alone and also hides the VPN. Local and Site count as connected like
    // Online, and the transport comes before vpn.
    const Case cases[] = {
        {false, Reachability::Online, Medium::WiFi, true, {}},
        {true, Reachability::Unknown, Medium::Ethernet, false, {}},
        {true, Reachability::Disconnected, Medium::Ethernet, true, {none}},
        {true, Reachability::Online, Medium::Ethernet, false, {ethernet}},
        {true, Reachability::Local, Medium::WiFi, true, {wifi, vpn}},
        {true, Reachability::Site, Medium::Cellular, false, {mobile}},
        {true, Reachability::Online, Medium::Bluetooth, false, {bluetooth}},
        {true, Reachability::Online, Medium::Unknown, true, {other, vpn}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connectivity_rules::reportFor(c.loaded, c.reachability, c.medium, c.vpn), c.expected);
    }
    for (const char* name : {"tun0", "wg0", "ppp1", "Vemra VPN", "utun3", "tap9", "ipsec0"}) {
        EXPECT_TRUE(connectivity_rules::isVpnInterfaceName(QString::fromLatin1(name))) << name;
    }
    for (const char* name : {"eth0", "wlp3s0", "enp0s31f6", "docker0"}) {
        EXPECT_FALSE(connectivity_rules::isVpnInterfaceName(QString::fromLatin1(name))) << name;
    }
}

TEST(QtConnectivityMonitor, AnswersEvenWithoutABackend) {
    QtNetworkInterfaces interfaces;
    QtConnectivityMonitor monitor(interfaces);
    const ConnectivityReport report = monitor.current();
    // The instance is null as long as no backend is loaded, so it is looked at only after the
    // monitor has had its chance.
    if (QNetworkInformation::instance() == nullptr) {
        EXPECT_TRUE(report.isEmpty());
        EXPECT_EQ(gatewayNetworkType(report), QStringLiteral("unknown"));
    } else {
        // At most one transport and vpn.
        EXPECT_LE(report.size(), 2);
    }
}

}  // namespace
