/*
 * Moves the core's proxy groups to chosen nodes and brings the client's state into line with the
 * result. A switch takes a context guard, waits its turn in proxySelectionQueue and hands
 * callbacks to a commit function, which uses them to read, change and record. Groups read from the
 * core go into groupsProvider; the unified switch and the global sync plan from that cell, so they
 * are only as fresh as its last read. The current profile is handled as a copy that is changed and
 * put back whole.
 */
#include "controller/proxies_controller_ext.h"

#include <stdexcept>

#include "common/async/detached.h"
#include "common/async/retry.h"
#include "common/clock.h"
#include "common/debouncer.h"
#include "common/string_extension.h"
#include "telemetry/windows_recovery_actions.h"
#include "core/core_controller.h"
#include "models/profiles_ext.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "selection/commit_proxy_groups.h"
#include "selection/locked_node_rules.h"
#include "selection/scheduler_selection.h"

namespace {

using namespace std::chrono_literals;

constexpr int GROUPS_ATTEMPTS = 20;          // with the pause, a loading core gets about 10 s
constexpr Micros GROUPS_RETRY_PAUSE = 500ms;  // between reads of a core that has no groups yet
constexpr auto CONTROLLER_GONE = "the proxies controller is gone";

// The changer's answer for a target the guard or the scheduler no longer allows.
const QString NOT_ELIGIBLE = QStringLiteral("scheduler: selection no longer eligible");

using StringExtension::quoted;

QCoro::Task<QString> readyText(QString text) { co_return text; }

GlobalSyncResult notConfirmed() { return {GlobalSyncStatus::failedNotConfirmed, {}, {}}; }

// Picks the outcomes that newer groups may change. failedNotConfirmed is not among them, so
// syncGlobalSelectionEnsured does not repeat a sync whose guard failed.
bool asksForRefresh(GlobalSyncStatus status) {
    return status == GlobalSyncStatus::skippedGroupsNotReady || status == GlobalSyncStatus::skippedNoGlobalGroup ||
           status == GlobalSyncStatus::skippedNoPrimaryTarget || status == GlobalSyncStatus::skippedTargetMissing;
}

}  // namespace

// Both functions keep a reference to the container, which must outlive them. The id and the
// profiles are read anew at each call, so a switch of profile is seen at once.
CurrentProfileAccess profileCellsAccess(ProviderContainer& state) {
    return {[&state] { return ProfilesExt::getProfile(state.read(profilesProvider), state.read(currentProfileIdProvider)); },
            [&state](Profile profile) { state.notifier(profilesProvider).put(profile); }};
}

void addCheckIp(ProviderContainer& state) { state.notifier(checkIpNumProvider).add(); }

ProxiesControllerExt::ProxiesControllerExt(CoreController& core, ProviderContainer& state, Clock& clock,
                                           Debouncer& debouncer, CurrentProfileAccess profiles,
                                           WindowsRecoveryActions& recovery, SchedulerSelection& scheduler,
                                           LogSink& log)
    : _core(core),
      _state(state),
      _clock(clock),
      _debouncer(debouncer),
      _profiles(std::move(profiles)),
      _recovery(recovery),
      _scheduler(scheduler),
      _log(log) {}

// Remembers the profile's id, not its content: recording a selection in the same profile leaves
// the guard valid, while switching to another profile ends it.
CoreSelectionEpoch::Guard ProxiesControllerExt::_captureSelectionContext(SelectionCheck isCurrent) {
    CoreSelectionEpoch::Guard epochGuard = _core.selectionEpoch.capture();
    const std::optional<Profile> profile = _profiles.current();
    const std::optional<qint64> profileId = profile ? std::optional(profile->id) : std::nullopt;
    return [epochGuard = std::move(epochGuard), profileId, current = _profiles.current,
            isCurrent = std::move(isCurrent)] {
        if (!epochGuard() || !profileId) {
            return false;
        }
        const std::optional<Profile> now = current();
        if (!now || now->id != *profileId) {
            return false;
        }
        // Calling an empty std::function throws, so a missing test has to count as passed without
        // a call.
        return !isCurrent || isCurrent();
    };
}

// Node switches

