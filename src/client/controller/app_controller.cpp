#include "controller/app_controller.h"

#include <stdexcept>

#include "common/snowflake.h"
#include "system/system.h"
#include "system/windows.h"
#include "controller/controller_secret.h"
#include "controller/update_tray.h"
#include "core/core_controller.h"

void AppController::StartFlow::setStartError(const QString& code, const QString& message) {
    _flow.startErrCode = code;
    _flow.startErrMsg = message;
}

void AppController::StartFlow::failCoreStepAndFinish() {
    const ConnectFlow::Token token = _flow.token();
    _flow.setStep(token, ConnectStepId::core, ConnectStepStatus::fail);
    _flow.finish(token);
}

AppController::AppController(Services services)
    : _s(std::move(services)), _overlay(_s.clock, _s.hasRootNavigator, _s.afterFrame) {
    // Each group is built after the groups it calls; three pairs call each other, and the later
    // of each pair is bound into the earlier one right after it is built.
    _proxies = std::make_unique<ProxiesControllerExt>(_s.core, _s.container, _s.clock, _s.debouncer,
                                                      profileCellsAccess(_s.container), _recovery, _s.scheduler, _s.log);
    _runner = std::make_unique<SafeRunner>(_s.global, _s.container, _s.clock, _s.log);
    _coreControl = std::make_unique<CoreControllerExt>(
        _s.core, _s.container, _s.global, _s.clock, *_proxies, [this] { return _s.system.authorizeCore(); }, _s.log);
    _setup = std::make_unique<SetupControllerExt>(SetupServices{
        .core = _s.core,
        .coreControl = *_coreControl,
        .proxies = *_proxies,
        .state = _s.container,
        .global = _s.global,
        .runner = *_runner,
        .clock = _s.clock,
        .debouncer = _s.debouncer,
        .paths = _s.paths,
        .downloader = _s.profiles.downloader,
        .gateway = _s.awg,
        .schedulerIdentity = _s.schedulerIdentity,
        .refreshSchedulerRuntime = _s.refreshSchedulerRuntime,
        .gatewayDirectRules = _s.gatewayDirectRules,
        .controllerSecret = [this] { return ControllerSecret::obtain(_s.secureStore); },
        .afterFrame = _s.afterFrame,
        .environment = _s.environment,
        .dpiTrialPeer = _s.dpiTrialPeer,
        .log = _s.log,
    });
    _coreControl->bindSetup(*_setup);
    _state = std::make_unique<StateControllerExt>(_s.container, _s.global);
    _backBlock = std::make_unique<BackBlockControllExt>(_s.container);
    _logs = std::make_unique<LogsControllerExt>(_s.container, _s.paths, _s.picker, _s.clock);
    _common = std::make_unique<CommonControllerExt>(_s.core, _s.container, _s.global, _s.clock, _connectFlow, *_setup);
    _safeStart = std::make_unique<SafeStartControllerExt>(
        SafeStartControllerExt::Services{
            .core = _s.core,
            .proxies = *_proxies,
            .state = _s.container,
            .global = _s.global,
            .clock = _s.clock,
            .paths = _s.paths,
            .applyChain = _setup->_applyChain,
            .recovery = _recovery,
            .account = _s.accountGuard,
            .speedup = _s.speedup,
            .flow = _startFlow,
            .interfaces = _s.interfaces,
            .log = _s.log,
        },
        SafeStartControllerExt::Operations{
            .core = *_coreControl,
            .setup = *_setup,
            .common = *_common,
            .runner = *_runner,
            .checkService = [this] { return _s.windows.checkService(); },
        });
    _common->bindSwitch(*_safeStart);
    _profiles = std::make_unique<ProfilesControllerExt>(
        ProfilesControllerExt::Services{
            .state = _s.container,
            .core = _s.core,
            .preferences = _s.preferences,
            .profiles = _s.profiles,
            .ids = _s.ids,
            .picker = _s.picker,
            .texts = _s.texts,
            .log = _s.log,
        },
        ProfilesControllerExt::Operations{
            .setup = *_setup,
            .proxySwitch = *_safeStart,
            .runs = *_runner,
            .common = *_common,
        });
    _system = std::make_unique<SystemControllerExt>(
        SystemControllerExt::Services{
            .state = _s.container,
            .global = _s.global,
            .connectFlow = _connectFlow,
            .systemProxy = _s.systemProxy,
            .overlay = _overlay,
            .window = QPointer<WindowService>(&_s.window),
            .preferences = _s.preferences,
            .links = _s.links,
            .interfaces = _s.interfaces,
            .appearance = _s.appearance,
            .texts = _s.texts,
            .process = _s.process,
            .clock = _s.clock,
            .log = _s.log,
        },
        SystemControllerExt::Operations{
            .profiles = *_profiles,
            .speedupEnabled = [this] { return _s.speedup.currentConfig().enabled; },
            .flushEvents = [this] { return _s.outbox.flushEvents(); },
            .destroyCore = [this] { return _s.core.destroy(); },
            .removeTray = [this] { return removeTray(); },
            .afterFrame = _s.afterFrame,
            .detectRivalVpnAdapter = [this] { return _s.system.detectRivalVpnAdapter(); },
        });
    _store = std::make_unique<StoreControllerExt>(
        StoreControllerExt::Services{
            .state = _s.container,
            .preferences = _s.preferences,
            .database = _s.database,
            .core = _s.core,
            .paths = _s.paths,
            .debouncer = _s.debouncer,
            .log = _s.log,
        },
        *_system);
    _init = std::make_unique<InitControllerExt>(
        InitControllerExt::Services{
            .state = _s.container,
            .global = _s.global,
            .preferences = _s.preferences,
            .paths = _s.paths,
            .texts = _s.texts,
            .autoLaunch = _s.autoLaunch,
            .window = _s.window,
            .safeStart = *_safeStart,
            .session = _s.gatewaySession,
            .log = _s.log,
            .isPortFree = {},
        },
        InitControllerExt::Operations{
            .core = *_coreControl,
            .setup = *_setup,
            .exit = *_system,
            .updateTray = [this] { return updateTray(); },
            .killOrphanCore = [this] { return _s.system.killOrphanCore(); },
        });
    _system->bindAttach(*_init);
    _backup = std::make_unique<BackupControllerExt>(BackupControllerExt::Services{
        _s.clock, _s.paths, _s.preferences, _s.database, _s.core, _s.container, _s.texts, _s.records,
        [this] { return _s.ids.id(); }, &_s.log});
}

