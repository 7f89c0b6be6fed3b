/*
 * Reduces each configuration reply to yes, no or nothing and remembers the last yes or no with its
 * time. The time is set before the value, so a listener told of a change already finds the new
 * time. Growing stale leaves the value in place.
 */
#include "gateway/payment_region.h"

#include "common/clock.h"

PaymentRegion::PaymentRegion(Clock& clock, QObject* parent) : QObject(parent), _clock(clock) {}

std::optional<bool> PaymentRegion::allowed() const {
    const QVariant value = _allowed.value();
    return value.isNull() ? std::nullopt : std::optional(value.toBool());
}

bool PaymentRegion::stale() const {
    if (!_updatedAtMs) {
        return true;
    }
    // With a decision at 1,000,000 ms, 1,599,999 is still fresh and 1,600,000 is stale.
    const qint64 age = _clock.nowMs() - *_updatedAtMs;
    return age < 0 || age >= STALE_AFTER_MS;
}

void PaymentRegion::updateFromConfig(const Json& configData) {
    const std::optional<bool> decision = paymentAllowedByConfig(configData);
    if (!decision) {
        return;
    }
    _updatedAtMs = _clock.nowMs();
    setAllowed(decision);
}

void PaymentRegion::reset() {
    _updatedAtMs.reset();
    setAllowed(std::nullopt);
}

void PaymentRegion::setAllowed(std::optional<bool> value) {
    if (value != allowed()) {
        _allowed = value ? QVariant(*value) : QVariant();
    }
}

std::optional<bool> paymentAllowedByConfig(const Json& configData) {
    if (!configData.is_object()) {
        return std::nullopt;
    }
    const Json monetization = configData.value("mobile_monetization", Json());
    const Json policy = configData.value("regional_policy", Json());
    if (monetization.is_object() && monetization.value("payments_enabled", Json()) == Json(false)) {
        return false;
    }
    if (policy.is_object() && policy.contains("v") && policy["v"] == Json(1)) {
        // An inactive policy that lacks the enforcement key allows purchases whatever its own
        // switch says. With the key present, even as false, the switch below decides, and a
        // missing switch means no.
        if (policy.value("active", Json()) != Json(true) && !policy.contains("payment_region_enforced")) {
            return true;
        }
        return policy.value("payments_enabled", Json()) == Json(true);
    }
    if (!monetization.is_object()) {
        return std::nullopt;
    }
    return monetization.value("payments_enabled", Json()) == Json(true) ? std::optional(true) : std::nullopt;
}