QCoro::Task<bool> ProxiesControllerExt::changeProxyUnified(QString group, QString proxy, SelectionCheck isCurrent,
                                                           bool keepConnections, OnDispatched onDispatched) {
    // Taken before queuing: if the profile changes while earlier switches still run, the guard is
    // already bound to the old profile and commitUnified stops at its first test.
    CoreSelectionEpoch::Guard guard = _captureSelectionContext(std::move(isCurrent));
    // The body may run after this call has returned, so it owns its arguments; commitUnified takes
    // them by value, which keeps them alive across its waits.
    auto body = [this, group = std::move(group), proxy = std::move(proxy), guard = std::move(guard), keepConnections,
                 onDispatched = std::move(onDispatched)] {
        return commitUnified(group, proxy, guard, keepConnections, onDispatched);
    };
    return proxySelectionQueue.run(std::move(body));
}

QCoro::Task<bool> ProxiesControllerExt::commitUnified(QString group, QString proxy, CoreSelectionEpoch::Guard guard,
                                                      bool keepConnections, OnDispatched onDispatched) {
    if (!guard()) {
        co_return false;
    }
    // Planned when the turn comes, not when the switch was requested, so changes that earlier
    // queued work made to the profile are seen.
    const GlobalSyncPlan plan =
        planGlobalSelection(proxy, _state.read(groupsProvider), currentMode(), currentSelectedMap());
    // alreadyInSync passes too: "GLOBAL" may need no move while `group` still does.
    if (plan.status != GlobalSyncStatus::synced && plan.status != GlobalSyncStatus::alreadyInSync) {
        co_return false;  // the unified change needs a "GLOBAL" that offers the proxy
    }
    SelectedMap targets;
    targets[group] = proxy;
    // If `group` is GLOBAL_GROUP_NAME itself, both lines write one key, the planned target stays
    // and the transaction has a single entry.
    targets[GLOBAL_GROUP_NAME] = plan.target;

    ProxyGroupCommitSteps steps;
    steps.isEligible = [this](const QString& candidate) { return isEligible(candidate); };
    steps.isCurrent = guard;
    steps.onDispatched = onDispatched;
    steps.read = [this](QString name) { return _core.readSelectedProxy(std::move(name)); };
    steps.change = [this](QString name, QString node) {
        return _core.changeProxy(ChangeProxyParams{std::move(name), std::move(node)});
    };
    // Reads the profile again at commit time, because other edits can happen while the core is
    // awaited. All committed entries go into one copy and one put, so they are stored together.
    steps.onCommit = [this](SelectedMap committed) {
        std::optional<Profile> profile = _profiles.current();
        if (!profile) {
            return;
        }
        for (const auto& entry : committed) {
            profile->selectedMap[entry.first] = entry.second;
        }
        _profiles.put(std::move(*profile));
    };
    auto committing = commitProxyGroups(std::move(steps), std::move(targets));
    const ProxyGroupCommit outcome = co_await std::move(committing);
    if (outcome == ProxyGroupCommit::committed) {
        // Only a confirmed commit gets here: after a failed one, this method neither touches open
        // connections nor asks for a new address check.
        finishConnections(keepConnections);
        addCheckIp(_state);
        co_return true;
    }
    log(LogLevel::warning,
        QStringLiteral("changeProxyUnified: ") + proxyGroupCommitName(outcome) + QStringLiteral("; selection not committed"));
    updateGroupsDebounce();
    co_return false;
}

QCoro::Task<bool> ProxiesControllerExt::changeProxyCoreOnly(QString group, QString proxy, SelectionCheck isCurrent,
                                                            OnDispatched onDispatched) {
    CoreSelectionEpoch::Guard guard = _captureSelectionContext(std::move(isCurrent));
    auto body = [this, group = std::move(group), proxy = std::move(proxy), guard = std::move(guard),
                 onDispatched = std::move(onDispatched)] {
        // The last argument leaves onCommit unset, so the profile keeps its recorded choice while
        // the core moves.
        return commitSingle(group, guard, onDispatched, proxy, false);
    };
    return proxySelectionQueue.run(std::move(body));
}

