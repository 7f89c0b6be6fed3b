#pragma once

#include <QtCore/QString>

#include <optional>

#include "common/record.h"
#include "enum/core_enums.h"
#include "enum/setting_enums.h"
#include "models/clash_config.h"
#include "models/core_sections.h"
#include "models/result.h"

// The records of the core protocol: one JSON object per line over the core's socket.

// One request to the core; only written. The id is the method's wire name, "#" and a fresh
// identifier. Requests with a parameter record carry its JSON object encoded to a JSON text
// (a string on the line, not a nested object): see paramsData.
struct Action {
    ActionMethod method = ActionMethod::message;
    JsonValue data;
    QString id;
    bool operator==(const Action&) const = default;
};

// One line from the core: a reply, or an event when its id is present and empty.
struct ActionResult {
    ActionMethod method = ActionMethod::message;
    JsonValue data;
    std::optional<QString> id;
    ResultType code = ResultType::success;  // no code, or null, is success
    bool operator==(const ActionResult&) const = default;
};

// Something the core reports on its own. data: a log line (log), a delay result (delay), a
// connection (request), a provider name (loaded), a reason (crash; "socket done" when the
// connection ends).
struct CoreEvent {
    CoreEventType type = CoreEventType::log;
    JsonValue data;
    bool operator==(const CoreEvent&) const = default;
};

// initClash: the application's home folder and the operating system's major version.
struct InitParams {
    QString homeDir;
    qint64 version = 0;
    bool operator==(const InitParams&) const = default;
};

// setupConfig: the current profile's selections and the settings' test URL.
struct SetupParams {
    OrderedMap<QString, QString> selectedMap;
    QString testUrl;
    bool operator==(const SetupParams&) const = default;
};

// updateConfig: the live options of the core.
struct UpdateParams {
    Tun tun;
    qint64 mixedPort = 0;
    bool allowLan = false;
    FindProcessMode findProcessMode = FindProcessMode::always;
    Mode mode = Mode::rule;
    LogLevel logLevel = LogLevel::error;
    bool ipv6 = false;
    bool tcpConcurrent = false;
    ExternalControllerStatus externalController = ExternalControllerStatus::close;
    bool unifiedDelay = false;
    bool operator==(const UpdateParams&) const = default;

    // The options of `config`, its TUN section in the form handed to the core; IPv6 is always off.
    static UpdateParams of(const ClashConfig& config, RouteMode routeMode);
};

// changeProxy: the empty proxy name releases the pinned choice of an automatic group.
struct ChangeProxyParams {
    QString groupName;
    QString proxyName;
    bool operator==(const ChangeProxyParams&) const = default;
};

// updateGeoData: the kind of geo database and its file name.
struct UpdateGeoDataParams {
    QString geoType;
    QString geoName;
    bool operator==(const UpdateGeoDataParams&) const = default;

    // The parameters of "GEOIP", "GEOSITE", "MMDB" or "ASN"; none for another kind.
    static std::optional<UpdateGeoDataParams> forType(const QString& geoType);
};

// The data of a request that carries a parameter record: its JSON object as a JSON text.
template <typename Params>
JsonValue paramsData(const Params& params) {
    return JsonValue{Json(record::toJson(params).dump())};
}

namespace ActionResultExt {
// An event line: the id is present and empty.
bool isEvent(const ActionResult& result);
// The event an event line carries; none for a reply. Throws RecordError when the data is no
// event.
std::optional<CoreEvent> event(const ActionResult& result);
// Success with the data as payload (absent when null), or an error whose message is the text
// form of the data ("null" without data).
Result<JsonValue> toResult(const ActionResult& result);
}  // namespace ActionResultExt

template <>
struct record::Schema<Action> {
    static constexpr std::string_view name = "Action";
    static const auto& fields() {
        static const auto f = std::tuple{field("method", &Action::method), field("data", &Action::data), field("id", &Action::id)};
        return f;
    }
};

template <>
struct record::Schema<ActionResult> {
    static constexpr std::string_view name = "ActionResult";
    static const auto& fields() {
        static const auto f = std::tuple{field("method", &ActionResult::method).required(), field("data", &ActionResult::data),
                                         field("id", &ActionResult::id), field("code", &ActionResult::code)};
        return f;
    }
};

template <>
struct record::Schema<CoreEvent> {
    static constexpr std::string_view name = "CoreEvent";
    static const auto& fields() {
        static const auto f = std::tuple{field("type", &CoreEvent::type).required(), field("data", &CoreEvent::data)};
        return f;
    }
};

template <>
struct record::Schema<InitParams> {
    static constexpr std::string_view name = "InitParams";
    static const auto& fields() {
        static const auto f = std::tuple{field("homeDir", &InitParams::homeDir).key("home-dir"), field("version", &InitParams::version)};
        return f;
    }
};

template <>
struct record::Schema<SetupParams> {
    static constexpr std::string_view name = "SetupParams";
    static const auto& fields() {
        static const auto f = std::tuple{field("selectedMap", &SetupParams::selectedMap).key("selected-map"),
                                         field("testUrl", &SetupParams::testUrl).key("test-url")};
        return f;
    }
};

template <>
struct record::Schema<UpdateParams> {
    static constexpr std::string_view name = "UpdateParams";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("tun", &UpdateParams::tun),
            field("mixedPort", &UpdateParams::mixedPort).key("mixed-port"),
            field("allowLan", &UpdateParams::allowLan).key("allow-lan"),
            field("findProcessMode", &UpdateParams::findProcessMode).key("find-process-mode"),
            field("mode", &UpdateParams::mode),
            field("logLevel", &UpdateParams::logLevel).key("log-level"),
            field("ipv6", &UpdateParams::ipv6),
            field("tcpConcurrent", &UpdateParams::tcpConcurrent).key("tcp-concurrent"),
            field("externalController", &UpdateParams::externalController).key("external-controller"),
            field("unifiedDelay", &UpdateParams::unifiedDelay).key("unified-delay"),
        };
        return f;
    }
};

template <>
struct record::Schema<ChangeProxyParams> {
    static constexpr std::string_view name = "ChangeProxyParams";
    static const auto& fields() {
        static const auto f = std::tuple{field("groupName", &ChangeProxyParams::groupName).key("group-name"),
                                         field("proxyName", &ChangeProxyParams::proxyName).key("proxy-name")};
        return f;
    }
};

template <>
struct record::Schema<UpdateGeoDataParams> {
    static constexpr std::string_view name = "UpdateGeoDataParams";
    static const auto& fields() {
        static const auto f = std::tuple{field("geoType", &UpdateGeoDataParams::geoType).key("geo-type"),
                                         field("geoName", &UpdateGeoDataParams::geoName).key("geo-name")};
        return f;
    }
};
