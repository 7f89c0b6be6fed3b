#pragma once

#include <QtCore/QPointer>
#include <QtCore/QSizeF>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "controller/exit_backstop.h"
#include "controller/shell_services.h"

class AppLocalizations;
class AttachState;
class ConnectFlow;
class ExitingOverlay;
class GlobalState;
class LogSink;
class NetworkInterfaces;
class Preferences;
class ProcessExit;
class ProfileAdding;
class ProviderContainer;
class SystemAppearance;
class SystemProxySettings;

// The exit's time limits. Production keeps the defaults; a test may shorten the watchdog (both
// forms) and switch the backstop off when it drives a manual clock.
struct ExitLimits {
    Micros watchdog = std::chrono::seconds{10};
    Micros quietWatchdog = std::chrono::seconds{4};
    bool backstop = true;
};

// The exit as the store's wipe and the attach's refused preferences end in it;
// SystemControllerExt is the one implementation.
class ClientExit {
public:
    QCoro::Task<void> handleExit() { return handleExit(false); }
    virtual QCoro::Task<void> handleExit(bool quiet) = 0;

protected:
    ~ClientExit() = default;
};

// The controller's operations that touch the desktop: the one-way exit with its watchdog, the
// close-or-hide decision, the takeover switch between system proxy and TUN, the tray and hot-key
// toggles, the platform values fed to the state cells, and the install-link listener.
//
// The exit ends the process with code 0 through ProcessExit, either at the end of its steps or
// through the watchdog (4 s quiet, 10 s otherwise) armed early in it; every step has its own
// limit, so the watchdog fires between steps. A backstop thread armed with the watchdog ends
// the process at the same deadline when the loop is too blocked to run the watchdog.
// Everything else runs on the event loop.
class SystemControllerExt final : public ClientExit {
public:
    using Step = std::function<QCoro::Task<void>()>;

    // What other parts of the client provide; an empty callable counts as "nothing there".
    struct Operations {
        // Adds the profile of an accepted install link.
        ProfileAdding& profiles;
        // The connect speed-up's "enabled" value.
        std::function<bool()> speedupEnabled;
        // ClientReportOutbox::flushEvents.
        Step flushEvents;
        // CoreController::destroy: the core stopped and its listener closed.
        Step destroyCore;
        // Tray::destroy.
        Step removeTray;
        // Resumes once the current frame has been drawn.
        Step afterFrame;
        // System::detectRivalVpnAdapter; may throw.
        std::function<std::optional<QString>()> detectRivalVpnAdapter;
    };

    struct Services {
        ProviderContainer& state;
        GlobalState& global;
        ConnectFlow& connectFlow;
        // None when the platform has no system-proxy switch.
        SystemProxySettings* systemProxy;
        ExitingOverlay& overlay;
        QPointer<WindowService> window;
        Preferences& preferences;
        LinkService& links;
        NetworkInterfaces& interfaces;
        SystemAppearance& appearance;
        const AppLocalizations& texts;
        ProcessExit& process;
        Clock& clock;
        LogSink& log;
    };

    SystemControllerExt(Services services, Operations operations, ExitLimits limits = {});
    ~SystemControllerExt();

    // Whether the controller finished attaching (unbound or false: the close button exits).
    // Bound after construction: the attach itself ends in this object's exit.
    void bindAttach(const AttachState& attach) { _attach = &attach; }

    using ClientExit::handleExit;
    // The exit: returns at once when one already began. Never fails; ends the process.
    QCoro::Task<void> handleExit(bool quiet) override;
    // The close button: exit before attach, nothing while back is blocked, hide (after saving
    // the configuration) with minimizeOnExit on, else exit.
    QCoro::Task<void> handleBackOrExit();

    // Enhanced (TUN on, system proxy off, a notice when another VPN's adapter is up) or
    // standard (TUN off, system proxy on).
    void setTakeoverMode(bool tun);
    void updateTun();
    void updateSystemProxy();
    void updateAutoLaunch();
    // Hides the window when it is visible or cannot say, shows it when hidden.
    QCoro::Task<void> updateVisible();
    // None at once, the local address 300 ms later.
    QCoro::Task<void> updateLocalIp();
    // The platform's brightness and the view size reach their cells after the current frame.
    void updateBrightness();
    void updateViewSize(QSizeF size);
    // Listens for install links: each asks the user, then adds the profile from its URL.
    void initLink();

    // The exit's steps (public for the tests of their limits).
    QCoro::Task<void> _stopSystemProxyVerified();
    // "ProxyEnable" of the read-back; none when it cannot be read.
    QCoro::Task<std::optional<int>> _readSystemProxyEnabled();
    QCoro::Task<void> _forceTerminate();
    void _terminate();
    void _warnIfRivalVpnActive();

    static constexpr Micros STOP_PROXY_LIMIT = std::chrono::seconds{1};
    static constexpr Micros STOP_PROXY_SETTLE = std::chrono::milliseconds{120};
    static constexpr int STOP_PROXY_ATTEMPTS = 3;
    static constexpr Micros WATCHDOG_STOP_LIMIT = std::chrono::milliseconds{500};
    static constexpr Micros FLUSH_LIMIT = std::chrono::milliseconds{1500};
    static constexpr Micros QUIET_FLUSH_LIMIT = std::chrono::milliseconds{800};
    static constexpr Micros CORE_DESTROY_LIMIT = std::chrono::seconds{5};
    static constexpr Micros QUIET_CORE_DESTROY_LIMIT = std::chrono::milliseconds{2500};
    static constexpr Micros TRAY_REMOVE_LIMIT = std::chrono::seconds{1};
    static constexpr Micros LOCAL_IP_DELAY = std::chrono::milliseconds{300};

private:
    QCoro::Task<void> showExitSurface();
    void armWatchdog(bool quiet);
    QCoro::Task<void> flushOpenAttempt(bool quiet);
    QCoro::Task<void> cleanUp(bool quiet);
    QCoro::Task<void> afterFrame();
    QCoro::Task<void> storeBrightness();
    QCoro::Task<void> storeViewSize(QSizeF size);
    QCoro::Task<void> onInstallLink(QString url);

    Services _s;
    Operations _ops;
    const AttachState* _attach = nullptr;
    ExitLimits _limits;
    std::unique_ptr<Timer> _watchdog;
    ExitBackstop _backstop;
    bool _terminated = false;
};