QCoro::Task<bool> ProxiesControllerExt::changeProxy(QString group, QString proxy, OnDispatched onDispatched) {
    CoreSelectionEpoch::Guard guard = _captureSelectionContext();
    auto body = [this, group = std::move(group), proxy = std::move(proxy), guard = std::move(guard),
                 onDispatched = std::move(onDispatched)] { return _changeProxy(group, guard, onDispatched, proxy); };
    return proxySelectionQueue.run(std::move(body));
}

QCoro::Task<bool> ProxiesControllerExt::_changeProxy(QString group, CoreSelectionEpoch::Guard guard,
                                                     OnDispatched onDispatched, QString proxy) {
    auto committing = commitSingle(group, std::move(guard), std::move(onDispatched), proxy, true);
    const bool committed = co_await std::move(committing);
    if (committed) {
        finishConnections(false);
        addCheckIp(_state);
        co_return true;
    }
    // Unlike commitUnified, this asks for no groups refresh; runChangeDebounced does so after
    // either answer, but a direct caller of changeProxy gets none.
    log(LogLevel::warning, QStringLiteral("changeProxy: selection unconfirmed; retained previous selection"));
    co_return false;
}

QCoro::Task<bool> ProxiesControllerExt::commitSingle(QString group, CoreSelectionEpoch::Guard guard,
                                                     OnDispatched onDispatched, QString proxy, bool record) {
    ProxySelectionSteps steps;
    // The guard is folded into this test, so a replaced core, a changed profile and a node the
    // scheduler excludes all make the candidate ineligible.
    steps.isEligible = [this, guard](const QString& candidate) { return guard() && isEligible(candidate); };
    steps.onDispatched = std::move(onDispatched);
    steps.read = [this, group] { return _core.readSelectedProxy(group); };
    steps.change = [this, group](QString node) { return _core.changeProxy(ChangeProxyParams{group, std::move(node)}); };
    if (record) {
        steps.onCommit = [this, group, proxy] { updateCurrentSelectedMap(group, proxy); };
    }
    auto committing = commitProxySelection(std::move(steps), proxy);
    co_return co_await std::move(committing);
}

// The guard is taken inside changeProxyUnified once the delay is over, so a profile change during
// the delay does not cancel the request; it then applies to the new profile.
void ProxiesControllerExt::changeProxyUnifiedDebounce(const QString& group, const QString& proxy) {
    _debouncer.call(FunctionTag::changeProxy, [this, group, proxy] { detached(runUnifiedDebounced(group, proxy)); });
}

void ProxiesControllerExt::changeProxyDebounce(const QString& group, const QString& proxy) {
    _debouncer.call(FunctionTag::changeProxy, [this, group, proxy] { detached(runChangeDebounced(group, proxy)); });
}

// Nothing awaits this detached task, so a failure of the switch becomes a log line here. The
// refresh after the try block follows success, refusal and exception alike.
QCoro::Task<void> ProxiesControllerExt::runUnifiedDebounced(QString group, QString proxy) {
    try {
        auto changing = changeProxyUnified(group, proxy, {}, false, [this] { _recovery.repairDispatched(); });
        co_await std::move(changing);
    } catch (...) {
        // No stack trace travels with a C++ exception: the trace part of the line stays empty.
        log(LogLevel::warning, QStringLiteral("changeProxyUnified(") + quoted(group) + QStringLiteral(" → ") +
                                   quoted(proxy) + QStringLiteral(") failed: ") +
                                   failureText(std::current_exception()) + u'\n');
    }
    updateGroupsDebounce();
}

QCoro::Task<void> ProxiesControllerExt::runChangeDebounced(QString group, QString proxy) {
    auto changing = changeProxy(group, proxy, [this] { _recovery.repairDispatched(); });
    co_await std::move(changing);
    updateGroupsDebounce();
}

// The current profile

void ProxiesControllerExt::updateCurrentSelectedMap(const QString& group, const QString& proxy) {
    std::optional<Profile> profile = _profiles.current();
    if (!profile) {
        return;
    }
    // An equal entry ends the call and saves a store: with A set to n1, a call for A and n1 stops
    // here, while one for A and n2 goes on.
    const auto found = profile->selectedMap.find(group);
    if (found != profile->selectedMap.end() && found->second == proxy) {
        return;
    }
    profile->selectedMap[group] = proxy;
    // Replaces the whole profile. Nothing suspends between reading the copy and this put, so no
    // other edit on the event loop gets lost; a wait in between would break that.
    _profiles.put(std::move(*profile));
}

