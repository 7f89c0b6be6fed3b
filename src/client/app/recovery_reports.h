#pragma once

#include <QtCore/QString>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/recovery_rules.h"
#include "common/clock.h"
#include "providers/cell.h"

class AppController;
class ClientReportOutbox;
class CoreController;
class GatewayClient;
class GlobalState;
class LogSink;
class Preferences;
class PreferencesRecoveryJournalStorage;
class ProviderContainer;
class RecoveryJournal;
class RecoveryLifecycle;
class RecoveryObservationChannel;
class SecureRandom;
class Timer;
class WindowsRecoveryOwner;
class WindowsRecoveryRunner;
struct Deployment;

// The root state's side of client reports and recovery measurement: the report flush on its
// timer (first 30 s after start-up, then 300 s after the end of each flush) and after each
// heartbeat, the gateway failures it hands to the outbox, and the recovery lifecycle and owner
// it builds, feeds with triggers and disposes. A flush's failure is logged, never raised.
//
// Made by the AppContext with the root's session runtime, once the controller exists; on the
// event loop.
class RecoveryReports {
public:
    static constexpr Micros FIRST_REPORT_FLUSH_DELAY = std::chrono::seconds{30};
    static constexpr Micros REPORT_FLUSH_INTERVAL = std::chrono::seconds{300};

    struct Services {
        Clock& clock;
        LogSink& log;
        ProviderContainer& cells;
        // The recovery actions the repair and stop report through.
        AppController& controller;
        // The TUN flow proof the recovery probe reads.
        CoreController& core;
        // The install id, the account changes, the endpoint pool's failures and the sender.
        GatewayClient& gateway;
        // The exit flag the recovery's eligibility reads.
        GlobalState& global;
        // Where the recovery journal is kept.
        Preferences& preferences;
        SecureRandom& secureRandom;
        ClientReportOutbox& outbox;
        // The data-probe targets the recovery probe downloads.
        const Deployment& deployment;
        // The native clock recovery measurements are timed on; none where the platform has none.
        RecoveryObservationChannel* recoveryObservation;
        // Whether the root state is still mounted.
        std::function<bool()> mounted;
        // Whether a revoked device's sign-out is under way.
        std::function<bool()> signingOut;
        // The package version, once loaded.
        std::function<std::optional<QString>()> appVersion;
        // The operating system's version text the reports carry; empty: QSysInfo::prettyProductName().
        std::function<QString()> osVersion;
    };

    explicit RecoveryReports(Services services);
    ~RecoveryReports();
    RecoveryReports(const RecoveryReports&) = delete;
    RecoveryReports& operator=(const RecoveryReports&) = delete;

    // Once at the root's creation: the reports' platform, the gateway-failure hook, the first
    // timed flush.
    void _initClientReports();
    // Arms the one-shot flush: 30 s when `first`, else 300 s; each flush arms the next.
    void _reportFlushTask(bool first = true);
    // One flush: the outbox's identity and sender, its reports, the recovery journal, then a
    // recovery synchronisation. A failure is logged.
    QCoro::Task<void> _flushClientReports();
    // Once at the root's creation: the recovery journal, lifecycle and owner, and their triggers.
    void _initWindowsRecovery();
    QCoro::Task<void> _syncWindowsRecovery();
    // Stops the runner at once (not the user's stop), then synchronises.
    QCoro::Task<void> _windowsRecoveryAccountChanged();
    // A connection came up.
    void connectionStarted();
    bool _recoveryAllowed() const;
    bool _recoveryEligible() const;
    // A runner for the owner's check, or none when the check fails or no writer is given.
    QCoro::Task<std::shared_ptr<WindowsRecoveryRunner>> _createWindowsRecoveryRunner(std::function<bool()> current);
    // The deployment's data-probe targets the recovery probe downloads: https only, at most four.
    QStringList _recoveryProbeTargets() const;
    bool reportFlushArmed() const;
    WindowsRecoveryOwner* recoveryOwner() const;
    RecoveryLifecycle* recoveryLifecycle() const;

    // The hooks and timer that reach these reports from outside go; idempotent.
    void releaseRecoveryHooks();
    // The cell listeners that trigger synchronisations go.
    void releaseListeners();
    QCoro::Task<void> disposeWindowsRecovery();

private:
    recovery_rules::RecoverySnapshot recoverySnapshot() const;
    QCoro::Task<void> reportFlushStep();

    Services _s;
    std::vector<Subscription> _listeners;
    // Declared in the order they use each other.
    std::unique_ptr<Timer> _reportFlushTimer;
    std::unique_ptr<PreferencesRecoveryJournalStorage> _recoveryStorage;
    std::unique_ptr<RecoveryJournal> _recoveryJournal;
    std::unique_ptr<RecoveryLifecycle> _recoveryLifecycle;
    std::unique_ptr<WindowsRecoveryOwner> _recoveryOwner;
    QMetaObject::Connection _unreachableListener;
    QMetaObject::Connection _recoveryAccountListener;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
