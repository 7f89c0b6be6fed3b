/*
 * Turns the string constants of the deployment build header into Qt strings and lists. Single
 * values are converted anew on each call through text(), while lists are built on first use in a
 * function-local static and handed out by reference, so later calls return the same object. Plain
 * lists go through texts() and DNS-over-HTTPS lists through dohLocations(); others add prefixes or
 * fixed entries. A few lists are derived from another one, and they get it by calling its
 * function, which makes sure that list is built first.
 */
#include "models/deployment_defaults.h"

#include <deployment_build.h>

namespace {

// Fixed parts of the default DNS section; only the addresses around them are deployment values.
constexpr auto LAN_FILTER = "*.lan";
constexpr auto INTERNAL_DOMAIN_RESOLVER = "10.0.0.1";
constexpr auto CN_GEOSITE = "geosite:cn";
constexpr auto DOH_PATH = "/dns-query";

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// N is deduced from the array, so the list follows the build's number of entries and keeps their
// order.
template <std::size_t N>
std::vector<QString> texts(const std::array<std::string_view, N>& values) {
    std::vector<QString> out;
    for (const auto value : values) {
        out.push_back(text(value));
    }
    return out;
}

// The DNS-over-HTTPS locations of the given hosts or addresses.
template <std::size_t N>
std::vector<QString> dohLocations(const std::array<std::string_view, N>& hosts) {
    std::vector<QString> out;
    for (const auto host : hosts) {
        out.push_back(QStringLiteral("https://") + text(host) + QString::fromLatin1(DOH_PATH));
    }
    return out;
}

}  // namespace

const std::vector<QString>& DeploymentDefaults::dnsDefaultNameserver() {
    // C++ initialises a local static once, on the first call, even when threads race for it.
    // Default records built during the start-up of another source file therefore find the list
    // ready, which a global here could not promise.
    static const std::vector<QString> value{text(deployment_build::DNS_BOOTSTRAP_RESOLVER)};
    return value;
}

const std::vector<QString>& DeploymentDefaults::dnsFakeIpFilter() {
    static const std::vector<QString> value{QString::fromLatin1(LAN_FILTER), text(deployment_build::DNS_LOCAL_SIGNIN_HOST)};
    return value;
}

const OrderedMap<QString, QString>& DeploymentDefaults::dnsNameserverPolicy() {
    // The third entry takes the first main resolver, so the policy follows a change of
    // DNS_DOH_HOSTS by itself. front() needs that list to hold at least one entry.
    static const OrderedMap<QString, QString> value{
        {text(deployment_build::DNS_POLICY_SITE), text(deployment_build::DNS_POLICY_SITE_RESOLVER)},
        {QStringLiteral("+.") + text(deployment_build::DNS_INTERNAL_DOMAIN), QString::fromLatin1(INTERNAL_DOMAIN_RESOLVER)},
        {QString::fromLatin1(CN_GEOSITE), dnsNameserver().front()},
    };
    return value;
}

const std::vector<QString>& DeploymentDefaults::dnsNameserver() {
    static const std::vector<QString> value = dohLocations(deployment_build::DNS_DOH_HOSTS);
    return value;
}

const std::vector<QString>& DeploymentDefaults::dnsFallback() {
    // The lambda is called on the spot, so the list can be filled in a loop and still end up
    // const.
    static const std::vector<QString> value = [] {
        std::vector<QString> out;
        for (const auto address : deployment_build::DNS_DOT_ADDRESSES) {
            out.push_back(QStringLiteral("tls://") + text(address));
        }
        return out;
    }();
    return value;
}

const std::vector<QString>& DeploymentDefaults::dnsProxyServerNameserver() {
    // Copies only the first entry, so this list has one resolver however many dnsNameserver()
    // holds; an empty source list would make front() undefined.
    static const std::vector<QString> value{dnsNameserver().front()};
    return value;
}

const std::vector<QString>& DeploymentDefaults::dnsFallbackFilterDomain() {
    static const std::vector<QString> value = [] {
        std::vector<QString> out;
        for (const auto domain : deployment_build::DNS_FALLBACK_DOMAINS) {
            out.push_back(QStringLiteral("+.") + text(domain));
        }
        return out;
    }();
    return value;
}

const std::vector<QString>& DeploymentDefaults::realProfileNameserver() {
    static const std::vector<QString> value = [] {
        // This is a copy, so the entries appended below do not reach the shared list that
        // realProfileProxyServerNameserver() returns.
        std::vector<QString> out = realProfileProxyServerNameserver();
        for (const auto address : deployment_build::REAL_DNS_PLAIN_ADDRESSES) {
            out.push_back(text(address));
        }
        // The system resolver is appended last, after the encrypted and the plain ones.
        out.push_back(QString::fromLatin1(SYSTEM_RESOLVER));
        return out;
    }();
    return value;
}

const std::vector<QString>& DeploymentDefaults::realProfileProxyServerNameserver() {
    static const std::vector<QString> value = dohLocations(deployment_build::REAL_DNS_DOH_ADDRESSES);
    return value;
}