void ProxiesControllerExt::updateCurrentGroupName(const QString& name) {
    std::optional<Profile> profile = _profiles.current();
    if (!profile || profile->currentGroupName == name) {
        return;
    }
    profile->currentGroupName = name;
    _profiles.put(std::move(*profile));
}

void ProxiesControllerExt::updateCurrentUnfoldSet(OrderedSet<QString> unfoldSet) {
    std::optional<Profile> profile = _profiles.current();
    if (!profile) {
        return;
    }
    profile->unfoldSet = std::move(unfoldSet);
    _profiles.put(std::move(*profile));
}

void ProxiesControllerExt::addSortNum() {
    _state.notifier(sortNumProvider).update([](int value) { return value + 1; });
}

void ProxiesControllerExt::setDelay(const Delay& delay) { _state.notifier(delayDataSourceProvider).setDelay(delay); }

// Pins

void ProxiesControllerExt::clearLockedNode(std::optional<QString> staleNode) {
    // Comes before the checks below, so the pin goes even without a stale node or a current
    // profile.
    _state.notifier(appSettingProvider).update([](AppSettingProps props) {
        props.lockedNode.clear();
        return props;
    });
    if (!staleNode || staleNode->isEmpty()) {
        return;
    }
    std::optional<Profile> profile = _profiles.current();
    if (!profile) {
        return;
    }
    // With A and C on n1, B on n2 and n1 stale, only B is kept; the sizes 1 and 3 differ, so the
    // smaller map is stored.
    SelectedMap kept;
    for (const auto& entry : profile->selectedMap) {
        if (entry.second != *staleNode) {
            kept[entry.first] = entry.second;
        }
    }
    // Equal sizes mean that no entry was dropped, and the profile is not written.
    if (kept.size() == profile->selectedMap.size()) {
        return;
    }
    profile->selectedMap = std::move(kept);
    _profiles.put(std::move(*profile));
}

void ProxiesControllerExt::reconcileLockedNode() {
    const QString locked = _state.read(appSettingProvider).lockedNode;
    const QStringList names = mainGroupCandidateNames(_state.read(groupsProvider));
    if (!shouldClearLockedNode(names, locked)) {
        return;
    }
    log(LogLevel::warning, QStringLiteral("[pin] locked node ") + quoted(locked) +
                               QStringLiteral(" is gone from the main group (") + QString::number(names.size()) +
                               QStringLiteral(" candidates) → clearing the pin, auto mode resumes"));
    // Passing the name, and not just clearing the setting, also removes this node's choices from
    // the profile's selected map.
    clearLockedNode(locked);
}

void ProxiesControllerExt::clearAutoGroupPin() {
    for (const Group& group : _state.read(groupsProvider)) {
        if (group.type != GroupType::URLTest) {
            continue;
        }
        // The empty node name releases the group's fixed choice. The call is not awaited, and the
        // profile's selected map stays as it is.
        detached(_core.changeProxy(ChangeProxyParams{group.name, QString()}));
        log(LogLevel::info, QStringLiteral("clearAutoGroupPin: released ") + quoted(group.name));
    }
    updateGroupsDebounce();
}

// Groups and providers

ProxiesControllerExt::~ProxiesControllerExt() { *_alive = false; }

