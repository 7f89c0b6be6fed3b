/*
 * Carries out the client's desktop-facing operations, above all its exit. handleExit() shows the
 * overlay unless quiet, arms the watchdog, flushes an open connection attempt, cleans up and ends
 * in _terminate(), which the watchdog reaches too, by way of _forceTerminate(). Because the two
 * paths interleave at each co_await, the steps check `_terminated` after resuming. The remaining
 * methods write state cells, some after a frame or a delay, decide between hiding and exiting, and
 * turn install links into profiles after asking the user.
 */
#include "controller/system_controller_ext.h"

#include <stdexcept>
#include <utility>

#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "controller/exiting_overlay.h"
#include "controller/init_controller_ext.h"
#include "controller/profiles_controller_ext.h"
#include "common/log_sink.h"
#include "storage/preferences.h"
#include "common/string_extension.h"
#include "common/utils_ext.h"
#include "system/connectivity.h"
#include "connect/connect_flow.h"
#include "selection/selection_rules.h"
#include "l10n/app_localizations.h"
#include "platform/process_exit.h"
#include "platform/system_appearance.h"
#include "platform/system_proxy_settings.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"

namespace {

using namespace std::chrono_literals;

// A frame or a window that never answers must not keep the exit from arming its watchdog.
constexpr Micros SURFACE_STEP_LIMIT = 1s;
// The "after the current frame" wait gives up when nothing renders (hidden or offscreen).
constexpr Micros FRAME_FALLBACK = 500ms;
// The read-back is bounded like the stop; a read that hangs counts as unreadable (off).
constexpr Micros READ_BACK_LIMIT = 1s;

// A step that ran out of time.
class StepTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString wholeMillis(Micros limit) { return QString::number(std::chrono::duration_cast<Millis>(limit).count()); }

// `task` within `limit`; past it, fails with "<what> timed out after <n> ms".
template <typename T>
QCoro::Task<T> bounded(Clock& clock, QCoro::Task<T> task, Micros limit, QString what) {
    // A stop with a limit of 1 s fails with "stopProxy timed out after 1000 ms". The separate
    // exception type lets cleanUp() pass over a timeout while treating other errors differently.
    const std::string message = (what + QStringLiteral(" timed out after ") + wholeMillis(limit) + QStringLiteral(" ms")).toStdString();
    auto fail = [message]() -> T { throw StepTimeout(message); };
    co_return co_await withTimeout(clock, std::move(task), limit, std::move(fail));
}

// The step is taken by value, so the callable and its captures live in this coroutine's frame
// until the step has finished. An empty one completes at once.
QCoro::Task<void> runStep(SystemControllerExt::Step step) {
    if (step) {
        co_await step();
    }
}

}  // namespace

SystemControllerExt::SystemControllerExt(Services services, Operations operations, ExitLimits limits)
    : _s(std::move(services)), _ops(std::move(operations)), _limits(limits) {}

SystemControllerExt::~SystemControllerExt() = default;

// Exit

QCoro::Task<void> SystemControllerExt::handleExit(bool quiet) {
    // The flag is never lowered here, so a second caller returns immediately and doesn't wait for
    // the first exit to finish.
    if (_s.global.isExiting) {
        co_return;
    }
    _s.global.isExiting = true;
    _s.log.info(QStringLiteral("[exit] begin (quiet=") + StringExtension::boolText(quiet) + QStringLiteral(", save=false)"));
    if (!quiet) {
        co_await showExitSurface();
    }
    // Armed after the surface, whose waits are bounded on their own: 500 ms for the frame plus 1 s
    // for the window, so about 1.5 s may pass before the deadline starts to count.
    armWatchdog(quiet);
    co_await flushOpenAttempt(quiet);
    // The watchdog may have terminated while the flush was suspended; the remaining steps must
    // then not run.
    if (_terminated) {
        co_return;
    }
    co_await cleanUp(quiet);
    if (_terminated) {
        co_return;
    }
    if (!quiet) {
        try {
            // This wait has no limit of its own; the watchdog armed above is what bounds it.
            co_await _s.overlay.finish();
        } catch (...) {
            // The overlay is cosmetic; the exit goes on.
        }
    }
    _terminate();
}

