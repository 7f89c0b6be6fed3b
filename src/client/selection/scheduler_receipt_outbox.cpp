/*
 * Keeps scheduler receipts as one JSON list in the preferences store until the gateway confirms
 * them or they age out. add, pending and acknowledge queue their work on one serial chain, where
 * doAdd, doPending and doAcknowledge each load the whole list afresh; adding and acknowledging
 * then write it back whole. No copy of the list is held between calls, so a failed save leaves no
 * half-made change in memory. An entry starts as pending with its full event and shrinks to its
 * key and time once acknowledged, which still blocks a repeat.
 */
#include "selection/scheduler_receipt_outbox.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <chrono>

#include "common/clock.h"
#include "common/secure_random.h"
#include "gateway/gateway_crypto.h"
#include "storage/preferences.h"

namespace {

const QRegularExpression RECEIPT_DELIVERY(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));
const QRegularExpression RECEIPT_DIGEST(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
const QRegularExpression RECEIPT_REASON(QRegularExpression::anchoredPattern(QStringLiteral("[a-z][a-z0-9_]{0,63}")));
const QStringList RECEIPT_STAGES = {QStringLiteral("received"), QStringLiteral("applied"), QStringLiteral("rejected"),
                                    QStringLiteral("expired"),  QStringLiteral("superseded"), QStringLiteral("cleared")};
constexpr qint64 RECEIPT_MAX_GENERATION = 9'007'199'254'740'991;  // 2^53 - 1: exact on every JSON reader

Json optionalText(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(); }

// Checks the shape of every value before anything is stored. Absent optional values pass, except
// where the stage demands them; the patterns are anchored, so the whole text has to match and
// uppercase hex is refused.
bool validReceipt(const QString& deliveryId, const QString& stage, const SchedulerReceiptDetails& details) {
    if (!RECEIPT_DELIVERY.match(deliveryId).hasMatch() || !RECEIPT_STAGES.contains(stage)) {
        return false;
    }
    if (details.configSha256 && !RECEIPT_DIGEST.match(*details.configSha256).hasMatch()) {
        return false;
    }
    if (details.coreGeneration && (*details.coreGeneration < 1 || *details.coreGeneration > RECEIPT_MAX_GENERATION)) {
        return false;
    }
    if (details.coreContext && !RECEIPT_DELIVERY.match(*details.coreContext).hasMatch()) {
        return false;
    }
    // An applied receipt must name the configuration, core generation and core context it is
    // about. The other stages may leave all three out.
    if (stage == QLatin1String("applied") && !(details.configSha256 && details.coreGeneration && details.coreContext)) {
        return false;
    }
    return !details.reason || RECEIPT_REASON.match(*details.reason).hasMatch();
}

bool isStoredKey(const QString& key) { return RECEIPT_DIGEST.match(key).hasMatch(); }

const Json* receiptField(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

SchedulerReceiptOutbox::SchedulerReceiptOutbox(Clock& clock, SecureRandom& random, Store store)
    : _clock(clock), _random(random), _store(std::move(store)) {}

SchedulerReceiptOutbox::~SchedulerReceiptOutbox() = default;

// Rounds down to whole seconds, the unit of occurred_at and of the keep and ahead limits.
qint64 SchedulerReceiptOutbox::nowSeconds() {
    return std::chrono::floor<std::chrono::seconds>(_clock.now()).time_since_epoch().count();
}

QString SchedulerReceiptOutbox::receiptKey(const QString& deliveryId, const QString& stage,
                                           const SchedulerReceiptDetails& details) {
    // Absent values stay in the array as null, so positions never shift: a receipt with only the
    // reason "x" ends in null,null,null,"x" and differs from one whose core context is "x".
    // Changing the order or the encoding would change the keys and let stored receipts be queued
    // again.
    const Json parts = Json::array({deliveryId.toStdString(), stage.toStdString(), optionalText(details.configSha256),
                                    details.coreGeneration ? Json(*details.coreGeneration) : Json(),
                                    optionalText(details.coreContext), optionalText(details.reason)});
    return GatewayCrypto::sha256Hex(QByteArray::fromStdString(parts.dump()));
}

QCoro::Task<bool> SchedulerReceiptOutbox::add(QString deliveryId, QString stage, SchedulerReceiptDetails details) {
    // The work may have to wait for earlier calls, so the lambda owns its arguments, and doAdd
    // takes them by value so that its coroutine holds its own copies.
    return _chain.run([this, deliveryId = std::move(deliveryId), stage = std::move(stage),
                       details = std::move(details)] { return doAdd(deliveryId, stage, details); });
}

QCoro::Task<std::vector<Json>> SchedulerReceiptOutbox::pending() {
    return _chain.run([this] { return doPending(); });
}

QCoro::Task<void> SchedulerReceiptOutbox::acknowledge(QStringList sentEventIds, Json acks) {
    QStringList ids;
    // Only string ids that were really sent count, each once. A reply that is not an array leaves
    // the list empty, and doAcknowledge then ends without touching the store.
    if (acks.is_array()) {
        for (const Json& ack : acks) {
            if (ack.is_string()) {
                const QString id = QString::fromStdString(ack.get<std::string>());
                if (sentEventIds.contains(id) && !ids.contains(id)) {
                    ids << id;
                }
            }
        }
    }
    return _chain.run([this, ids = std::move(ids)] { return doAcknowledge(ids); });
}

// Reads and checks the whole list, leaving out entries outside the time window. Those vanish from
// the store only at the next save; one malformed record fails the entire load.
QCoro::Task<std::vector<SchedulerReceiptOutbox::Entry>> SchedulerReceiptOutbox::load() {
    auto opening = _store();
    Preferences* store = co_await std::move(opening);
    const std::optional<QString> stored = store->getString(QString::fromLatin1(STORAGE_KEY));
    std::vector<Entry> entries;
    if (!stored) {
        co_return entries;
    }
    if (stored->size() > MAX_STORED_CHARACTERS) {
        throw SchedulerReceiptFormatError("receipt storage too large");
    }
    // Parsing without exceptions turns malformed text into a discarded value, which fails the
    // array test below and so ends in the same error as a wrong type.
    const Json list = Json::parse(stored->toStdString(), nullptr, false);
    if (!list.is_array() || list.size() > MAX_ENTRIES) {
        throw SchedulerReceiptFormatError("invalid receipt storage");
    }
    const qint64 now = nowSeconds();
    // Both ends are included: with now at 1,000,000, times from 913,600 to 1,000,300 are kept.
    const auto inWindow = [now](qint64 at) { return at >= now - KEEP_SECONDS && at <= now + AHEAD_SECONDS; };
    for (const Json& element : list) {
        const Json* key = element.is_object() ? receiptField(element, "key") : nullptr;
        const Json* acked = element.is_object() ? receiptField(element, "acked") : nullptr;
        if (!key || !key->is_string() || !acked || !acked->is_boolean()) {
            throw SchedulerReceiptFormatError("invalid receipt record");
        }
        Entry entry;
        entry.key = QString::fromStdString(key->get<std::string>());
        // A key that is not 64 lowercase hex digits is replaced by the hash of its text. If that
        // text is the compact JSON array receiptKey builds, the result equals the key of the same
        // receipt added today.
        if (!isStoredKey(entry.key)) {
            entry.key = GatewayCrypto::sha256Hex(entry.key.toUtf8());
        }
        entry.acked = acked->get<bool>();
        const Json* at = receiptField(element, "at");
        // An acknowledged record with its own time needs no event. Without an integer "at" it
        // falls through and takes the time from its event instead.
        if (entry.acked && at && at->is_number_integer()) {
            entry.at = at->get<qint64>();
            if (inWindow(entry.at)) {
                entries.push_back(std::move(entry));
            }
            continue;
        }
        const Json* event = receiptField(element, "event");
        const Json* occurred = event && event->is_object() ? receiptField(*event, "occurred_at") : nullptr;
        const Json* eventId = event && event->is_object() ? receiptField(*event, "event_id") : nullptr;
        if (!occurred || !occurred->is_number_integer() || !eventId || !eventId->is_string()) {
            throw SchedulerReceiptFormatError("invalid receipt event");
        }
        const qint64 occurredAt = occurred->get<qint64>();
        // Pending receipts age out here too, even though they were never acknowledged.
        if (!inWindow(occurredAt)) {
            continue;
        }
        // From here the event is dropped for an acknowledged record, so the next save writes it in
        // the short form.
        if (entry.acked) {
            entry.at = occurredAt;
        } else {
            entry.event = *event;
        }
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

QCoro::Task<void> SchedulerReceiptOutbox::save(const std::vector<Entry>& entries) {
    Json list = Json::array();
    for (const Entry& entry : entries) {
        if (entry.acked) {
            list.push_back(Json{{"key", entry.key.toStdString()}, {"acked", true}, {"at", entry.at}});
        } else {
            list.push_back(Json{{"key", entry.key.toStdString()}, {"acked", false}, {"event", entry.event}});
        }
    }
    auto opening = _store();
    Preferences* store = co_await std::move(opening);
    if (!store->setString(QString::fromLatin1(STORAGE_KEY), QString::fromStdString(list.dump()))) {
        throw SchedulerReceiptStateError("scheduler receipt persistence failed");
    }
}

QCoro::Task<bool> SchedulerReceiptOutbox::doAdd(QString deliveryId, QString stage, SchedulerReceiptDetails details) {
    if (!validReceipt(deliveryId, stage, details)) {
        co_return false;
    }
    const QString key = receiptKey(deliveryId, stage, details);
    auto loading = load();
    std::vector<Entry> entries = co_await std::move(loading);
    // Looked up before the limits, so a known receipt is answered with true even when the outbox
    // is full. Acknowledged entries count as known.
    if (std::any_of(entries.begin(), entries.end(), [&key](const Entry& entry) { return entry.key == key; })) {
        co_return true;
    }
    const auto pendingCount =
        static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.acked; }));
    // The total limit keeps save from writing a list that load would refuse; the pending limit can
    // be reached long before it.
    if (entries.size() >= MAX_ENTRIES || pendingCount >= MAX_PENDING) {
        co_return false;
    }
    // The event id is fresh random hex, 32 digits long, and is what acknowledgements refer to. The
    // key, in contrast, depends only on the receipt's content.
    Json event{{"event_id", _random.bytes(16).toHex().toStdString()},
               {"delivery_id", deliveryId.toStdString()},
               {"stage", stage.toStdString()},
               {"occurred_at", nowSeconds()}};
    if (details.configSha256) {
        event["config_sha256"] = details.configSha256->toStdString();
    }
    if (details.coreGeneration) {
        event["core_generation"] = *details.coreGeneration;
    }
    if (details.coreContext) {
        event["core_context"] = details.coreContext->toStdString();
    }
    if (details.reason) {
        event["reason"] = details.reason->toStdString();
    }
    entries.push_back(Entry{key, false, 0, std::move(event)});
    auto saving = save(entries);
    co_await std::move(saving);
    co_return true;
}

QCoro::Task<std::vector<Json>> SchedulerReceiptOutbox::doPending() {
    auto loading = load();
    const std::vector<Entry> entries = co_await std::move(loading);
    std::vector<Json> events;
    for (const Entry& entry : entries) {
        // Entries are appended, so the first ones found are the oldest. Reading does not mark
        // them: an event is returned again until it is acknowledged or ages out.
        if (events.size() == BATCH) {
            break;
        }
        if (!entry.acked) {
            events.push_back(entry.event);
        }
    }
    co_return events;
}

QCoro::Task<void> SchedulerReceiptOutbox::doAcknowledge(QStringList ids) {
    if (ids.isEmpty()) {
        co_return;
    }
    auto loading = load();
    std::vector<Entry> entries = co_await std::move(loading);
    for (Entry& entry : entries) {
        if (entry.acked) {
            continue;
        }
        const auto id = entry.event.find("event_id");
        if (id != entry.event.end() && id->is_string() && ids.contains(QString::fromStdString(id->get<std::string>()))) {
            // The time has to be taken before the event is cleared, since the entry's remaining
            // life is measured from it.
            entry.at = entry.event.value("occurred_at", qint64{0});
            entry.event = Json();
            entry.acked = true;
        }
    }
    auto saving = save(entries);
    co_await std::move(saving);
}
