#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/core_event_manager.h"
#include "common/log_sink.h"
#include "models/setup_state.h"
#include "providers/cell.h"

class Clock;
class CoreController;
class Debouncer;
class GlobalState;
class ProviderContainer;
class ProxiesControllerExt;

// What the core container asks of the rest of the client, bound by whoever places it.
struct CoreContainerOps {
    // The full set-up of the core after a profile switch (not awaited).
    std::function<void()> fullSetup;
    // The debounced update of the core's live options.
    std::function<void()> updateConfigDebounce;
    // Whether the application is in the foreground (its window resumed).
    std::function<bool()> isForeground;
};

// The one listener of the core's events, placed by the application frame around the screens
// below it. While it lives it is registered with the event manager and ties three settings to
// the core: the core's log stream follows the open-logs setting (sent once at once with its
// current value), a change of the live options asks for the debounced core update, and a
// change of the current set-up state's profile runs the full set-up (the moment while a new
// profile's state loads does not count as a change).
//
// Events: log lines go to the logs cell (an error line with a payload is also shown as a
// notice); delays are stored and, 5 s after the last of a burst, the groups refresh is asked
// for; connections go to the requests cell; a provider load replaces that provider when the
// core still knows it and, 5 s after the last load, refreshes the groups and syncs "GLOBAL";
// a crash while connected marks the core disconnected and shuts it down without waiting, and
// shows its message in the foreground unless it is "socket done". Lives on the event loop.
class CoreContainer final : public CoreEventListener {
public:
    CoreContainer(CoreEventManager& events, CoreController& core, ProxiesControllerExt& proxies, ProviderContainer& state,
                  GlobalState& global, Debouncer& debouncer, CoreContainerOps ops, LogSink& log);
    ~CoreContainer() override;
    CoreContainer(const CoreContainer&) = delete;
    CoreContainer& operator=(const CoreContainer&) = delete;

    void onLog(const Log& entry) override;
    void onDelay(const Delay& delay) override;
    void onRequest(const TrackerInfo& connection) override;
    void onLoaded(const QString& providerName) override;
    void onCrash(const QString& message) override;

private:
    void followSetupProfile(const std::optional<SetupState>& next);
    QCoro::Task<void> replaceProvider(QString name, std::shared_ptr<bool> alive);
    QCoro::Task<void> refreshAfterLoaded(QString name, std::shared_ptr<bool> alive);

    CoreEventManager& _events;
    CoreController& _core;
    ProxiesControllerExt& _proxies;
    ProviderContainer& _state;
    GlobalState& _global;
    Debouncer& _debouncer;
    CoreContainerOps _ops;
    LogSink& _log;
    std::optional<qint64> _setupProfileId;  // profile of the set-up state last followed
    Subscription _profileWatch;
    Subscription _paramsWatch;
    Subscription _openLogsWatch;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
