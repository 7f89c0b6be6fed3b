/*
 * Keeps recovery episodes as one JSON text in storage, under one owner and one random generation,
 * until their report rows have been delivered and acknowledged. Operations that return a task go
 * through `_chain` and do their work in a matching `...Now` method, which reads the whole journal,
 * checks it, changes its own copy and writes it back in one piece. Episodes enter through a writer
 * bound to the owner and generation; rows leave through a delivery carrying the same pair, so
 * either goes stale once the journal is replaced. A throw before the write leaves the stored text
 * as it was.
 */
#include "telemetry/recovery_journal.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "common/json_parse.h"
#include "common/secure_random.h"
#include "storage/preferences.h"

namespace {
constexpr int JOURNAL_GENERATION_BYTES = 16;  // 32 hex digits

void checkOwner(const QString& owner) {
    if (!recovery_format::isHex64(owner)) {
        throw RecoveryArgumentError("Invalid recovery journal owner");
    }
}

// A value that is not a string becomes a null QString instead of throwing, so a null owner simply
// fails the comparison with a checked owner.
QString journalText(const Json& value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }

// The event ids an entry holds back from every other episode: its checkpoint's, else its rows'.
QStringList reservedIds(const Json& entry) {
    // A checkpoint also names ids whose rows have not been emitted yet, so these are held back
    // before they appear in any row.
    QStringList ids;
    if (entry.contains("checkpoint")) {
        for (const Json& id : entry["checkpoint"]["event_ids"]) {
            ids.append(journalText(id));
        }
    } else {
        for (const Json& row : entry["rows"]) {
            ids.append(journalText(row["event_id"]));
        }
    }
    return ids;
}

// A checkpoint without what an episode may still move.
std::string fixedCheckpoint(Json checkpoint) {
    // The parameter is a copy, so erasing leaves the caller's checkpoint whole. The three keys
    // removed here are the ones `appendNow` compares by rules of their own; whatever remains must
    // stay identical for the life of the episode.
    checkpoint.erase("actions");
    checkpoint.erase("last_ms");
    checkpoint.erase("terminal");
    return checkpoint.dump();
}

Json rowList(const QList<Json>& rows) {
    // Starting from an array makes an empty list dump as `[]` rather than `null`, which the text
    // comparison with stored rows relies on.
    Json list = Json::array();
    for (const Json& row : rows) {
        list.push_back(row);
    }
    return list;
}

// Validates one stored entry and throws RecoveryFormatError at the first mismatch. The three sets
// are filled as it goes and shared by the entries of a journal, so a flow, row id or reserved id
// repeated in a later entry is caught too.
void checkEntry(const Json& entry, std::unordered_set<std::string>& flows, std::unordered_set<std::string>& rowIds,
                std::unordered_set<std::string>& reserved) {
    // The order matters: each key is known to exist before it is indexed, since the entry is const
    // and indexing a const object by an absent key is not allowed. The flow is recorded inside the
    // condition, so a second entry with the same flow fails here.
    if (!entry.is_object() || !entry.contains("flow") || !entry["flow"].is_string() ||
        !flows.insert(entry["flow"].get<std::string>()).second || !entry.contains("closed") ||
        !entry["closed"].is_boolean() || !entry.contains("rows") || !entry["rows"].is_array() ||
        entry["rows"].size() > 3 || !entry.contains("acked") || !entry["acked"].is_array()) {
        throw RecoveryFormatError("Invalid recovery episode");
    }
    const Json& rows = entry["rows"];
    if (entry.contains("checkpoint")) {
        // The checkpoint is replayed, and the result must give the same flow, the same finished
        // state and the same rows as text. Rows edited apart from their checkpoint therefore do
        // not pass.
        const RecoveryEpisode episode = RecoveryEpisode::restore(entry["checkpoint"]);
        if (episode.flowId() != entry["flow"].get<std::string>() || episode.finished() != entry["closed"].get<bool>() ||
            rowList(episode.events()).dump() != rows.dump()) {
            throw RecoveryFormatError("Recovery checkpoint and events disagree");
        }
    } else if (rows.empty()) {
        throw RecoveryFormatError("Missing recovery checkpoint");
    }
    // Sequence numbers must rise strictly and stay within 1 to 3. Gaps are allowed: 1, 3 passes,
    // while 1, 1 and 2, 1 fail.
    qint64 previousSeq = 0;
    for (const Json& row : rows) {
        const bool shaped =
            row.is_object() && row.contains("event_id") && row["event_id"].is_string() &&
            recovery_format::isHex64(journalText(row["event_id"])) && !rowIds.contains(row["event_id"].get<std::string>()) &&
            row.contains("flow") && row["flow"] == "recovery" && row.contains("flow_id") &&
            row["flow_id"] == entry["flow"] && row.contains("detail") && row["detail"].is_object() &&
            row["detail"].contains("contract") && row["detail"]["contract"] == "recovery_v1" && row.contains("seq") &&
            row["seq"].is_number_integer() && row["seq"].get<qint64>() > previousSeq && row["seq"].get<qint64>() <= 3;
        if (!shaped) {
            throw RecoveryFormatError("Invalid recovery row");
        }
        rowIds.insert(row["event_id"].get<std::string>());
        previousSeq = row["seq"].get<qint64>();
    }
    // Runs over the checkpoint's ids where there is one, so two episodes cannot claim the same id
    // even if neither has emitted its row yet.
    for (const QString& id : reservedIds(entry)) {
        if (!reserved.insert(id.toStdString()).second) {
            throw RecoveryFormatError("Conflicting reserved recovery identity");
        }
    }
    // Each acknowledged id must be a string, appear once and belong to a row of this entry.
    // `appendNow` depends on this when it compares the two list sizes to tell whether everything
    // was acknowledged.
    std::unordered_set<std::string> acked;
    for (const Json& id : entry["acked"]) {
        const bool known = id.is_string() && acked.insert(id.get<std::string>()).second &&
                           std::any_of(rows.begin(), rows.end(), [&](const Json& row) { return row["event_id"] == id; });
        if (!known) {
            throw RecoveryFormatError("Invalid recovery acknowledgement");
        }
    }
    // Rows start at 1, and an entry is closed exactly when its last row is 3: 1, 2 must be open
    // and 1, 2, 3 must be closed. Without rows this is skipped, as the closed flag was already
    // matched against the replayed checkpoint.
    if (!rows.empty() && (rows.front()["seq"] != 1 || entry["closed"].get<bool>() != (rows.back()["seq"] == 3))) {
        throw RecoveryFormatError("Invalid recovery acknowledgement");
    }
}

}  // namespace

