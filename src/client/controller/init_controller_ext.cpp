/*
 * Brings the client up as one awaited chain: tray, launch setting and window first, then the
 * checks of stored data, then the core, and last the decision whether to start. The steps pass
 * their results on through the provider cells in _s.state: recovery may clear the current profile
 * id and the port check may change the mixed port before the core is connected, and the status
 * step reads what they left. An exception that a step lets out ends the chain, so initProvider
 * turns true only when the steps before it have returned.
 */
#include "controller/init_controller_ext.h"

#include <QtCore/QFile>

#include <stdexcept>

#include "storage/app_path.h"
#include "storage/preferences.h"
#include "storage/remote_subscription_journal.h"
#include "common/async/detached.h"
#include "controller/controller_rules.h"
#include "controller/core_controller_ext.h"
#include "controller/port_probe.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "controller/system_controller_ext.h"
#include "selection/selection_rules.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"
#include "providers/global_state.h"

namespace {
const QString GATEWAY_SCHEME = QStringLiteral("gateway://");  // subscriptions the remote refresh may replace
}  // namespace

InitControllerExt::InitControllerExt(Services services, Operations operations)
    : _s(std::move(services)), _ops(std::move(operations)) {
    // An empty function is replaced by the real bind here, so _ensureMixedPortFree can hand
    // _s.isPortFree on without checking it.
    if (!_s.isPortFree) {
        _s.isPortFree = port_probe::isPortFree;
    }
}

QCoro::Task<void> InitControllerExt::attach() {
    if (_attached) {
        throw std::logic_error("attach: the controller is already attached");
    }
    // Raised before the first await and not lowered again, so a second call is refused while _init
    // is still suspended, and also after an _init that failed.
    _attached = true;
    co_await _init();
    isAttach = true;
}

QCoro::Task<void> InitControllerExt::_init() {
    _log(LogLevel::info, QStringLiteral("attach._init start"));
    if (_ops.updateTray) {
        co_await _ops.updateTray();
    }
    const AppSettingProps settings = _s.state.read(appSettingProvider);
    co_await _s.autoLaunch.updateStatus(settings.autoLaunch);
    // Both must hold for a hidden start: with silentLaunch on but isAutoStart false, the window is
    // still shown.
    if (_s.global.isAutoStart && settings.silentLaunch) {
        co_await _s.window.hide();
    } else {
        co_await _s.window.show();
    }
    _log(LogLevel::info, QStringLiteral("attach._init: check preferences"));
    // Has to come before the recovery, which may save the config through the same preferences.
    // With an unusable store this call throws, and neither the recovery nor the core steps run.
    co_await _handleFailedPreference();
    co_await _recoverInterruptedSubscription();
    _s.state.notifier(appSettingProvider).update([](AppSettingProps props) {
        props.disclaimerAccepted = true;
        return props;
    });
    if (_ops.killOrphanCore) {
        // A leftover core that cannot be stopped does not end the start-up: the error is kept
        // here, logged as a warning once the handler is left, and the chain goes on.
        std::exception_ptr failure;
        try {
            co_await _ops.killOrphanCore();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            _log(LogLevel::warning, QStringLiteral("leftover core stop failed: ") + failureText(failure));
        }
    }
    // Placed after the stop of the leftover core, because a port still held by it would count as
    // taken and be swapped without need. Placed before the core is connected, so that a changed
    // port is already in the config cell by then.
    co_await _ensureMixedPortFree();
    _log(LogLevel::info, QStringLiteral("attach._init: connect core"));
    co_await _ops.core._connectCore();
    _log(LogLevel::info, QStringLiteral("attach._init: init core"));
    co_await _ops.core._initCore();
    _log(LogLevel::info, QStringLiteral("attach._init: init status"));
    co_await _initStatus();
    _s.state.notifier(initProvider).setValue(true);
    _log(LogLevel::info, QStringLiteral("attach._init done"));
}

QCoro::Task<void> InitControllerExt::_handleFailedPreference() {
    if (_s.preferences.isInit()) {
        co_return;
    }
    const std::optional<bool> answer = co_await _s.global.showMessage(_s.texts.cacheCorrupt());
    // No answer counts as no, so the file is deleted only after a clear yes.
    if (answer.value_or(false)) {
        const QString path = _s.paths.sharedPreferencesPath();
        if (QFile::exists(path)) {
            QFile::remove(path);
        }
    }
    co_await _ops.exit.handleExit(false);
    // The exit ends the process; should it come back, nothing below may run on an unusable store.
    throw std::logic_error("preferences store unusable; the client exits");
}

