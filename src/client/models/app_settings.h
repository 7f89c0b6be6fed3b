#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/record.h"
#include "enum/setting_enums.h"

// The general application switches, the system-proxy settings and the VPN switches of the
// application configuration. Read and written by the record kit: a missing or null key gives
// the default, any other JSON kind or unknown name fails the read, except the dashboard card
// list, which falls back to the default list as a whole.

struct AppSettingProps {
    std::optional<QString> locale;  // "zh_Hans_CN"; none follows the system language
    std::vector<DashboardWidget> dashboardWidgets = defaultDashboardWidgets();
    bool onlyStatisticsProxy = false;
    bool autoLaunch = false;
    bool silentLaunch = false;
    bool autoRun = false;
    bool smartSwitchNode = true;
    QString lockedNode;  // empty when no node is locked
    bool openLogs = false;
    bool closeConnections = true;
    QString testUrl = defaultTestUrl();
    bool isAnimateToPage = true;
    bool showLabel = false;
    bool disclaimerAccepted = false;
    bool crashlyticsTip = false;
    bool crashlytics = false;
    bool minimizeOnExit = true;
    bool hidden = false;
    bool developerMode = false;
    bool autoCheckUpdate = true;
    RestoreStrategy restoreStrategy = RestoreStrategy::compatible;
    bool showTrayTitle = true;
    bool operator==(const AppSettingProps&) const = default;

    // networkSpeed, systemProxyButton, tunButton, outboundMode, networkDetection, trafficUsage, intranetIp
    static std::vector<DashboardWidget> defaultDashboardWidgets();
    // The connectivity-check address of delay tests (a deployment setting).
    static QString defaultTestUrl();

    // None gives the defaults; a map is read with fromJson (nothing is caught).
    static AppSettingProps safeFromJson(const std::optional<Json>& json);
    static AppSettingProps fromJson(const Json& json);
};

// The forgiving reader of the card list: none gives the default list, a value that is not a list
// fails, a list with any element that is not a card name gives the whole default list.
std::vector<DashboardWidget> dashboardWidgetsSafeFormJson(const std::optional<Json>& json);

struct AccessControlProps {
    bool enable = false;
    AccessControlMode mode = AccessControlMode::rejectSelected;
    std::vector<QString> acceptList;
    std::vector<QString> rejectList;
    AccessSortType sort = AccessSortType::none;
    bool isFilterSystemApp = true;
    bool isFilterNonInternetApp = true;
    bool operator==(const AccessControlProps&) const = default;

    static AccessControlProps fromJson(const Json& json);
};

struct NetworkProps {
    bool systemProxy = true;
    std::vector<QString> bypassDomain = defaultBypassDomain();
    RouteMode routeMode = RouteMode::config;
    bool autoSetSystemDns = true;
    bool appendSystemDns = false;
    bool operator==(const NetworkProps&) const = default;

    // 17 host patterns: five outside web services (a deployment setting), then the local and
    // private ranges, "192.168.*" last.
    static std::vector<QString> defaultBypassDomain();

    static NetworkProps fromJson(const std::optional<Json>& json);
};

struct VpnProps {
    bool enable = true;
    bool systemProxy = true;
    bool ipv6 = false;
    bool allowBypass = true;
    bool dnsHijacking = false;
    AccessControlProps accessControlProps;
    bool operator==(const VpnProps&) const = default;

    static VpnProps fromJson(const std::optional<Json>& json);
};

template <>
struct record::Schema<AppSettingProps> {
    static constexpr std::string_view name = "AppSettingProps";
    static const auto& fields() {
        using A = AppSettingProps;
        static const auto f = std::tuple{
            field("locale", &A::locale),
            // The one forgiving list: a damaged card list falls back to the default list.
            field("dashboardWidgets", &A::dashboardWidgets).readWith([](const Json& j) { return dashboardWidgetsSafeFormJson(j); }),
            field("onlyStatisticsProxy", &A::onlyStatisticsProxy),
            field("autoLaunch", &A::autoLaunch),
            field("silentLaunch", &A::silentLaunch),
            field("autoRun", &A::autoRun),
            field("smartSwitchNode", &A::smartSwitchNode),
            field("lockedNode", &A::lockedNode),
            field("openLogs", &A::openLogs),
            field("closeConnections", &A::closeConnections),
            field("testUrl", &A::testUrl),
            field("isAnimateToPage", &A::isAnimateToPage),
            field("showLabel", &A::showLabel),
            field("disclaimerAccepted", &A::disclaimerAccepted),
            field("crashlyticsTip", &A::crashlyticsTip),
            field("crashlytics", &A::crashlytics),
            field("minimizeOnExit", &A::minimizeOnExit),
            field("hidden", &A::hidden),
            field("developerMode", &A::developerMode),
            field("autoCheckUpdate", &A::autoCheckUpdate),
            field("restoreStrategy", &A::restoreStrategy),
            field("showTrayTitle", &A::showTrayTitle),
        };
        return f;
    }
};

template <>
struct record::Schema<AccessControlProps> {
    static constexpr std::string_view name = "AccessControlProps";
    static const auto& fields() {
        using A = AccessControlProps;
        static const auto f = std::tuple{
            field("enable", &A::enable),
            field("mode", &A::mode),
            field("acceptList", &A::acceptList),
            field("rejectList", &A::rejectList),
            field("sort", &A::sort),
            field("isFilterSystemApp", &A::isFilterSystemApp),
            field("isFilterNonInternetApp", &A::isFilterNonInternetApp),
        };
        return f;
    }
};

template <>
struct record::Schema<NetworkProps> {
    static constexpr std::string_view name = "NetworkProps";
    static const auto& fields() {
        using N = NetworkProps;
        static const auto f = std::tuple{
            field("systemProxy", &N::systemProxy),
            field("bypassDomain", &N::bypassDomain),
            field("routeMode", &N::routeMode),
            field("autoSetSystemDns", &N::autoSetSystemDns),
            field("appendSystemDns", &N::appendSystemDns),
        };
        return f;
    }
};

template <>
struct record::Schema<VpnProps> {
    static constexpr std::string_view name = "VpnProps";
    static const auto& fields() {
        using V = VpnProps;
        static const auto f = std::tuple{
            field("enable", &V::enable),
            field("systemProxy", &V::systemProxy),
            field("ipv6", &V::ipv6),
            field("allowBypass", &V::allowBypass),
            field("dnsHijacking", &V::dnsHijacking),
            field("accessControlProps", &V::accessControlProps),
        };
        return f;
    }
};