QCoro::Task<void> SystemControllerExt::showExitSurface() {
    try {
        _s.overlay.show();
        co_await afterFrame();
        // The window is held by a QPointer, which turns null when the window is destroyed.
        if (_s.window) {
            co_await bounded(_s.clock, _s.window->show(), SURFACE_STEP_LIMIT, QStringLiteral("window show"));
        }
    } catch (...) {
        // Showing the exit is best effort.
    }
}

void SystemControllerExt::armWatchdog(bool quiet) {
    const Micros limit = quiet ? _limits.quietWatchdog : _limits.watchdog;
    // A timer callback can't await, so the forced end runs as a detached task.
    _watchdog = _s.clock.singleShot(limit, [this] { detached(_forceTerminate()); });
    if (_limits.backstop) {
        _backstop.arm(limit);
    }
}

QCoro::Task<void> SystemControllerExt::flushOpenAttempt(bool quiet) {
    const bool speedup = _ops.speedupEnabled && _ops.speedupEnabled();
    // With the speed-up off, or with no attempt under way, there is nothing to flush.
    if (!speedup || _s.connectFlow.isIdle()) {
        co_return;
    }
    // A reason already set is kept; "exit" only fills the gap, and it does so before the flow is
    // marked idle.
    if (!_s.connectFlow.terminalReason) {
        _s.connectFlow.terminalReason = QStringLiteral("exit");
    }
    _s.connectFlow.markIdle();
    try {
        co_await bounded(_s.clock, runStep(_ops.flushEvents), quiet ? QUIET_FLUSH_LIMIT : FLUSH_LIMIT,
                         QStringLiteral("flushEvents"));
    } catch (...) {
        _s.log.info(QStringLiteral("[exit] terminal flush skipped: ") + failureText(std::current_exception()));
    }
}

QCoro::Task<void> SystemControllerExt::cleanUp(bool quiet) {
    try {
        // The proxy goes off while the core still runs, so that the system isn't left pointing at
        // a proxy that no longer answers.
        co_await _stopSystemProxyVerified();
        if (_terminated) {
            co_return;
        }
        try {
            co_await bounded(_s.clock, runStep(_ops.destroyCore), quiet ? QUIET_CORE_DESTROY_LIMIT : CORE_DESTROY_LIMIT,
                             QStringLiteral("core destroy"));
        } catch (const StepTimeout&) {
            // Only a timeout is passed over here. Any other error goes to the outer handler, which
            // logs it and ends the clean-up.
            _s.log.info(QStringLiteral("[exit] core destroy timed out, continuing"));
        }
        if (_terminated) {
            co_return;
        }
        if (!quiet) {
            _s.overlay.setPhase();
        }
        // Checked again because the setting may have been switched back on while the core was
        // shutting down.
        co_await _stopSystemProxyVerified();
        if (_terminated) {
            co_return;
        }
        try {
            co_await bounded(_s.clock, runStep(_ops.removeTray), TRAY_REMOVE_LIMIT, QStringLiteral("tray removal"));
        } catch (const StepTimeout&) {
            // The process ends anyway; its icon goes with it.
        }
        _s.log.info(QStringLiteral("[exit] cleanup done"));
    } catch (...) {
        _s.log.info(QStringLiteral("[exit] cleanup error: ") + failureText(std::current_exception()));
    }
}