QCoro::Task<void> ProxiesControllerExt::updateGroups() {
    // The coroutine holds its own share of the flag, which stays readable after the controller and
    // its members are gone.
    const auto alive = _alive;
    log(LogLevel::info, QStringLiteral("updateGroups start"));
    // Shared, because the closure's captures are const and any copies of it must count together:
    // the first read is logged as attempt 1, the next as attempt 2.
    auto attempts = std::make_shared<int>(0);
    // A controller that went during a pause between attempts is not called back into.
    auto readOnce = [this, alive, attempts] {
        if (!*alive) {
            throw std::runtime_error(CONTROLLER_GONE);
        }
        return readGroupsAttempt(++*attempts);
    };
    auto isEmpty = [](const std::vector<Group>& groups) { return groups.empty(); };
    std::vector<Group> groups;
    QString error;
    try {
        auto reading = retry(_clock, isEmpty, readOnce, GROUPS_ATTEMPTS, GROUPS_RETRY_PAUSE);
        groups = co_await std::move(reading);
    } catch (...) {
        // Only the text is taken here. Logging and storing need the controller, and whether it
        // still exists is tested after the block.
        error = failureText(std::current_exception());
    }
    if (!*alive) {
        co_return;
    }
    if (!error.isEmpty()) {
        log(LogLevel::info, QStringLiteral("updateGroups error: ") + error);
        // An error empties the cell too, so groups from an earlier read do not pass for current
        // ones.
        _state.notifier(groupsProvider).setValue({});
        co_return;
    }
    const auto count = static_cast<qsizetype>(groups.size());
    _state.notifier(groupsProvider).setValue(std::move(groups));
    log(LogLevel::info, QStringLiteral("updateGroups done, groups count: ") + QString::number(count));
}

// The test URL, delays, selections and sort type are read anew for each attempt, so a setting
// changed during a pause counts from the next one.
QCoro::Task<std::vector<Group>> ProxiesControllerExt::readGroupsAttempt(int attempt) {
    const QString number = QString::number(attempt);
    log(LogLevel::info, QStringLiteral("updateGroups attempt ") + number);
    auto reading = _core.getProxiesGroups(_state.read(appSettingProvider).testUrl, _state.read(delayDataSourceProvider),
                                          currentSelectedMap(), _state.read(proxiesStyleSettingProvider).sortType);
    // Copied before the wait: after it, even reading the member could touch a destroyed object.
    const auto alive = _alive;
    std::vector<Group> groups = co_await std::move(reading);
    if (!*alive) {
        // Ends the retries too: none of them may call back into a controller that is gone.
        throw std::runtime_error(CONTROLLER_GONE);
    }
    log(LogLevel::info, QStringLiteral("updateGroups attempt ") + number + QStringLiteral(" got ") +
                            QString::number(groups.size()) + QStringLiteral(" groups"));
    co_return groups;
}

void ProxiesControllerExt::updateGroupsDebounce() {
    _debouncer.call(FunctionTag::updateGroups, [this] { detached(updateGroups()); });
}

QCoro::Task<void> ProxiesControllerExt::updateProviders() {
    auto reading = _core.getExternalProviders();
    std::vector<ExternalProvider> providers = co_await std::move(reading);
    _state.notifier(providersProvider).setValue(std::move(providers));
}

QCoro::Task<QString> ProxiesControllerExt::updateProvider(ExternalProvider provider) {
    // Computed once so that both exits clear the same flag. This method does not raise the flag
    // itself.
    const QString key = ExternalProviderExt::updatingKey(provider);
    QString error;
    try {
        auto updating = _core.updateExternalProvider(provider.name);
        error = co_await std::move(updating);
        if (error.isEmpty()) {
            auto reading = _core.getExternalProvider(provider.name);
            setProvider(co_await std::move(reading));
        }
    } catch (...) {
        // The rethrow skips the normal exit, so without this line the provider would stay marked
        // as updating after a failure.
        _state.notifier(isUpdatingProvider(key)).setValue(false);
        throw;
    }
    _state.notifier(isUpdatingProvider(key)).setValue(false);
    co_return error;
}

void ProxiesControllerExt::setProvider(std::optional<ExternalProvider> provider) {
    _state.notifier(providersProvider).setProvider(std::move(provider));
}

// Global-group synchronisation

QCoro::Task<GlobalSyncResult> ProxiesControllerExt::refreshGroupsAndSyncGlobal() {
    // The sync plans from the groups cell, so the read has to end first. The guard is taken after
    // it, so a profile change during the read does not fail the sync.
    auto refreshing = updateGroups();
    co_await std::move(refreshing);
    auto syncing = syncGlobalSelection();
    co_return co_await std::move(syncing);
}

