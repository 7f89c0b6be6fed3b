/*
 * Holds one heartbeat from staging until it is acknowledged, released or replaced after a restart
 * by its stored form. A payload that waited too long is released as a carry, which is merged into
 * the next payload and passed to stage() with it, so the original date survives the new request
 * id. Waiting time is measured on the monotonic clock and expiry on the wall clock.
 */
#include "telemetry/heartbeat_delivery.h"

#include <QtCore/QRegularExpression>

#include <stdexcept>

namespace {

qint64 monoMs(Micros span) { return std::chrono::duration_cast<Millis>(span).count(); }

}  // namespace

void HeartbeatCarry::mergeInto(Json& payload) const {
    std::vector<Json> merged = events;
    if (payload.contains("events") && payload["events"].is_array()) {
        for (const Json& event : payload["events"]) {
            merged.push_back(event);
        }
    }
    std::size_t dropped = 0;
    // With 150 carried and 70 new events the first 20 go, 200 stay, and the marker added below
    // with "n" 20 makes 201 entries.
    if (merged.size() > MAX_EVENTS) {
        dropped = merged.size() - MAX_EVENTS;
        merged.erase(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    Json list = Json::array();
    for (Json& event : merged) {
        list.push_back(std::move(event));
    }
    if (dropped > 0) {
        list.push_back(Json{{"e", "hb_carry_dropped"}, {"n", dropped}});
    }
    if (list.empty()) {
        payload.erase("events");
    } else {
        payload["events"] = std::move(list);  // an existing key keeps its place
    }
    const auto token = payload.find("dl_token");
    // Only a missing key or an empty string counts as no token; a value of another type is left
    // alone.
    const bool noToken = token == payload.end() || (token->is_string() && token->get_ref<const std::string&>().empty());
    if (dlToken && !dlToken->isEmpty() && noToken) {
        payload["dl_token"] = dlToken->toStdString();
    }
}

HeartbeatDeliveryBuffer::HeartbeatDeliveryBuffer(Clock& clock, std::function<QString()> nonce)
    : _clock(clock), _nonce(std::move(nonce)) {}

bool HeartbeatDeliveryBuffer::isRequestId(const QString& text) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    return pattern.match(text).hasMatch();
}

Json HeartbeatDeliveryBuffer::stage(const Json& payload, const std::optional<HeartbeatCarry>& carry) {
    if (_payload) {
        throw std::runtime_error("a heartbeat is already pending");
    }
    const QString id = _nonce();
    // Checked before a member changes, so a bad id leaves the buffer empty.
    if (!isRequestId(id)) {
        throw std::runtime_error("invalid heartbeat request id");
    }
    Json staged = payload;
    // withDelivery() adds this key afresh for each send; a stale one must not be held or stored.
    staged.erase("delivery");
    staged["request_id"] = id.toStdString();
    _payload = staged;
    _savedAtMs = _clock.nowMs();
    _stagedAt = _clock.monotonic();
    _restaged = carry.has_value();
    // Keeps the first staging time across restaging, so a new request id doesn't extend the
    // expiry.
    _originMs = carry ? std::optional(carry->originMs) : std::nullopt;
    return staged;
}

QString HeartbeatDeliveryBuffer::pendingRequestId() const {
    if (!_payload) {
        return {};
    }
    const Json& id = (*_payload)["request_id"];
    return id.is_string() ? QString::fromStdString(id.get<std::string>()) : QString();
}

qint64 HeartbeatDeliveryBuffer::stagedAgeMs() {
    return _payload ? std::max<qint64>(0, monoMs(_clock.monotonic() - _stagedAt)) : 0;
}

Json HeartbeatDeliveryBuffer::withDelivery(const Json& payload) {
    Json copy = payload;
    const bool held = _payload && payload.value("request_id", Json()) == (*_payload)["request_id"];
    // Whole seconds, rounded down: 90,900 ms gives 90.
    copy["delivery"] = Json{{"staged_age_s", held ? stagedAgeMs() / 1000 : 0}, {"restaged", held && _restaged}};
    return copy;
}

QString HeartbeatDeliveryBuffer::encodePending() const {
    if (!_payload) {
        throw std::runtime_error("no pending heartbeat");
    }
    Json record{{"saved_at_ms", _savedAtMs}};
    if (_restaged) {
        record["restaged"] = true;
    }
    if (_originMs) {
        record["origin_ms"] = *_originMs;
    }
    record["payload"] = *_payload;
    // Invalid UTF-8 inside a string is replaced; the default handling would throw.
    return QString::fromStdString(record.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool HeartbeatDeliveryBuffer::restoreEncoded(const QString& text) {
    if (_payload) {
        return false;
    }
    // Parsing without exceptions: broken text gives a discarded value, which fails the object
    // test.
    const Json record = Json::parse(text.toStdString(), nullptr, false);
    if (!record.is_object() || !record.contains("saved_at_ms") || !record["saved_at_ms"].is_number()) {
        return false;
    }
    const Json& payload = record.value("payload", Json());
    if (!payload.is_object() || !payload.contains("request_id") || !payload["request_id"].is_string() ||
        !isRequestId(QString::fromStdString(payload["request_id"].get<std::string>()))) {
        return false;
    }
    const double saved = record["saved_at_ms"].get<double>();
    const qint64 now = _clock.nowMs();
    const double age = double(now) - saved;
    // Compared as doubles before the cast below, since converting an out-of-range double to an
    // integer is undefined.
    if (!(age >= 0 && age < double(EXPIRE_AFTER_MS))) {
        return false;
    }
    std::optional<qint64> origin;
    if (record.contains("origin_ms")) {
        const Json& value = record["origin_ms"];
        if (!value.is_number()) {
            return false;
        }
        const double originAge = double(now) - value.get<double>();
        if (!(originAge >= 0 && originAge < double(EXPIRE_AFTER_MS))) {
            return false;
        }
        origin = static_cast<qint64>(value.get<double>());
    }
    // Nothing is stored until every check has passed, so a refused record leaves the buffer empty.
    _payload = payload;
    _savedAtMs = static_cast<qint64>(saved);
    // Moves the staging time back by the stored age: a record saved 50 minutes ago starts with a
    // stagedAgeMs() of 3,000,000 and is due for restaging at once.
    _stagedAt = MonoTime{_clock.monotonic().sinceOrigin - Millis{now - _savedAtMs}};
    _originMs = origin;
    _restaged = record.value("restaged", Json()) == Json(true);
    return true;
}

HeartbeatCarry HeartbeatDeliveryBuffer::releaseForRestage() {
    HeartbeatCarry carry;
    if (!_payload) {
        return carry;
    }
    if ((*_payload).contains("events") && (*_payload)["events"].is_array()) {
        for (const Json& event : (*_payload)["events"]) {
            if (event.is_object()) {
                carry.events.push_back(event);
            }
        }
    }
    if (const auto token = _payload->find("dl_token");
        token != _payload->end() && token->is_string() && !token->get_ref<const std::string&>().empty()) {
        carry.dlToken = QString::fromStdString(token->get<std::string>());
    }
    // A payload that was itself restaged passes on its older origin, not its own staging time.
    carry.originMs = _originMs.value_or(_savedAtMs);
    _payload.reset();
    _originMs.reset();
    _restaged = false;
    return carry;
}

void HeartbeatDeliveryBuffer::acknowledge(const QString& requestId) {
    // A late acknowledgement for an earlier id must not discard the heartbeat now held.
    if (_payload && pendingRequestId() == requestId) {
        _payload.reset();
        _originMs.reset();
        _restaged = false;
    }
}

bool HeartbeatDeliveryBuffer::shouldRestage() { return _payload && stagedAgeMs() >= RESTAGE_AFTER_MS; }

bool HeartbeatDeliveryBuffer::isExpired() {
    if (!_payload) {
        return false;
    }
    // Counted from the origin: events first staged five days ago have one day left, even if
    // restaged just now.
    const qint64 from = _originMs.value_or(_savedAtMs);
    const qint64 age = _clock.nowMs() - from;
    return age < 0 || age >= EXPIRE_AFTER_MS;
}
