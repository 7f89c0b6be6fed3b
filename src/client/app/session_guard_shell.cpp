/*
 * Connects the session-limit guard to the running application: creates it with its hooks, feeds it
 * connection changes and window events, and turns its output into warnings, dialogs, telemetry and
 * tunnel stops. A notice after a cut goes into a single pending slot; a flush shows it, drops it
 * as stale or overtaken by a new connection, or leaves it for a later window event. The dialog's
 * answer can start the tunnel again or open the store page. Client flags travel to and from
 * preferences as JSON. A shared alive flag covers a dialog still open when the shell is destroyed.
 */
#include "app/session_guard_shell.h"

#include <QtCore/QPointer>

#include "app/heartbeat_measurements.h"
#include "common/async/detached.h"
#include "common/failure_text.h"
#include "common/dialog_service.h"
#include "common/log_sink.h"
#include "controller/app_controller.h"
#include "controller/common_controller_ext.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/start_gate.h"
#include "gateway/gateway_client.h"
#include "pages/session_limit/session_limit_copy.h"
#include "platform/native_window.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "storage/preferences.h"

namespace {

constexpr auto GUARD_TAG = "[session-limit] ";

QCoro::Task<TunnelStopVerdict> guardStopTunnel(AppController* app) {
    if (app == nullptr) {
        // Thrown inside a coroutine, so the failure travels in the returned task and surfaces
        // where the guard awaits it.
        throw std::runtime_error("controller not ready");
    }
    auto stopping = app->safeStart().stopTunnel(SessionStopReason::sessionLimit, std::nullopt, std::nullopt, true);
    co_return co_await std::move(stopping);
}

}  // namespace

SessionStartSource sessionStartSource(std::optional<StartTrigger> trigger) {
    if (!trigger) {
        return {QStringLiteral("unknown"), false};
    }
    // Both boot triggers share one origin, and manual leaves the switch for the "user" result
    // below.
    switch (*trigger) {
    case StartTrigger::boot:
    case StartTrigger::autoRunPending:
        return {QStringLiteral("boot_autorun"), true};
    case StartTrigger::network:
        return {QStringLiteral("network_recover"), true};
    case StartTrigger::manual:
        break;
    }
    return {QStringLiteral("user"), false};
}

// ---- the window watcher ------------------------------------------------------------------------

SessionWindowWatcher::~SessionWindowWatcher() { detach(); }

void SessionWindowWatcher::attach(Window& window) {
    // Dropping the earlier registration first means attaching twice never leaves two. The window
    // is held as a raw pointer, so it must outlive the attachment.
    detach();
    _window = &window;
    window.addListener(this);
}

void SessionWindowWatcher::detach() {
    if (_window != nullptr) {
        _window->removeListener(this);
        _window = nullptr;
    }
}

void SessionWindowWatcher::onWindowEvent(const QString& name) {
    // Of the named events only "show" is passed on; focus and restore arrive through their own
    // overrides.
    if (name == QLatin1String("show")) {
        report(name);
    }
}

void SessionWindowWatcher::report(const QString& name) {
    if (_onEvent) {
        _onEvent(name);
    }
}

// ---- the shell ---------------------------------------------------------------------------------

SessionGuardShell::SessionGuardShell(Services services)
    : _s(std::move(services)), _sleepInclusiveClock(heartbeat_measure::sleepInclusiveClock(_s.clock)) {}

// Clearing the flag tells a noticeChoice still waiting on its dialog to end without touching the
// destroyed members.
SessionGuardShell::~SessionGuardShell() {
    *_alive = false;
    if (_windowWatcher) {
        _windowWatcher->detach();
    }
}

// Whichever caller comes first creates the guard: restoring flags, a connection change or a window
// event. After dispose() this still returns the same disposed object.
SessionLimitGuard& SessionGuardShell::guard() {
    if (!_sessionGuard) {
        _sessionGuard = _createSessionGuard();
    }
    return *_sessionGuard;
}

bool SessionGuardShell::windowForeground() const {
    NativeWindow& native = _s.window.native();
    return native.isVisible().value_or(false) && !native.isMinimized().value_or(true);
}

