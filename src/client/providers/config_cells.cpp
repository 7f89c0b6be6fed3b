/*
 * Defines the providers of the settings cells and the two ways between them and a Config. At start
 * buildConfigOverrides() splits a stored Config into seeds, and a container makes each cell from
 * its seed on first use. The other way, configProvider runs assembleConfig(), which watches the
 * cells and puts their values together into one Config. A part of Config therefore needs an entry
 * in both functions: without a seed its cell would begin from build(), and without a watch its
 * changes would not reach configProvider.
 */
#include "providers/config_cells.h"

namespace {
// Every field is given, so none of Config's defaults is built only to be replaced.
Config assembleConfig(ComputeScope& scope) {
    // Designated initializers must stand in the order in which Config declares its members, so a
    // new field goes at its declared place.
    return Config{.currentProfileId = scope.watch(currentProfileIdProvider),
                  .overrideDns = scope.watch(overrideDnsProvider),
                  .hotKeyActions = scope.watch(hotKeyActionsProvider),
                  .appSettingProps = scope.watch(appSettingProvider),
                  .davProps = scope.watch(davSettingProvider),
                  .networkProps = scope.watch(networkSettingProvider),
                  .vpnProps = scope.watch(vpnSettingProvider),
                  .themeProps = scope.watch(themeSettingProvider),
                  .proxiesStyleProps = scope.watch(proxiesStyleSettingProvider),
                  .windowProps = scope.watch(windowSettingProvider),
                  .patchClashConfig = scope.watch(patchClashConfigProvider)};
}
}  // namespace

const Provider<AppSetting> appSettingProvider = makeProvider<AppSetting>(QStringLiteral("appSettingProvider"));
// Kept, so the container does not drop the cell when its last watcher goes. A dropped cell would
// be made again from its start-up seed and lose what was set since.
const Provider<WindowSetting> windowSettingProvider =
    makeProvider<WindowSetting>(QStringLiteral("windowSettingProvider"), CellLifetime::kept);
const Provider<VpnSetting> vpnSettingProvider = makeProvider<VpnSetting>(QStringLiteral("vpnSettingProvider"));
const Provider<NetworkSetting> networkSettingProvider =
    makeProvider<NetworkSetting>(QStringLiteral("networkSettingProvider"));
const Provider<ThemeSetting> themeSettingProvider = makeProvider<ThemeSetting>(QStringLiteral("themeSettingProvider"));
const Provider<CurrentProfileId> currentProfileIdProvider =
    makeProvider<CurrentProfileId>(QStringLiteral("currentProfileIdProvider"));
const Provider<DavSetting> davSettingProvider = makeProvider<DavSetting>(QStringLiteral("davSettingProvider"));
const Provider<OverrideDns> overrideDnsProvider = makeProvider<OverrideDns>(QStringLiteral("overrideDnsProvider"));
const Provider<HotKeyActions> hotKeyActionsProvider =
    makeProvider<HotKeyActions>(QStringLiteral("hotKeyActionsProvider"));
const Provider<ProxiesStyleSetting> proxiesStyleSettingProvider =
    makeProvider<ProxiesStyleSetting>(QStringLiteral("proxiesStyleSettingProvider"));
const Provider<PatchClashConfig> patchClashConfigProvider =
    makeProvider<PatchClashConfig>(QStringLiteral("patchClashConfigProvider"));

const Provider<FunctionCell<Config>> configProvider =
    makeComputedProvider<Config>(QStringLiteral("configProvider"), &assembleConfig);

std::vector<Override> buildConfigOverrides(const Config& config) {
    // The container finds a seed by its provider's name, so the order of this list has no effect
    // while the names differ.
    return {
        overrideWithValue(appSettingProvider, config.appSettingProps),
        overrideWithValue(windowSettingProvider, config.windowProps),
        overrideWithValue(vpnSettingProvider, config.vpnProps),
        overrideWithValue(networkSettingProvider, config.networkProps),
        overrideWithValue(themeSettingProvider, config.themeProps),
        overrideWithValue(currentProfileIdProvider, config.currentProfileId),
        overrideWithValue(davSettingProvider, config.davProps),
        overrideWithValue(overrideDnsProvider, config.overrideDns),
        overrideWithValue(hotKeyActionsProvider, config.hotKeyActions),
        overrideWithValue(proxiesStyleSettingProvider, config.proxiesStyleProps),
        overrideWithValue(patchClashConfigProvider, config.patchClashConfig),
    };
}