const std::vector<QString>& DeploymentDefaults::realProfileFakeIpFilterAdditions() {
    static const std::vector<QString> value = [] {
        const QString suffix = QStringLiteral("+.");
        // The fixed and single entries come to eight: two local patterns here, three time
        // patterns, then the time pool, STUN and the market domain. Each connectivity domain of
        // the build adds one, so two of them give ten.
        std::vector<QString> out{QString::fromLatin1(LAN_FILTER), QStringLiteral("*.local")};
        for (const auto domain : deployment_build::REAL_DNS_NCSI_DOMAINS) {
            out.push_back(suffix + text(domain));
        }
        for (const char* pattern : {"time.*.com", "time.*.gov", "ntp.*.com"}) {
            out.push_back(QString::fromLatin1(pattern));
        }
        out.push_back(suffix + text(deployment_build::REAL_DNS_NTP_POOL_DOMAIN));
        out.push_back(QStringLiteral("stun.*.*"));
        out.push_back(suffix + text(deployment_build::REAL_DNS_APP_MARKET_DOMAIN));
        return out;
    }();
    return value;
}

QString DeploymentDefaults::geoDataUrl(QStringView fileName) {
    // The slash is added here, so the base URL has to come without one at its end: "geoip.dat"
    // gives the base followed by "/geoip.dat". The result depends on the argument and is therefore
    // built on each call instead of being kept in a static.
    return text(deployment_build::GEODATA_BASE_URL) + u'/' + fileName.toString();
}

QString DeploymentDefaults::testUrl() { return text(deployment_build::TEST_URL); }

const std::vector<QString>& DeploymentDefaults::bypassDomainHead() {
    static const std::vector<QString> value = texts(deployment_build::BYPASS_HEAD);
    return value;
}

const std::vector<QString>& DeploymentDefaults::cfSampleRanges() {
    static const std::vector<QString> value = texts(deployment_build::CF_SAMPLE_RANGES);
    return value;
}

const std::vector<QString>& DeploymentDefaults::cfSeedAddresses() {
    // The order of the build's list matters and is kept, since the first four entries double as
    // the fallback choice.
    static const std::vector<QString> value = texts(deployment_build::CF_SEED_ADDRESSES);
    return value;
}

const std::vector<QString>& DeploymentDefaults::gatewayHosts() {
    static const std::vector<QString> value = texts(deployment_build::GW_HOSTS);
    return value;
}

QString DeploymentDefaults::gatewayEdgeAddress() { return text(deployment_build::GW_EDGE_ADDRESS); }

QString DeploymentDefaults::gatewayServerAddress() { return text(deployment_build::GW_SERVER_ADDRESS); }

const std::vector<QString>& DeploymentDefaults::gatewayCloudflareHosts() {
    static const std::vector<QString> value = texts(deployment_build::GW_CLOUDFLARE_HOSTS);
    return value;
}

const std::vector<QString>& DeploymentDefaults::gatewayCloudflareAddresses() {
    static const std::vector<QString> value = texts(deployment_build::GW_CLOUDFLARE_ADDRESSES);
    return value;
}

QString DeploymentDefaults::gatewayCloudflareResolver() { return text(deployment_build::GW_CLOUDFLARE_RESOLVER); }

const std::vector<QString>& DeploymentDefaults::gatewaySeedResolvers() {
    static const std::vector<QString> value = texts(deployment_build::GW_SEED_RESOLVERS);
    return value;
}

const std::vector<QString>& DeploymentDefaults::probeTargetHosts() {
    // Position carries meaning here: the hosts are listed in probing order, so reordering the
    // build's constant changes which download is tried first.
    static const std::vector<QString> value = texts(deployment_build::PROBE_TARGET_HOSTS);
    return value;
}

QString DeploymentDefaults::probePageHost() { return text(deployment_build::PROBE_PAGE_HOST); }

QString DeploymentDefaults::gatewayRescueSources() { return text(deployment_build::GW_RESCUE_SOURCES); }

const std::vector<QString>& DeploymentDefaults::gatewayFallbackPrimaryHosts() {
    static const std::vector<QString> value = texts(deployment_build::GW_FALLBACK_PRIMARY_HOSTS);
    return value;
}

const std::vector<QString>& DeploymentDefaults::gatewayFallbackSecondaryHosts() {
    static const std::vector<QString> value = texts(deployment_build::GW_FALLBACK_SECONDARY_HOSTS);
    return value;
}

QString DeploymentDefaults::gatewayObjectStorageHost() { return text(deployment_build::GW_OBJECT_STORAGE_HOST); }

QString DeploymentDefaults::internetProbeAddress() { return text(deployment_build::INTERNET_PROBE_ADDRESS); }

const std::vector<IpInfoService>& DeploymentDefaults::ipInfoServices() {
    // The layouts the services answer in, in the services' order.
    static constexpr std::array<std::string_view, 7> layouts = {"country_code", "cc",           "country_code", "cc",
                                                                "query",        "country_code", "country"};
    static const std::vector<IpInfoService> value = [] {
        std::vector<IpInfoService> services;
        // URL and layout are paired by position alone, so i = 4 joins the fifth URL with "query";
        // reordering one list means reordering the other. The layouts set the count: a URL beyond
        // the seventh would be ignored, and a missing one makes at() fail instead of reading past
        // the end.
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            services.push_back(IpInfoService{text(deployment_build::IP_INFO_URLS.at(i)), text(layouts.at(i))});
        }
        return services;
    }();
    return value;
}

QString DeploymentDefaults::appSigningKey() { return text(deployment_build::APP_SIGNING_KEY); }

QString DeploymentDefaults::updateMirrorBase() { return text(deployment_build::UPDATE_MIRROR_BASE); }

QString DeploymentDefaults::objectStorageDomain() { return text(deployment_build::OBJECT_STORAGE_DOMAIN); }