std::unique_ptr<SessionLimitGuard> SessionGuardShell::_createSessionGuard() {
    // Most hooks capture this shell, so the guard must not outlive it. The controller pointer is
    // copied, and a null one makes the stop hook fail through its task.
    return std::make_unique<SessionLimitGuard>(SessionLimitGuard::Dependencies{
        .stop = [app = _s.controller] { return guardStopTunnel(app); },
        .tunnelStarted = [this] { return _s.mounted() && _s.cells.read(isStartProvider); },
        .telemetry = [&global = _s.global](Json event) { global.queueTelemetryEvent(std::move(event)); },
        .installId = [&gateway = _s.gateway] { return gateway.installId(); },
        .afterCut =
            [this] {
                // Holding the timer in a member replaces the one from an earlier cut and lets
                // dispose() drop a beat still waiting.
                _heartbeatAfterCut = _s.clock.singleShot(HEARTBEAT_AFTER_CUT, [this] {
                    if (_s.sendHeartbeat) {
                        _s.sendHeartbeat();
                    }
                });
            },
        .notice =
            [this](SessionLimitNotice notice) { _receiveSessionNotice(notice); },
        .showWarning = [this](Millis remaining) { _showSessionLimitWarning(remaining); },
        .foreground = [this] { return windowForeground(); },
        .startInProgress = [this] { return _s.mounted() && _s.cells.read(startTransactionProvider); },
        .flagsSink = [this](SessionClientFlags flags) { _persistSessionClientFlags(flags); },
        .clock = _s.clock,
        .log = _s.log,
    });
}

// Hook for the guard's flag changes. A failed open or write is logged and not passed back, so the
// guard carries on with its flags in memory.
void SessionGuardShell::_persistSessionClientFlags(const SessionClientFlags& flags) {
    try {
        Preferences& preferences = _s.preferences;
        if (preferences.open()) {
            throw std::runtime_error("preferences unavailable");
        }
        if (!preferences.setString(QString::fromLatin1(FLAGS_KEY), QString::fromStdString(flags.toJson().dump()))) {
            throw std::runtime_error("preferences write failed");
        }
    } catch (const std::exception& e) {
        _s.log.warning(QString::fromLatin1(GUARD_TAG) + QStringLiteral("persist client flags failed: ") +
                                   failureText(e));
    }
}

void SessionGuardShell::_restoreSessionClientFlags() {
    try {
        Preferences& preferences = _s.preferences;
        if (preferences.open()) {
            throw std::runtime_error("preferences unavailable");
        }
        const std::optional<QString> stored = preferences.getString(QString::fromLatin1(FLAGS_KEY));
        // Nothing stored, as on a first run, is not a failure and leaves the guard uncreated.
        if (!stored) {
            return;
        }
        const Json value = Json::parse(stored->toStdString());  // text that is not JSON throws
        // Valid JSON that is not an object, such as a bare number, is ignored without a log line.
        if (value.is_object()) {
            guard().restoreFlags(SessionClientFlags::parse(value));
        }
    } catch (const std::exception& e) {
        _s.log.warning(QString::fromLatin1(GUARD_TAG) + QStringLiteral("restore client flags failed: ") +
                                   failureText(e));
    }
}

void SessionGuardShell::_receiveSessionNotice(SessionLimitNotice notice) {
    // There is one slot, so a newer notice replaces one still waiting. If a dialog is open, the
    // newer one stays here until a later window event flushes it.
    _pendingSessionNotice = notice;
    detached(_flushSessionNotice());
}

void SessionGuardShell::_showSessionLimitWarning(Millis remaining) {
    if (!_s.mounted() || !windowForeground()) {
        return;  // a warning nobody sees is not kept
    }
    _s.global.showNotifier(SessionLimitCopy::current(_s.texts).warning(remaining));
}

