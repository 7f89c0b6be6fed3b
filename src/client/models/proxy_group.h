#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/record.h"
#include "enum/core_enums.h"

// One entry of the core configuration's proxy-group list, with the core's keys. Every field but
// name and type may be absent. The type is stored as the configuration's text ("select",
// "url-test", ...), not as the run-time name the core reports ("Selector", "URLTest", ...).
struct ProxyGroup {
    QString name;
    GroupType type = GroupType::Selector;
    std::optional<std::vector<QString>> proxies;
    std::optional<std::vector<QString>> use;  // proxy providers whose nodes join the group
    std::optional<qint64> interval;
    std::optional<bool> lazy;
    std::optional<QString> url;
    std::optional<qint64> timeout;
    std::optional<qint64> maxFailedTimes;
    std::optional<QString> filter;
    std::optional<QString> excludeFilter;
    std::optional<QString> excludeType;
    std::optional<JsonValue> expectedStatus;  // kept as given: a number, a text or a structure
    std::optional<bool> hidden;
    std::optional<QString> icon;
    bool operator==(const ProxyGroup&) const = default;
};

// The core configuration's group type texts.
inline constexpr EnumEntry<GroupType> PROFILE_GROUP_TYPE_TEXTS[] = {
    {GroupType::Selector, "Selector", "select"},       {GroupType::URLTest, "URLTest", "url-test"},
    {GroupType::Fallback, "Fallback", "fallback"},     {GroupType::LoadBalance, "LoadBalance", "load-balance"},
    {GroupType::Relay, "Relay", "relay"},
};

template <>
struct record::Schema<ProxyGroup> {
    static constexpr std::string_view name = "ProxyGroup";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("name", &ProxyGroup::name).required(),
            field("type", &ProxyGroup::type).required().storedAs(PROFILE_GROUP_TYPE_TEXTS),
            field("proxies", &ProxyGroup::proxies),
            field("use", &ProxyGroup::use),
            field("interval", &ProxyGroup::interval),
            field("lazy", &ProxyGroup::lazy),
            field("url", &ProxyGroup::url),
            field("timeout", &ProxyGroup::timeout),
            field("maxFailedTimes", &ProxyGroup::maxFailedTimes).key("max-failed-times"),
            field("filter", &ProxyGroup::filter),
            field("excludeFilter", &ProxyGroup::excludeFilter).key("exclude-filter"),
            field("excludeType", &ProxyGroup::excludeType).key("exclude-type"),
            field("expectedStatus", &ProxyGroup::expectedStatus).key("expected-status"),
            field("hidden", &ProxyGroup::hidden),
            field("icon", &ProxyGroup::icon),
        };
        return f;
    }
};
