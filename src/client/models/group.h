#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/record.h"
#include "enum/core_enums.h"

// One member of a group as the core reports it: a node, or a nested group.
struct Proxy {
    QString name;
    QString type;  // the core's type name; a nested group's is its group type name
    std::optional<QString> now;  // a nested group's current member
    bool operator==(const Proxy&) const = default;
};

// One proxy group as the core reports it at run time (types "Selector", "URLTest", ...). Its
// members arrive as names; the group builder puts the members' own objects in their place
// before the group is read.
struct Group {
    GroupType type = GroupType::Selector;
    std::vector<Proxy> all;
    std::optional<QString> now;
    std::optional<bool> hidden;
    std::optional<QString> testUrl;
    QString icon;
    QString name;
    bool operator==(const Group&) const = default;
};

// The core's answer to getProxies: every node and group by name, and the order of names.
struct ProxiesData {
    OrderedMap<QString, JsonValue> proxies;
    std::vector<QString> all;
    bool operator==(const ProxiesData&) const = default;
};

template <>
struct record::Schema<Proxy> {
    static constexpr std::string_view name = "Proxy";
    static const auto& fields() {
        static const auto f = std::tuple{field("name", &Proxy::name).required(), field("type", &Proxy::type).required(),
                                         field("now", &Proxy::now)};
        return f;
    }
};

template <>
struct record::Schema<Group> {
    static constexpr std::string_view name = "Group";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("type", &Group::type).required(), field("all", &Group::all),         field("now", &Group::now),
            field("hidden", &Group::hidden),        field("testUrl", &Group::testUrl), field("icon", &Group::icon),
            field("name", &Group::name).required(),
        };
        return f;
    }
};

template <>
struct record::Schema<ProxiesData> {
    static constexpr std::string_view name = "ProxiesData";
    static const auto& fields() {
        static const auto f = std::tuple{field("proxies", &ProxiesData::proxies).required(), field("all", &ProxiesData::all).required()};
        return f;
    }
};

namespace GroupsExt {
// The first group named exactly `name`, or none.
const Group* getGroup(const std::vector<Group>& groups, const QString& name);
}  // namespace GroupsExt

namespace GroupExt {
// The member to show as selected. For groups whose member the core picks (URLTest, Fallback)
// the core's current member wins when it has one; for the others the stored choice wins when it
// is not empty. `stored` is the empty text when nothing is stored.
QString getCurrentSelectedName(const Group& group, const QString& stored);
}  // namespace GroupExt