std::optional<QString> PreferencesRecoveryJournalStorage::read() { return _preferences.getString(_key); }

void PreferencesRecoveryJournalStorage::write(const QString& text) {
    // Read before the attempt, because afterwards the store would hand back the refused text. A
    // refusal ends in RecoveryStateError whether there was an old value to restore or not.
    const std::optional<QString> previous = _preferences.getString(_key);
    if (_preferences.setString(_key, text)) {
        return;
    }
    // The store keeps a refused value in memory: put the old one back, so a failed operation
    // leaves the journal as it was for every later read.
    if (previous) {
        _preferences.setString(_key, *previous);
    } else {
        _preferences.remove(_key);
    }
    throw RecoveryStateError("Recovery journal write rejected");
}

// Staleness is permanent: the first failed check sets `_revoked`, and later calls return false
// without asking again, even if the journal is switched back on.
bool RecoveryWriter::isCurrent() {
    if (_revoked) {
        return false;
    }
    try {
        // The journal is asked again after the callback, so a switch-off that happens while
        // `_current` runs is still noticed. A missing callback counts as stale.
        if (_journal.enabled() && _current && _current() && _journal.enabled()) {
            return true;
        }
    } catch (...) {
        // a check that fails counts as stale
    }
    _revoked = true;
    return false;
}

QCoro::Task<RecoveryJournalAppend> RecoveryWriter::checkpoint(const RecoveryEpisode& episode) {
    // The shared pointer keeps the writer alive while the append is queued, so a writer has to be
    // owned by a `shared_ptr`, as `writerNow` arranges.
    return _journal.append(shared_from_this(), episode);
}

bool RecoveryJournal::enabled() const {
    try {
        // A missing callback or one that throws means disabled, so callers can test this without
        // handling errors.
        return _enabled && _enabled();
    } catch (...) {
        return false;
    }
}

