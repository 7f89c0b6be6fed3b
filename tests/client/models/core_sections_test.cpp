#include "models/core_sections.h"

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(CoreSections, TunReadsOverItsDefaultsAndItsSafeReaderFallsBackWhole) {
    const Tun on = record::fromJson<Tun>(Json::parse(R"({"enable": true})"));
    EXPECT_TRUE(on.enable);
    EXPECT_EQ(on.device, QString::fromLatin1(TUN_DEVICE_NAME));
    EXPECT_EQ(on.stack, TunStack::mixed);
    EXPECT_EQ(on.dnsHijack, std::vector<QString>{QStringLiteral("any:53")});
    EXPECT_TRUE(on.routeAddress.empty());

    const Json badEnable = Json::parse(R"({"enable": "yes", "device": "other"})");
    EXPECT_THROW(record::fromJson<Tun>(badEnable), RecordError);
    EXPECT_EQ(Tun::safeFormJson(badEnable), Tun{});
    EXPECT_EQ(Tun::safeFormJson(Json::parse(R"({"stack": "bogus", "enable": true})")), Tun{});
    EXPECT_EQ(Tun::safeFormJson(Json(nullptr)), Tun{});
    EXPECT_EQ(Tun::safeFormJson(Json::parse(R"({"stack": "gvisor"})")).stack, TunStack::gvisor);
}

TEST(CoreSections, DnsSafeReaderFallsBackWholeOnABadModeOrFilter) {
    EXPECT_EQ(record::fromJson<Dns>(Json::parse(R"({"enhanced-mode": "redir-host"})")).enhancedMode, DnsMode::redirHost);
    const Json wrongName = Json::parse(R"({"enhanced-mode": "fakeIp", "ipv6": true})");
    EXPECT_THROW(record::fromJson<Dns>(wrongName), RecordError);
    EXPECT_EQ(Dns::safeDnsFromJson(wrongName), Dns{});
    EXPECT_EQ(Dns::safeDnsFromJson(Json::parse(R"({"ipv6": true, "fallback-filter": {"geoip": "yes"}})")), Dns{});
    EXPECT_TRUE(Dns::safeDnsFromJson(Json::parse(R"({"ipv6": true})")).ipv6);
    // A list that is present is kept as it is, also when empty.
    EXPECT_TRUE(record::fromJson<Dns>(Json::parse(R"({"nameserver": []})")).nameserver.empty());
    EXPECT_THROW(record::fromJson<Dns>(Json::parse(R"({"nameserver-policy": {"a": 1}})")), RecordError);
}

TEST(CoreSections, GeoXUrlReplacesOnlyWhatIsGiven) {
    const GeoXUrl one = record::fromJson<GeoXUrl>(Json::parse(R"({"mmdb": "https://geo.test/m"})"));
    EXPECT_EQ(one.mmdb, QStringLiteral("https://geo.test/m"));
    EXPECT_EQ(one.asn, GeoXUrl{}.asn);
    EXPECT_EQ(GeoXUrl::safeFormJson(Json::parse(R"({"asn": 5})")), GeoXUrl{});
    EXPECT_TRUE(GeoXUrl{}.asn.endsWith(QStringLiteral("/GeoLite2-ASN.mmdb")));
    EXPECT_TRUE(GeoXUrl{}.mmdb.endsWith(QStringLiteral("/geoip.metadb")));
}

TEST(CoreSections, ObjectsHaveTheirKeyCountsAndReadBack) {
    const Json dns = record::toJson(Dns{});
    EXPECT_EQ(record::toJson(Tun{}).size(), 6u);
    EXPECT_EQ(dns.size(), 16u);
    EXPECT_EQ(record::toJson(FallbackFilter{}).size(), 5u);
    EXPECT_EQ(record::toJson(GeoXUrl{}).size(), 4u);
    EXPECT_EQ(dns["enhanced-mode"], "fake-ip");
    EXPECT_EQ(dns["fallback-filter"]["geoip-code"], "CN");
    EXPECT_EQ(record::fromJson<Dns>(dns), Dns{});
    EXPECT_EQ(record::fromJson<Tun>(record::toJson(Tun{})), Tun{});
}

TEST(CoreSections, DefaultDnsHasTheNumberAndFormOfItsResolvers) {
    const Dns dns;
    ASSERT_EQ(dns.defaultNameserver.size(), 1u);
    ASSERT_EQ(dns.nameserver.size(), 2u);
    for (const auto& location : dns.nameserver) {
        EXPECT_TRUE(location.startsWith(QStringLiteral("https://")) && location.endsWith(QStringLiteral("/dns-query"))) << location.toStdString();
    }
    ASSERT_EQ(dns.fallback.size(), 2u);
    for (const auto& resolver : dns.fallback) {
        EXPECT_TRUE(resolver.startsWith(QStringLiteral("tls://"))) << resolver.toStdString();
    }
    EXPECT_EQ(dns.proxyServerNameserver, std::vector<QString>{dns.nameserver.front()});
    ASSERT_EQ(dns.fakeIpFilter.size(), 2u);
    EXPECT_EQ(dns.fakeIpFilter.front(), QStringLiteral("*.lan"));
    ASSERT_EQ(dns.nameserverPolicy.size(), 3u);
    auto policy = dns.nameserverPolicy.begin();
    const QRegularExpression ipv4(QStringLiteral(R"(\A\d{1,3}(\.\d{1,3}){3}\z)"));
    EXPECT_TRUE(ipv4.match(dns.defaultNameserver.front()).hasMatch());
    EXPECT_TRUE(ipv4.match(policy->second).hasMatch()) << policy->second.toStdString();  // a plain resolver address
    ++policy;
    EXPECT_TRUE(policy->first.startsWith(QStringLiteral("+.")));
    EXPECT_EQ(policy->second, QStringLiteral("10.0.0.1"));
    ++policy;
    EXPECT_EQ(policy->first, QStringLiteral("geosite:cn"));
    EXPECT_EQ(policy->second, dns.nameserver.front());
    ASSERT_EQ(dns.fallbackFilter.domain.size(), 3u);
    for (const auto& domain : dns.fallbackFilter.domain) {
        EXPECT_TRUE(domain.startsWith(QStringLiteral("+."))) << domain.toStdString();
    }
}

TEST(CoreSections, TheAdapterNameIsOneLinuxTakes) {
    // At most 15 bytes (IFNAMSIZ less its terminator), no blank, no slash.
    const QByteArray name(TUN_DEVICE_NAME);
    EXPECT_FALSE(name.isEmpty());
    EXPECT_LE(name.size(), 15);
    EXPECT_FALSE(name.contains(' ') || name.contains('/')) << name.constData();
}

TEST(CoreSections, RealTunRoutesItselfWhateverTheRouteMode) {
    Tun tun;
    tun.enable = true;
    tun.device = QStringLiteral("utun");
    tun.stack = TunStack::system;
    tun.dnsHijack = {QStringLiteral("any:53"), QStringLiteral("tcp://any:53")};
    tun.routeAddress = {QStringLiteral("10.0.0.0/8")};
    for (const auto mode : enumValues<RouteMode>()) {
        Tun expected = tun;
        expected.device = QString::fromLatin1(TUN_DEVICE_NAME);
        expected.autoRoute = true;
        expected.routeAddress.clear();
        EXPECT_EQ(TunExt::getRealTun(tun, mode), expected);
    }
}

}  // namespace
