#pragma once

#include <memory>

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/record.h"
#include "selection/selection_rules.h"
#include "common/log_sink.h"
#include "core/core_selection_epoch.h"
#include "core/proxy_selection_queue.h"
#include "models/delay.h"
#include "models/external_provider.h"
#include "models/profile.h"

class Clock;
class CoreController;
class Debouncer;
class ProviderContainer;
class SchedulerSelection;
class WindowsRecoveryActions;

// What the selection operations read and write of the current profile: the current profile
// (none without one) and the store of a changed copy, which also persists it.
struct CurrentProfileAccess {
    std::function<std::optional<Profile>()> current;
    std::function<void(Profile)> put;
};

// The current profile as the profiles cell and the current profile id hold it; stores through
// the profiles cell, which also writes the row.
CurrentProfileAccess profileCellsAccess(ProviderContainer& state);

// Raises the check-IP counter, so the public address is checked again.
void addCheckIp(ProviderContainer& state);

// The proxy-selection operations of the application controller: node switches of the core's
// groups, the client's copy of the core's groups and providers, and the synchronisation of the
// core's "GLOBAL" group with the main selector group.
//
// Every switch, and every synchronisation, runs on `proxySelectionQueue`, one at a time in call
// order, under a selection context guard taken when it is queued: it fails once the core was
// replaced (init, setupConfig, shutdown) or the current profile changed since, and the work
// then sends nothing more. A switch is confirmed by reading the group back; only a confirmed
// switch is recorded in the profile's selected map. Failures are answered as values (false, a
// status, an error text); only updateProvider passes a failure of the core link on.
//
// Lives as long as the application controller, on the event loop; every task it starts must
// end before it goes.
class ProxiesControllerExt {
public:
    // A caller's extra test of whether its work is still wanted; empty means always.
    using SelectionCheck = std::function<bool()>;
    using OnDispatched = std::function<void()>;

    ProxiesControllerExt(CoreController& core, ProviderContainer& state, Clock& clock, Debouncer& debouncer,
                         CurrentProfileAccess profiles, WindowsRecoveryActions& recovery,
                         SchedulerSelection& scheduler, LogSink& log);
    ~ProxiesControllerExt();
    ProxiesControllerExt(const ProxiesControllerExt&) = delete;
    ProxiesControllerExt& operator=(const ProxiesControllerExt&) = delete;

    ProxySelectionQueue proxySelectionQueue;

    // A guard that holds while the core's selection epoch has not moved since now, the current
    // profile is still the one current now (false from the start without one), and `isCurrent`
    // (when given) holds. Evaluated anew at each call.
    CoreSelectionEpoch::Guard _captureSelectionContext(SelectionCheck isCurrent = {});

    // Moves `group` and "GLOBAL" to `proxy` in one transaction and records both; false when
    // "GLOBAL" does not offer the proxy, the guard failed, or the transaction did not commit
    // (then the groups are refreshed soon).
    QCoro::Task<bool> changeProxyUnified(QString group, QString proxy, SelectionCheck isCurrent = {},
                                         bool keepConnections = false, OnDispatched onDispatched = {});
    // Moves one group in the core only: no profile, connection or counter change.
    QCoro::Task<bool> changeProxyCoreOnly(QString group, QString proxy, SelectionCheck isCurrent = {},
                                          OnDispatched onDispatched = {});
    // Moves one group and records the choice in the profile.
    QCoro::Task<bool> changeProxy(QString group, QString proxy, OnDispatched onDispatched = {});
    // The queued body of changeProxy.
    QCoro::Task<bool> _changeProxy(QString group, CoreSelectionEpoch::Guard guard, OnDispatched onDispatched,
                                   QString proxy);
    // Debounced under the tag changeProxy (shared by both forms: the later call wins), with the
    // recovery actions' notice as onDispatched; a groups refresh is requested afterwards.
    void changeProxyUnifiedDebounce(const QString& group, const QString& proxy);
    void changeProxyDebounce(const QString& group, const QString& proxy);

    // Store a changed copy of the current profile; nothing without one. The first two store
    // nothing when the value is already there.
    void updateCurrentSelectedMap(const QString& group, const QString& proxy);
    void updateCurrentGroupName(const QString& name);
    void updateCurrentUnfoldSet(OrderedSet<QString> unfoldSet);

    void addSortNum();
    void setDelay(const Delay& delay);

    // Empties the setting lockedNode; with a stale node, also drops every choice of it from the
    // current profile's selected map.
    void clearLockedNode(std::optional<QString> staleNode = std::nullopt);
    // Clears the pin when the locked node has left the main group.
    void reconcileLockedNode();
    // Releases the fixed choice of every URLTest group (not awaited) and requests a refresh.
    void clearAutoGroupPin();

    // Reads the groups from the core, up to 20 times 500 ms apart while it has none, and stores
    // them; stores an empty list when none came. Never fails.
    QCoro::Task<void> updateGroups();
    // updateGroups 600 ms after the last request of a burst.
    void updateGroupsDebounce();
    QCoro::Task<void> updateProviders();
    // The core's error text, empty on success (the re-read provider is stored then). Clears the
    // provider's updating flag on every path, failures included.
    QCoro::Task<QString> updateProvider(ExternalProvider provider);
    void setProvider(std::optional<ExternalProvider> provider);

    QCoro::Task<GlobalSyncResult> refreshGroupsAndSyncGlobal();
    // Queued; failedNotConfirmed with empty target and error when the guard failed.
    QCoro::Task<GlobalSyncResult> syncGlobalSelection();
    // A sync that found no groups or no target refreshes the groups once and syncs again.
    QCoro::Task<GlobalSyncResult> syncGlobalSelectionEnsured();

private:
    QCoro::Task<bool> commitUnified(QString group, QString proxy, CoreSelectionEpoch::Guard guard,
                                    bool keepConnections, OnDispatched onDispatched);
    QCoro::Task<bool> commitSingle(QString group, CoreSelectionEpoch::Guard guard, OnDispatched onDispatched,
                                   QString proxy, bool record);
    QCoro::Task<void> runUnifiedDebounced(QString group, QString proxy);
    QCoro::Task<void> runChangeDebounced(QString group, QString proxy);
    QCoro::Task<std::vector<Group>> readGroupsAttempt(int attempt);
    QCoro::Task<GlobalSyncResult> syncGlobalBody(CoreSelectionEpoch::Guard guard);
    QCoro::Task<QString> changeIfEligible(CoreSelectionEpoch::Guard guard, QString group, QString proxy);
    QCoro::Task<QString> readGuarded(CoreSelectionEpoch::Guard guard, QString group);
    bool isEligible(const QString& proxy) const;
    // Closes or resets the core's connections by the setting closeConnections, unless `keep`.
    void finishConnections(bool keep);
    SelectedMap currentSelectedMap() const;
    Mode currentMode() const;
    void log(LogLevel level, const QString& text) const;

    CoreController& _core;
    ProviderContainer& _state;
    Clock& _clock;
    Debouncer& _debouncer;
    CurrentProfileAccess _profiles;
    WindowsRecoveryActions& _recovery;
    SchedulerSelection& _scheduler;
    LogSink& _log;
    // False once this controller is gone: a groups read that outlives it touches nothing of it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
