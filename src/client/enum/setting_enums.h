#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/enum_names.h"
#include "platform/keyboard_modifier.h"

// Choices of the application settings, stored by wire name in the application configuration.

// Routing choice of the virtual adapter in the network settings.
enum class RouteMode { bypassPrivate, config };

template <>
struct EnumInfo<RouteMode> {
    static constexpr std::string_view typeName = "RouteMode";
    static constexpr EnumEntry<RouteMode> entries[] = {
        {RouteMode::bypassPrivate, "bypassPrivate"},
        {RouteMode::config, "config"},
    };
};

// Whether the per-application access list names the applications that may use the proxy or
// those that may not.
enum class AccessControlMode { acceptSelected, rejectSelected };

template <>
struct EnumInfo<AccessControlMode> {
    static constexpr std::string_view typeName = "AccessControlMode";
    static constexpr EnumEntry<AccessControlMode> entries[] = {
        {AccessControlMode::acceptSelected, "acceptSelected"},
        {AccessControlMode::rejectSelected, "rejectSelected"},
    };
};

// Sort order of the application list of the access control.
enum class AccessSortType { none, name, time };

template <>
struct EnumInfo<AccessSortType> {
    static constexpr std::string_view typeName = "AccessSortType";
    static constexpr EnumEntry<AccessSortType> entries[] = {
        {AccessSortType::none, "none"},
        {AccessSortType::name, "name"},
        {AccessSortType::time, "time"},
    };
};

// The proxies page shows groups as tabs or as one list.
enum class ProxiesType { tab, list };

template <>
struct EnumInfo<ProxiesType> {
    static constexpr std::string_view typeName = "ProxiesType";
    static constexpr EnumEntry<ProxiesType> entries[] = {
        {ProxiesType::tab, "tab"},
        {ProxiesType::list, "list"},
    };
};

// Density of the node grid.
enum class ProxiesLayout { loose, standard, tight };

template <>
struct EnumInfo<ProxiesLayout> {
    static constexpr std::string_view typeName = "ProxiesLayout";
    static constexpr EnumEntry<ProxiesLayout> entries[] = {
        {ProxiesLayout::loose, "loose"},
        {ProxiesLayout::standard, "standard"},
        {ProxiesLayout::tight, "tight"},
    };
};

// Size of a node card.
enum class ProxyCardType { expand, shrink, min };

template <>
struct EnumInfo<ProxyCardType> {
    static constexpr std::string_view typeName = "ProxyCardType";
    static constexpr EnumEntry<ProxyCardType> entries[] = {
        {ProxyCardType::expand, "expand"},
        {ProxyCardType::shrink, "shrink"},
        {ProxyCardType::min, "min"},
    };
};

// How group icons are shown.
enum class ProxiesIconStyle { none, standard, icon };

template <>
struct EnumInfo<ProxiesIconStyle> {
    static constexpr std::string_view typeName = "ProxiesIconStyle";
    static constexpr EnumEntry<ProxiesIconStyle> entries[] = {
        {ProxiesIconStyle::none, "none"},
        {ProxiesIconStyle::standard, "standard"},
        {ProxiesIconStyle::icon, "icon"},
    };
};

// Order of the nodes inside each group.
enum class ProxiesSortType { none, delay, name };

template <>
struct EnumInfo<ProxiesSortType> {
    static constexpr std::string_view typeName = "ProxiesSortType";
    static constexpr EnumEntry<ProxiesSortType> entries[] = {
        {ProxiesSortType::none, "none"},
        {ProxiesSortType::delay, "delay"},
        {ProxiesSortType::name, "name"},
    };
};

// Action of a global hot key: start or stop the connection, show or hide the window, next
// outbound mode, system proxy on or off, virtual adapter on or off.
enum class HotAction { start, view, mode, proxy, tun };

template <>
struct EnumInfo<HotAction> {
    static constexpr std::string_view typeName = "HotAction";
    static constexpr EnumEntry<HotAction> entries[] = {
        {HotAction::start, "start"},
        {HotAction::view, "view"},
        {HotAction::mode, "mode"},
        {HotAction::proxy, "proxy"},
        {HotAction::tun, "tun"},
    };
};

// Cards of the dashboard.
enum class DashboardWidget {
    networkSpeed, outboundModeV2, outboundMode, trafficUsage, networkDetection, tunButton, vpnButton,
    systemProxyButton, intranetIp, memoryInfo,
};

template <>
struct EnumInfo<DashboardWidget> {
    static constexpr std::string_view typeName = "DashboardWidget";
    static constexpr EnumEntry<DashboardWidget> entries[] = {
        {DashboardWidget::networkSpeed, "networkSpeed"},
        {DashboardWidget::outboundModeV2, "outboundModeV2"},
        {DashboardWidget::outboundMode, "outboundMode"},
        {DashboardWidget::trafficUsage, "trafficUsage"},
        {DashboardWidget::networkDetection, "networkDetection"},
        {DashboardWidget::tunButton, "tunButton"},
        {DashboardWidget::vpnButton, "vpnButton"},
        {DashboardWidget::systemProxyButton, "systemProxyButton"},
        {DashboardWidget::intranetIp, "intranetIp"},
        {DashboardWidget::memoryInfo, "memoryInfo"},
    };
};

// How a profile's configuration is overridden: by added rules, or by its script.
enum class OverwriteType { standard, script };

template <>
struct EnumInfo<OverwriteType> {
    static constexpr std::string_view typeName = "OverwriteType";
    static constexpr EnumEntry<OverwriteType> entries[] = {
        {OverwriteType::standard, "standard"},
        {OverwriteType::script, "script"},
    };
};

// How a restored backup meets the data already present.
enum class RestoreStrategy { compatible, override };

template <>
struct EnumInfo<RestoreStrategy> {
    static constexpr std::string_view typeName = "RestoreStrategy";
    static constexpr EnumEntry<RestoreStrategy> entries[] = {
        {RestoreStrategy::compatible, "compatible"},
        {RestoreStrategy::override, "override"},
    };
};

namespace KeyboardModifierExt {
// The physical keys (USB HID usages; Fn as the toolkit's key code) that count as `modifier`,
// the left key first: the hot-key list labels a modifier by its first key.
std::span<const std::uint32_t> physicalKeys(KeyboardModifier modifier);
}  // namespace KeyboardModifierExt
