/*
 * Derives values from the settings, profile, group and delay cells, using select to depend on just
 * the part of an input that matters. One path runs from the current profile to its picks, from
 * picks and groups to a resolved node, and from there to a description or delay. Another joins a
 * profile, its script and its added rules into a setup state, passing loading and failure along as
 * AsyncValue. The providers name each other only inside functions that run when a cell computes,
 * so the order of their definitions does not matter.
 */
#include "providers/state/core_state_cells.h"

#include <tuple>

#include "config/group_computations.h"
#include "models/profiles_ext.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/database_cells.h"
#include "providers/state/state_inputs.h"
#include "providers/state/state_rules.h"

namespace {

// The log line of an added-rules read that failed; the setup state goes on without rules.
const QString READ_RULES_FAILED = QStringLiteral("setupState: read extra rules failed, degrade to empty: ");

// Shared by the start, proxy and tray cells. Selecting has_value means a run time going from 1000
// to 2000 stays true and recomputes nothing, while a run time of 0 still counts as started.
bool readIsStart(ComputeScope& scope) {
    return scope.select(runTimeProvider, [](const std::optional<qint64>& runTime) { return runTime.has_value(); });
}

// The setup state's view of a profile: script, update time in whole milliseconds, override kind.
using ProfileSetupPart = std::tuple<std::optional<qint64>, std::optional<qint64>, OverwriteType>;

// Packs the fields into one tuple so that select can compare them together; an edit to another
// field of the profile then leaves the setup state alone. A missing profile reads as no script, no
// date and the standard override.
ProfileSetupPart profileSetupPart(const std::optional<Profile>& profile) {
    if (!profile) {
        return {std::nullopt, std::nullopt, OverwriteType::standard};
    }
    return {profile->scriptId, SetupStateExt::lastUpdateMillis(profile->lastUpdateDate), profile->overwriteType};
}

// Gathers the plain settings first, then waits for the script, then for the rules. An early return
// leaves the later inputs unwatched, so the rules are first read once the script has arrived.
AsyncValue<SetupState> computeSetupState(ComputeScope& scope, const std::optional<qint64>& profileId) {
    const auto [scriptId, lastUpdate, overwriteType] = scope.select(
        profileProvider(profileId), [](const std::optional<Profile>& profile) { return profileSetupPart(profile); });
    SetupState state;
    state.profileId = profileId;
    state.profileLastUpdateDate = lastUpdate;
    state.overwriteType = overwriteType;
    state.dns = scope.select(patchClashConfigProvider, [](const ClashConfig& config) { return config.dns; });
    state.overrideDns = scope.watch(overrideDnsProvider);

    const AsyncValue<std::optional<Script>> script = scope.watch(scriptProvider(scriptId));
    // A script error fails the whole state, unlike a rules error below, which only leaves the
    // rules empty.
    if (script.hasError()) {
        return AsyncValue<SetupState>::failed(script.error, std::nullopt);
    }
    if (script.isLoading()) {
        return AsyncValue<SetupState>::loading();
    }
    // The value is present past both checks, but the script inside it may still be none, when the
    // profile names no script or its id matches none.
    state.script = *script.value;

    // Without a profile id there are no rules to wait for, and the state completes with addedRules
    // empty.
    if (profileId) {
        const AsyncValue<std::vector<Rule>> rules = scope.watch(addedRuleStreamProvider(*profileId));
        if (rules.isLoading()) {
            return AsyncValue<SetupState>::loading();
        }
        if (rules.hasError()) {
            // The sink is watched only on this branch, so a change of sink matters only to a state
            // whose rules failed. A null sink skips the message.
            if (LogSink* log = scope.watch(stateLogSinkProvider)) {
                log->warning(READ_RULES_FAILED + rules.error);
            }
        } else {
            state.addedRules = *rules.value;
        }
    }
    return AsyncValue<SetupState>::data(std::move(state));
}

}  // namespace

const Provider<FunctionCell<bool>> isStartProvider = computedCell<bool>("isStartProvider", readIsStart);

