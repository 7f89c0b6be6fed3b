// The root application's side of client reports and recovery measurement: the report flush on
// its timer and after each heartbeat, the gateway failures it hands to the outbox, and the
// recovery lifecycle and owner it builds, feeds with triggers and disposes.

#include "app/application.h"

#include <QtCore/QSysInfo>

#include "app/app_context.h"
#include "app/recovery_rules.h"
#include "common/async/detached.h"
#include "common/check_passes.h"
#include "common/log_sink.h"
#include "controller/app_controller.h"
#include "core/core_controller.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "models/clash_config.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "selection/smart_select_engine.h"
#include "storage/preferences.h"
#include "system/deployment.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/gateway_report_sender.h"
#include "telemetry/recovery_journal.h"
#include "telemetry/recovery_lifecycle.h"
#include "telemetry/tun_observation_round.h"
#include "telemetry/windows_recovery_actions.h"
#include "telemetry/windows_recovery_clock.h"
#include "telemetry/windows_recovery_runner.h"

namespace {
constexpr auto RECOVERY_JOURNAL_KEY = "client_recovery.v1.journal";
constexpr int RECOVERY_EPISODE_LIMIT = 100;
// What the back end files recovery reports under.
constexpr auto RECOVERY_PRODUCT = "vemra";
constexpr auto RECOVERY_APP_CODE = "2082";  // the build number the gateway's "x-app-build" carries
constexpr auto RECOVERY_ENVIRONMENT = "production";
// The platform and device every report names, whatever the build runs on: the back end keys on it.
constexpr auto REPORT_PLATFORM = "windows";
}  // namespace

// ---- client reports --------------------------------------------------------------------------

void ApplicationState::_initClientReports() {
    ClientReportOutbox& outbox = _s.context.outbox();
    outbox.setPlatform(QString::fromLatin1(REPORT_PLATFORM));
    // The process entry has installed the crash handlers already; that happens once a process.
    connect(&_s.context.gateway().events(), &GatewayEvents::unreachable, this, [this](const GatewayUnreachable& failure) {
        if (_recoveryLifecycle && _recoveryLifecycle->flushing()) {
            return;
        }
        _s.context.outbox().recordGatewayFailure(failure);
    });
    _reportFlushTask(true);
}

void ApplicationState::_reportFlushTask(bool first) {
    _reportFlushTimer = _s.context.clock().singleShot(first ? FIRST_REPORT_FLUSH_DELAY : REPORT_FLUSH_INTERVAL,
                                                      [this] { detached(reportFlushStep()); });
}

bool ApplicationState::reportFlushArmed() const { return _reportFlushTimer && _reportFlushTimer->isActive(); }

QCoro::Task<void> ApplicationState::reportFlushStep() {
    QPointer<ApplicationState> self(this);
    auto flushing = _flushClientReports();
    co_await std::move(flushing);
    if (self && _mounted) {
        _reportFlushTask(false);
    }
}

QCoro::Task<void> ApplicationState::_flushClientReports() {
    QPointer<ApplicationState> self(this);
    try {
        ClientReportOutbox& outbox = _s.context.outbox();
        GatewayClient& gateway = _s.context.gateway();
        const QString osVersion = _seams.osVersion ? _seams.osVersion() : QSysInfo::prettyProductName();
        outbox.setIdentity(ClientReportIdentity{gateway.installId(), _appVersion.value_or(QString()), osVersion,
                                                QString::fromLatin1(REPORT_PLATFORM)});
        if (!outbox.hasSender()) {
            outbox.setSender(std::make_shared<GatewayReportSender>(gateway));
        }
        auto flushing = outbox.flushAll();
        co_await std::move(flushing);
        if (!self) {
            co_return;
        }
        if (_recoveryLifecycle) {
            auto recovering = _recoveryLifecycle->flush();
            co_await std::move(recovering);
            if (!self) {
                co_return;
            }
        }
        detached(_syncWindowsRecovery());
    } catch (const std::exception& e) {
        if (self) {
            log().warning(QStringLiteral("client report flush failed: ") + QString::fromUtf8(e.what()));
        }
    }
}

// ---- recovery ----------------------------------------------------------------------------------

recovery_rules::RecoverySnapshot ApplicationState::recoverySnapshot() const {
    return recovery_rules::RecoverySnapshot{
        .deviceRevokedHandling = _deviceRevokedHandling,
        .gatewaySession = gatewayHasSession(),
        .mounted = _mounted,
        .exiting = _s.context.global().isExiting,
        .appVersion = _appVersion,
        .installId = _s.context.gateway().installId(),
        .connected = _s.cells.read(isStartProvider),
        .tunEnabled = _s.cells.read(patchClashConfigProvider).tun.enable,
    };
}

bool ApplicationState::_recoveryAllowed() const { return recovery_rules::recoveryAllowed(recoverySnapshot()); }

bool ApplicationState::_recoveryEligible() const { return recovery_rules::recoveryEligible(recoverySnapshot()); }

QStringList ApplicationState::_recoveryProbeTargets() const {
    return recoveryProbeTargets(dataProbeTargets(_s.context.deployment().probeTargetHosts));
}

