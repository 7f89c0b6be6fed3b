#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/record.h"
#include "enum/core_enums.h"
#include "models/clash_config.h"
#include "models/group.h"
#include "models/rule.h"
#include "models/toolkit_enums.h"

// Derived state passed between the parts of the client; none of it is stored.

// What the system-proxy manager applies: 127.0.0.1:port with the bypass list while the proxy
// runs with the system proxy on, nothing otherwise. It acts only on a change by value, and the
// bypass list's order counts.
struct ProxyState {
    bool isStart = false;
    bool systemProxy = false;
    std::vector<QString> bassDomain;
    int port = 0;
    bool operator==(const ProxyState&) const = default;
};

// What the tray menu shows; it is rebuilt when a new state differs by value.
struct TrayState {
    Mode mode = Mode::rule;
    int port = 0;
    bool autoLaunch = false;
    bool systemProxy = false;
    bool tunEnable = false;
    bool isStart = false;
    std::optional<QString> locale;
    Brightness brightness = Brightness::dark;
    std::vector<Group> groups;
    OrderedMap<QString, QString> selectedMap;  // group name → chosen node
    bool showTrayTitle = true;
    bool operator==(const TrayState&) const = default;
};

// The input of the background job that builds the real core configuration of a profile.
struct MakeRealProfileState {
    QString profilesPath;
    qint64 profileId = 0;
    JsonValue rawConfig;  // the core's parsed configuration of the profile, a JSON object
    ClashConfig realPatchConfig;
    bool overrideDns = false;
    bool appendSystemDns = false;
    std::vector<Rule> addedRules;
    QString defaultUA;
    // The profile comes from a URL: its providers' file paths are kept inside its own folder.
    bool isRemote = false;
    // The open controller's secret (32 hexadecimal digits, made once per installation).
    QString controllerSecret;
    bool operator==(const MakeRealProfileState&) const = default;
};

template <>
struct record::Schema<ProxyState> {
    static constexpr std::string_view name = "ProxyState";
    static const auto& fields() {
        using P = ProxyState;
        static const auto f = std::tuple{field("isStart", &P::isStart).notInJson(), field("systemProxy", &P::systemProxy).notInJson(),
                                         field("bassDomain", &P::bassDomain).notInJson(), field("port", &P::port).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<TrayState> {
    static constexpr std::string_view name = "TrayState";
    static const auto& fields() {
        using T = TrayState;
        static const auto f = std::tuple{
            field("mode", &T::mode).notInJson(),           field("port", &T::port).notInJson(),
            field("autoLaunch", &T::autoLaunch).notInJson(), field("systemProxy", &T::systemProxy).notInJson(),
            field("tunEnable", &T::tunEnable).notInJson(), field("isStart", &T::isStart).notInJson(),
            field("locale", &T::locale).notInJson(),       field("brightness", &T::brightness).notInJson(),
            field("groups", &T::groups).notInJson(),       field("selectedMap", &T::selectedMap).notInJson(),
            field("showTrayTitle", &T::showTrayTitle).notInJson(),
        };
        return f;
    }
};

template <>
struct record::Schema<MakeRealProfileState> {
    static constexpr std::string_view name = "MakeRealProfileState";
    static const auto& fields() {
        using M = MakeRealProfileState;
        static const auto f = std::tuple{
            field("profilesPath", &M::profilesPath).notInJson(),   field("profileId", &M::profileId).notInJson(),
            field("rawConfig", &M::rawConfig).notInJson(),         field("realPatchConfig", &M::realPatchConfig).notInJson(),
            field("overrideDns", &M::overrideDns).notInJson(),     field("appendSystemDns", &M::appendSystemDns).notInJson(),
            field("addedRules", &M::addedRules).notInJson(),       field("defaultUA", &M::defaultUA).notInJson(),
            field("isRemote", &M::isRemote).notInJson(),           field("controllerSecret", &M::controllerSecret).notInJson(),
        };
        return f;
    }
};
