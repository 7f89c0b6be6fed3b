#include "telemetry/recovery_journal.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <stdexcept>

#include "common/secure_random.h"
#include "storage/preferences.h"

namespace {
constexpr int JOURNAL_GENERATION_BYTES = 16;  // 32 hex digits

bool matchesHex(const QString& text, int digits) {
    const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{%1}").arg(digits)));
    return hex.match(text).hasMatch();
}

void checkOwner(const QString& owner) {
    if (!matchesHex(owner, 64)) {
        throw std::invalid_argument("Invalid recovery journal owner");
    }
}

QString textOf(const Json& value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }

}  // namespace

std::optional<QString> PreferencesRecoveryJournalStorage::read() { return _preferences.getString(_key); }

void PreferencesRecoveryJournalStorage::write(const QString& text) {
    if (!_preferences.setString(_key, text)) {
        throw std::runtime_error("Recovery journal write rejected");
    }
}

bool RecoveryWriter::isCurrent() {
    if (_revoked) {
        return false;
    }
    try {
        if (_journal.enabled() && _current && _current() && _journal.enabled()) {
            return true;
        }
    } catch (...) {
        // a check that fails counts as stale
    }
    _revoked = true;
    return false;
}

RecoveryJournalAppend RecoveryWriter::store(const QString& flow, bool closed, const QList<Json>& rows) {
    return _journal.append(*this, flow, closed, rows);
}

bool RecoveryJournal::enabled() const {
    try {
        return _enabled && _enabled();
    } catch (...) {
        return false;
    }
}

std::optional<Json> RecoveryJournal::read() const {
    const std::optional<QString> text = _storage.read();
    if (!text) {
        return std::nullopt;
    }
    if (text->toUtf8().size() > MAX_BYTES) {
        throw std::runtime_error("Recovery journal too large");
    }
    Json journal = Json::parse(text->toStdString(), nullptr, false);
    const bool shaped = journal.is_object() && journal.value("v", Json()) == 1 && journal.contains("owner") &&
                        (journal["owner"].is_null() || journal["owner"].is_string()) && journal.contains("generation") &&
                        matchesHex(textOf(journal["generation"]), 32) && journal.contains("episodes") &&
                        journal["episodes"].is_array() && static_cast<int>(journal["episodes"].size()) <= _limit;
    if (!shaped) {
        throw std::runtime_error("Invalid recovery journal");
    }
    if (journal["owner"].is_null() && !journal["episodes"].empty()) {
        throw std::runtime_error("Unowned recovery journal is not empty");
    }
    if (journal["owner"].is_string()) {
        checkOwner(textOf(journal["owner"]));
    }
    for (const Json& entry : journal["episodes"]) {
        if (!entry.is_object() || !entry.value("flow", Json()).is_string() || !entry.value("closed", Json()).is_boolean() ||
            !entry.value("rows", Json()).is_array() || !entry.value("acked", Json()).is_array()) {
            throw std::runtime_error("Invalid recovery episode");
        }
    }
    return journal;
}

void RecoveryJournal::persist(const Json& journal) {
    if (!enabled()) {
        throw std::runtime_error("Recovery persistence disabled");
    }
    const std::string text = journal.dump();
    if (static_cast<qsizetype>(text.size()) > MAX_BYTES) {
        throw std::runtime_error("Recovery journal checkpoint capacity exceeded");
    }
    _storage.write(QString::fromStdString(text));
}

Json RecoveryJournal::empty(const std::optional<QString>& owner) {
    Json journal = Json::object();
    journal["v"] = 1;
    journal["owner"] = owner ? Json(owner->toStdString()) : Json();
    journal["generation"] = _random.bytes(JOURNAL_GENERATION_BYTES).toHex().toStdString();
    journal["episodes"] = Json::array();
    return journal;
}

Json RecoveryJournal::owned(const QString& owner) const {
    checkOwner(owner);
    const std::optional<Json> journal = read();
    if (!journal || textOf((*journal)["owner"]) != owner) {
        throw std::runtime_error("Recovery journal owner not bound");
    }
    return *journal;
}

void RecoveryJournal::ensureOwner(const QString& owner) {
    checkOwner(owner);
    if (!enabled()) {
        return;
    }
    const std::optional<Json> journal = read();
    if (!journal || textOf((*journal)["owner"]) != owner) {
        persist(empty(owner));
    }
}

void RecoveryJournal::resetForOwner(const QString& owner) {
    checkOwner(owner);
    if (enabled()) {
        persist(empty(owner));
    }
}

