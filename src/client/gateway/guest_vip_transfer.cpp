/*
 * Turns the back end's JSON about guest VIP time into typed records. Sign-in data enters through
 * fromAuthData, the transfer request's code and data through classify, and both rely on the two
 * tryParse readers. A required field that is missing or malformed rejects the whole record, while
 * a bad optional field only becomes none or unknown.
 */
#include "gateway/guest_vip_transfer.h"

#include <limits>

#include "common/record.h"

namespace guest_vip_detail {

// Transfer codes of the back end.
constexpr qint64 CODE_NEEDS_RELOGIN = 4301;
constexpr qint64 CODE_RECONFIRM = 4302;
constexpr qint64 CODE_RECONFIRM_CHANGED = 4303;
constexpr qint64 CODE_NOTHING_LEFT = 4304;
constexpr qint64 CODE_DISABLED = 4305;

// An integer, an integral number, or a text that is one once trimmed (a "+" sign allowed).
std::optional<qint64> lenientInteger(const Json& value) {
    // The record reader reports a bad value by throwing; here that becomes none, so callers handle
    // it like a missing value.
    try {
        if (value.is_string()) {
            QString text = QString::fromStdString(value.get<std::string>()).trimmed();
            // " +12 " is trimmed and becomes "12". The digit check keeps "+-5" from turning into
            // "-5".
            if (text.size() > 1 && text.front() == u'+' && text.at(1).isDigit()) {
                text.remove(0, 1);
            }
            return record::readInteger<qint64>(Json(text.toStdString()), record::IntRule::lenient);
        }
        return record::readInteger<qint64>(value, record::IntRule::lenient);
    } catch (const RecordError&) {
        return std::nullopt;
    }
}

// A positive integer of Unix seconds as a local date-time.
std::optional<QDateTime> lenientTime(const Json& value) {
    const auto seconds = lenientInteger(value);
    // Beyond this the milliseconds no longer fit in 64 bits.
    if (!seconds || *seconds <= 0 || *seconds > std::numeric_limits<qint64>::max() / 1000) {
        return std::nullopt;
    }
    QDateTime time = QDateTime::fromSecsSinceEpoch(*seconds);
    return time.isValid() ? std::optional(time) : std::nullopt;
}

// The pointer leads into the caller's JSON and is valid only as long as that is. Null means the
// key is absent; a JSON null gives a pointer to a null value, a difference readRequiredTime needs.
const Json* member(const Json& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &*found;
}

// None for a missing key and for null, else the lenient time.
std::optional<QDateTime> optionalTime(const Json& map, const char* key) {
    const Json* value = member(map, key);
    return value && !value->is_null() ? lenientTime(*value) : std::nullopt;
}

// A key that must be there, null or a valid time: the time, or false when the rule is broken.
bool readRequiredTime(const Json& map, const char* key, std::optional<QDateTime>& into) {
    const Json* value = member(map, key);
    if (!value) {
        return false;
    }
    // Null and a malformed time both leave `into` empty, so only the return value tells them
    // apart: null gives true, "abc" gives false.
    into = value->is_null() ? std::nullopt : lenientTime(*value);
    return value->is_null() || into.has_value();
}

// Never rejects: a missing, non-text or unfamiliar mode gives unknown, and the record around it
// survives. The match is exact, so "Adopt" is unknown too.
GuestVipTransferMode modeOf(const Json* value) {
    if (!value || !value->is_string()) {
        return GuestVipTransferMode::unknown;
    }
    const auto& text = value->get_ref<const std::string&>();
    if (text == "adopt") {
        return GuestVipTransferMode::adopt;
    }
    if (text == "extend") {
        return GuestVipTransferMode::extend;
    }
    if (text == "extend_keep_plan") {
        return GuestVipTransferMode::extendKeepPlan;
    }
    return GuestVipTransferMode::unknown;
}

// The record may sit under its own key or be the data itself. A nested one that does not parse is
// passed over and the outer object is tried.
std::optional<GuestVipPending> pendingIn(const Json& data) {
    if (data.is_object()) {
        if (const Json* nested = member(data, "guest_vip_pending")) {
            if (auto pending = GuestVipPending::tryParse(*nested)) {
                return pending;
            }
        }
    }
    return GuestVipPending::tryParse(data);
}

}  // namespace guest_vip_detail

