/*
 * Sends the client's queued reports at intervals and keeps the recovery runner in step with the
 * connection, account, mode and profile. A single-shot timer starts each flush, which empties the
 * outbox, then the recovery lifecycle, and then synchronises the recovery owner. The owner asks
 * back through callbacks whether recovery is eligible and for a new runner, whose records go
 * through a writer of the lifecycle. Coroutines may still be suspended when the object is
 * destroyed, so each one that touches members after an await holds a copy of the shared _alive
 * flag and checks it first.
 */
#include "app/recovery_reports.h"

#include <QtCore/QSysInfo>

#include "common/async/detached.h"
#include "common/check_passes.h"
#include "common/secure_random.h"
#include "common/tls_trust.h"
#include "common/log_sink.h"
#include "controller/app_controller.h"
#include "core/core_controller.h"
#include "gateway/gateway_client.h"
#include "gateway/gateway_events.h"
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
#include "platform/recovery_observation.h"

namespace {
// The preferences entry that holds the journal. Under a changed key, episodes already stored would
// no longer be found.
constexpr auto RECOVERY_JOURNAL_KEY = "client_recovery.v1.journal";
constexpr int RECOVERY_EPISODE_LIMIT = 100;
// What the back end files recovery reports under.
constexpr auto RECOVERY_PRODUCT = "vemra";
constexpr auto RECOVERY_APP_CODE = "2082";  // the build number the gateway's "x-app-build" carries
constexpr auto RECOVERY_ENVIRONMENT = "production";
// The platform and device every report names, whatever the build runs on: the back end keys on it.
constexpr auto REPORT_PLATFORM = "windows";
}  // namespace

RecoveryReports::RecoveryReports(Services services) : _s(std::move(services)) {}

// Clears the flag before anything else, so a coroutine or callback that resumes later sees that
// the members are gone and stops.
RecoveryReports::~RecoveryReports() {
    *_alive = false;
    releaseRecoveryHooks();
}

// Drops the cell listeners that _initWindowsRecovery() collected. releaseRecoveryHooks() does not
// touch them, so a shutdown has to call both.
void RecoveryReports::releaseListeners() { _listeners.clear(); }

void RecoveryReports::connectionStarted() {
    // The owner exists only once _initWindowsRecovery() has run; a connection started before that
    // is ignored here and picked up by the synchronisation that ends it.
    if (_recoveryOwner) {
        detached(_recoveryOwner->connectionStarted());
    }
}

// ---- client reports --------------------------------------------------------------------------

void RecoveryReports::_initClientReports() {
    ClientReportOutbox& outbox = _s.outbox;
    outbox.setPlatform(QString::fromLatin1(REPORT_PLATFORM));
    // The process entry has installed the crash handlers already; that happens once a process.
    _unreachableListener = QObject::connect(&_s.gateway.events(), &GatewayEvents::unreachable, [this](const GatewayUnreachable& failure) {
        // The lifecycle sends through the same gateway, so a failure while it flushes would be
        // recorded as a new report about the reporting itself.
        if (_recoveryLifecycle && _recoveryLifecycle->flushing()) {
            return;
        }
        _s.outbox.recordGatewayFailure(failure);
    });
    _reportFlushTask(true);
}

// Arms one shot only. The next is armed by reportFlushStep() after its flush has ended, so the
// interval counts from the end of a flush and a slow one is not overtaken by the next.
void RecoveryReports::_reportFlushTask(bool first) {
    _reportFlushTimer = _s.clock.singleShot(first ? FIRST_REPORT_FLUSH_DELAY : REPORT_FLUSH_INTERVAL,
                                                      [this] { detached(reportFlushStep()); });
}

bool RecoveryReports::reportFlushArmed() const { return _reportFlushTimer && _reportFlushTimer->isActive(); }

QCoro::Task<void> RecoveryReports::reportFlushStep() {
    const std::shared_ptr<bool> alive = _alive;
    auto flushing = _flushClientReports();
    co_await std::move(flushing);
    // The flag is tested before _s, which is a member and gone with the object. Once unmounted,
    // the chain of flushes ends here, as no further shot is armed.
    if (*alive && _s.mounted()) {
        _reportFlushTask(false);
    }
}

// An exception from the outbox skips the lifecycle and the synchronisation of this round. It is
// logged and not passed on, so reportFlushStep() still arms the next round.
QCoro::Task<void> RecoveryReports::_flushClientReports() {
    const std::shared_ptr<bool> alive = _alive;
    try {
        ClientReportOutbox& outbox = _s.outbox;
        GatewayClient& gateway = _s.gateway;
        const QString osVersion = _s.osVersion ? _s.osVersion() : QSysInfo::prettyProductName();
        // Set anew at every flush, because the install id may still have been empty at the one
        // before. A missing app version is sent as empty text.
        outbox.setIdentity(ClientReportIdentity{gateway.installId(), _s.appVersion().value_or(QString()), osVersion,
                                                QString::fromLatin1(REPORT_PLATFORM)});
        // The sender is made at the first flush and kept for the later ones.
        if (!outbox.hasSender()) {
            outbox.setSender(std::make_shared<GatewayReportSender>(gateway));
        }
        auto flushing = outbox.flushAll();
        co_await std::move(flushing);
        if (!*alive) {
            co_return;
        }
        if (_recoveryLifecycle) {
            auto recovering = _recoveryLifecycle->flush();
            co_await std::move(recovering);
            if (!*alive) {
                co_return;
            }
        }
        // Not awaited: the flush counts as done, and the next one is timed, without waiting for a
        // runner to start or stop.
        detached(_syncWindowsRecovery());
    } catch (const std::exception& e) {
        if (*alive) {
            _s.log.warning(QStringLiteral("client report flush failed: ") + QString::fromUtf8(e.what()));
        }
    }
}

