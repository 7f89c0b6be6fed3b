#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/enum_names.h"
#include "telemetry/recovery_journal.h"

class GatewayClient;
class GatewayEvents;
class GatewayRecoveryChannel;
class LogSink;

// Where the lifecycle binds its channels (a permission check in, a channel or none out) and
// hears of account changes: the gateway client's, or a script's.
struct RecoveryChannelSource {
    std::function<std::shared_ptr<GatewayRecoveryChannel>(std::function<bool()>)> bind;
    GatewayEvents* events = nullptr;
};

// How a recovery flush ended.
enum class RecoveryFlush {
    idle,          // nothing to send
    acknowledged,  // rows sent and at least one marked acknowledged
    retained,      // rows kept unacknowledged
    busy,          // a flush was already running
    unavailable,   // no current channel for the journal's owner
    failed,        // an error
};

template <>
struct EnumInfo<RecoveryFlush> {
    static constexpr std::string_view typeName = "RecoveryFlush";
    static constexpr EnumEntry<RecoveryFlush> entries[] = {
        {RecoveryFlush::idle, "idle"},       {RecoveryFlush::acknowledged, "acknowledged"},
        {RecoveryFlush::retained, "retained"}, {RecoveryFlush::busy, "busy"},
        {RecoveryFlush::unavailable, "unavailable"}, {RecoveryFlush::failed, "failed"},
    };
};

// Ties the recovery journal to the signed-in account: binds it to the owner of the gateway's
// recovery channel (kept across restarts for the same owner, reset for another, emptied while
// recovery is not allowed), hands out journal writers (only the last one stays current) and
// flushes the journal's unacknowledged rows to "/client/events". None of its operations fails.
//
// One per root application, made with it and disposed with it; on the event loop.
class RecoveryLifecycle {
public:
    // Registers itself for the gateway's account changes. A journal that does not read is told
    // to `log` once.
    RecoveryLifecycle(GatewayClient& gateway, std::function<bool()> allowed, RecoveryJournal& journal,
                      LogSink* log = nullptr);
    RecoveryLifecycle(RecoveryChannelSource channels, std::function<bool()> allowed, RecoveryJournal& journal,
                      LogSink* log = nullptr);
    ~RecoveryLifecycle();
    RecoveryLifecycle(const RecoveryLifecycle&) = delete;
    RecoveryLifecycle& operator=(const RecoveryLifecycle&) = delete;

    // The account changed: the channel goes and the next binding starts over.
    void authorizationChanged();
    // Whether a current channel is bound and the journal is its owner's. Runs after every
    // binding queued before it.
    QCoro::Task<bool> synchronize();
    // A writer for the bound owner; none when nothing could be bound.
    QCoro::Task<std::shared_ptr<RecoveryWriter>> writer();
    // Sends the first unacknowledged rows and marks what the back end took.
    QCoro::Task<RecoveryFlush> flush();
    // Once: every writer and flush in flight turns stale, the account listener goes.
    void dispose();

    // True while a flush runs (gateway failures are not reported meanwhile).
    bool flushing() const { return _flushing; }

private:
    QCoro::Task<bool> runSynchronize();
    QCoro::Task<RecoveryFlush> send(std::function<bool()> permitted);
    bool isAllowed() const;
    void dropChannel();
    QCoro::Task<void> bindJournal(QString owner, bool reset);
    void logOnce(const QString& line);

    RecoveryChannelSource _channels;
    std::function<bool()> _allowed;
    RecoveryJournal& _journal;
    LogSink* _log;
    bool _failureLogged = false;
    std::shared_ptr<GatewayRecoveryChannel> _channel;
    QMetaObject::Connection _listener;
    bool _bound = false;
    bool _ownerChanged = false;
    bool _discarded = false;
    bool _disposed = false;
    bool _flushing = false;
    qint64 _accountGeneration = 0;
    qint64 _writerTicket = 0;
    SerialChain _chain;
    // Tells a resumed operation the lifecycle is gone.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
