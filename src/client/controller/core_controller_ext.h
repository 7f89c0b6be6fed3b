#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/log_sink.h"
#include "enum/core_enums.h"
#include "enum/profile_enums.h"
#include "models/result.h"
#include "providers/cell.h"

class CoreController;
class GlobalState;
class ProviderContainer;
class ProfileApplication;
class ProxiesControllerExt;

// The core's connection and initialisation as the start and the attach call them; the core
// lifecycle below is the one implementation, tests script their own.
class CoreConnection {
public:
    // Starts the core and waits until it is connected; see CoreControllerExt::_connectCore.
    virtual QCoro::Task<void> _connectCore() = 0;
    // Refreshes or initialises the connected core; see CoreControllerExt::_initCore.
    virtual QCoro::Task<void> _initCore() = 0;

protected:
    ~CoreConnection() = default;
};

// The application controller's core lifecycle: connecting to a started core, initialising it,
// restarting it with the profile applied again, and the authorisation that TUN mode needs.
//
// The status cell says where the core is: connecting while a start runs, connected after it,
// disconnected after a start that reported an error and from the first step of a restart (so
// the end of connection that the restart's own shutdown causes raises no notice). A start that
// throws leaves it at connecting for the caller to decide.
//
// On the event loop; lives as long as the application controller.
class CoreControllerExt final : public CoreConnection {
public:
    // Makes sure the helper service runs (System::authorizeCore).
    using AuthorizeCore = std::function<QCoro::Task<AuthorizeCode>()>;

    CoreControllerExt(CoreController& core, ProviderContainer& state, GlobalState& global, Clock& clock,
                      ProxiesControllerExt& proxies, AuthorizeCore authorizeCore, LogSink& log);
    ~CoreControllerExt();
    CoreControllerExt(const CoreControllerExt&) = delete;
    CoreControllerExt& operator=(const CoreControllerExt&) = delete;

    // The profile application whose forced apply ends a restart. Bound after construction: the
    // profile application itself asks this object for the TUN authorisation, so the two call
    // each other. Unbound, the restart applies nothing.
    void bindSetup(ProfileApplication& setup) { _setup = &setup; }

    // Starts the core (with a pause of at least 300 ms); connected, or disconnected with the
    // error text shown as a notice. 2 s after a success with no groups, the debounced groups
    // refresh. A start that throws passes its failure on.
    QCoro::Task<void> _connectCore() override;
    // Refreshes the groups of an initialised core, else initialises it with the version.
    QCoro::Task<void> _initCore() override;
    // Disconnected, shutdown with wait, connect, init, forced apply, then in global mode the
    // ensured "GLOBAL" sync.
    QCoro::Task<void> restartCore();
    // Settles the real TUN state for the wanted flag. An error result (empty message) means the
    // core was restarted and the configuration applied there, so the caller applies nothing;
    // otherwise success carrying the real TUN flag (false when authorisation failed).
    QCoro::Task<Result<bool>> _requestAdmin(bool enableTun);

private:
    void setStatus(CoreStatus status);
    void log(LogLevel level, const QString& text) const;

    CoreController& _core;
    ProviderContainer& _state;
    GlobalState& _global;
    Clock& _clock;
    ProxiesControllerExt& _proxies;
    AuthorizeCore _authorizeCore;
    ProfileApplication* _setup = nullptr;
    LogSink& _log;
    std::unique_ptr<Timer> _groupsCheck;
    // The real TUN cell drops its value when unwatched; the flag must outlive its readers.
    Subscription _realTunKept;
};
