#pragma once

#include <QtCore/QString>

#include <vector>

#include "models/deployment_defaults.h"
#include "common/record.h"
#include "enum/core_enums.h"
#include "enum/setting_enums.h"
#include "platform/tun_device.h"

// The nested sections of the core configuration, with the core's own keys.

// The virtual network adapter (TUN mode).
struct Tun {
    bool enable = false;
    QString device = QString::fromLatin1(TUN_DEVICE_NAME);
    bool autoRoute = false;
    TunStack stack = TunStack::mixed;
    std::vector<QString> dnsHijack{QStringLiteral("any:53")};
    std::vector<QString> routeAddress;
    bool operator==(const Tun&) const = default;

    // The section read from `j`; the default section when `j` is null or cannot be read.
    static Tun safeFormJson(const Json& j);
};

// When the core uses its fallback resolvers' answers.
struct FallbackFilter {
    bool geoip = true;
    QString geoipCode = QStringLiteral("CN");
    std::vector<QString> geosite{QStringLiteral("gfw")};
    std::vector<QString> ipcidr{QStringLiteral("240.0.0.0/4")};
    std::vector<QString> domain = DeploymentDefaults::dnsFallbackFilterDomain();
    bool operator==(const FallbackFilter&) const = default;
};

// The core's own DNS server.
struct Dns {
    bool enable = true;
    QString listen = QStringLiteral("0.0.0.0:1053");
    bool preferH3 = false;
    bool useHosts = true;
    bool useSystemHosts = true;
    bool respectRules = false;
    bool ipv6 = false;
    std::vector<QString> defaultNameserver = DeploymentDefaults::dnsDefaultNameserver();
    DnsMode enhancedMode = DnsMode::fakeIp;
    QString fakeIpRange = QStringLiteral("198.18.0.1/16");
    std::vector<QString> fakeIpFilter = DeploymentDefaults::dnsFakeIpFilter();
    OrderedMap<QString, QString> nameserverPolicy = DeploymentDefaults::dnsNameserverPolicy();
    std::vector<QString> nameserver = DeploymentDefaults::dnsNameserver();
    std::vector<QString> fallback = DeploymentDefaults::dnsFallback();
    std::vector<QString> proxyServerNameserver = DeploymentDefaults::dnsProxyServerNameserver();
    FallbackFilter fallbackFilter;
    bool operator==(const Dns&) const = default;

    // The section read from `j`; the default section when `j` is null or cannot be read (a bad
    // fallback filter included).
    static Dns safeDnsFromJson(const Json& j);
};

// Download locations of the four geo databases.
struct GeoXUrl {
    QString mmdb = DeploymentDefaults::geoDataUrl(u"geoip.metadb");
    QString asn = DeploymentDefaults::geoDataUrl(u"GeoLite2-ASN.mmdb");
    QString geoip = DeploymentDefaults::geoDataUrl(u"geoip.dat");
    QString geosite = DeploymentDefaults::geoDataUrl(u"geosite.dat");
    bool operator==(const GeoXUrl&) const = default;

    // The locations read from `j`; the default locations when `j` is null or cannot be read.
    static GeoXUrl safeFormJson(const Json& j);
};

template <>
struct record::Schema<Tun> {
    static constexpr std::string_view name = "Tun";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("enable", &Tun::enable),
            field("device", &Tun::device),
            field("autoRoute", &Tun::autoRoute).key("auto-route"),
            field("stack", &Tun::stack),
            field("dnsHijack", &Tun::dnsHijack).key("dns-hijack"),
            field("routeAddress", &Tun::routeAddress).key("route-address"),
        };
        return f;
    }
};

template <>
struct record::Schema<FallbackFilter> {
    static constexpr std::string_view name = "FallbackFilter";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("geoip", &FallbackFilter::geoip),
            field("geoipCode", &FallbackFilter::geoipCode).key("geoip-code"),
            field("geosite", &FallbackFilter::geosite),
            field("ipcidr", &FallbackFilter::ipcidr),
            field("domain", &FallbackFilter::domain),
        };
        return f;
    }
};

template <>
struct record::Schema<Dns> {
    static constexpr std::string_view name = "Dns";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("enable", &Dns::enable),
            field("listen", &Dns::listen),
            field("preferH3", &Dns::preferH3).key("prefer-h3"),
            field("useHosts", &Dns::useHosts).key("use-hosts"),
            field("useSystemHosts", &Dns::useSystemHosts).key("use-system-hosts"),
            field("respectRules", &Dns::respectRules).key("respect-rules"),
            field("ipv6", &Dns::ipv6),
            field("defaultNameserver", &Dns::defaultNameserver).key("default-nameserver"),
            field("enhancedMode", &Dns::enhancedMode).key("enhanced-mode"),
            field("fakeIpRange", &Dns::fakeIpRange).key("fake-ip-range"),
            field("fakeIpFilter", &Dns::fakeIpFilter).key("fake-ip-filter"),
            field("nameserverPolicy", &Dns::nameserverPolicy).key("nameserver-policy"),
            field("nameserver", &Dns::nameserver),
            field("fallback", &Dns::fallback),
            field("proxyServerNameserver", &Dns::proxyServerNameserver).key("proxy-server-nameserver"),
            field("fallbackFilter", &Dns::fallbackFilter).key("fallback-filter"),
        };
        return f;
    }
};

template <>
struct record::Schema<GeoXUrl> {
    static constexpr std::string_view name = "GeoXUrl";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("mmdb", &GeoXUrl::mmdb),
            field("asn", &GeoXUrl::asn),
            field("geoip", &GeoXUrl::geoip),
            field("geosite", &GeoXUrl::geosite),
        };
        return f;
    }
};

namespace TunExt {
// The section as handed to the core: the core sets its routes itself and gets no route
// addresses; the adapter is always named TUN_DEVICE_NAME, which the adapter checks look for;
// enable, stack and DNS hijack stay. The route mode does not change it.
Tun getRealTun(const Tun& tun, RouteMode routeMode);
}  // namespace TunExt
