#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/json_value.h"

// How one operation of the core's scheduler-policy action ended.
struct SchedulerInstallResult {
    bool ok = false;
    QString code;
    std::optional<qint64> generation;  // the core's configuration generation
    std::optional<QString> context;    // the binding context the core confirmed
    bool operator==(const SchedulerInstallResult&) const = default;
};

// The client's side of the core's "schedulerPolicy" action: asks the core which configuration
// and context it holds ("status"), binds it to the client's binding context ("bind") and
// installs or clears the blocked proxies ("install"), taking a result only when the core's
// acknowledgement matches exactly what was asked. Operations run one at a time in the order
// they were queued; `invalidate` abandons queued and running ones at their next check
// ("superseded") without touching the core further. Nothing here throws: every failure is a
// result code.
//
// Owned by the scheduler runtime, its one caller; on the event loop.
class SchedulerCoreInstaller {
public:
    // Sends one request object to the core and returns its reply text; throws when no reply
    // comes (CoreController::schedulerPolicy: 3 s).
    using Invoke = std::function<QCoro::Task<QString>(Json request)>;

    // Most blocked names one install carries.
    static constexpr qsizetype MAX_BLOCKED = 512;
    // Longest blocked name, UTF-8 bytes.
    static constexpr qsizetype MAX_NAME_BYTES = 2048;

    explicit SchedulerCoreInstaller(Invoke invoke);
    ~SchedulerCoreInstaller();
    SchedulerCoreInstaller(const SchedulerCoreInstaller&) = delete;
    SchedulerCoreInstaller& operator=(const SchedulerCoreInstaller&) = delete;

    // Queues binding and installing `blocked` (sorted by UTF-16 code units) for the policy
    // revision until `coreExpiresAtMs`; `epoch` is the one the caller read.
    QCoro::Task<SchedulerInstallResult> install(QStringList blocked, QString configSha256, QString context,
                                                qint64 coreExpiresAtMs, qint64 epoch, qint64 revision);
    // Queues binding alone: the core's scheduler state for the context is left empty.
    QCoro::Task<SchedulerInstallResult> bindContext(QString configSha256, QString context, qint64 epoch);
    // Raises the epoch; answers the old one.
    qint64 invalidate();
    qint64 epoch() const { return _epoch; }

    // The request's checks of the arguments: "invalid_request" unless they hold.
    static bool validArguments(const QStringList& blocked, const QString& configSha256, const QString& context,
                               qint64 coreExpiresAtMs, qint64 revision, bool bindOnly);

private:
    struct Operation {
        QStringList blocked;
        QString configSha256;
        QString context;
        qint64 coreExpiresAtMs = 0;
        qint64 epoch = 0;
        qint64 revision = 0;
        bool bindOnly = false;
    };

    QCoro::Task<SchedulerInstallResult> queue(Operation operation);
    QCoro::Task<SchedulerInstallResult> _install(Operation operation);
    // The core's valid reply, or none for an error or anything else.
    QCoro::Task<std::optional<Json>> ask(Json request);

    Invoke _invoke;
    SerialChain _chain;
    qint64 _epoch = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
