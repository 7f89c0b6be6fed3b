#pragma once

#include <QtCore/QString>

#include <optional>

#include "enum/setting_enums.h"
#include "models/core_protocol.h"
#include "models/group.h"
#include "models/group_views.h"
#include "models/profile.h"
#include "models/script.h"
#include "models/setup_state.h"
#include "models/system_states.h"
#include "models/vm.h"
#include "providers/async_value.h"
#include "providers/computed.h"
#include "providers/state/computed_family.h"

// The derived cells that the core control, the system proxy, the tray and the node selection
// read. Each depends on the parts of its inputs it uses, so a node switch or an unrelated
// setting recomputes nothing it need not; all are dropped when unwatched except the
// setup-state members, which live for the process.

// True while the run-time counter has a value, that is while the proxy is started.
extern const Provider<FunctionCell<bool>> isStartProvider;

// The groups of the current outbound mode with their selections emptied (StateRules::currentGroups).
extern const Provider<FunctionCell<GroupsState>> currentGroupsStateProvider;
// The current groups narrowed by a search text (StateRules::filterGroups).
extern const ComputedFamily<GroupsState, QString> filterGroupsStateProvider;

extern const Provider<FunctionCell<std::optional<Profile>>> currentProfileProvider;
// The profile of an id; none for none or no match.
extern const ComputedFamily<std::optional<Profile>, std::optional<qint64>> profileProvider;

// The current profile's picks and expanded groups; empty without a current profile.
extern const Provider<FunctionCell<SelectedMap>> selectedMapProvider;
extern const Provider<FunctionCell<OrderedSet<QString>>> unfoldSetProvider;

// The node the user picked in a group; none without a pick.
extern const ComputedFamily<std::optional<QString>, QString> getProxyNameProvider;
// None when the core has no such group; else GroupExt::getCurrentSelectedName with the pick.
extern const ComputedFamily<std::optional<QString>, QString> getSelectedProxyNameProvider;
// The selection followed through nested groups (computeRealSelectedProxyState).
extern const ComputedFamily<SelectedProxyState, QString> realSelectedProxyStateProvider;
// The description under a node (StateRules::proxyDesc).
extern const ComputedFamily<QString, Proxy> getProxyDescProvider;
// The asked test URL, else the application's, trimmed; "" when both are blank.
extern const ComputedFamily<QString, std::optional<QString>> realTestUrlProvider;
// The delay of what (proxyName, testUrl) resolves to (StateRules::delayOf).
using DelayQuery = VM2<QString, std::optional<QString>>;
extern const ComputedFamily<std::optional<qint64>, DelayQuery> getDelayProvider;

// The core parameters that change without a new configuration file; IPv6 always off.
extern const Provider<FunctionCell<UpdateParams>> updateParamsProvider;
extern const Provider<FunctionCell<ProxyState>> proxyStateProvider;
extern const Provider<FunctionCell<TrayState>> trayStateProvider;

// The override kind of a profile; standard when missing.
extern const ComputedFamily<OverwriteType, std::optional<qint64>> overwriteTypeProvider;
// The script of an id once the script list has loaded; none for none or no match.
extern const ComputedFamily<AsyncValue<std::optional<Script>>, std::optional<qint64>, AsyncEquality<>> scriptProvider;
// Everything that decides whether a profile's core configuration must be built again. Loading
// until the script list and the profile's added rules arrived; a failure reading the rules is
// logged and gives no rules. Kept for the life of the process.
extern const ComputedFamily<AsyncValue<SetupState>, std::optional<qint64>, AsyncEquality<>> setupStateProvider;
// The current profile's setup state; none while loading.
extern const Provider<FunctionCell<std::optional<SetupState>>> currentSetupStateProvider;

// (the proxies page is open, the sort counter, the sort type): its watcher refreshes the groups.
extern const Provider<FunctionCell<VM3<bool, int, ProxiesSortType>>> needUpdateGroupsProvider;
