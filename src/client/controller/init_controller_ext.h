#pragma once

#include <QtCore/QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "common/log_sink.h"
#include "controller/shell_services.h"

class AppLocalizations;
class AppPath;
class ClientExit;
class CoreConnection;
class GlobalState;
class Preferences;
class ProfileApplication;
class ProviderContainer;
class SafeStartControllerExt;

// Whether the controller finished attaching, as the close button asks; InitControllerExt is the
// one implementation.
class AttachState {
public:
    virtual bool isAttached() const = 0;

protected:
    ~AttachState() = default;
};

// The application controller's binding to the entered client: `attach` runs the initialisation
// once (tray, launch at log-on, window, preferences check, interrupted-subscription recovery,
// leftover core, mixed port, core connection and initialisation, initial status). A failing step
// ends the initialisation there and reaches the caller; `isAttach` then stays false.
//
// Lives as long as the application controller, on the event loop.
class InitControllerExt final : public AttachState {
public:
    // The controller's other groups the attach calls, and the shell's and the system's steps.
    struct Operations {
        // Connects and initialises the core.
        CoreConnection& core;
        // Applies the current profile on the serial chain; not awaited.
        ProfileApplication& setup;
        // The exit sequence; in production the process ends inside it.
        ClientExit& exit;
        // Rebuilds the tray from the current tray state.
        std::function<QCoro::Task<void>()> updateTray;
        // Stops a core left over by an earlier run; only logs.
        std::function<QCoro::Task<void>()> killOrphanCore;
    };

    // The gateway's signed-in session as the recovery reads it.
    struct GatewaySession {
        // The account id; 0 or less when signed out.
        std::function<qint64()> uid;
        // The per-user signing secret and encryption key are both present.
        std::function<bool()> hasKeys;
        // A check that stays true while the same account stays signed in.
        std::function<std::function<bool()>()> captureSubscriptionRefreshSession;
    };

    struct Services {
        ProviderContainer& state;
        GlobalState& global;
        Preferences& preferences;
        AppPath& paths;
        AppLocalizations& texts;
        AutoLaunchService& autoLaunch;
        WindowService& window;
        SafeStartControllerExt& safeStart;
        GatewaySession session;
        LogSink& log;
        // Whether 127.0.0.1:port can be bound; the real bind unless a test replaces it.
        std::function<bool(int)> isPortFree;
    };

    InitControllerExt(Services services, Operations operations);

    // False until attach completed its initialisation.
    bool isAttach = false;
    bool isAttached() const override { return isAttach; }

    // Once: a second call fails with std::logic_error before anything happens.
    QCoro::Task<void> attach();

    QCoro::Task<void> _init();
    // An unopened preferences store: asks whether to delete the file, then exits either way.
    QCoro::Task<void> _handleFailedPreference();
    QCoro::Task<void> _recoverInterruptedSubscription();
    // Never fails: on any error the configured port is kept.
    QCoro::Task<void> _ensureMixedPortFree();
    QCoro::Task<void> _initStatus();

private:
    QCoro::Task<void> _deselect(qint64 profileId);
    void _log(LogLevel level, const QString& text) const;

    Services _s;
    Operations _ops;
    bool _attached = false;
};
