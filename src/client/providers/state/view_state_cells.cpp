/*
 * Assembles the values that the navigation, dashboard, profile and proxy views read. Width flows
 * from the view and side cells into the content width, and from there into column counts. The
 * search text picks a filtered group list that both proxy views share. Navigation items are built
 * from the settings, fitted to the view width, then joined with the page, view mode and locale.
 * Smaller cells select from the larger ones, so their watchers hear only of the part they use.
 */
#include "providers/state/view_state_cells.h"

#include "models/navigation.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/state/core_state_cells.h"
#include "providers/database_cells.h"
#include "providers/state/state_rules.h"

namespace {

// Overlays clear the title bar and the page header on the desktop.
constexpr double OVERLAY_TOP_OFFSET = 96.0;

// The query chooses which family member is watched, so new search text moves the watch to another
// member, and the one left unwatched can be dropped.
GroupsState proxiesGroups(ComputeScope& scope) {
    const QString query = scope.watch(queryProvider(QueryTag::proxies));
    return scope.watch(filterGroupsStateProvider(query));
}

ProxyCardType proxyCardType(ComputeScope& scope) {
    return scope.select(proxiesStyleSettingProvider, [](const ProxiesStyleProps& style) { return style.cardType; });
}

}  // namespace

// With a view of 1200 and a side of 200 the result is 1000, which gives 4 proxy columns in the
// standard layout.
const Provider<FunctionCell<double>> contentWidthProvider = computedCell<double>("contentWidthProvider", [](ComputeScope& scope) {
    return scope.watch(viewWidthProvider) - scope.watch(sideWidthProvider);
});

// Reads nothing from the scope, so the value stays constant.
const Provider<FunctionCell<double>> overlayTopOffsetProvider =
    computedCell<double>("overlayTopOffsetProvider", [](ComputeScope&) { return OVERLAY_TOP_OFFSET; });

const Provider<FunctionCell<NavigationItemsState>> navigationItemsStateProvider =
    computedCell<NavigationItemsState>("navigationItemsStateProvider", [](ComputeScope& scope) {
        // Any of these re-evaluates the items; only the logs setting changes them.
        const AppSettingProps app = scope.watch(appSettingProvider);
        // The result is dropped on purpose: the call is there to register the dependency.
        // Selecting empty() means going from no profiles to one triggers it, but going from one to
        // two does not.
        scope.select(profilesProvider, [](const std::vector<Profile>& profiles) { return profiles.empty(); });
        scope.select(currentGroupsStateProvider, [](const GroupsState& groups) { return groups.value.empty(); });
        scope.watch(initProvider);
        return NavigationItemsState{Navigation::getItems(app.openLogs)};
    });

// Fits the full item list to the view width in a separate cell, so that resizing does not rebuild
// the full list.
const Provider<FunctionCell<NavigationItemsState>> currentNavigationItemsStateProvider =
    computedCell<NavigationItemsState>("currentNavigationItemsStateProvider", [](ComputeScope& scope) {
        const double viewWidth = scope.watch(viewWidthProvider);
        return NavigationItemsState::currentLayout(scope.watch(navigationItemsStateProvider).value, viewWidth);
    });

const Provider<FunctionCell<NavigationState>> navigationStateProvider =
    computedCell<NavigationState>("navigationStateProvider", [](ComputeScope& scope) {
        const PageLabel page = scope.watch(currentPageLabelProvider);
        // The items, like the locale below, are a local copy, so they can be moved into the result
        // without touching the watched cell.
        auto items = scope.watch(currentNavigationItemsStateProvider).value;
        const ViewMode viewMode = scope.watch(viewModeProvider);
        auto locale = scope.select(appSettingProvider, [](const AppSettingProps& app) { return app.locale; });
        return NavigationState::make(page, std::move(items), viewMode, std::move(locale));
    });

const Provider<FunctionCell<MoreToolsSelectorState>> moreToolsSelectorStateProvider =
    computedCell<MoreToolsSelectorState>("moreToolsSelectorStateProvider", [](ComputeScope& scope) {
        const ViewMode viewMode = scope.watch(viewModeProvider);
        // Starts from the full item list, not the one fitted to the current layout that
        // navigationStateProvider uses.
        return MoreToolsSelectorState::make(scope.watch(navigationItemsStateProvider).value, viewMode);
    });

// Depends on the content width, so this state changes on every resize; a watcher that needs only
// the widgets should select them, as checkIpProvider does.
const Provider<FunctionCell<DashboardState>> dashboardStateProvider =
    computedCell<DashboardState>("dashboardStateProvider", [](ComputeScope& scope) {
        DashboardState state;
        state.dashboardWidgets = scope.select(appSettingProvider, [](const AppSettingProps& app) { return app.dashboardWidgets; });
        state.contentWidth = scope.watch(contentWidthProvider);
        return state;
    });

