#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "common/json_value.h"

// Events and the download token taken out of a payload that waited too long, merged into the
// next new payload so that nothing the client measured is lost with the old request id.
struct HeartbeatCarry {
    // Most events one payload carries; the oldest beyond it are dropped and counted.
    static constexpr std::size_t MAX_EVENTS = 200;

    std::vector<Json> events;
    std::optional<QString> dlToken;
    qint64 originMs = 0;  // Unix ms when the oldest carried event was first staged

    // Carried events first, then the payload's; beyond MAX_EVENTS the newest remain and
    // {"e": "hb_carry_dropped", "n"} follows them. "events" keeps its place or goes last, and
    // goes when nothing is left; the token fills a missing or empty "dl_token".
    void mergeInto(Json& payload) const;
};

// The one heartbeat that waits for the back end's acknowledgement. Staging gives it a new
// request id; until acknowledged it is re-sent under that id, so the back end can tell a repeat.
// Its age runs on the monotonic clock (plus the age it had when restored from the store); its
// expiry on the wall clock, so a clock set back far enough also ends it.
//
// On the event loop; the owner persists encodePending() before each send.
class HeartbeatDeliveryBuffer {
public:
    static constexpr qint64 RESTAGE_AFTER_MS = 45LL * 60 * 1000;
    static constexpr qint64 EXPIRE_AFTER_MS = 6LL * 24 * 60 * 60 * 1000;

    // `nonce` gives 32 lowercase hex digits.
    HeartbeatDeliveryBuffer(Clock& clock, std::function<QString()> nonce);

    // A copy of `payload` with a new "request_id", now held. Throws std::runtime_error with "a
    // heartbeat is already pending" or "invalid heartbeat request id".
    Json stage(const Json& payload, const std::optional<HeartbeatCarry>& carry = std::nullopt);
    // A copy with "delivery" {"staged_age_s", "restaged"}; 0 and false for another request.
    Json withDelivery(const Json& payload);
    // {"saved_at_ms", "restaged" (only when true), "origin_ms" (when known), "payload"} as
    // compact text. Throws "no pending heartbeat" when empty.
    QString encodePending() const;
    // Holds the stored record when nothing is pending and the record is sound, neither expired
    // nor from the future.
    bool restoreEncoded(const QString& text);
    // Empties the buffer and hands over its object events and non-empty token, dated from its
    // origin.
    HeartbeatCarry releaseForRestage();
    // Empties the buffer when `requestId` is the held one.
    void acknowledge(const QString& requestId);

    bool hasPending() const { return _payload.has_value(); }
    const std::optional<Json>& pending() const { return _payload; }
    QString pendingRequestId() const;
    // How long the held payload has waited, in ms.
    qint64 stagedAgeMs();
    bool shouldRestage();
    bool isExpired();

    static bool isRequestId(const QString& text);

private:
    Clock& _clock;
    std::function<QString()> _nonce;
    std::optional<Json> _payload;
    qint64 _savedAtMs = 0;       // wall time of staging
    MonoTime _stagedAt;          // monotonic time of staging, moved back by a restored age
    std::optional<qint64> _originMs;
    bool _restaged = false;
};