// True only when there is at least one episode and none has a checkpoint; a single entry with one
// makes it false. It parses the text itself rather than calling `read()`, so the size, owner and
// entry checks do not apply here.
bool RecoveryJournal::heldInEarlierForm() const {
    const std::optional<QString> text = _storage.read();
    if (!text) {
        return false;
    }
    const QByteArray bytes = text->toUtf8();
    const Json journal = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!journal.is_object() || !journal.contains("episodes") || !journal["episodes"].is_array() ||
        journal["episodes"].empty()) {
        return false;
    }
    return std::none_of(journal["episodes"].begin(), journal["episodes"].end(),
                        [](const Json& entry) { return entry.is_object() && entry.contains("checkpoint"); });
}

// Returns nothing when no text is stored, and throws when the text is there but breaks a rule. The
// other methods index the result without testing for keys, so a check dropped here would have to
// be made up for in them.
std::optional<Json> RecoveryJournal::read() const {
    const std::optional<QString> text = _storage.read();
    if (!text) {
        return std::nullopt;
    }
    const QByteArray bytes = text->toUtf8();
    // Measured in UTF-8 bytes, the same unit `persist` uses, and before parsing, so oversized text
    // is never parsed.
    if (bytes.size() > MAX_BYTES) {
        throw RecoveryFormatError("Recovery journal too large");
    }
    Json journal = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    const bool shaped = journal.is_object() && journal.contains("v") && journal["v"].is_number_integer() &&
                        journal["v"] == 1 && journal.contains("owner") &&
                        (journal["owner"].is_null() || journal["owner"].is_string()) && journal.contains("generation") &&
                        journal["generation"].is_string() && recovery_format::isHex32(journalText(journal["generation"])) &&
                        journal.contains("episodes") && journal["episodes"].is_array() &&
                        static_cast<qsizetype>(journal["episodes"].size()) <= _limit;
    if (!shaped) {
        throw RecoveryFormatError("Invalid recovery journal");
    }
    // A null owner is what `discard` leaves behind, always together with an empty episode list.
    if (journal["owner"].is_null() && !journal["episodes"].empty()) {
        throw RecoveryFormatError("Unowned recovery journal is not empty");
    }
    if (journal["owner"].is_string()) {
        checkOwner(journalText(journal["owner"]));
    }
    // Declared outside the loop so that uniqueness holds across the whole journal and not just
    // within one entry.
    std::unordered_set<std::string> flows;
    std::unordered_set<std::string> rowIds;
    std::unordered_set<std::string> reserved;
    for (const Json& entry : journal["episodes"]) {
        checkEntry(entry, flows, rowIds, reserved);
    }
    return journal;
}

void RecoveryJournal::persist(const Json& journal) {
    // Asked again right before the write, since the switch may have changed after the caller's own
    // check.
    if (!enabled()) {
        throw RecoveryStateError("Recovery persistence disabled");
    }
    // The limit is the one `read()` enforces, so a journal too large to be read back is refused
    // here and the previous text stays in place.
    const std::string text = journal.dump();
    if (static_cast<qsizetype>(text.size()) > MAX_BYTES) {
        throw RecoveryStateError("Recovery journal checkpoint capacity exceeded");
    }
    _storage.write(QString::fromStdString(text));
}

Json RecoveryJournal::empty(const std::optional<QString>& owner) {
    Json journal = Json::object();
    journal["v"] = 1;
    journal["owner"] = owner ? Json(owner->toStdString()) : Json();
    // A new generation is drawn even when the owner stays the same. Writers and deliveries made
    // earlier no longer match it, which is how a reset cuts them off.
    journal["generation"] = _random.bytes(JOURNAL_GENERATION_BYTES).toHex().toStdString();
    journal["episodes"] = Json::array();
    return journal;
}

// Gives the checked journal only if it belongs to `owner`. No journal, an unowned one and one of
// another owner all end in the same RecoveryStateError.
Json RecoveryJournal::owned(const QString& owner) const {
    checkOwner(owner);
    const std::optional<Json> journal = read();
    if (!journal || journalText((*journal)["owner"]) != owner) {
        throw RecoveryStateError("Recovery journal owner not bound");
    }
    return *journal;
}

