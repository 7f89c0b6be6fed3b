#pragma once

#include <QtCore/QObject>
#include <QtCore/QProperty>
#include <QtCore/QVariant>

#include <optional>

#include "common/json_value.h"

class Clock;

// Whether purchases are allowed for the client's current region, as the back end's
// configuration replies say. Account logic, kept beside the gateway because the gateway's own
// calls feed and reset it and consult it before its purchase calls, and the gateway sits below
// account/. The gateway client owns the one instance; the store's payment-region gate binds to
// `allowed` and asks for a fresh configuration while `stale`. On the event loop.
class PaymentRegion final : public QObject {
    Q_OBJECT
    // Null until the back end said something usable (and after a reset), else true or false.
    Q_PROPERTY(QVariant allowed READ allowedValue NOTIFY allowedChanged BINDABLE bindableAllowed)

public:
    // A decision older than this is stale.
    static constexpr qint64 STALE_AFTER_MS = 600'000;

    explicit PaymentRegion(Clock& clock, QObject* parent = nullptr);

    // Only false refuses a purchase call; none and true let it go to the back end.
    std::optional<bool> allowed() const;
    QVariant allowedValue() const { return _allowed.value(); }
    QBindable<QVariant> bindableAllowed() { return &_allowed; }
    // When a reply last decided the value (Unix milliseconds); none since the start or a reset.
    std::optional<qint64> updatedAtMs() const { return _updatedAtMs; }
    // True without a decision time, or when it is at least STALE_AFTER_MS old or in the future.
    bool stale() const;

    // A reply that decides something renews the time, and changes (and tells) the value when
    // it differs; one that decides nothing changes nothing.
    void updateFromConfig(const Json& configData);
    // Back to no value and no time; tells only when the value changed.
    void reset();

signals:
    void allowedChanged();

private:
    void setAllowed(std::optional<bool> value);

    Clock& _clock;
    Q_OBJECT_BINDABLE_PROPERTY(PaymentRegion, QVariant, _allowed, &PaymentRegion::allowedChanged)
    std::optional<qint64> _updatedAtMs;
};

// Whether a configuration reply allows purchases: the monetisation switch turned off wins, then
// a version-1 regional policy decides, then the monetisation switch turned on; none when
// nothing decides.
std::optional<bool> paymentAllowedByConfig(const Json& configData);

// Whether the user may buy here: true unless the region's decision says no.
inline bool accountPurchaseAvailable(const PaymentRegion& region) { return region.allowed() != false; }