// ---- recovery ----------------------------------------------------------------------------------

recovery_rules::RecoverySnapshot RecoveryReports::recoverySnapshot() const {
    // Reads everything the recovery rules depend on at the moment of the call. Nothing is cached,
    // so a sign-out or an exit counts from the next check on.
    return recovery_rules::RecoverySnapshot{
        .deviceRevokedHandling = _s.signingOut(),
        .gatewaySession = _s.gateway.hasSession(),
        .mounted = _s.mounted(),
        .exiting = _s.global.isExiting,
        .appVersion = _s.appVersion(),
        .installId = _s.gateway.installId(),
        .connected = _s.cells.read(isStartProvider),
        .tunEnabled = _s.cells.read(patchClashConfigProvider).tun.enable,
    };
}

bool RecoveryReports::_recoveryAllowed() const { return recovery_rules::recoveryAllowed(recoverySnapshot()); }

// The stricter-sounding names differ in use: _recoveryAllowed() guards the lifecycle, while this
// one tells the owner whether a runner may run.
bool RecoveryReports::_recoveryEligible() const { return recovery_rules::recoveryEligible(recoverySnapshot()); }

QStringList RecoveryReports::_recoveryProbeTargets() const {
    return recoveryProbeTargets(dataProbeTargets(_s.deployment.probeTargetHosts));
}

// Builds from the bottom up, since the journal is given the storage by reference and the lifecycle
// the journal. The events and listeners are attached only after the owner exists, because their
// handlers go to it.
void RecoveryReports::_initWindowsRecovery() {
    GatewayClient& gateway = _s.gateway;
    _recoveryStorage = std::make_unique<PreferencesRecoveryJournalStorage>(_s.preferences,
                                                                           QString::fromLatin1(RECOVERY_JOURNAL_KEY));
    _recoveryJournal = std::make_unique<RecoveryJournal>(*_recoveryStorage, RECOVERY_EPISODE_LIMIT, [] { return true; },
                                                         _s.secureRandom);
    _recoveryLifecycle =
        std::make_unique<RecoveryLifecycle>(gateway, [this] { return _recoveryAllowed(); }, *_recoveryJournal, &_s.log);
    _recoveryOwner = std::make_unique<WindowsRecoveryOwner>(
        [this] { return _recoveryEligible(); },
        [this](std::function<bool()> current) { return _createWindowsRecoveryRunner(std::move(current)); });
    _recoveryAccountListener = QObject::connect(&gateway.events(), &GatewayEvents::accountChanged,
                                                [this] { detached(_windowsRecoveryAccountChanged()); });
    // Bound under this object as the key, which is what releaseRecoveryHooks() later unbinds.
    _s.controller.recoveryActions().bind(
        this,
        [this] {
            if (_recoveryOwner) {
                // Every repair gets a flow id of its own, so two repairs in a row stay apart in
                // the reports.
                detached(_recoveryOwner->repairDispatched(_s.outbox.newFlowId()));
            }
        },
        [this](bool userInitiated) {
            if (_recoveryOwner) {
                detached(_recoveryOwner->stopRequested(userInitiated));
            }
        });
    // A change of mode stops the runner and synchronises again, which covers a TUN switch made in
    // the same update; hence the else. Other changes to the configuration are ignored.
    _listeners.push_back(_s.cells.listen(patchClashConfigProvider, [this](const ClashConfig& previous, const ClashConfig& next) {
        if (previous.mode != next.mode) {
            detached(_windowsRecoveryAccountChanged());
        } else if (previous.tun.enable != next.tun.enable) {
            // Switching TUN only synchronises: on while connected starts a runner, off stops it.
            detached(_syncWindowsRecovery());
        }
    }));
    _listeners.push_back(_s.cells.watch(coreStatusProvider, [this] { detached(_syncWindowsRecovery()); }));
    // A new profile is treated like a new account: the running runner is stopped first, whereas a
    // change of core status only synchronises.
    _listeners.push_back(_s.cells.watch(currentProfileIdProvider, [this] { detached(_windowsRecoveryAccountChanged()); }));
    // The listeners report changes only, so a connection that was already up is picked up here.
    detached(_syncWindowsRecovery());
}

