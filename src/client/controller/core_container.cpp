#include "controller/core_container.h"

#include <chrono>
#include <optional>

#include "common/async/detached.h"
#include "common/debouncer.h"
#include "controller/proxies_controller_ext.h"
#include "selection/selection_rules.h"
#include "core/core_controller.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/state/core_state_cells.h"
#include "providers/global_state.h"

namespace {

// Delay results and provider loads come in bursts: one refresh after the burst.
constexpr auto BURST_QUIET = std::chrono::seconds{5};
// The transport's own crash event when the connection's input ends.
const QString SOCKET_DONE = QStringLiteral("socket done");

std::optional<qint64> profileIdOf(const std::optional<SetupState>& state) {
    return state ? state->profileId : std::nullopt;
}

}  // namespace

CoreContainer::CoreContainer(CoreEventManager& events, CoreController& core, ProxiesControllerExt& proxies,
                             ProviderContainer& state, GlobalState& global, Debouncer& debouncer, CoreContainerOps ops,
                             LogSink& log)
    : _events(events),
      _core(core),
      _proxies(proxies),
      _state(state),
      _global(global),
      _debouncer(debouncer),
      _ops(std::move(ops)),
      _log(log) {
    _events.addListener(this);
    _setupProfileId = profileIdOf(_state.read(currentSetupStateProvider));
    _profileWatch = _state.listen(currentSetupStateProvider,
                                  [this](const std::optional<SetupState>&, const std::optional<SetupState>& next) {
                                      followSetupProfile(next);
                                  });
    _paramsWatch = _state.listen(updateParamsProvider, [this](const UpdateParams& previous, const UpdateParams& next) {
        if (previous != next && _ops.updateConfigDebounce) {
            _ops.updateConfigDebounce();
        }
    });
    const auto followOpenLogs = [this](bool open) {
        if (open) {
            _core.startLog();
        } else {
            _core.stopLog();
        }
    };
    _openLogsWatch = _state.listen(appSettingProvider, [followOpenLogs](const AppSettingProps& previous, const AppSettingProps& next) {
        if (previous.openLogs != next.openLogs) {
            followOpenLogs(next.openLogs);
        }
    });
    followOpenLogs(_state.read(appSettingProvider).openLogs);
}

CoreContainer::~CoreContainer() {
    *_alive = false;
    _events.removeListener(this);
}

void CoreContainer::followSetupProfile(const std::optional<SetupState>& next) {
    // The set-up state is none while the new profile's state loads: that gap is no change of
    // profile, and a set-up run for it would only race the one that follows the load.
    if (!next && _state.read(setupStateProvider(_state.read(currentProfileIdProvider))).isLoading()) {
        return;
    }
    const std::optional<qint64> id = profileIdOf(next);
    if (id != _setupProfileId) {
        _setupProfileId = id;
        if (_ops.fullSetup) {
            _ops.fullSetup();
        }
    }
}

void CoreContainer::onLog(const Log& entry) {
    _state.notifier(logsProvider).addLog(entry);
    if (entry.logLevel == LogLevel::error) {
        _global.showNotifier(entry.payload);  // ignores the empty text
    }
}

void CoreContainer::onDelay(const Delay& delay) {
    _proxies.setDelay(delay);
    _debouncer.call(
        FunctionTag::updateDelay,
        [this, alive = _alive] {
            if (*alive) {
                _proxies.updateGroupsDebounce();
            }
        },
        BURST_QUIET);
}

void CoreContainer::onRequest(const TrackerInfo& connection) {
    _state.notifier(requestsProvider).addRequest(connection);
}

void CoreContainer::onLoaded(const QString& providerName) {
    detached(replaceProvider(providerName, _alive));
    _debouncer.call(
        FunctionTag::loadedProvider,
        [this, alive = _alive, providerName] {
            if (*alive) {
                detached(refreshAfterLoaded(providerName, alive));
            }
        },
        BURST_QUIET);
}

void CoreContainer::onCrash(const QString& message) {
    if (_state.notifier(coreStatusProvider).value() != CoreStatus::connected) {
        return;  // a stop or restart set disconnected first: its own end stays silent
    }
    setCoreStatus(_state, CoreStatus::disconnected, _log);
    if (message != SOCKET_DONE && _ops.isForeground && _ops.isForeground()) {
        _global.showNotifier(message);
    }
    detached(_core.shutdown(false));
}

QCoro::Task<void> CoreContainer::replaceProvider(QString name, std::shared_ptr<bool> alive) {
    std::optional<ExternalProvider> provider;
    try {
        provider = co_await _core.getExternalProvider(name);
    } catch (...) {
        // A provider the core describes in a form we cannot read stays as it was.
        if (*alive) {
            _log.warning(QStringLiteral("onLoaded(\"") + name + QStringLiteral("\"): provider not read: ") +
                         failureText(std::current_exception()));
        }
        co_return;
    }
    if (*alive && provider) {
        _proxies.setProvider(provider);
    }
}

QCoro::Task<void> CoreContainer::refreshAfterLoaded(QString name, std::shared_ptr<bool> alive) {
    try {
        co_await _proxies.refreshGroupsAndSyncGlobal();
    } catch (...) {
        // No stack trace travels with a C++ exception: the trace part of the line stays empty.
        if (*alive) {
            _log.warning(QStringLiteral("onLoaded(\"") + name + QStringLiteral("\"): refresh groups + global sync failed: ") +
                         failureText(std::current_exception()) + u'\n');
        }
    }
}