QCoro::Task<void> SessionGuardShell::_flushSessionNotice() {
    if (!_pendingSessionNotice || !_s.mounted() || _sessionNoticeShowing) {
        co_return;
    }
    const SessionLimitNotice notice = *_pendingSessionNotice;
    // This clock counts time asleep, so a notice made before the machine slept can expire during
    // the sleep.
    const qint64 now = _sleepInclusiveClock();
    // With noticeTtlS at 60 the limit is 60000 ms: an age of exactly 60000 still shows, 60001 is
    // dropped. The widening to qint64 comes before the multiplication to avoid overflow. A time
    // earlier than madeAtMs gives no usable age, so that notice is dropped too.
    if (now - notice.madeAtMs > qint64(notice.ux.noticeTtlS) * 1000 || now < notice.madeAtMs) {
        _pendingSessionNotice.reset();
        co_return;
    }
    // The tunnel is up again, so a notice about the cut no longer applies.
    if (_s.cells.read(isStartProvider)) {
        _pendingSessionNotice.reset();
        co_return;
    }
    if (!windowForeground()) {
        co_return;  // kept for the next window event
    }
    // Without a navigator the notice stays pending, and a later flush can try again.
    if (!_s.dialogs.hasNavigator() || !_s.mounted() || _pendingSessionNotice != notice) {
        co_return;
    }
    // The slot is emptied and the flag set before the dialog starts, because noticeChoice runs at
    // once up to its first suspension. A flush arriving meanwhile then cannot open a second
    // dialog.
    _pendingSessionNotice.reset();
    _sessionNoticeShowing = true;
    auto showing = noticeChoice(notice.limitSeconds, notice.ux.upsell);
    co_await std::move(showing);
}

QCoro::Task<void> SessionGuardShell::noticeChoice(qint64 limitSeconds, bool upsell) {
    // The copy lives in the coroutine's own frame, so it can still be read after the shell is
    // gone.
    const std::shared_ptr<bool> alive = _alive;
    std::optional<QVariant> answer;
    try {
        auto showing = _s.dialogs.showCommonDialog(SessionLimitNoticeDialog::request(SessionLimitCopy::current(_s.texts), limitSeconds, upsell));
        answer = co_await std::move(showing);
    } catch (...) {
        // Closed by failure: nothing chosen.
    }
    // Must come before any member access: the shell may have been destroyed while the dialog was
    // open.
    if (!*alive) {
        co_return;
    }
    // Reached after a failed dialog as well, since the exception was swallowed; otherwise the flag
    // would block later notices.
    _sessionNoticeShowing = false;
    AppController* app = _s.controller;
    if (app == nullptr) {
        co_return;
    }
    switch (SessionLimitNoticeDialog::choiceOf(answer)) {
    case SessionLimitNoticeDialog::Choice::reconnect:
        // Uses the manual trigger, which sessionStartSource maps to "user" and not automatic.
        app->safeStart().safeStartDetached(StartTrigger::manual);
        break;
    case SessionLimitNoticeDialog::Choice::upgrade:
        // An upgrade answer counts only if the notice was shown with the upsell.
        if (upsell) {
            app->common().toPage(PageLabel::store);
        }
        break;
    case SessionLimitNoticeDialog::Choice::close:
        break;
    }
}

void SessionGuardShell::_beginConnectionSession() {
    SessionLimitGuard& sessionGuard = guard();
    // Repeated reports of a live connection keep the open run and its start time.
    if (sessionGuard.runStart()) {
        return;
    }
    AppController* app = _s.controller;
    const SessionStartSource source = sessionStartSource(app ? app->safeStart().lastStartTrigger : std::nullopt);
    // The recorded start time is preferred, so a run opened late still counts from when the tunnel
    // came up; the current time is only the fallback.
    const WallTime start = _s.global.startTime().value_or(_s.clock.now());
    sessionGuard.onTunnelStarted(source.automatic, source.origin, start);
}

void SessionGuardShell::onConnectionChanged(bool connected) {
    if (connected) {
        _beginConnectionSession();
        return;
    }
    AppController* app = _s.controller;
    // Without a controller the guard gets no stop reason.
    guard().onTunnelStopped(app ? app->safeStart().lastStopReason : std::nullopt);
}

void SessionGuardShell::attachWindowWatcher() {
    if (!_windowWatcher) {
        _windowWatcher = std::make_unique<SessionWindowWatcher>([this](const QString&) {
            // Rechecking first means that a notice the recheck delivers is already pending when
            // the flush runs.
            guard().recheck();
            detached(_flushSessionNotice());
        });
    }
    _windowWatcher->attach(_s.window);
}

void SessionGuardShell::dispose() {
    if (_windowWatcher) {
        // Window events are cut off first, so none can call recheck() on a guard being disposed
        // of.
        _windowWatcher->detach();
    }
    _heartbeatAfterCut.reset();
    if (_sessionGuard) {
        _sessionGuard->dispose();
    }
}
