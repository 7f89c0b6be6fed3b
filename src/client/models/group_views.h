#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/record.h"
#include "enum/setting_enums.h"
#include "models/group.h"

// What the proxies screens are built from. State cells notify their watchers only when a new
// value differs from the last, so these records' equality decides when the screens rebuild.
// None of them has a JSON form.

// Delays per test URL, then per node name; none when unmeasured.
using DelayMap = OrderedMap<QString, OrderedMap<QString, std::optional<qint64>>>;
// The selected member of each group: group name to node name.
using SelectedMap = OrderedMap<QString, QString>;

// The whole input of the background group building: plain data, copied to a worker.
struct ComputeGroupsState {
    ProxiesData proxiesData;
    ProxiesSortType sortType = ProxiesSortType::none;
    DelayMap delayMap;
    SelectedMap selectedMap;
    QString defaultTestUrl;
    bool operator==(const ComputeGroupsState&) const = default;
};

// The groups shown for the current routing mode, or narrowed by a search. The groups carry empty
// current selections, so a change of selection alone gives an equal value.
struct GroupsState {
    std::vector<Group> value;
    bool operator==(const GroupsState&) const = default;
};

// The proxies page in its list layout.
struct ProxiesListState {
    std::vector<Group> groups;
    OrderedSet<QString> currentUnfoldSet;  // unfolded group names
    ProxyCardType proxyCardType = ProxyCardType::expand;
    qint64 columns = 0;
    bool operator==(const ProxiesListState&) const = default;
};

// The proxies page in its tab layout.
struct ProxiesTabState {
    std::vector<Group> groups;
    std::optional<QString> currentGroupName;  // the open tab: the profile's remembered group
    ProxyCardType proxyCardType = ProxyCardType::expand;
    qint64 columns = 0;
    bool operator==(const ProxiesTabState&) const = default;
};

// Which group's header sticks at the top of the scrolled list, and how far it is pushed up.
struct ProxiesListHeaderSelectorState {
    double offset = 0;
    qint64 currentIndex = 0;
    bool operator==(const ProxiesListHeaderSelectorState&) const = default;
};

// A name resolved through its groups to what is really selected, with the test URL of the group
// it was reached through.
struct SelectedProxyState {
    QString proxyName;
    bool group = false;
    std::optional<QString> testUrl;
    bool operator==(const SelectedProxyState&) const = default;
};

template <>
struct record::Schema<ComputeGroupsState> {
    static constexpr std::string_view name = "ComputeGroupsState";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("proxiesData", &ComputeGroupsState::proxiesData).notInJson(),
            field("sortType", &ComputeGroupsState::sortType).notInJson(),
            field("delayMap", &ComputeGroupsState::delayMap).notInJson(),
            field("selectedMap", &ComputeGroupsState::selectedMap).notInJson(),
            field("defaultTestUrl", &ComputeGroupsState::defaultTestUrl).notInJson(),
        };
        return f;
    }
};

template <>
struct record::Schema<GroupsState> {
    static constexpr std::string_view name = "GroupsState";
    static const auto& fields() {
        static const auto f = std::tuple{field("value", &GroupsState::value).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<ProxiesListState> {
    static constexpr std::string_view name = "ProxiesListState";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("groups", &ProxiesListState::groups).notInJson(),
            field("currentUnfoldSet", &ProxiesListState::currentUnfoldSet).notInJson(),
            field("proxyCardType", &ProxiesListState::proxyCardType).notInJson(),
            field("columns", &ProxiesListState::columns).notInJson(),
        };
        return f;
    }
};

template <>
struct record::Schema<ProxiesTabState> {
    static constexpr std::string_view name = "ProxiesTabState";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("groups", &ProxiesTabState::groups).notInJson(),
            field("currentGroupName", &ProxiesTabState::currentGroupName).notInJson(),
            field("proxyCardType", &ProxiesTabState::proxyCardType).notInJson(),
            field("columns", &ProxiesTabState::columns).notInJson(),
        };
        return f;
    }
};

template <>
struct record::Schema<ProxiesListHeaderSelectorState> {
    static constexpr std::string_view name = "ProxiesListHeaderSelectorState";
    static const auto& fields() {
        static const auto f = std::tuple{field("offset", &ProxiesListHeaderSelectorState::offset).notInJson(),
                                         field("currentIndex", &ProxiesListHeaderSelectorState::currentIndex).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<SelectedProxyState> {
    static constexpr std::string_view name = "SelectedProxyState";
    static const auto& fields() {
        static const auto f = std::tuple{field("proxyName", &SelectedProxyState::proxyName).notInJson(),
                                         field("group", &SelectedProxyState::group).notInJson(),
                                         field("testUrl", &SelectedProxyState::testUrl).notInJson()};
        return f;
    }
};