// Stops the proxy and believes the read-back, not the call. One attempt takes up to 1 s for the
// stop, 120 ms to settle and 1 s for the reading, about 2.1 s; three take about 6.4 s, which is
// why a slow exit can run into the watchdog.
QCoro::Task<void> SystemControllerExt::_stopSystemProxyVerified() {
    if (_s.systemProxy == nullptr) {
        co_return;
    }
    for (int attempt = 1; attempt <= STOP_PROXY_ATTEMPTS; ++attempt) {
        try {
            co_await bounded(_s.clock, _s.systemProxy->stopProxy(), STOP_PROXY_LIMIT, QStringLiteral("stopProxy"));
        } catch (...) {
            // A failed stop doesn't end the attempt: the reading below decides whether another is
            // needed.
            _s.log.info(QStringLiteral("[exit] stopProxy attempt %1 failed: ").arg(attempt) +
                        failureText(std::current_exception()));
        }
        co_await _s.clock.sleepFor(STOP_PROXY_SETTLE);
        if (_terminated) {
            co_return;
        }
        const std::optional<int> enabled = co_await _readSystemProxyEnabled();
        // Only a nonzero reading leads to another attempt. Readings of 1 and then 0 end the loop
        // in the second pass, which logs "cleared on attempt 2".
        if (!enabled || *enabled == 0) {
            if (attempt > 1) {
                _s.log.info(QStringLiteral("[exit] system proxy cleared on attempt %1").arg(attempt));
            }
            co_return;
        }
        _s.log.info(QStringLiteral("[exit] system proxy still enabled after stop (attempt %1), retrying").arg(attempt));
    }
    // Reached only after every attempt read back a nonzero value.
    _s.log.warning(QStringLiteral("[exit] WARNING: system proxy may remain enabled after retries"));
}