const Provider<FunctionCell<GroupsState>> currentGroupsStateProvider =
    computedCell<GroupsState>("currentGroupsStateProvider", [](ComputeScope& scope) {
        // Only the mode is selected, so editing the DNS part of the same configuration does not
        // rebuild the groups.
        const Mode mode = scope.select(patchClashConfigProvider, [](const ClashConfig& config) { return config.mode; });
        return StateRules::currentGroups(scope.watch(groupsProvider), mode);
    });

// Each query text has its own member. It filters the groups whose selections are already emptied,
// so a node switch leaves the filtered list equal too.
const ComputedFamily<GroupsState, QString> filterGroupsStateProvider(
    QStringLiteral("filterGroupsStateProvider"),
    [](ComputeScope& scope, const QString& query) { return StateRules::filterGroups(scope.watch(currentGroupsStateProvider), query); });

// The lookup runs inside the selector, so a change to another profile in the list gives an equal
// result here and goes no further.
const ComputedFamily<std::optional<Profile>, std::optional<qint64>> profileProvider(
    QStringLiteral("profileProvider"), [](ComputeScope& scope, const std::optional<qint64>& id) {
        return scope.select(profilesProvider, [id](const std::vector<Profile>& profiles) { return ProfilesExt::getProfile(profiles, id); });
    });

// Two dependencies are chained: a new current id moves the watch to another member, while an edit
// to the same profile arrives through the member already watched.
const Provider<FunctionCell<std::optional<Profile>>> currentProfileProvider =
    computedCell<std::optional<Profile>>("currentProfileProvider", [](ComputeScope& scope) {
        return scope.watch(profileProvider(scope.watch(currentProfileIdProvider)));
    });

// Selecting the map alone keeps a change of the expanded groups from reaching the cells that
// follow picks.
const Provider<FunctionCell<SelectedMap>> selectedMapProvider = computedCell<SelectedMap>("selectedMapProvider", [](ComputeScope& scope) {
    return scope.select(currentProfileProvider,
                        [](const std::optional<Profile>& profile) { return profile ? profile->selectedMap : SelectedMap{}; });
});

const Provider<FunctionCell<OrderedSet<QString>>> unfoldSetProvider =
    computedCell<OrderedSet<QString>>("unfoldSetProvider", [](ComputeScope& scope) {
        return scope.select(currentProfileProvider, [](const std::optional<Profile>& profile) {
            return profile ? profile->unfoldSet : OrderedSet<QString>{};
        });
    });

// The selector looks up one key, so a pick made in group A does not disturb the member for group
// B. A stored empty name comes back as a present empty string, distinct from none.
const ComputedFamily<std::optional<QString>, QString> getProxyNameProvider(
    QStringLiteral("getProxyNameProvider"), [](ComputeScope& scope, const QString& groupName) {
        return scope.select(selectedMapProvider, [groupName](const SelectedMap& picks) -> std::optional<QString> {
            const auto found = picks.find(groupName);
            return found == picks.end() ? std::nullopt : std::optional<QString>(found->second);
        });
    });

// Combines the saved pick with the group as the core lists it. A missing pick is passed on as an
// empty string, leaving the choice to GroupExt::getCurrentSelectedName.
const ComputedFamily<std::optional<QString>, QString> getSelectedProxyNameProvider(
    QStringLiteral("getSelectedProxyNameProvider"), [](ComputeScope& scope, const QString& groupName) -> std::optional<QString> {
        const std::optional<QString> pick = scope.watch(getProxyNameProvider(groupName));
        const std::optional<Group> group =
            scope.select(groupsProvider, [groupName](const std::vector<Group>& groups) -> std::optional<Group> {
                // The result points into the watched list, so the group is copied out before the
                // selector returns.
                const Group* found = GroupsExt::getGroup(groups, groupName);
                return found ? std::optional<Group>(*found) : std::nullopt;
            });
        // A pick saved for a group that is not listed is ignored rather than returned.
        if (!group) {
            return std::nullopt;
        }
        return GroupExt::getCurrentSelectedName(*group, pick.value_or(QString()));
    });

