#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "models/group_views.h"
#include "models/profiles_state.h"
#include "models/view_settings.h"
#include "models/view_state.h"
#include "models/vm.h"
#include "providers/computed.h"
#include "providers/state/computed_family.h"

// The derived cells the screens lay out with: widths, navigation, columns, the proxy views and
// hot-key bindings. Every one is dropped when unwatched.

// The view width minus the side-bar width.
extern const Provider<FunctionCell<double>> contentWidthProvider;
// How far below the window's top overlays such as the status messages start.
extern const Provider<FunctionCell<double>> overlayTopOffsetProvider;

// Every navigation item for the `openLogs` setting (Navigation::getItems).
extern const Provider<FunctionCell<NavigationItemsState>> navigationItemsStateProvider;
// The desktop items above 600 px of view width, else the mobile ones.
extern const Provider<FunctionCell<NavigationItemsState>> currentNavigationItemsStateProvider;
extern const Provider<FunctionCell<NavigationState>> navigationStateProvider;
extern const Provider<FunctionCell<MoreToolsSelectorState>> moreToolsSelectorStateProvider;

extern const Provider<FunctionCell<DashboardState>> dashboardStateProvider;
// (initialised, the IP-check counter, the network-detection card is chosen).
extern const Provider<FunctionCell<VM3<bool, int, bool>>> checkIpProvider;
extern const Provider<FunctionCell<ProfilesState>> profilesStateProvider;
extern const Provider<FunctionCell<int>> getProxiesColumnsProvider;
extern const Provider<FunctionCell<ProxiesListState>> proxiesListStateProvider;
extern const Provider<FunctionCell<ProxiesTabState>> proxiesTabStateProvider;
// (the tab groups' names in order, the open tab): the tab bar rebuilds only on these.
extern const Provider<FunctionCell<VM2<std::vector<QString>, std::optional<QString>>>> proxiesTabControllerStateProvider;

// The binding of an action, or an unbound one with no modifiers.
extern const ComputedFamily<HotKeyAction, HotAction> getHotKeyActionProvider;