QCoro::Task<void> RecoveryJournal::ensureOwner(QString owner) {
    return _chain.run([this, owner]() -> QCoro::Task<void> {
        ensureOwnerNow(owner);
        co_return;
    });
}

QCoro::Task<void> RecoveryJournal::resetForOwner(QString owner) {
    return _chain.run([this, owner]() -> QCoro::Task<void> {
        checkOwner(owner);
        resetNow(owner);
        co_return;
    });
}

QCoro::Task<void> RecoveryJournal::discard() {
    return _chain.run([this]() -> QCoro::Task<void> {
        resetNow(std::nullopt);
        co_return;
    });
}

QCoro::Task<int> RecoveryJournal::closeObservationGaps(QString owner) {
    return _chain.run([this, owner]() -> QCoro::Task<int> { co_return closeGapsNow(owner); });
}

QCoro::Task<std::shared_ptr<RecoveryWriter>> RecoveryJournal::writer(QString owner, std::function<bool()> current) {
    return _chain.run([this, owner, current = std::move(current)]() -> QCoro::Task<std::shared_ptr<RecoveryWriter>> {
        co_return writerNow(owner, current);
    });
}

QCoro::Task<std::optional<RecoveryDelivery>> RecoveryJournal::prepare(QString owner) {
    return _chain.run([this, owner]() -> QCoro::Task<std::optional<RecoveryDelivery>> { co_return prepareNow(owner); });
}

// Narrows `ids` before queueing, while the caller's reference is still valid. Ids from outside the
// delivery and repeats are dropped; `acknowledgeNow` returns false if none are left.
QCoro::Task<bool> RecoveryJournal::acknowledge(RecoveryDelivery delivery, const QStringList& ids) {
    // Only ids of the delivery's own rows count.
    QStringList taken;
    for (const Json& row : delivery.rows) {
        const QString id = row.is_object() ? journalText(row.value("event_id", Json())) : QString();
        if (!id.isEmpty() && ids.contains(id) && !taken.contains(id)) {
            taken.append(id);
        }
    }
    return _chain.run([this, delivery = std::move(delivery), taken]() -> QCoro::Task<bool> {
        co_return acknowledgeNow(delivery, taken);
    });
}

QCoro::Task<RecoveryJournalAppend> RecoveryJournal::append(std::shared_ptr<RecoveryWriter> writer,
                                                           const RecoveryEpisode& episode) {
    // Taken now: the producer goes on changing its episode while this waits its turn.
    Snapshot snapshot{Json::parse(rowList(episode.events()).dump()), Json::parse(episode.checkpoint().dump()),
                      episode.finished(), episode.flowId()};
    // The queued work shares ownership of the writer, so the caller may let go of it before its
    // turn comes.
    return _chain.run([this, writer = std::move(writer), snapshot = std::move(snapshot)]() -> QCoro::Task<RecoveryJournalAppend> {
        co_return appendNow(*writer, snapshot);
    });
}

// Leaves a journal that already has this owner untouched, so its generation and existing writers
// stay valid. A journal of another owner is replaced by an empty one and its episodes are gone.
// Text that does not read throws from `read()` and is not replaced.
void RecoveryJournal::ensureOwnerNow(const QString& owner) {
    checkOwner(owner);
    if (!enabled()) {
        return;
    }
    const std::optional<Json> journal = read();
    if (!journal || journalText((*journal)["owner"]) != owner) {
        persist(empty(owner));
    }
}

// Does not read the old journal, so it also works when the stored text no longer parses. While
// disabled it does nothing and reports nothing.
void RecoveryJournal::resetNow(const std::optional<QString>& owner) {
    if (enabled()) {
        persist(empty(owner));
    }
}

