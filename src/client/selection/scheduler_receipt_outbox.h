#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/json_value.h"

class Clock;
class Preferences;
class SecureRandom;

// The stored receipts cannot be read ("receipt storage too large", "invalid receipt storage",
// "invalid receipt record", "invalid receipt event"): every operation fails with it until the
// value is overwritten.
class SchedulerReceiptFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The receipts could not be written back ("scheduler receipt persistence failed").
class SchedulerReceiptStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The optional values of a receipt.
struct SchedulerReceiptDetails {
    std::optional<QString> configSha256;
    std::optional<qint64> coreGeneration;
    std::optional<QString> coreContext;
    std::optional<QString> reason;
};

// Receipts of the scheduler's v2 deliveries (received, applied, rejected, expired, superseded,
// cleared), kept in the preferences store under "scheduler_receipt_outbox_v2" until the gateway
// acknowledges them, then remembered for a day so that the same receipt is never queued twice.
// The heartbeat sends at most 16 pending ones and passes the reply's acknowledgements back.
//
// add, pending and acknowledge run one after another in the order they were called, so the
// stored value's read-modify-write never interleaves. Failures of the store reach the caller.
// One instance, made by the AppContext; on the event loop.
class SchedulerReceiptOutbox {
public:
    // The preferences store, opened; throws when it cannot be opened.
    using Store = std::function<QCoro::Task<Preferences*>()>;

    static constexpr char STORAGE_KEY[] = "scheduler_receipt_outbox_v2";
    static constexpr std::size_t MAX_ENTRIES = 4096;
    static constexpr std::size_t MAX_PENDING = 256;
    static constexpr qsizetype MAX_STORED_CHARACTERS = 1'048'576;
    // Most events one heartbeat carries.
    static constexpr std::size_t BATCH = 16;
    // How long an entry is kept after it occurred, and how far ahead of the clock one may lie.
    static constexpr qint64 KEEP_SECONDS = 86'400;
    static constexpr qint64 AHEAD_SECONDS = 300;

    SchedulerReceiptOutbox(Clock& clock, SecureRandom& random, Store store);
    ~SchedulerReceiptOutbox();
    SchedulerReceiptOutbox(const SchedulerReceiptOutbox&) = delete;
    SchedulerReceiptOutbox& operator=(const SchedulerReceiptOutbox&) = delete;

    // True when the receipt is queued or was queued before; false when it is invalid or the
    // outbox is full. Throws the storage's errors.
    QCoro::Task<bool> add(QString deliveryId, QString stage, SchedulerReceiptDetails details = {});
    // The oldest pending events, at most BATCH. Throws the storage's errors.
    QCoro::Task<std::vector<Json>> pending();
    // Marks the events whose ids the reply's "scheduler_receipt_acks" holds among those sent.
    QCoro::Task<void> acknowledge(QStringList sentEventIds, Json acks);

    // The receipt key: SHA-256 hex of the compact JSON array of the delivery id, the stage and
    // the four optional values (null when not given).
    static QString receiptKey(const QString& deliveryId, const QString& stage, const SchedulerReceiptDetails& details);

private:
    struct Entry {
        QString key;
        bool acked = false;
        qint64 at = 0;  // acknowledged: the event's "occurred_at"
        Json event;     // pending only
    };

    QCoro::Task<bool> doAdd(QString deliveryId, QString stage, SchedulerReceiptDetails details);
    QCoro::Task<std::vector<Json>> doPending();
    QCoro::Task<void> doAcknowledge(QStringList ids);
    QCoro::Task<std::vector<Entry>> load();
    QCoro::Task<void> save(const std::vector<Entry>& entries);
    qint64 nowSeconds();

    Clock& _clock;
    SecureRandom& _random;
    Store _store;
    SerialChain _chain;
};
