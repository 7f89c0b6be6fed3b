/*
 * Connects, initialises and restarts the core, and settles whether TUN can really be on. A restart
 * runs shutdown, connect, initialise and the forced profile apply strictly one after another, each
 * awaited before the next begins. The paths can nest: that apply may ask _requestAdmin, which may
 * itself call restartCore, so the order in which the realTunEnable cell is set and a restart
 * begins matters.
 */
#include "controller/core_controller_ext.h"

#include "common/enum_names.h"
#include "common/string_extension.h"
#include "controller/proxies_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "core/core_controller.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"
#include "providers/global_state.h"

namespace {

using StringExtension::boolText;

using namespace std::chrono_literals;

constexpr Micros CONNECT_PAUSE = 300ms;        // the connecting state stays visible at least this long
constexpr Micros GROUPS_CHECK_DELAY = 2s;      // a fresh core gets this long to report its groups

}  // namespace

CoreControllerExt::CoreControllerExt(CoreController& core, ProviderContainer& state, GlobalState& global, Clock& clock,
                                     ProxiesControllerExt& proxies, AuthorizeCore authorizeCore, LogSink& log)
    : _core(core),
      _state(state),
      _global(global),
      _clock(clock),
      _proxies(proxies),
      _authorizeCore(std::move(authorizeCore)),
      _log(log),
      _realTunKept(state.watch(realTunEnableProvider, [] {})) {}

CoreControllerExt::~CoreControllerExt() = default;

void CoreControllerExt::setStatus(CoreStatus status) { setCoreStatus(_state, status, _log); }

void CoreControllerExt::log(LogLevel level, const QString& text) const { _log.log(text, level); }

QCoro::Task<void> CoreControllerExt::_connectCore() {
    setStatus(CoreStatus::connecting);
    // A QCoro task starts running when it is created, so the start and the pause overlap: a 100 ms
    // start takes 300 ms here, a 900 ms start 900 ms. A throw from the start surfaces only at its
    // co_await, after the pause.
    auto preloading = _core.preload();
    auto pausing = _clock.sleepFor(CONNECT_PAUSE);
    co_await std::move(pausing);
    const QString error = co_await std::move(preloading);
    if (!error.isEmpty()) {
        setStatus(CoreStatus::disconnected);
        _global.showNotifier(error);
        co_return;
    }
    setStatus(CoreStatus::connected);
    _groupsCheck = _clock.singleShot(GROUPS_CHECK_DELAY, [this] {
        // Read when the timer fires, so groups that arrived within the 2 s make the refresh
        // unnecessary.
        if (_state.read(groupsProvider).empty()) {
            _proxies.updateGroupsDebounce();
        }
    });
}

QCoro::Task<void> CoreControllerExt::_initCore() {
    auto asking = _core.isInit();
    if (co_await std::move(asking)) {
        auto refreshing = _proxies.updateGroups();
        co_await std::move(refreshing);
        co_return;
    }
    auto initialising = _core.init(_state.read(versionProvider));
    co_await std::move(initialising);
}

QCoro::Task<void> CoreControllerExt::restartCore() {
    setStatus(CoreStatus::disconnected);
    auto stopping = _core.shutdown(true);
    co_await std::move(stopping);
    auto connecting = _connectCore();
    co_await std::move(connecting);
    auto initialising = _initCore();
    co_await std::move(initialising);
    if (_setup) {
        auto applying = _setup->applyProfile({.force = true});
        co_await std::move(applying);
    }
    // Read after the apply, so a mode changed during the awaits above counts.
    const Mode mode = _state.read(patchClashConfigProvider).mode;
    log(LogLevel::info, QStringLiteral("restartCore done, current mode=") + enumNameText(mode));
    if (mode == Mode::global) {
        auto syncing = _proxies.syncGlobalSelectionEnsured();
        co_await std::move(syncing);
    }
}

QCoro::Task<Result<bool>> CoreControllerExt::_requestAdmin(bool enableTun) {
    const bool realTun = _state.read(realTunEnableProvider);
    log(LogLevel::info, QStringLiteral("_requestAdmin: enableTun=") + boolText(enableTun) + QStringLiteral(", realTunEnable=") +
                            boolText(realTun));
    if (enableTun && !realTun) {
        auto authorizing = _authorizeCore();
        const AuthorizeCode code = co_await std::move(authorizing);
        log(LogLevel::info, QStringLiteral("_requestAdmin: authorizeCore code=") + enumNameText(code));
        // Falls through with the flag off, so false is stored and returned as a success. A code
        // that is neither error nor success keeps the flag on and goes the same way, without a
        // restart.
        if (code == AuthorizeCode::error) {
            enableTun = false;
        } else if (code == AuthorizeCode::success) {
            auto restarting = restartCore();
            co_await std::move(restarting);
            co_return Result<bool>::error(QString());
        }
    } else if (!enableTun && realTun && _state.read(isStartProvider)) {
        log(LogLevel::info, QStringLiteral("_requestAdmin: TUN→off while running, restart core for clean teardown"));
        // Cleared before the restart: the forced apply may call _requestAdmin again, and with the
        // cell still true and the core marked started it would enter this branch again and restart
        // once more.
        _state.notifier(realTunEnableProvider).setValue(false);
        auto restarting = restartCore();
        co_await std::move(restarting);
        co_return Result<bool>::error(QString());
    }
    // Also reached when the flag goes off while nothing runs, which needs no restart.
    _state.notifier(realTunEnableProvider).setValue(enableTun);
    log(LogLevel::info, QStringLiteral("_requestAdmin: final realTunEnable=") + boolText(enableTun));
    co_return Result<bool>::success(enableTun);
}
