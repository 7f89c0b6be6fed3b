#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <vector>

#include "common/record.h"

// The core's own resolver of the operating system, as a DNS section names it.
inline constexpr auto SYSTEM_RESOLVER = "system://";

// One public IP-information service of the IP check: its URL and the layout of its JSON answer
// ("country_code", "cc", "query" or "country": the IpInfo reader that reads it).
struct IpInfoService {
    QString url;
    QString layout;

    bool operator==(const IpInfoService&) const = default;
};

template <>
struct record::Schema<IpInfoService> {
    static constexpr std::string_view name = "IpInfoService";
    static const auto& fields() {
        static const auto f = std::tuple{field("url", &IpInfoService::url), field("layout", &IpInfoService::layout)};
        return f;
    }
};

// The outside addresses that are defaults of records: the resolvers and domains of the core's
// DNS section and the geo-data locations. They are compiled in from the CMake cache
// (cmake/deployment.cmake), so a default record needs no global and no context. Each list has
// the number of entries and the form its record fixes.
struct DeploymentDefaults {
    // The plain resolver that resolves the other resolvers' host names: one IPv4 address.
    static const std::vector<QString>& dnsDefaultNameserver();
    // "*.lan" and a web service's local sign-in host: names that get real answers in fake-IP mode.
    static const std::vector<QString>& dnsFakeIpFilter();
    // A web site to its own plain resolver, "+." and an internal domain to 10.0.0.1, and
    // "geosite:cn" to the first main resolver, in this order.
    static const OrderedMap<QString, QString>& dnsNameserverPolicy();
    // Two DNS-over-HTTPS locations ending in "/dns-query".
    static const std::vector<QString>& dnsNameserver();
    // Two DNS-over-TLS resolvers, "tls://" and an IPv4 address.
    static const std::vector<QString>& dnsFallback();
    // The first main resolver.
    static const std::vector<QString>& dnsProxyServerNameserver();
    // Three "+." domains whose answers always come from the fallback resolvers.
    static const std::vector<QString>& dnsFallbackFilterDomain();
    // The DNS section the configuration builder writes when the profile's own is off or
    // overridden: five DNS-over-HTTPS resolvers by address, two plain resolvers, "system://".
    static const std::vector<QString>& realProfileNameserver();
    // The same five DNS-over-HTTPS resolvers, for the proxy servers' names.
    static const std::vector<QString>& realProfileProxyServerNameserver();
    // The ten names always answered for real in fake-IP mode: local names, the Windows
    // connectivity checks, time servers, STUN and an application market.
    static const std::vector<QString>& realProfileFakeIpFilterAdditions();
    // The download location of a geo-data file of the repository's latest release.
    static QString geoDataUrl(QStringView fileName);

    // The default address of delay tests: a plain-HTTP check that answers 204 with no body.
    static QString testUrl();
    // The five outside web services at the head of the system proxy's default bypass list.
    static const std::vector<QString>& bypassDomainHead();

    // The Cloudflare address optimiser's eight sampling ranges ("a.b.c.d/len").
    static const std::vector<QString>& cfSampleRanges();
    // Its 28 seed addresses inside those ranges; the first four are its fallback choice.
    static const std::vector<QString>& cfSeedAddresses();
    // The gateway's built-in endpoints: two host names of the operator's first domain, a CDN
    // edge and a server of the operator in front of them, two host names of the second domain,
    // two Cloudflare edges and Cloudflare's resolver (a DNS-over-HTTPS URL by IP address).
    static const std::vector<QString>& gatewayHosts();
    static QString gatewayEdgeAddress();
    static QString gatewayServerAddress();
    static const std::vector<QString>& gatewayCloudflareHosts();
    static const std::vector<QString>& gatewayCloudflareAddresses();
    static QString gatewayCloudflareResolver();
    // Two public DNS-over-HTTPS resolvers by IP address (JSON form, "/resolve") for seeding; the
    // first also serves the CDN edge entries.
    static const std::vector<QString>& gatewaySeedResolvers();
    // The hosts of node selection's three data-probe downloads, in probing order (the 1 MB file,
    // the 10 MB file, the speed-test download), and of its plain-HTTP 204 page.
    static const std::vector<QString>& probeTargetHosts();
    static QString probePageHost();
    // The rescue sources as one text: HTTPS URLs separated by commas.
    static QString gatewayRescueSources();
    // The two host names each of the built-in primary and secondary fallback tiers.
    static const std::vector<QString>& gatewayFallbackPrimaryHosts();
    static const std::vector<QString>& gatewayFallbackSecondaryHosts();
    // The object-storage host of the emergency manifest.
    static QString gatewayObjectStorageHost();
    // The public anycast address the internet check dials.
    static QString internetProbeAddress();
    // The IP check's seven services in the order they are listed, each with its answer layout.
    static const std::vector<IpInfoService>& ipInfoServices();
    // The gateway's application signing key as the build was given it; empty without one.
    static QString appSigningKey();
    // Self-update's installer mirror (an object-storage bucket's address) and the domain of the
    // object-storage provider that hosts it.
    static QString updateMirrorBase();
    static QString objectStorageDomain();
};
