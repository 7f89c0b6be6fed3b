#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/json_value.h"
#include "selection/scheduler_core_installer.h"
#include "selection/scheduler_identity.h"
#include "selection/scheduler_policy_state.h"

class Clock;
class LogSink;
class SchedulerHint;
class SchedulerReceiptOutbox;
class SchedulerSelection;
class SchedulerSession;
class SecureRandom;
class Timer;

// Turns the scheduler's state into what the proxy core enforces. From the digest of the
// configuration the core runs, the scheduler context, that configuration's identity manifest
// and the current v2 policy it decides whether the policy's hard exclusions are to be installed
// or the core's scheduler state cleared, drives the core installer, keeps the rules that were
// really installed and runs again when the policy's lifetime ends. The selection facade answers
// v2 questions only from these installed rules.
//
// Statuses: "idle", "installing", "installed", "clearing", "cleared", "core_unconfirmed" (core
// restarting or stopped), "config_unconfirmed" (no digest of the running configuration),
// "route_identity_incomplete", "policy_expired", or an installer failure code. Every change
// calls the status hook. Nothing here throws; late completions are cut off by the installer's
// epoch and the update generation.
//
// One instance, made by the AppContext; on the event loop.
class SchedulerRuntime {
public:
    using StatusChanged = std::function<void()>;

    SchedulerRuntime(Clock& clock, SecureRandom& random, SchedulerCoreInstaller::Invoke invoke, StatusChanged statusChanged);
    ~SchedulerRuntime();
    SchedulerRuntime(const SchedulerRuntime&) = delete;
    SchedulerRuntime& operator=(const SchedulerRuntime&) = delete;

    // Installs or clears for these inputs; identical inputs are answered from the last result.
    QCoro::Task<SchedulerInstallResult> update(std::optional<QString> configSha256, QString context,
                                               std::optional<SchedulerIdentityManifest> manifest,
                                               std::shared_ptr<SchedulerPolicyState> policy);
    // The installed rule of a proxy while installed and the installed policy still reads active
    // with the revision and snapshot it was installed with.
    std::optional<SchedulerNodeRule> ruleForProxy(const QString& proxy);
    // The core restarts or stops: everything known about it goes.
    void invalidateCore();
    // The core is ready again; the next update runs even with the same inputs.
    void coreReady();

    const QString& status() const { return _status; }
    std::optional<qint64> coreGeneration() const { return _coreGeneration; }
    const std::optional<QString>& bindingContext() const { return _bindingContext; }
    SchedulerCoreInstaller& installer() { return _installer; }

private:
    struct Inputs {
        std::optional<QString> configSha256;
        QString context;
        std::optional<SchedulerIdentityManifest> manifest;
        std::shared_ptr<SchedulerPolicyState> policy;
    };

    SharedResult<SchedulerInstallResult> start(Inputs inputs);
    QCoro::Task<void> complete(QCoro::Task<SchedulerInstallResult> installing, SharedResult<SchedulerInstallResult> result,
                               qint64 generation, bool wanted, std::shared_ptr<SchedulerPolicyState> policy,
                               qint64 revision, std::optional<qint64> coreExpiry, QHash<QString, SchedulerNodeRule> rules);
    void setStatus(const QString& status);
    QString drawContext();
    void clearInstalled();

    Clock& _clock;
    SecureRandom& _random;
    SchedulerCoreInstaller _installer;
    StatusChanged _statusChanged;
    QString _status = QStringLiteral("idle");
    bool _coreReady = true;
    qint64 _updateGeneration = 0;
    std::optional<std::string> _updateKey;
    std::optional<SharedResult<SchedulerInstallResult>> _lastResult;
    std::optional<std::string> _bindingKey;
    std::optional<QString> _bindingContext;
    std::optional<QString> _lastConfigDigest;
    qint64 _lastRevision = 0;
    std::optional<qint64> _lastCoreExpiry;
    std::unique_ptr<Timer> _policyTimer;
    std::shared_ptr<SchedulerPolicyState> _installedPolicy;
    qint64 _installedRevision = 0;
    std::optional<QString> _installedSnapshotId;
    QHash<QString, SchedulerNodeRule> _installedRules;
    std::optional<qint64> _coreGeneration;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The scheduler's top-level routines: they connect the runtime with the session, the identity
// state, the core controller's lifecycle and the receipt outbox. Nothing is done until the
// session has held a v2 policy once; from then on every refresh updates the runtime.
//
// One instance, made by the AppContext; on the event loop.
class SchedulerRuntimeBinding {
public:
    // Sets the core controller's core-invalidated and core-ready hooks.
    using InstallCoreHooks = std::function<void(std::function<void()> invalidated, std::function<void()> ready)>;

    struct Services {
        SchedulerSession& session;
        SchedulerHint& hint;
        SchedulerSelection& selection;
        SchedulerIdentityState& identity;
        SchedulerRuntime& runtime;
        SchedulerReceiptOutbox& outbox;
        InstallCoreHooks installCoreHooks;
        LogSink& log;
    };

    explicit SchedulerRuntimeBinding(Services services);
    ~SchedulerRuntimeBinding();
    SchedulerRuntimeBinding(const SchedulerRuntimeBinding&) = delete;
    SchedulerRuntimeBinding& operator=(const SchedulerRuntimeBinding&) = delete;

    // Re-evaluates the runtime; records the pending delivery's receipt when the update ends.
    void refreshSchedulerRuntime();
    // Takes the "delivery_id" of the reply's "scheduler_v2" block as the pending delivery and
    // queues its "received" receipt; ends once the receipt was handed to the outbox.
    QCoro::Task<void> acceptSchedulerReceiptDelivery(Json data);

    bool engaged() const { return _engaged; }
    const std::optional<QString>& pendingDeliveryId() const { return _pendingDelivery; }

private:
    QCoro::Task<void> recordReceipt(QCoro::Task<SchedulerInstallResult> updating, QString context,
                                    std::optional<QString> deliveryId, std::optional<QString> configSha256);
    QCoro::Task<void> addReceipt(QString deliveryId, QString stage, std::optional<QString> configSha256,
                                 std::optional<qint64> coreGeneration, std::optional<QString> coreContext,
                                 std::optional<QString> reason);

    Services _s;
    std::optional<QString> _lastContext;
    bool _engaged = false;
    std::optional<QString> _pendingDelivery;
    QString _pendingContext;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