void ApplicationState::_initWindowsRecovery() {
    AppContext& context = _s.context;
    GatewayClient& gateway = context.gateway();
    _recoveryStorage = std::make_unique<PreferencesRecoveryJournalStorage>(context.preferences(),
                                                                           QString::fromLatin1(RECOVERY_JOURNAL_KEY));
    _recoveryJournal = std::make_unique<RecoveryJournal>(*_recoveryStorage, RECOVERY_EPISODE_LIMIT, [] { return true; },
                                                         context.secureRandom());
    _recoveryLifecycle =
        std::make_unique<RecoveryLifecycle>(gateway, [this] { return _recoveryAllowed(); }, *_recoveryJournal);
    _recoveryOwner = std::make_unique<WindowsRecoveryOwner>(
        [this] { return _recoveryEligible(); },
        [this](std::function<bool()> current) { return _createWindowsRecoveryRunner(std::move(current)); });
    _recoveryAccountListener = connect(&gateway.events(), &GatewayEvents::accountChanged, this,
                                       [this] { detached(_windowsRecoveryAccountChanged()); });
    controller().recoveryActions().bind(
        this,
        [this] {
            if (_recoveryOwner) {
                detached(_recoveryOwner->repairDispatched(_s.context.outbox().newFlowId()));
            }
        },
        [this](bool userInitiated) {
            if (_recoveryOwner) {
                detached(_recoveryOwner->stopRequested(userInitiated));
            }
        });
    _listeners.push_back(_s.cells.listen(patchClashConfigProvider, [this](const ClashConfig& previous, const ClashConfig& next) {
        if (previous.mode != next.mode) {
            detached(_windowsRecoveryAccountChanged());
        } else if (previous.tun.enable != next.tun.enable) {
            // Switching TUN only synchronises: on while connected starts a runner, off stops it.
            detached(_syncWindowsRecovery());
        }
    }));
    _listeners.push_back(_s.cells.watch(coreStatusProvider, [this] { detached(_syncWindowsRecovery()); }));
    _listeners.push_back(_s.cells.watch(currentProfileIdProvider, [this] { detached(_windowsRecoveryAccountChanged()); }));
    detached(_syncWindowsRecovery());
}

QCoro::Task<void> ApplicationState::_syncWindowsRecovery() {
    if (!_recoveryOwner) {
        co_return;
    }
    auto syncing = _recoveryOwner->synchronize();
    co_await std::move(syncing);
}

QCoro::Task<void> ApplicationState::_windowsRecoveryAccountChanged() {
    if (!_recoveryOwner) {
        co_return;
    }
    QPointer<ApplicationState> self(this);
    auto stopping = _recoveryOwner->stop(false);
    co_await std::move(stopping);
    if (!self) {
        co_return;
    }
    auto syncing = _syncWindowsRecovery();
    co_await std::move(syncing);
}

QCoro::Task<std::shared_ptr<WindowsRecoveryRunner>> ApplicationState::_createWindowsRecoveryRunner(
    std::function<bool()> current) {
    QPointer<ApplicationState> self(this);
    AppContext& context = _s.context;
    auto reading = context.outbox().recoverySamplePercent();
    const int samplePercent = co_await std::move(reading);
    if (!self || !checkPasses(current) || !_recoveryLifecycle) {
        co_return std::shared_ptr<WindowsRecoveryRunner>();
    }
    auto asking = _recoveryLifecycle->writer();
    std::shared_ptr<RecoveryWriter> writer = co_await std::move(asking);
    if (!self || !writer || !checkPasses(current)) {
        co_return std::shared_ptr<WindowsRecoveryRunner>();
    }
    const WindowsRecoverySettings settings{
        .productTag = QString::fromLatin1(RECOVERY_PRODUCT),
        .appVersion = _appVersion.value_or(QString()),
        .appCode = QString::fromLatin1(RECOVERY_APP_CODE),
        .samplePercent = samplePercent,
        .bucket = recovery_rules::recoveryBucket(context.gateway().installId()),
        .environment = QString::fromLatin1(RECOVERY_ENVIRONMENT),
    };
    auto producer = std::make_unique<WindowsRecoveryProducer>(std::move(writer), current, settings);

    Clock& clock = context.clock();
    CoreController& core = context.core();
    const QStringList targets = _recoveryProbeTargets();
    const auto nativeClock = std::make_shared<WindowsRecoveryClock>(context.recoveryObservation(), clock);
    const RecoveryClockRead read = [nativeClock] { return nativeClock->read(); };
    WindowsRecoveryRunner::Probe probe = [&clock, &core, targets, read](std::function<bool()> check) {
        RecoveryRound round = [&core, targets](std::function<bool()> roundCurrent) {
            return observeTunTargets(core.captureTunFlowProof(), std::move(roundCurrent), targets);
        };
        return probeWindowsRecovery(clock, std::move(check), std::move(round), read);
    };
    std::function<void()> flush = [self] {
        if (self && self->_recoveryLifecycle) {
            detached(self->_recoveryLifecycle->flush());
        }
    };
    co_return std::make_shared<WindowsRecoveryRunner>(clock, std::move(producer), std::move(probe), read, std::move(flush));
}

WindowsRecoveryOwner* ApplicationState::recoveryOwner() const { return _recoveryOwner.get(); }

RecoveryLifecycle* ApplicationState::recoveryLifecycle() const { return _recoveryLifecycle.get(); }

void ApplicationState::releaseRecoveryHooks() {
    _reportFlushTimer.reset();
    GatewayClient& gateway = _s.context.gateway();
    QObject::disconnect(&gateway.events(), &GatewayEvents::unreachable, this, nullptr);
    if (AppController* app = _s.context.controller()) {
        app->recoveryActions().unbind(this);
    }
    QObject::disconnect(_recoveryAccountListener);
}

QCoro::Task<void> ApplicationState::disposeWindowsRecovery() {
    QPointer<ApplicationState> self(this);
    releaseRecoveryHooks();
    if (_recoveryOwner) {
        auto disposing = _recoveryOwner->dispose();
        co_await std::move(disposing);
        if (!self) {
            co_return;
        }
    }
    if (_recoveryLifecycle) {
        _recoveryLifecycle->dispose();
    }
}