std::optional<GuestVipPending> GuestVipPending::tryParse(const Json& value) {
    using namespace guest_vip_detail;
    if (!value.is_object()) {
        return std::nullopt;
    }
    GuestVipPending pending;
    if (!readRequiredTime(value, "guest_until", pending.guestUntil)) {
        return std::nullopt;
    }
    const Json* daysLeft = member(value, "guest_days_left");
    const auto days = daysLeft ? lenientInteger(*daysLeft) : std::nullopt;
    // Zero days are accepted only with a null guest_until: null with 0 passes, a time with 0 is
    // refused, and a time with 1 passes.
    if (!days || *days < 0 || (pending.guestUntil && *days == 0)) {
        return std::nullopt;
    }
    pending.guestDaysLeft = *days;
    const Json* token = member(value, "transfer_token");
    // The type is tested before the text is read, because nlohmann throws when get_ref or get
    // meets another type.
    if (!token || !token->is_string() || token->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    pending.transferToken = QString::fromStdString(token->get<std::string>());
    const Json* targetHasVip = member(value, "target_has_vip");
    if (!targetHasVip || !targetHasVip->is_boolean()) {
        return std::nullopt;
    }
    pending.targetHasVip = targetHasVip->get<bool>();
    // From here on nothing rejects the record; a malformed target or result time is dropped as if
    // it were absent.
    pending.targetUntil = optionalTime(value, "target_until");
    pending.resultUntil = optionalTime(value, "result_until");
    pending.mode = modeOf(member(value, "mode"));
    return pending;
}

std::optional<GuestVipTransferred> GuestVipTransferred::tryParse(const Json& value) {
    using namespace guest_vip_detail;
    if (!value.is_object()) {
        return std::nullopt;
    }
    const Json* planValue = member(value, "plan_id");
    const auto planId = planValue ? lenientInteger(*planValue) : std::nullopt;
    GuestVipTransferred transferred;
    // Both keys must be present, but until may be null, which gives a record without a time. Any
    // integer is accepted as plan id, 0 included.
    if (!planId || !readRequiredTime(value, "until", transferred.until)) {
        return std::nullopt;
    }
    transferred.planId = *planId;
    return transferred;
}

std::optional<GuestVipAuthOutcome> GuestVipAuthOutcome::fromAuthData(const Json& data) {
    using namespace guest_vip_detail;
    if (!data.is_object()) {
        return std::nullopt;
    }
    GuestVipAuthOutcome outcome;
    if (const Json* transferred = member(data, "guest_vip_transferred")) {
        outcome.transferred = GuestVipTransferred::tryParse(*transferred);
    }
    // A transferred record that does not parse counts as none, so a valid pending one beside it is
    // still found. When both are valid, the transferred one wins.
    if (!outcome.transferred) {
        if (const Json* pending = member(data, "guest_vip_pending")) {
            outcome.pending = GuestVipPending::tryParse(*pending);
        }
    }
    // An outcome handed out therefore holds exactly one record.
    if (!outcome.transferred && !outcome.pending) {
        return std::nullopt;
    }
    return outcome;
}

// The code picks the result and the data only refines it. Code 0 with an unreadable record is
// still a success, but an unconfirmed one, so the caller does not mistake it for a failure.
GuestVipTransferReply GuestVipTransferReply::classify(qint64 code, const Json& data) {
    using namespace guest_vip_detail;
    switch (code) {
    case 0:
        if (auto record = GuestVipTransferred::tryParse(data)) {
            return {GuestVipTransferSucceeded{*record}};
        }
        return {GuestVipTransferUnconfirmedSuccess{}};
    case CODE_NEEDS_RELOGIN:
        return {GuestVipTransferNeedsRelogin{}};
    case CODE_RECONFIRM:
    case CODE_RECONFIRM_CHANGED:
        // Confirming needs the token of a pending record; when none can be read, there is nothing
        // to offer and the answer is the same as for code 4304.
        if (auto pending = pendingIn(data)) {
            return {GuestVipTransferReconfirm{*pending}};
        }
        return {GuestVipTransferNothingLeft{}};
    case CODE_NOTHING_LEFT:
        return {GuestVipTransferNothingLeft{}};
    case CODE_DISABLED:
        return {GuestVipTransferDisabled{}};
    // Every code not listed above, negative ones included, counts as retryable.
    default:
        return {GuestVipTransferRetryable{}};
    }
}