QCoro::Task<void> InitControllerExt::_recoverInterruptedSubscription() {
    // A missing uid function gives 0, which the next test treats like a signed-out session.
    // Missing or incomplete keys end the recovery in the same way, without touching the selection.
    const qint64 uid = _s.session.uid ? _s.session.uid() : 0;
    if (uid < 1 || !_s.session.hasKeys || !_s.session.hasKeys()) {
        co_return;
    }
    const auto profile = _s.state.read(currentProfileProvider);
    if (!profile || !profile->url.startsWith(GATEWAY_SCHEME)) {
        co_return;
    }
    const qint64 profileId = profile->id;
    // Captured before the journal is awaited, so it can tell whether the account changed in the
    // meantime. Without a capture function this half of the check passes and only the profile id
    // counts.
    const std::function<bool()> account =
        _s.session.captureSubscriptionRefreshSession ? _s.session.captureSubscriptionRefreshSession() : [] { return true; };
    ProviderContainer& state = _s.state;
    // Evaluated anew at each call, so it turns false as soon as another account signs in or
    // another profile becomes current during the recovery.
    const std::function<bool()> isCurrent = [account, &state, profileId] {
        return account() && state.read(currentProfileIdProvider) == profileId;
    };
    RemoteSubscriptionJournal journal(_s.paths.getProfilePath(QString::number(profileId)), QString::number(uid));
    bool deselect = false;
    std::exception_ptr failure;
    try {
        const auto outcome = co_await journal.recover(isCurrent);
        // These two outcomes take the profile out of use; with another outcome it stays selected.
        deselect = outcome == SubscriptionRecovery::differentOwner ||
                   outcome == SubscriptionRecovery::stale;
    } catch (...) {
        // Only stored here, because co_await is not allowed inside a catch handler and the
        // reaction has to await _deselect.
        failure = std::current_exception();
    }
    if (failure) {
        _log(LogLevel::warning, QStringLiteral("subscription recovery unresolved; require fresh download"));
        deselect = true;
    }
    if (deselect) {
        co_await _deselect(profileId);
    }
}

QCoro::Task<void> InitControllerExt::_deselect(qint64 profileId) {
    // The recovery was awaited, so another profile may be current by now; that newer choice is
    // left alone.
    if (_s.state.read(currentProfileIdProvider) != profileId) {
        co_return;
    }
    // Clear first, read the config second: the other order would save a config taken while the
    // profile was still selected. Only the selection goes; the profile stays in the list.
    _s.state.notifier(currentProfileIdProvider).setValue(std::nullopt);
    Config config = _s.state.read(configProvider);
    const bool saved = co_await _s.preferences.saveConfig(std::move(config));
    // Without a successful save the selection would be cleared in memory only, so the failure is
    // passed up and ends the start-up.
    if (!saved) {
        throw std::logic_error("cannot persist subscription recovery selection");
    }
}

QCoro::Task<void> InitControllerExt::_ensureMixedPortFree() {
    try {
        const int port = static_cast<int>(_s.state.read(patchClashConfigProvider).mixedPort);
        // Both probes are passed as functions, and a value comes back only when the port has to
        // change. If 7890 is taken and the system offers 51234, the cell below is set to 51234; an
        // empty result leaves it at 7890.
        const auto healed = controller_rules::healedMixedPort(port, _s.isPortFree, port_probe::systemAssignedPort);
        if (healed) {
            _log(LogLevel::info, QStringLiteral("[port-heal] mixed port %1 taken by another process, switching to %2")
                                     .arg(port)
                                     .arg(*healed));
            _s.state.notifier(patchClashConfigProvider).update([next = *healed](ClashConfig config) {
                config.mixedPort = next;
                return config;
            });
        }
    } catch (const std::exception& error) {
        // Reached, for example, when systemAssignedPort cannot bind and throws; start-up then goes
        // on with the configured port.
        _log(LogLevel::warning,
             QStringLiteral("[port-heal] detection failed, keeping original port: ") + QString::fromUtf8(error.what()));
    }
    co_return;
}

QCoro::Task<void> InitControllerExt::_initStatus() {
    using controller_rules::InitialStatus;
    const AppSettingProps settings = _s.state.read(appSettingProvider);
    // Decided from the state as it is now: the recovery may have emptied the current profile a
    // moment ago.
    const auto decision = controller_rules::initialStatus({_s.global.bootStatusPending,
                                                           _s.state.read(currentProfileProvider).has_value(),
                                                           _s.state.read(isStartProvider), settings.autoRun});
    if (decision == InitialStatus::cancel) {
        _log(LogLevel::info, QStringLiteral("init status cancel"));
        co_return;
    }
    _log(LogLevel::info, QStringLiteral("init status"));
    switch (decision) {
    case InitialStatus::noProfile:
        _log(LogLevel::info, QStringLiteral("init status: no current profile, skip initial apply (apply after subscription loads)"));
        // Nothing can be applied yet, so with autoRun on only the wish to connect is noted and no
        // start is launched from here.
        if (settings.autoRun) {
            _s.safeStart.noteAutoConnectIntent(QStringLiteral("boot: no profile yet"));
        }
        break;
    case InitialStatus::applyOnly:
        // Detached, so attach finishes without waiting for the apply and does not see its outcome.
        detached(_ops.setup.applyProfileSerial());
        break;
    case InitialStatus::start:
        // Lowered before the start is launched, so code run by that start already finds the boot
        // status settled. The intent is likewise noted first.
        _s.global.bootStatusPending = false;
        _s.safeStart.noteAutoConnectIntent(QStringLiteral("boot: autoRun with cached profile"));
        _s.safeStart.safeStartDetached(StartTrigger::boot);
        break;
    // Already returned on above; listed so that the switch names this case too.
    case InitialStatus::cancel:
        break;
    }
    co_return;
}

void InitControllerExt::_log(LogLevel level, const QString& text) const { _s.log.log(text, level); }
