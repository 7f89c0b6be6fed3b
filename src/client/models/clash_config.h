#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/record.h"
#include "enum/core_enums.h"
#include "models/core_sections.h"
#include "models/proxy_group.h"

// The client's record of the proxy core's configuration options, written with the core's own
// keys. The application configuration keeps one as the user's patch over a profile's own core
// configuration; the configuration builder writes its fields into the file the core reads.
struct ClashConfig {
    qint64 mixedPort = 7890;  // HTTP and SOCKS; the system proxy points here
    qint64 socksPort = 0;     // 0 opens no port
    qint64 port = 0;
    qint64 redirPort = 0;
    qint64 tproxyPort = 0;
    Mode mode = Mode::rule;
    bool allowLan = false;
    LogLevel logLevel = LogLevel::error;
    bool ipv6 = false;
    FindProcessMode findProcessMode = FindProcessMode::always;
    qint64 keepAliveInterval = 30;  // seconds
    bool unifiedDelay = true;
    bool tcpConcurrent = true;
    Tun tun;
    Dns dns;
    GeoXUrl geoXUrl;
    GeodataLoader geodataLoader = GeodataLoader::memconservative;
    std::vector<ProxyGroup> proxyGroups;
    std::vector<QString> rule;        // rule lines; the key is "rule", singular
    std::optional<QString> globalUa;  // none leaves the User-Agent to the configuration builder
    ExternalControllerStatus externalController = ExternalControllerStatus::close;
    OrderedMap<QString, QString> hosts;  // host name to address
    bool operator==(const ClashConfig&) const = default;

    // The application's first patch: the defaults, routing everything through the global group.
    static ClashConfig initialPatch();
};

template <>
struct record::Schema<ClashConfig> {
    static constexpr std::string_view name = "ClashConfig";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("mixedPort", &ClashConfig::mixedPort).key("mixed-port"),
            field("socksPort", &ClashConfig::socksPort).key("socks-port"),
            field("port", &ClashConfig::port),
            field("redirPort", &ClashConfig::redirPort).key("redir-port"),
            field("tproxyPort", &ClashConfig::tproxyPort).key("tproxy-port"),
            field("mode", &ClashConfig::mode),
            field("allowLan", &ClashConfig::allowLan).key("allow-lan"),
            field("logLevel", &ClashConfig::logLevel).key("log-level"),
            field("ipv6", &ClashConfig::ipv6),
            // The one enumeration the core configuration forgives: anything else looks processes up.
            field("findProcessMode", &ClashConfig::findProcessMode).key("find-process-mode").orElse(FindProcessMode::always),
            field("keepAliveInterval", &ClashConfig::keepAliveInterval).key("keep-alive-interval"),
            field("unifiedDelay", &ClashConfig::unifiedDelay).key("unified-delay"),
            field("tcpConcurrent", &ClashConfig::tcpConcurrent).key("tcp-concurrent"),
            // Sections fall back as a whole (never mended field by field), but must be objects.
            field("tun", &ClashConfig::tun).orDefaultWithinKind(),
            field("dns", &ClashConfig::dns).orDefaultWithinKind(),
            field("geoXUrl", &ClashConfig::geoXUrl).key("geox-url").orDefaultWithinKind(),
            field("geodataLoader", &ClashConfig::geodataLoader).key("geodata-loader"),
            field("proxyGroups", &ClashConfig::proxyGroups).key("proxy-groups"),
            field("rule", &ClashConfig::rule),
            field("globalUa", &ClashConfig::globalUa).key("global-ua"),
            field("externalController", &ClashConfig::externalController).key("external-controller"),
            field("hosts", &ClashConfig::hosts),
        };
        return f;
    }
};
