#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/session_limit_guard.h"
#include "controller/start_gate.h"
#include "shell/window.h"

class AppController;
class DialogService;
class GatewayClient;
class GlobalState;
class LogSink;
class AppLocalizations;
class Preferences;
class ProviderContainer;
class Timer;

// Where a connection's run came from, for the guard: "boot_autorun", "network_recover", "user"
// or "unknown", and whether it started without the user (no trigger counts as not automatic).
struct SessionStartSource {
    QString origin;
    bool automatic = false;
    bool operator==(const SessionStartSource&) const = default;
};
SessionStartSource sessionStartSource(std::optional<StartTrigger> trigger);

// Listens to the main window and reports the events after which a held notice may show.
class SessionWindowWatcher final : public WindowListener {
public:
    // `onEvent` hears "focus", "restore" or "show".
    explicit SessionWindowWatcher(std::function<void(const QString&)> onEvent) : _onEvent(std::move(onEvent)) {}
    ~SessionWindowWatcher() override;
    void attach(Window& window);
    void detach();

    void onWindowFocus() override { report(QStringLiteral("focus")); }
    void onWindowRestore() override { report(QStringLiteral("restore")); }
    void onWindowEvent(const QString& name) override;

private:
    void report(const QString& name);
    std::function<void(const QString&)> _onEvent;
    Window* _window = nullptr;
};

// The application's side of the free-session guard: makes the one guard with its hooks, keeps
// its client flags across restarts, tells it of connections, shows the warning and, once the
// user can see it, the notice after a cut. Owned by the root application state; on the event
// loop.
class SessionGuardShell {
public:
    static constexpr auto FLAGS_KEY = "session_client_flags_v1";
    // The guard asks for a heartbeat this long after a cut, so the cut is reported promptly.
    static constexpr Micros HEARTBEAT_AFTER_CUT = std::chrono::seconds{1};

    struct Services {
        Clock& clock;
        LogSink& log;
        // The cut's telemetry, the start time and the notifier the warning shows in.
        GlobalState& global;
        // The install id the guard reports with.
        GatewayClient& gateway;
        // The main window the notice waits to be seen in.
        Window& window;
        // Where the client flags are kept across restarts.
        Preferences& preferences;
        // The controller that stops the tunnel at a cut and starts it again; none before it
        // exists (a cut then fails to stop).
        AppController* controller;
        ProviderContainer& cells;
        DialogService& dialogs;
        // The warning's and the notice's texts.
        const AppLocalizations& texts;
        // Whether the root state is still mounted.
        std::function<bool()> mounted;
        // One heartbeat.
        std::function<void()> sendHeartbeat;
    };

    explicit SessionGuardShell(Services services);
    ~SessionGuardShell();
    SessionGuardShell(const SessionGuardShell&) = delete;
    SessionGuardShell& operator=(const SessionGuardShell&) = delete;

    // The guard, made on first use.
    SessionLimitGuard& guard();
    // Milliseconds that keep counting while the machine sleeps.
    qint64 sleepInclusiveMs() const { return _sleepInclusiveClock(); }

    // The main window is visible and not minimised; a window that cannot tell is not in front.
    bool windowForeground() const;

    void _persistSessionClientFlags(const SessionClientFlags& flags);
    // The stored flags, once at start-up; the guard keeps them only while no policy came.
    void _restoreSessionClientFlags();
    void _showSessionLimitWarning(Millis remaining);
    QCoro::Task<void> _flushSessionNotice();
    // The guard's notice after a cut: held, then shown when the user can see it.
    void _receiveSessionNotice(SessionLimitNotice notice);
    // Opens the guard's run for the connection that is up, unless one is open.
    void _beginConnectionSession();
    // The connection came up or went down.
    void onConnectionChanged(bool connected);
    // Listens to the main window; its events recheck the guard and flush the notice.
    void attachWindowWatcher();
    // Detaches the watcher and disposes of the guard.
    void dispose();

    const std::optional<SessionLimitNotice>& pendingNotice() const { return _pendingSessionNotice; }
    bool noticeShowing() const { return _sessionNoticeShowing; }

private:
    std::unique_ptr<SessionLimitGuard> _createSessionGuard();
    QCoro::Task<void> noticeChoice(qint64 limitSeconds, bool upsell);

    Services _s;
    std::function<qint64()> _sleepInclusiveClock;
    std::unique_ptr<SessionLimitGuard> _sessionGuard;
    std::optional<SessionLimitNotice> _pendingSessionNotice;
    bool _sessionNoticeShowing = false;
    std::unique_ptr<SessionWindowWatcher> _windowWatcher;
    std::unique_ptr<Timer> _heartbeatAfterCut;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