// Ends each open episode through its checkpoint and returns how many were closed. The changes are
// made on a copy and written once after the loop, so an entry that throws midway leaves every
// stored episode open.
int RecoveryJournal::closeGapsNow(const QString& owner) {
    if (!enabled()) {
        return 0;
    }
    Json journal = owned(owner);
    int closed = 0;
    for (Json& entry : journal["episodes"]) {
        if (entry["closed"].get<bool>()) {
            continue;
        }
        // Without a checkpoint there is nothing to replay, so the closing row cannot be produced.
        if (!entry.contains("checkpoint")) {
            throw RecoveryStateError("Legacy recovery prefix cannot close observation");
        }
        RecoveryEpisode episode = RecoveryEpisode::restore(entry["checkpoint"]);
        episode.endObservationGap();
        entry["rows"] = rowList(episode.events());
        entry["checkpoint"] = episode.checkpoint();
        entry["closed"] = true;
        ++closed;
    }
    // With nothing closed the write is skipped.
    if (closed > 0) {
        persist(journal);
    }
    return closed;
}

std::shared_ptr<RecoveryWriter> RecoveryJournal::writerNow(const QString& owner, std::function<bool()> current) {
    if (!enabled()) {
        return nullptr;
    }
    const Json journal = owned(owner);
    // The writer takes the generation current at this moment; a later reset makes its next append
    // come back as suppressed.
    auto made = std::make_shared<RecoveryWriter>(*this, owner, journalText(journal["generation"]), std::move(current));
    if (!made->isCurrent()) {
        return nullptr;
    }
    return made;
}

// Adds a new episode or moves a stored one forward. A stale writer or a disabled journal gives
// `suppressed`, and lack of room gives `full`; a snapshot that contradicts what is stored throws.
// In each of these cases nothing is written.
RecoveryJournalAppend RecoveryJournal::appendNow(RecoveryWriter& writer, const Snapshot& snapshot) {
    const Json& rows = snapshot.rows;
    const Json& checkpoint = snapshot.checkpoint;
    const bool closed = snapshot.closed;
    const std::string& flow = snapshot.flow;

    if (!enabled() || !writer.isCurrent()) {
        return RecoveryJournalAppend::suppressed;
    }
    std::optional<Json> journal = read();
    // The journal was replaced since this writer was made. Revoking it lets later calls stop at
    // the first check, before the journal is read.
    if (!writer.isCurrent() || !journal || journalText((*journal)["owner"]) != writer.owner() ||
        journalText((*journal)["generation"]) != writer.generation()) {
        writer.revoke();
        return RecoveryJournalAppend::suppressed;
    }
    Json& episodes = (*journal)["episodes"];
    // An id shared between two episodes would make `checkEntry` reject the whole journal on the
    // next read, so the conflict is refused before it can be stored.
    for (const Json& entry : episodes) {
        if (entry["flow"] == flow) {
            continue;
        }
        const QStringList taken = reservedIds(entry);
        for (const Json& id : checkpoint["event_ids"]) {
            if (taken.contains(journalText(id))) {
                throw RecoveryStateError("Recovery event identity conflict");
            }
        }
    }
    const auto same = std::find_if(episodes.begin(), episodes.end(), [&](const Json& entry) { return entry["flow"] == flow; });
    if (same != episodes.end()) {
        Json& entry = *same;
        if (entry.contains("checkpoint")) {
            const Json& stored = entry["checkpoint"];
            const Json& storedActions = stored["actions"];
            const Json& actions = checkpoint["actions"];
            // A stored episode may only move forward. Once it has a terminal it must be repeated
            // exactly; before that the fixed part stays equal, the last time does not go back and
            // the stored actions remain a prefix. With a, b stored, a, b, c is accepted, while a,
            // c or a alone is refused. The size test must precede `std::equal`, which would
            // otherwise read past the end of the shorter list.
            const bool regressed =
                (!stored["terminal"].is_null() && stored.dump() != checkpoint.dump()) ||
                fixedCheckpoint(stored) != fixedCheckpoint(checkpoint) ||
                stored["last_ms"].get<qint64>() > checkpoint["last_ms"].get<qint64>() ||
                actions.size() < storedActions.size() ||
                !std::equal(storedActions.begin(), storedActions.end(), actions.begin(),
                            [](const Json& a, const Json& b) { return a.dump() == b.dump(); });
            if (regressed) {
                throw RecoveryStateError("Recovery checkpoint regressed or changed identity");
            }
        }
        const Json& storedRows = entry["rows"];
        // Rows follow the same prefix rule, because they may already have been delivered and
        // acknowledged by id. This is also checked for an entry without a checkpoint, and a closed
        // entry cannot be reopened.
        const bool prefixChanged =
            rows.size() < storedRows.size() ||
            !std::equal(storedRows.begin(), storedRows.end(), rows.begin(),
                        [](const Json& a, const Json& b) { return a.dump() == b.dump(); }) ||
            (entry["closed"].get<bool>() && !closed);
        if (prefixChanged) {
            throw RecoveryStateError("Recovery event prefix changed");
        }
        // `acked` is left alone, so rows acknowledged earlier are not delivered again. An entry
        // that had no checkpoint gains one here.
        entry["rows"] = rows;
        entry["closed"] = closed;
        entry["checkpoint"] = checkpoint;
    } else {
        // At the limit, the first entry that is closed and fully acknowledged gives up its place.
        // A closed entry without rows qualifies at once, as 0 equals 0. Open episodes and
        // undelivered rows are never dropped to make room.
        if (static_cast<qsizetype>(episodes.size()) >= _limit) {
            const auto spent = std::find_if(episodes.begin(), episodes.end(), [](const Json& entry) {
                return entry["closed"].get<bool>() && entry["acked"].size() == entry["rows"].size();
            });
            if (spent == episodes.end()) {
                return RecoveryJournalAppend::full;
            }
            episodes.erase(spent);
        }
        Json entry = Json::object();
        entry["flow"] = flow;
        entry["closed"] = closed;
        entry["rows"] = rows;
        entry["acked"] = Json::array();
        entry["checkpoint"] = checkpoint;
        episodes.push_back(std::move(entry));
    }
    // Last check before the write. The eviction and the new entry exist only in the local copy, so
    // returning here discards them.
    if (!writer.isCurrent()) {
        return RecoveryJournalAppend::suppressed;
    }
    persist(*journal);
    // An episode outside the sample has no rows; its checkpoint is stored all the same, and the
    // result tells the two cases apart.
    return rows.empty() ? RecoveryJournalAppend::checkpointed : RecoveryJournalAppend::stored;
}

