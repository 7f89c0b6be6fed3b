#include "system/connectivity.h"

#include <gtest/gtest.h>

#include <memory>

#include "system/connectivity_manager.h"
#include "platform/fake/fake_connectivity_monitor.h"
#include "platform/network_interfaces.h"

namespace {

using enum Connectivity;

TEST(Connectivity, GatewayNetworkTypeReducesAReportToOneWord) {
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
    const std::pair<const char*, bool> wifi[] = {{"Wi-Fi 2", true}, {"eth0", true},  {"en0", true},  {"WLAN", true},
                                                {"wlp3s0", false},  {"eth1", false}, {"en0s1", false}};
    for (const auto& [name, expected] : wifi) {
        EXPECT_EQ(NetworkInterfaceExt::isWifi({QString::fromLatin1(name), {}}), expected) << name;
    }
    EXPECT_TRUE(NetworkInterfaceExt::includesIPv4({QStringLiteral("a"), {QHostAddress("fd00::1"), QHostAddress("10.0.0.1")}}));
    EXPECT_FALSE(NetworkInterfaceExt::includesIPv4({QStringLiteral("a"), {QHostAddress("fd00::1")}}));
    EXPECT_EQ(PackageInfoExtension::ua(QStringLiteral("1.2.3")), QStringLiteral("Marvostel/v1.2.3 clash-verge Platform/windows"));
}

TEST(Connectivity, ManagerForwardsEachReportUntilRemoved) {
    FakeConnectivityMonitor monitor;
    std::vector<ConnectivityReport> seen;
    auto manager = std::make_unique<ConnectivityManager>(monitor, [&](const ConnectivityReport& r) { seen.push_back(r); });

    monitor.report({wifi});
    monitor.report({wifi});
    monitor.report({});
    manager.reset();
    monitor.report({ethernet});

    EXPECT_EQ(seen, (std::vector<ConnectivityReport>{{wifi}, {wifi}, {}}));
}

}  // namespace