void RecoveryJournal::discard() {
    if (enabled()) {
        persist(empty(std::nullopt));
    }
}

int RecoveryJournal::closeObservationGaps(const QString& owner) {
    if (!enabled()) {
        return 0;
    }
    Json journal = owned(owner);
    int closed = 0;
    for (Json& entry : journal["episodes"]) {
        if (!entry["closed"].get<bool>()) {
            entry["closed"] = true;
            ++closed;
        }
    }
    if (closed > 0) {
        persist(journal);
    }
    return closed;
}

std::unique_ptr<RecoveryWriter> RecoveryJournal::writer(const QString& owner, std::function<bool()> current) {
    if (!enabled()) {
        return nullptr;
    }
    const Json journal = owned(owner);
    auto made = std::make_unique<RecoveryWriter>(*this, owner, textOf(journal["generation"]), std::move(current));
    if (!made->isCurrent()) {
        return nullptr;
    }
    return made;
}

RecoveryJournalAppend RecoveryJournal::append(RecoveryWriter& writer, const QString& flow, bool closed,
                                              const QList<Json>& rows) {
    if (!enabled() || !writer.isCurrent()) {
        return RecoveryJournalAppend::suppressed;
    }
    std::optional<Json> journal = read();
    if (!journal || textOf((*journal)["owner"]) != writer.owner() ||
        textOf((*journal)["generation"]) != writer.generation()) {
        writer.revoke();
        return RecoveryJournalAppend::suppressed;
    }
    Json rowList = Json::array();
    for (const Json& row : rows) {
        rowList.push_back(row);
    }
    Json& episodes = (*journal)["episodes"];
    bool updated = false;
    for (Json& entry : episodes) {
        if (textOf(entry["flow"]) == flow) {
            if (entry["closed"].get<bool>() && !closed) {
                throw std::runtime_error("Recovery event prefix changed");
            }
            entry["closed"] = closed;
            entry["rows"] = rowList;
            updated = true;
            break;
        }
    }
    if (!updated) {
        if (static_cast<int>(episodes.size()) >= _limit) {
            auto spent = std::find_if(episodes.begin(), episodes.end(), [](const Json& entry) {
                return entry["closed"].get<bool>() && entry["acked"].size() >= entry["rows"].size();
            });
            if (spent == episodes.end()) {
                return RecoveryJournalAppend::full;
            }
            episodes.erase(spent);
        }
        Json entry = Json::object();
        entry["flow"] = flow.toStdString();
        entry["closed"] = closed;
        entry["rows"] = rowList;
        entry["acked"] = Json::array();
        episodes.push_back(std::move(entry));
    }
    if (!writer.isCurrent()) {
        return RecoveryJournalAppend::suppressed;
    }
    persist(*journal);
    return rows.isEmpty() ? RecoveryJournalAppend::checkpointed : RecoveryJournalAppend::stored;
}

std::optional<RecoveryDelivery> RecoveryJournal::prepare(const QString& owner) {
    if (!enabled()) {
        return std::nullopt;
    }
    const Json journal = owned(owner);
    RecoveryDelivery delivery{owner, textOf(journal["generation"]), {}};
    for (const Json& entry : journal["episodes"]) {
        for (const Json& row : entry["rows"]) {
            const Json id = row.is_object() ? row.value("event_id", Json()) : Json();
            if (std::find(entry["acked"].begin(), entry["acked"].end(), id) == entry["acked"].end()) {
                delivery.rows.append(row);
            }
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

bool RecoveryJournal::acknowledge(const RecoveryDelivery& delivery, const QStringList& ids) {
    QStringList taken;
    for (const Json& row : delivery.rows) {
        const QString id = row.is_object() ? textOf(row.value("event_id", Json())) : QString();
        if (!id.isEmpty() && ids.contains(id)) {
            taken.append(id);
        }
    }
    if (!enabled() || taken.isEmpty()) {
        return false;
    }
    std::optional<Json> journal = read();
    if (!journal || textOf((*journal)["owner"]) != delivery.owner ||
        textOf((*journal)["generation"]) != delivery.generation) {
        return false;
    }
    for (Json& entry : (*journal)["episodes"]) {
        for (const Json& row : entry["rows"]) {
            const Json id = row.is_object() ? row.value("event_id", Json()) : Json();
            if (taken.contains(textOf(id)) &&
                std::find(entry["acked"].begin(), entry["acked"].end(), id) == entry["acked"].end()) {
                entry["acked"].push_back(id);
            }
        }
    }
    persist(*journal);
    return true;
}