// The counter is part of the value, so raising it notifies watchers even when both flags stay the
// same.
const Provider<FunctionCell<VM3<bool, int, bool>>> checkIpProvider =
    computedCell<VM3<bool, int, bool>>("checkIpProvider", [](ComputeScope& scope) {
        const bool init = scope.watch(initProvider);
        const int counter = scope.watch(checkIpNumProvider);
        // Reduced to one flag, so resizing the window or reordering the widgets does not count as
        // a change.
        const bool chosen = scope.select(dashboardStateProvider, [](const DashboardState& dashboard) {
            return std::ranges::find(dashboard.dashboardWidgets, DashboardWidget::networkDetection) !=
                   dashboard.dashboardWidgets.end();
        });
        return VM3<bool, int, bool>{init, counter, chosen};
    });

const Provider<FunctionCell<ProfilesState>> profilesStateProvider =
    computedCell<ProfilesState>("profilesStateProvider", [](ComputeScope& scope) {
        ProfilesState state;
        state.currentProfileId = scope.watch(currentProfileIdProvider);
        state.profiles = scope.watch(profilesProvider);
        // The selector yields the column count, not the width, so resizing within the same count
        // does not rebuild the profile list.
        state.columns = scope.select(contentWidthProvider, [](double width) { return ProfilesStateExt::columns(width); });
        return state;
    });

// Recomputes with each width, but the value moves only in steps: 760 and 990 both round up to 4
// columns in the standard layout, so the views that watch it stay as they are.
const Provider<FunctionCell<int>> getProxiesColumnsProvider = computedCell<int>("getProxiesColumnsProvider", [](ComputeScope& scope) {
    const ProxiesLayout layout = scope.select(proxiesStyleSettingProvider, [](const ProxiesStyleProps& style) { return style.layout; });
    return StateRules::proxiesColumns(scope.watch(contentWidthProvider), layout);
});

// The groups come with their selections emptied, so a node switch does not rebuild the list state;
// the selected node has to be read from its own cell.
const Provider<FunctionCell<ProxiesListState>> proxiesListStateProvider =
    computedCell<ProxiesListState>("proxiesListStateProvider", [](ComputeScope& scope) {
        ProxiesListState state;
        state.groups = proxiesGroups(scope).value;
        state.currentUnfoldSet = scope.watch(unfoldSetProvider);
        state.proxyCardType = proxyCardType(scope);
        state.columns = scope.watch(getProxiesColumnsProvider);
        return state;
    });

const Provider<FunctionCell<ProxiesTabState>> proxiesTabStateProvider =
    computedCell<ProxiesTabState>("proxiesTabStateProvider", [](ComputeScope& scope) {
        ProxiesTabState state;
        state.groups = proxiesGroups(scope).value;
        // The saved name is not checked against the filtered groups, so during a search it may
        // name a group that state.groups does not hold.
        state.currentGroupName = scope.select(currentProfileProvider, [](const std::optional<Profile>& profile) {
            return profile ? profile->currentGroupName : std::nullopt;
        });
        state.proxyCardType = proxyCardType(scope);
        state.columns = scope.watch(getProxiesColumnsProvider);
        return state;
    });

const Provider<FunctionCell<VM2<std::vector<QString>, std::optional<QString>>>> proxiesTabControllerStateProvider =
    computedCell<VM2<std::vector<QString>, std::optional<QString>>>("proxiesTabControllerStateProvider", [](ComputeScope& scope) {
        // Takes only the names, in group order, and the current name, so a change of card type,
        // column count or nodes within a group leaves the pair equal.
        return scope.select(proxiesTabStateProvider, [](const ProxiesTabState& tab) {
            VM2<std::vector<QString>, std::optional<QString>> pair;
            for (const auto& group : tab.groups) {
                pair.a.push_back(group.name);
            }
            pair.b = tab.currentGroupName;
            return pair;
        });
    });

// Each action has its own member, so rebinding one does not notify watchers of another. An action
// without a binding still gives a value that carries the action.
const ComputedFamily<HotKeyAction, HotAction> getHotKeyActionProvider(
    QStringLiteral("getHotKeyActionProvider"), [](ComputeScope& scope, const HotAction& action) {
        return scope.select(hotKeyActionsProvider,
                            [action](const std::vector<HotKeyAction>& bindings) { return StateRules::hotKeyAction(bindings, action); });
    });
