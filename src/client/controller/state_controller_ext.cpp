/*
 * Answers one-off questions about the client's state by reading a provider from the container at
 * the moment of the call. The getters return by value, so a caller holds a snapshot that later
 * changes don't reach. The User-Agent lookup also consults the global state, and the back-block
 * pair at the end does the file's only writing. Both classes keep references, so the container
 * must outlive them.
 */
#include "controller/state_controller_ext.h"

#include "system/connectivity.h"
#include "common/string_null_ext.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/state/core_state_cells.h"
#include "providers/state/view_state_cells.h"
#include "providers/global_state.h"

StateControllerExt::StateControllerExt(ProviderContainer& state, const GlobalState& global)
    : _state(state), _global(global) {}

bool StateControllerExt::isStart() { return _state.read(isStartProvider); }

Config StateControllerExt::config() { return _state.read(configProvider); }

QString StateControllerExt::ua() {
    const auto& info = _global.packageInfo();
    // Without package info the version passed on is a null string, so a fallback exists in either
    // case.
    const QString fallback = PackageInfoExtension::ua(info ? info->version : QString());
    return StringNullExt::takeFirstValid(_state.read(patchClashConfigProvider).globalUa, {fallback});
}

SetupParams StateControllerExt::setupParams() {
    return SetupParams{_state.read(selectedMapProvider), _state.read(appSettingProvider).testUrl};
}

std::optional<Profile> StateControllerExt::currentProfile() { return _state.read(currentProfileProvider); }

std::vector<Group> StateControllerExt::groups() { return _state.read(groupsProvider); }

std::vector<Group> StateControllerExt::getCurrentGroups() { return _state.read(currentGroupsStateProvider).value; }

std::optional<QString> StateControllerExt::getCurrentGroupName() {
    const std::optional<Profile> profile = currentProfile();
    // None also covers a profile that has no group name, so callers can't tell the two cases
    // apart.
    return profile ? profile->currentGroupName : std::nullopt;
}

QString StateControllerExt::getRealTestUrl(const std::optional<QString>& testUrl) {
    return _state.read(realTestUrlProvider(testUrl));
}

std::optional<QString> StateControllerExt::getSelectedProxyName(const QString& groupName) {
    return _state.read(getSelectedProxyNameProvider(groupName));
}

int StateControllerExt::getProxiesColumns() { return _state.read(getProxiesColumnsProvider); }

bool StateControllerExt::isMobile() { return _state.read(isMobileViewProvider); }

// The block is a flag and not a count: after two calls of backBlock() a single unBackBlock() lifts
// it.
void BackBlockControllExt::backBlock() { _state.notifier(backBlockProvider).setValue(true); }

void BackBlockControllExt::unBackBlock() { _state.notifier(backBlockProvider).setValue(false); }