// Collects unacknowledged rows in journal order, those of open episodes included. Nothing is
// marked as sent, so the same rows come back on the next call until `acknowledge` records them.
std::optional<RecoveryDelivery> RecoveryJournal::prepareNow(const QString& owner) const {
    if (!enabled()) {
        return std::nullopt;
    }
    const Json journal = owned(owner);
    RecoveryDelivery delivery{owner, journalText(journal["generation"]), {}};
    for (const Json& entry : journal["episodes"]) {
        for (const Json& row : entry["rows"]) {
            const Json id = row.is_object() ? row.value("event_id", Json()) : Json();
            if (std::find(entry["acked"].begin(), entry["acked"].end(), id) == entry["acked"].end()) {
                delivery.rows.append(row);
            }
            // Tested after each row, so a delivery stops at `DELIVERY_MAX` even in the middle of
            // an episode; the rest follows once these are acknowledged.
            if (delivery.rows.size() >= DELIVERY_MAX) {
                return delivery;
            }
        }
    }
    if (delivery.rows.isEmpty()) {
        return std::nullopt;
    }
    return delivery;
}

bool RecoveryJournal::acknowledgeNow(const RecoveryDelivery& delivery, const QStringList& taken) {
    if (!enabled() || taken.isEmpty()) {
        return false;
    }
    std::optional<Json> journal = read();
    // A delivery prepared before a reset or a change of owner is turned down with false, and the
    // current journal is left as it is.
    if (!journal || journalText((*journal)["owner"]) != delivery.owner ||
        journalText((*journal)["generation"]) != delivery.generation) {
        return false;
    }
    for (Json& entry : (*journal)["episodes"]) {
        for (const Json& row : entry["rows"]) {
            const Json id = row.is_object() ? row.value("event_id", Json()) : Json();
            // An id already recorded is not added twice, since `checkEntry` rejects a repeated
            // acknowledgement. Ids whose entry has since been evicted match no row and are passed
            // over.
            if (taken.contains(journalText(id)) &&
                std::find(entry["acked"].begin(), entry["acked"].end(), id) == entry["acked"].end()) {
                entry["acked"].push_back(id);
            }
        }
    }
    persist(*journal);
    return true;
}
