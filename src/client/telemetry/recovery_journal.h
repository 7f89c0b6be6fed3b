#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/json_value.h"
#include "telemetry/recovery_episode.h"

class Preferences;
class SecureRandom;

// Where the journal's one JSON text lives.
class RecoveryJournalStorage {
public:
    virtual ~RecoveryJournalStorage() = default;
    // None when nothing is stored.
    virtual std::optional<QString> read() = 0;
    // Fails when the text was not kept.
    virtual void write(const QString& text) = 0;
};

// One preference key of the preferences store.
class PreferencesRecoveryJournalStorage final : public RecoveryJournalStorage {
public:
    PreferencesRecoveryJournalStorage(Preferences& preferences, QString key)
        : _preferences(preferences), _key(std::move(key)) {}
    std::optional<QString> read() override;
    // Fails with "Recovery journal write rejected" when the store did not save it.
    void write(const QString& text) override;

private:
    Preferences& _preferences;
    QString _key;
};

// How storing an episode went.
enum class RecoveryJournalAppend {
    stored,        // written, with rows
    checkpointed,  // written; the episode has no rows (not in the sample)
    suppressed,    // nothing written: disabled, the writer stale, or the journal no longer its
    full,          // nothing written: every place taken by an episode still to be delivered
};

// Rows taken for one delivery, with the journal identity they were taken from.
struct RecoveryDelivery {
    QString owner;
    QString generation;
    QList<Json> rows;
};

class RecoveryJournal;

// The right to store episodes into the journal of one owner and generation, while its
// producer's check holds; once found stale it stays stale. Made by the journal, shared.
class RecoveryWriter : public std::enable_shared_from_this<RecoveryWriter> {
public:
    RecoveryWriter(RecoveryJournal& journal, QString owner, QString generation, std::function<bool()> current)
        : _journal(journal), _owner(std::move(owner)), _generation(std::move(generation)), _current(std::move(current)) {}

    // The journal enabled and the check true; an error counts as false.
    bool isCurrent();
    // Stores (or updates) the episode as its checkpoint and the rows it has emitted so far, as
    // they are at the call.
    QCoro::Task<RecoveryJournalAppend> checkpoint(const RecoveryEpisode& episode);

    const QString& owner() const { return _owner; }
    const QString& generation() const { return _generation; }
    void revoke() { _revoked = true; }

private:
    RecoveryJournal& _journal;
    QString _owner;
    QString _generation;
    std::function<bool()> _current;
    bool _revoked = false;
};

// The persisted, owner-bound store of recovery episodes and of which of their rows the back end
// acknowledged: {"v": 1, "owner": 64 hex digits or null, "generation": 32 hex digits, "episodes":
// [{"flow", "closed", "rows", "acked", "checkpoint"}]}, compact, at most 1 MiB. Every operation
// reads the stored text again and checks all of it (replaying every checkpoint), so a text that
// does not read is never extended; emptying it draws a new generation, which makes every writer
// and delivery taken before stale. Operations fail with RecoveryArgumentError,
// RecoveryFormatError or RecoveryStateError; the stored text then stays as it was.
//
// An entry without checkpoint (rows only, from an earlier client) is read but never extended or
// closed. On the event loop; the operations queue on one chain, each starting once the one
// before it ended, failed or not.
class RecoveryJournal {
public:
    static constexpr qsizetype MAX_BYTES = 1 << 20;
    static constexpr qsizetype DELIVERY_MAX = 100;

    RecoveryJournal(RecoveryJournalStorage& storage, int limit, std::function<bool()> enabled, SecureRandom& random)
        : _storage(storage), _limit(limit), _enabled(std::move(enabled)), _random(random) {}

    // Makes the journal this owner's, keeping its episodes when it already is.
    QCoro::Task<void> ensureOwner(QString owner);
    // An empty journal for this owner.
    QCoro::Task<void> resetForOwner(QString owner);
    // An empty journal without owner.
    QCoro::Task<void> discard();
    // Ends every open episode as an observation gap; how many were.
    QCoro::Task<int> closeObservationGaps(QString owner);
    // A writer for the owner's journal, or none when disabled or the check is false already.
    QCoro::Task<std::shared_ptr<RecoveryWriter>> writer(QString owner, std::function<bool()> current);
    // The first rows not yet acknowledged, oldest first; none when there are none.
    QCoro::Task<std::optional<RecoveryDelivery>> prepare(QString owner);
    // Marks the delivery's rows named in `ids`; false when nothing applied or the journal moved on.
    QCoro::Task<bool> acknowledge(RecoveryDelivery delivery, const QStringList& ids);

    bool enabled() const;
    // Whether the stored text is a journal of which no entry has a checkpoint, as an earlier
    // client wrote them; no check beyond that.
    bool heldInEarlierForm() const;
    // The stored journal, checked whole; none when nothing is stored.
    std::optional<Json> read() const;

private:
    friend class RecoveryWriter;
    // What an append stores: the episode as its JSON text gives it back.
    struct Snapshot {
        Json rows;
        Json checkpoint;
        bool closed = false;
        std::string flow;
    };
    QCoro::Task<RecoveryJournalAppend> append(std::shared_ptr<RecoveryWriter> writer, const RecoveryEpisode& episode);

    // The operations themselves, run whole on the chain.
    void ensureOwnerNow(const QString& owner);
    void resetNow(const std::optional<QString>& owner);
    int closeGapsNow(const QString& owner);
    std::shared_ptr<RecoveryWriter> writerNow(const QString& owner, std::function<bool()> current);
    std::optional<RecoveryDelivery> prepareNow(const QString& owner) const;
    bool acknowledgeNow(const RecoveryDelivery& delivery, const QStringList& taken);
    RecoveryJournalAppend appendNow(RecoveryWriter& writer, const Snapshot& snapshot);
    void persist(const Json& journal);
    Json empty(const std::optional<QString>& owner);
    Json owned(const QString& owner) const;

    RecoveryJournalStorage& _storage;
    int _limit;
    std::function<bool()> _enabled;
    SecureRandom& _random;
    SerialChain _chain;
};