QCoro::Task<std::optional<int>> SystemControllerExt::_readSystemProxyEnabled() {
    if (_s.systemProxy == nullptr) {
        co_return std::nullopt;
    }
    try {
        const SystemProxyReading reading =
            co_await bounded(_s.clock, _s.systemProxy->read(), READ_BACK_LIMIT, QStringLiteral("read-back"));
        // The value may itself be none, which the caller treats like a failed read.
        co_return reading.enable;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> SystemControllerExt::_forceTerminate() {
    // Disarmed first: that this code runs shows that the loop is alive, and the backstop has the
    // same deadline, so it could otherwise end the process during the stop below.
    _backstop.disarm();
    if (_terminated) {
        co_return;
    }
    _s.log.info(QStringLiteral("[exit] watchdog fired, force terminating"));
    if (_s.systemProxy != nullptr) {
        try {
            // A single short try without read-back, which puts the forced end at most about 500 ms
            // past the watchdog's limit.
            co_await bounded(_s.clock, _s.systemProxy->stopProxy(), WATCHDOG_STOP_LIMIT, QStringLiteral("stopProxy"));
        } catch (...) {
            // The process ends whatever the stop did.
        }
    }
    _terminate();
}

// Both exit paths end here, and the first to arrive wins. The flag is raised before the process is
// told to exit, so a step that still resumes sees it and stops.
void SystemControllerExt::_terminate() {
    if (_terminated) {
        return;
    }
    _terminated = true;
    _watchdog.reset();
    _backstop.disarm();
    _s.process.exitProcess(0);
}

// Close or hide

QCoro::Task<void> SystemControllerExt::handleBackOrExit() {
    // Before the attach is done, the button exits without looking at the back block or the
    // minimize setting.
    if (!_attach || !_attach->isAttached()) {
        co_await handleExit();
        co_return;
    }
    if (_s.state.read(backBlockProvider)) {
        co_return;
    }
    if (_s.state.read(appSettingProvider).minimizeOnExit) {
        // Awaited before hiding, so the window stays visible until the save has ended.
        co_await _s.preferences.saveConfig(_s.state.read(configProvider));
        if (_s.window) {
            co_await _s.window->hide();
        }
        co_return;
    }
    co_await handleExit();
}

// Takeover switch and toggles

void SystemControllerExt::setTakeoverMode(bool tun) {
    // The two switches sit in different cells and are written one after the other, TUN first. Here
    // they end up opposite: `tun` true gives TUN on and proxy off. updateTun() and
    // updateSystemProxy() flip just one of them, so after those both can be on or both off.
    _s.state.notifier(patchClashConfigProvider).update([tun](ClashConfig config) {
        config.tun.enable = tun;
        return config;
    });
    _s.state.notifier(networkSettingProvider).update([tun](NetworkProps props) {
        props.systemProxy = !tun;
        return props;
    });
    // The check comes after both writes and only informs: a rival adapter doesn't undo the switch.
    if (tun) {
        _warnIfRivalVpnActive();
    }
}

void SystemControllerExt::_warnIfRivalVpnActive() {
    if (!_ops.detectRivalVpnAdapter) {
        return;
    }
    try {
        if (const std::optional<QString> adapter = _ops.detectRivalVpnAdapter()) {
            _s.global.showNotifier(_s.texts.otherVpnDetected(*adapter));
        }
    } catch (...) {
        // A check that fails warns of nothing.
    }
}

void SystemControllerExt::updateTun() {
    _s.state.notifier(patchClashConfigProvider).update([](ClashConfig config) {
        config.tun.enable = !config.tun.enable;
        return config;
    });
}

void SystemControllerExt::updateSystemProxy() {
    _s.state.notifier(networkSettingProvider).update([](NetworkProps props) {
        props.systemProxy = !props.systemProxy;
        return props;
    });
}

void SystemControllerExt::updateAutoLaunch() {
    _s.state.notifier(appSettingProvider).update([](AppSettingProps props) {
        props.autoLaunch = !props.autoLaunch;
        return props;
    });
}

QCoro::Task<void> SystemControllerExt::updateVisible() { co_await toggleWindowVisibility(_s.window); }

// Platform values

QCoro::Task<void> SystemControllerExt::updateLocalIp() {
    // Emptied first, so the previous address isn't shown during the delay.
    _s.state.notifier(localIpProvider).setValue(std::nullopt);
    co_await _s.clock.sleepFor(LOCAL_IP_DELAY);
    _s.state.notifier(localIpProvider).setValue(NetworkInterfaceExt::getLocalIpAddress(_s.interfaces));
}

void SystemControllerExt::updateBrightness() { detached(storeBrightness()); }

void SystemControllerExt::updateViewSize(QSizeF size) { detached(storeViewSize(size)); }

QCoro::Task<void> SystemControllerExt::storeBrightness() {
    co_await afterFrame();
    // Read after the frame and not at the call, so the cell gets the brightness of that moment;
    // storeViewSize() stores the size it was given at the call.
    _s.state.notifier(systemBrightnessProvider).setValue(_s.appearance.brightness());
}

QCoro::Task<void> SystemControllerExt::storeViewSize(QSizeF size) {
    co_await afterFrame();
    _s.state.notifier(viewSizeProvider).setValue(ViewSize{size.width(), size.height()});
}

QCoro::Task<void> SystemControllerExt::afterFrame() {
    try {
        // Returns normally where bounded() throws, so a wait that runs out looks to the caller
        // like a drawn frame.
        auto giveUp = [] {};
        co_await withTimeout(_s.clock, runStep(_ops.afterFrame), FRAME_FALLBACK, giveUp);
    } catch (...) {
        // A frame wait that fails is as good as a drawn frame.
    }
}

// Install links

void SystemControllerExt::initLink() {
    // Each link gets its own detached task, so an unanswered dialog doesn't hold up the listener.
    // The callback captures `this`, so the controller must live as long as links can arrive.
    detached(_s.links.initAppLinksListen([this](const QString& url) { detached(onInstallLink(url)); }));
}

// The URL is taken by value because the callback's reference need not survive the wait for the
// answer.
QCoro::Task<void> SystemControllerExt::onInstallLink(QString url) {
    const AppLocalizations& texts = _s.texts;
    MessageOptions options;
    options.title = texts.add() + texts.profile();
    options.runs = {MessageRun{texts.doYouWantToPass()},
                    MessageRun{QStringLiteral(" ") + url + QStringLiteral(" "), true, true},
                    MessageRun{texts.create() + texts.profile()}};
    // The plain body is the runs' text joined in order, so both forms of the message say the same.
    QString body;
    for (const auto& run : options.runs) {
        body += run.text;
    }
    std::optional<bool> answer;
    try {
        answer = co_await _s.global.showMessage(body, options);
    } catch (const std::exception& e) {
        _s.log.warning(QStringLiteral("install link not shown: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // Only an explicit yes adds the profile; a dialog that ends without an answer counts as no.
    if (answer.value_or(false)) {
        co_await _ops.profiles.addProfileFormURL(url);
    }
}