QCoro::Task<GlobalSyncResult> ProxiesControllerExt::syncGlobalSelection() {
    CoreSelectionEpoch::Guard guard = _captureSelectionContext();
    auto body = [this, guard = std::move(guard)] { return syncGlobalBody(guard); };
    return proxySelectionQueue.run(std::move(body));
}

QCoro::Task<GlobalSyncResult> ProxiesControllerExt::syncGlobalBody(CoreSelectionEpoch::Guard guard) {
    if (!guard()) {
        co_return notConfirmed();
    }
    GlobalSyncEffects effects;
    // Guard and eligibility are tested at each send, not just at the start, because either can
    // change while the core is awaited.
    effects.change = [this, guard](QString group, QString proxy) {
        return changeIfEligible(guard, std::move(group), std::move(proxy));
    };
    effects.read = [this, guard](QString group) { return readGuarded(guard, std::move(group)); };
    // Tested again before recording; otherwise a choice made for the old profile could land in the
    // one that is current now.
    effects.backfill = [this, guard](QString group, QString proxy) {
        if (guard() && isEligible(proxy)) {
            updateCurrentSelectedMap(group, proxy);
        }
    };
    effects.log = [this](const QString& line) { log(LogLevel::info, line); };
    auto ensuring =
        ensureGlobalSelection(std::move(effects), _state.read(groupsProvider), currentMode(), currentSelectedMap());
    const GlobalSyncResult result = co_await std::move(ensuring);
    // The context may have ended during the wait. A synced result for n1 becomes
    // failedNotConfirmed if n1 was excluded or the profile changed meanwhile.
    if (!guard() || !isEligible(result.target)) {
        co_return notConfirmed();
    }
    co_return result;
}

QCoro::Task<QString> ProxiesControllerExt::changeIfEligible(CoreSelectionEpoch::Guard guard, QString group,
                                                            QString proxy) {
    // A refusal takes the form of an error text, as a failure reported by the core does, and
    // nothing is sent.
    if (!guard() || !isEligible(proxy)) {
        return readyText(NOT_ELIGIBLE);
    }
    return _core.changeProxy(ChangeProxyParams{std::move(group), std::move(proxy)});
}

QCoro::Task<QString> ProxiesControllerExt::readGuarded(CoreSelectionEpoch::Guard guard, QString group) {
    if (!guard()) {
        co_return QString();
    }
    auto reading = _core.readSelectedProxy(std::move(group));
    const std::optional<QString> read = co_await std::move(reading);
    // The guard is tested again because the answer may come too late. The condition groups as
    // (guard() && read), so the value is dereferenced only when there is one; otherwise the text
    // is empty.
    co_return guard() && read ? *read : QString();
}

QCoro::Task<GlobalSyncResult> ProxiesControllerExt::syncGlobalSelectionEnsured() {
    // Each sync takes its own guard, so a profile change between the two does not fail the second.
    // The refresh runs outside the queue, where other switches may go first.
    auto first = syncGlobalSelection();
    const GlobalSyncResult result = co_await std::move(first);
    if (!asksForRefresh(result.status)) {
        co_return result;
    }
    auto refreshing = updateGroups();
    co_await std::move(refreshing);
    // This result is final even if it asks for a refresh again, so a core without groups causes no
    // endless loop.
    auto second = syncGlobalSelection();
    co_return co_await std::move(second);
}

// Helpers

bool ProxiesControllerExt::isEligible(const QString& proxy) const { return !_scheduler.isHardExcluded(proxy); }

void ProxiesControllerExt::finishConnections(bool keep) {
    finalizeProxySwitchConnections([this] { _core.closeConnections(); }, _state.read(appSettingProvider).closeConnections,
                                   keep, [this] { _core.resetConnections(); });
}

// Without a profile the planners get an empty map, not an error.
SelectedMap ProxiesControllerExt::currentSelectedMap() const {
    const std::optional<Profile> profile = _profiles.current();
    return profile ? profile->selectedMap : SelectedMap{};
}

Mode ProxiesControllerExt::currentMode() const { return _state.read(patchClashConfigProvider).mode; }

void ProxiesControllerExt::log(LogLevel level, const QString& text) const { _log.log(text, level); }