// Watches all groups and all picks without narrowing, because following nested groups can lead
// through any of them.
const ComputedFamily<SelectedProxyState, QString> realSelectedProxyStateProvider(
    QStringLiteral("realSelectedProxyStateProvider"), [](ComputeScope& scope, const QString& name) {
        return computeRealSelectedProxyState(name, scope.watch(groupsProvider), scope.watch(selectedMapProvider));
    });

// The family is keyed by the whole proxy, so nodes that share a name but differ in type get
// separate members.
const ComputedFamily<QString, Proxy> getProxyDescProvider(
    QStringLiteral("getProxyDescProvider"), [](ComputeScope& scope, const Proxy& proxy) {
        const QString name = proxy.name;
        const bool isCoreGroup = scope.select(
            groupsProvider, [name](const std::vector<Group>& groups) { return GroupsExt::getGroup(groups, name) != nullptr; });
        // The resolver is watched only for names that are groups, so the description of a plain
        // node does not recompute when a pick changes.
        if (!isCoreGroup) {
            return StateRules::proxyDesc(proxy, false, QString());
        }
        return StateRules::proxyDesc(proxy, true, scope.watch(realSelectedProxyStateProvider(name)).proxyName);
    });

// The application's URL is always selected, even when the argument supplies a usable one; in that
// case a change to it recomputes an equal result.
const ComputedFamily<QString, std::optional<QString>> realTestUrlProvider(
    QStringLiteral("realTestUrlProvider"), [](ComputeScope& scope, const std::optional<QString>& testUrl) {
        const QString appTestUrl = scope.select(appSettingProvider, [](const AppSettingProps& app) { return app.testUrl; });
        return StateRules::realTestUrl(testUrl, appTestUrl);
    });

// Makes the asked URL real, follows the name to its final node, then looks up the pair. The lookup
// is the selector, so a new delay for another node leaves this member's value unchanged.
const ComputedFamily<std::optional<qint64>, DelayQuery> getDelayProvider(
    QStringLiteral("getDelayProvider"), [](ComputeScope& scope, const DelayQuery& query) {
        const QString askedUrl = scope.watch(realTestUrlProvider(query.b));
        const SelectedProxyState resolved = scope.watch(realSelectedProxyStateProvider(query.a));
        return scope.select(delayDataSourceProvider,
                            [resolved, askedUrl](const DelayMap& delays) { return StateRules::delayOf(delays, resolved, askedUrl); });
    });

const Provider<FunctionCell<UpdateParams>> updateParamsProvider =
    computedCell<UpdateParams>("updateParamsProvider", [](ComputeScope& scope) {
        // The route mode is read first and captured, because UpdateParams::of needs it together
        // with the configuration. Building the parameters inside the selector stops configuration
        // edits that do not affect them.
        const RouteMode routeMode = scope.select(networkSettingProvider, [](const NetworkProps& network) { return network.routeMode; });
        return scope.select(patchClashConfigProvider,
                            [routeMode](const ClashConfig& config) { return UpdateParams::of(config, routeMode); });
    });

const Provider<FunctionCell<ProxyState>> proxyStateProvider = computedCell<ProxyState>("proxyStateProvider", [](ComputeScope& scope) {
    ProxyState state;
    state.isStart = readIsStart(scope);
    // The lambda returns a tuple of copies, compared as one value, and std::tie spreads it over
    // the two fields in the same order.
    std::tie(state.systemProxy, state.bassDomain) = scope.select(networkSettingProvider, [](const NetworkProps& network) {
        return std::tuple{network.systemProxy, network.bypassDomain};
    });
    state.port = static_cast<int>(scope.select(patchClashConfigProvider, [](const ClashConfig& config) { return config.mixedPort; }));
    return state;
});