QCoro::Task<void> RecoveryReports::_syncWindowsRecovery() {
    if (!_recoveryOwner) {
        co_return;
    }
    auto syncing = _recoveryOwner->synchronize();
    co_await std::move(syncing);
}

// Stops before synchronising, so that a runner begun under the old account, mode or profile is not
// carried over into the new one.
QCoro::Task<void> RecoveryReports::_windowsRecoveryAccountChanged() {
    if (!_recoveryOwner) {
        co_return;
    }
    const std::shared_ptr<bool> alive = _alive;
    auto stopping = _recoveryOwner->stop(false);
    co_await std::move(stopping);
    if (!*alive) {
        co_return;
    }
    auto syncing = _syncWindowsRecovery();
    co_await std::move(syncing);
}

// Gives a null runner when the object is gone, the lifecycle is missing, no writer is to be had or
// the caller's check no longer passes. That is tested after each await, as the state may have
// changed during the wait.
QCoro::Task<std::shared_ptr<WindowsRecoveryRunner>> RecoveryReports::_createWindowsRecoveryRunner(
    std::function<bool()> current) {
    const std::shared_ptr<bool> alive = _alive;
    auto reading = _s.outbox.recoverySamplePercent();
    const int samplePercent = co_await std::move(reading);
    if (!*alive || !checkPasses(current) || !_recoveryLifecycle) {
        co_return std::shared_ptr<WindowsRecoveryRunner>();
    }
    auto asking = _recoveryLifecycle->writer();
    std::shared_ptr<RecoveryWriter> writer = co_await std::move(asking);
    if (!*alive || !writer || !checkPasses(current)) {
        co_return std::shared_ptr<WindowsRecoveryRunner>();
    }
    const WindowsRecoverySettings settings{
        .productTag = QString::fromLatin1(RECOVERY_PRODUCT),
        .appVersion = _s.appVersion().value_or(QString()),
        .appCode = QString::fromLatin1(RECOVERY_APP_CODE),
        .samplePercent = samplePercent,
        .bucket = recovery_rules::recoveryBucket(_s.gateway.installId()),
        .environment = QString::fromLatin1(RECOVERY_ENVIRONMENT),
    };
    auto producer = std::make_unique<WindowsRecoveryProducer>(std::move(writer), current, settings);

    Clock& clock = _s.clock;
    CoreController& core = _s.core;
    const QStringList targets = _recoveryProbeTargets();
    // Shared, because the read function is copied into both the probe and the runner. Both thus
    // measure on the same clock, which lives until the last copy is gone.
    const auto nativeClock = std::make_shared<WindowsRecoveryClock>(_s.recoveryObservation, clock);
    const RecoveryClockRead read = [nativeClock] { return nativeClock->read(); };
    const QSslConfiguration tls = verifyingTls(_s.deployment.extraCaCertificates);
    // The targets and TLS settings are copied, so they stay as they were when the runner was made.
    // Clock and core are held by reference and must outlive the runner.
    WindowsRecoveryRunner::Probe probe = [&clock, &core, targets, read, tls](std::function<bool()> check) {
        // A fresh proof channel each probe: one taken before a core restart answers nothing.
        RecoveryRound round = [&clock, &core, targets, tls](std::function<bool()> roundCurrent) {
            return observeTunTargets(clock, core.captureTunFlowProof(), std::move(roundCurrent), targets, tls);
        };
        return probeWindowsRecovery(clock, std::move(check), std::move(round), read);
    };
    // The runner is shared and may outlive this object, so the flag is tested before the lifecycle
    // is looked at.
    std::function<void()> flush = [this, alive] {
        if (*alive && _recoveryLifecycle) {
            detached(_recoveryLifecycle->flush());
        }
    };
    co_return std::make_shared<WindowsRecoveryRunner>(clock, std::move(producer), std::move(probe), read, std::move(flush));
}

WindowsRecoveryOwner* RecoveryReports::recoveryOwner() const { return _recoveryOwner.get(); }

RecoveryLifecycle* RecoveryReports::recoveryLifecycle() const { return _recoveryLifecycle.get(); }

// Runs from disposeWindowsRecovery() and again from the destructor, so every step in it has to
// bear being repeated, and also being run when nothing was set up.
void RecoveryReports::releaseRecoveryHooks() {
    _reportFlushTimer.reset();
    QObject::disconnect(_unreachableListener);
    _s.controller.recoveryActions().unbind(this);
    QObject::disconnect(_recoveryAccountListener);
}

// Releases the hooks first, so no timer or event starts new work while the owner is closing down.
// The owner goes before the lifecycle, because its runner writes and flushes through the lifecycle
// until it has stopped.
QCoro::Task<void> RecoveryReports::disposeWindowsRecovery() {
    const std::shared_ptr<bool> alive = _alive;
    releaseRecoveryHooks();
    if (_recoveryOwner) {
        auto disposing = _recoveryOwner->dispose();
        co_await std::move(disposing);
        if (!*alive) {
            co_return;
        }
    }
    if (_recoveryLifecycle) {
        _recoveryLifecycle->dispose();
    }
}