AppController::~AppController() = default;

QCoro::Task<void> AppController::removeTray() {
    if (_tray) {
        co_await _tray->destroy();
    }
}

QCoro::Task<void> AppController::handleBackOrExit() {
    return _system->handleBackOrExit();
}

QCoro::Task<void> AppController::handleExit(bool quiet) {
    return _system->handleExit(quiet);
}

void AppController::savePreferencesDebounce() {
    _store->savePreferencesDebounce();
}

QCoro::Task<void> AppController::updateTray() {
    if (_tray) {
        co_await ::updateTray(*_tray, _s.container);
    }
}

void AppController::updateStart() {
    _common->updateStart();
}

void AppController::changeMode(Mode mode) {
    _setup->changeMode(mode);
}

void AppController::setTakeoverMode(bool enhanced) {
    _system->setTakeoverMode(enhanced);
}

void AppController::updateAutoLaunch() {
    _system->updateAutoLaunch();
}

void AppController::changeProxyUnifiedDebounce(const QString& group, const QString& node) {
    _proxies->changeProxyUnifiedDebounce(group, node);
}

QCoro::Task<void> AppController::updateVisible() {
    return _system->updateVisible();
}

void AppController::updateMode() {
    _common->updateMode();
}

void AppController::updateSystemProxy() {
    _system->updateSystemProxy();
}

void AppController::updateTun() {
    _system->updateTun();
}

void AppController::updateViewSize(QSizeF size) {
    _system->updateViewSize(size);
}

void AppController::backBlock() {
    _backBlock->backBlock();
}

void AppController::unBackBlock() {
    _backBlock->unBackBlock();
}

bool AppController::isMobile() const {
    return _state->isMobile();
}
