#pragma once

#include <optional>
#include <vector>

#include "models/config.h"
#include "providers/computed.h"
#include "providers/container.h"
#include "providers/provider.h"

// The settings cells: the eleven parts of the persisted Config and configProvider, which
// assembles them. No settings cell writes to storage; the lifecycle manager saves configProvider.

class AppSetting : public Cell<AppSettingProps> {};
class WindowSetting : public Cell<WindowProps> {};
class VpnSetting : public Cell<VpnProps> {};
class NetworkSetting : public Cell<NetworkProps> {};
class ThemeSetting : public Cell<ThemeProps> {
public:
    ThemeProps build() override { return defaultThemeProps(); }
};
class CurrentProfileId : public Cell<std::optional<qint64>> {};
// update() ignores a result of none; removing the WebDAV settings assigns none with setValue.
class DavSetting : public Cell<std::optional<DAVProps>> {};
class OverrideDns : public Cell<bool> {};
class HotKeyActions : public Cell<std::vector<HotKeyAction>> {};
class ProxiesStyleSetting : public Cell<ProxiesStyleProps> {};
class PatchClashConfig : public Cell<ClashConfig> {
public:
    ClashConfig build() override { return ClashConfig::initialPatch(); }
};

extern const Provider<AppSetting> appSettingProvider;
extern const Provider<WindowSetting> windowSettingProvider;  // kept
extern const Provider<VpnSetting> vpnSettingProvider;
extern const Provider<NetworkSetting> networkSettingProvider;
extern const Provider<ThemeSetting> themeSettingProvider;
extern const Provider<CurrentProfileId> currentProfileIdProvider;
extern const Provider<DavSetting> davSettingProvider;
extern const Provider<OverrideDns> overrideDnsProvider;
extern const Provider<HotKeyActions> hotKeyActionsProvider;
extern const Provider<ProxiesStyleSetting> proxiesStyleSettingProvider;
extern const Provider<PatchClashConfig> patchClashConfigProvider;

// The Config of the eleven cells; equal inputs give an equal Config, which tells nobody.
extern const Provider<FunctionCell<Config>> configProvider;

// Seeds of the eleven settings cells from a stored Config, in the cells' order above.
std::vector<Override> buildConfigOverrides(const Config& config);
