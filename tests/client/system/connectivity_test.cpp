/*
 * Covers the small decisions made about the network: reducing a connectivity report to one word,
 * recognising Wi-Fi by interface name, and choosing the local address to show. Those are plain
 * functions tested with tables of inputs. The last test follows live reports from a fake monitor
 * through the manager to a callback, for as long as the manager exists.
 */
#include "system/connectivity.h"

#include <gtest/gtest.h>

#include <memory>

#include "system/connectivity_manager.h"
#include "platform/fake/fake_connectivity_monitor.h"
#include "platform/fake/fake_network_interfaces.h"
#include "platform/network_interfaces.h"

namespace {

using enum Connectivity;

TEST(Connectivity, GatewayNetworkTypeReducesAReportToOneWord) {
    // Rank decides, not position: ethernet comes before wifi whichever is listed first, and mobile
    // before other. A VPN is passed over when something else is present and gives "unknown" alone,
    // as an empty report does; "none" is a word of its own.
    const std::pair<ConnectivityReport, const char*> cases[] = {
        {{ethernet, wifi}, "ethernet"}, {{wifi, ethernet}, "ethernet"}, {{vpn, wifi}, "wifi"},
        {{mobile}, "mobile"},           {{bluetooth}, "other"},         {{other, mobile}, "mobile"},
        {{other}, "other"},             {{none}, "none"},               {{vpn}, "unknown"},
        {{}, "unknown"},
    };
    for (const auto& [report, expected] : cases) {
        EXPECT_EQ(gatewayNetworkType(report), QString::fromLatin1(expected)) << expected;
    }
}

TEST(Connectivity, InterfaceTests) {
    // "eth0" and "en0" count as Wi-Fi only as whole names: "eth1" and "en0s1" do not match, and
    // neither does "wlp3s0".
    const std::pair<const char*, bool> wifi[] = {{"Wi-Fi 2", true}, {"eth0", true},  {"en0", true},  {"WLAN", true},
                                                {"wlp3s0", false},  {"eth1", false}, {"en0s1", false}};
    for (const auto& [name, expected] : wifi) {
        EXPECT_EQ(NetworkInterfaceExt::isWifi({QString::fromLatin1(name), {}}), expected) << name;
    }
    // One IPv4 address anywhere in the list is enough, even after an IPv6 one.
    EXPECT_TRUE(NetworkInterfaceExt::includesIPv4({QStringLiteral("a"), {QHostAddress("fd00::1"), QHostAddress("10.0.0.1")}}));
    EXPECT_FALSE(NetworkInterfaceExt::includesIPv4({QStringLiteral("a"), {QHostAddress("fd00::1")}}));
    EXPECT_EQ(PackageInfoExtension::ua(QStringLiteral("1.2.3")), QStringLiteral("Marvostel/v1.2.3 clash-verge Platform/windows"));
}

TEST(Connectivity, LocalAddressPrefersWifiThenIPv4) {
    const auto interface = [](const char* name, std::initializer_list<const char*> addresses) {
        NetworkInterfaceInfo info{QString::fromLatin1(name), {}};
        for (const char* a : addresses) {
            info.addresses.append(QHostAddress(QString::fromLatin1(a)));
        }
        return info;
    };
    struct Case {
        const char* name;
        QList<NetworkInterfaceInfo> interfaces;
        const char* expected;
    };
    // The first case shows both preferences: wlan0 wins although listed second, and its IPv4
    // address wins over the IPv6 one before it. Interfaces of equal rank keep their order. A Wi-Fi
    // interface with no address does not block the next one, and finding nothing gives an empty
    // string.
    const Case cases[] = {
        {"wifi first", {interface("eth1", {"10.0.0.2"}), interface("wlan0", {"fd00::5", "192.168.1.5"})}, "192.168.1.5"},
        {"ipv4 before ipv6 only", {interface("tun0", {"fd00::1"}), interface("ens3", {"10.1.1.1"})}, "10.1.1.1"},
        {"order kept otherwise", {interface("a", {"fd00::a"}), interface("b", {"fd00::b"})}, "fd00::a"},
        {"empty interfaces skipped", {interface("wlan0", {}), interface("ens3", {"10.2.2.2"})}, "10.2.2.2"},
        {"nothing anywhere", {interface("wlan0", {}), interface("ens3", {})}, ""},
        {"no interfaces", {}, ""},
    };
    for (const auto& c : cases) {
        FakeNetworkInterfaces fake;
        fake.interfaces = c.interfaces;
        EXPECT_EQ(NetworkInterfaceExt::getLocalIpAddress(fake), QString::fromLatin1(c.expected)) << c.name;
    }
}

TEST(Connectivity, ManagerBeginsWatchingAndForwardsEachReportUntilRemoved) {
    FakeConnectivityMonitor monitor;
    std::vector<ConnectivityReport> seen;
    EXPECT_EQ(monitor.watches, 0);
    // Constructing the manager is what starts the watch, as the counter going from 0 to 1 shows.
    // The callback refers to `seen`, which is declared earlier and so outlives the manager.
    auto manager = std::make_unique<ConnectivityManager>(monitor, [&](const ConnectivityReport& r) { seen.push_back(r); });
    EXPECT_EQ(monitor.watches, 1);

    monitor.report({wifi});
    monitor.report({wifi});
    monitor.report({});
    // Destroying the manager ends the forwarding, so the ethernet report that follows must not
    // arrive.
    manager.reset();
    monitor.report({ethernet});

    // Equal reports in a row are both passed on, and so is an empty one; the manager neither
    // merges nor filters.
    EXPECT_EQ(seen, (std::vector<ConnectivityReport>{{wifi}, {wifi}, {}}));
}

}  // namespace