// Collects what the tray shows from several cells; each select keeps unrelated settings from
// rebuilding the state.
const Provider<FunctionCell<TrayState>> trayStateProvider = computedCell<TrayState>("trayStateProvider", [](ComputeScope& scope) {
    TrayState state;
    qint64 port = 0;
    // The port goes through a 64-bit local because std::tie assigns straight into its targets; the
    // narrowing to int is then explicit below.
    std::tie(state.mode, port, state.tunEnable) = scope.select(patchClashConfigProvider, [](const ClashConfig& config) {
        return std::tuple{config.mode, config.mixedPort, config.tun.enable};
    });
    state.port = static_cast<int>(port);
    std::tie(state.autoLaunch, state.locale, state.showTrayTitle) = scope.select(appSettingProvider, [](const AppSettingProps& app) {
        return std::tuple{app.autoLaunch, app.locale, app.showTrayTitle};
    });
    state.systemProxy = scope.select(networkSettingProvider, [](const NetworkProps& network) { return network.systemProxy; });
    state.isStart = readIsStart(scope);
    state.brightness = scope.watch(systemBrightnessProvider);
    // These groups carry no current selection, so the picks must be supplied beside them for a
    // node switch to change the tray state.
    state.groups = scope.watch(currentGroupsStateProvider).value;
    state.selectedMap = scope.watch(selectedMapProvider);
    return state;
});

// Falls back to the same kind as profileSetupPart, so both agree on a missing profile; keep the
// two in step.
const ComputedFamily<OverwriteType, std::optional<qint64>> overwriteTypeProvider(
    QStringLiteral("overwriteTypeProvider"), [](ComputeScope& scope, const std::optional<qint64>& id) {
        return scope.select(profileProvider(id), [](const std::optional<Profile>& profile) {
            return profile ? profile->overwriteType : OverwriteType::standard;
        });
    });

// Waits for the script list even when the id is none, so the setup state of a profile without a
// script also stays loading until the list arrives.
const ComputedFamily<AsyncValue<std::optional<Script>>, std::optional<qint64>, AsyncEquality<>> scriptProvider(
    QStringLiteral("scriptProvider"), [](ComputeScope& scope, const std::optional<qint64>& id) {
        using Value = AsyncValue<std::optional<Script>>;
        const AsyncValue<std::vector<Script>> scripts = scope.watch(::scriptsProvider);
        if (scripts.hasError()) {
            return Value::failed(scripts.error, std::nullopt);
        }
        // Tests for a value rather than for the loading state, so a list that holds a value while
        // it reloads still answers.
        if (!scripts.value) {
            return Value::loading();
        }
        return Value::data(ScriptsExt::get(*scripts.value, id));
    });

// Kept, unlike the other families here, so a computed setup state remains when its last watcher
// leaves. AsyncEquality compares the wrapped results.
const ComputedFamily<AsyncValue<SetupState>, std::optional<qint64>, AsyncEquality<>> setupStateProvider(
    QStringLiteral("setupStateProvider"), computeSetupState, CellLifetime::kept);

const Provider<FunctionCell<std::optional<SetupState>>> currentSetupStateProvider =
    computedCell<std::optional<SetupState>>("currentSetupStateProvider", [](ComputeScope& scope) -> std::optional<SetupState> {
        const AsyncValue<SetupState> state = scope.watch(setupStateProvider(scope.watch(currentProfileIdProvider)));
        // Only the data state passes, so a failed setup state gives none just as a loading one
        // does.
        return state.state == AsyncValue<SetupState>::State::data ? state.value : std::nullopt;
    });

// The three parts form one compared value: moving between two other pages keeps the first part
// false and changes nothing, while a step of the counter changes the value by itself.
const Provider<FunctionCell<VM3<bool, int, ProxiesSortType>>> needUpdateGroupsProvider =
    computedCell<VM3<bool, int, ProxiesSortType>>("needUpdateGroupsProvider", [](ComputeScope& scope) {
        const bool onProxies = scope.select(currentPageLabelProvider, [](PageLabel page) { return page == PageLabel::proxies; });
        const int sortNum = scope.watch(sortNumProvider);
        const ProxiesSortType sortType =
            scope.select(proxiesStyleSettingProvider, [](const ProxiesStyleProps& style) { return style.sortType; });
        return VM3<bool, int, ProxiesSortType>{onProxies, sortNum, sortType};
    });
