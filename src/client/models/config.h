#pragma once

#include <optional>
#include <vector>

#include "common/record.h"
#include "models/app_settings.h"
#include "models/clash_config.h"
#include "models/view_settings.h"

// The client's persisted application configuration: the profile in use, the DNS-override
// switch, the global hot keys, the settings groups and the user's patch of the core
// configuration. The preferences keep it as one JSON text under "config" (the WebDAV password
// apart, in the secure store); backups carry the same JSON form.
//
// Reading forgives only the theme group as a whole (anything wrong inside gives
// defaultThemeProps) and the dashboard card list; everything else of the wrong JSON kind, an
// unknown enumeration name, a hot key without a known action or WebDAV settings without "uri"
// or "user" fails the whole read. "currentProfileId" reads exactly over 64 bits.
struct Config {
    std::optional<qint64> currentProfileId;
    bool overrideDns = false;
    std::vector<HotKeyAction> hotKeyActions;
    AppSettingProps appSettingProps;
    std::optional<DAVProps> davProps;
    NetworkProps networkProps;
    VpnProps vpnProps;
    ThemeProps themeProps = defaultThemeProps();
    ProxiesStyleProps proxiesStyleProps;
    WindowProps windowProps;
    ClashConfig patchClashConfig = ClashConfig::initialPatch();  // routing mode global
    bool operator==(const Config&) const = default;

    // None gives the default Config; a map is read with fromJson (nothing is caught).
    static Config realFromJson(const std::optional<Json>& json);
    // Fails with RecordError.
    static Config fromJson(const Json& json);
    // The eleven keys in field order; absent values as null.
    Json toJson() const;
};

template <>
struct record::Schema<Config> {
    static constexpr std::string_view name = "Config";
    static const auto& fields() {
        using C = Config;
        static const auto f = std::tuple{
            field("currentProfileId", &C::currentProfileId),
            field("overrideDns", &C::overrideDns),
            field("hotKeyActions", &C::hotKeyActions),
            field("appSettingProps", &C::appSettingProps),
            field("davProps", &C::davProps),
            field("networkProps", &C::networkProps),
            field("vpnProps", &C::vpnProps),
            // A damaged theme falls back as a whole; a theme that is not an object still fails.
            field("themeProps", &C::themeProps).orDefaultWithinKind(),
            field("proxiesStyleProps", &C::proxiesStyleProps),
            field("windowProps", &C::windowProps),
            field("patchClashConfig", &C::patchClashConfig),
        };
        return f;
    }
};
