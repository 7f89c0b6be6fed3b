#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/json_value.h"

// What the sign-in screen reads out of a refusal's data, and its own small text table. The
// readers take any JSON value: whatever the back end sends, they answer and never throw.
namespace login_rules {

// The refusal codes the screen tells apart.
inline constexpr qint64 DEVICE_LIMIT = 4001;
inline constexpr qint64 CLOCK_SKEW = 4006;
inline constexpr qint64 PENDING_DELETION = 4007;
inline constexpr qint64 LOCAL_STORE_FAILURE = -1001;

// A JSON value as the screen shows it: a text as it is, none and null empty, anything else
// in its JSON form ("5", "true").
QString textOf(const Json& value);

// The purge time of a pending deletion: "purge_at" of a map, read from its text form as a
// whole number; none otherwise.
std::optional<qint64> purgeAtOf(const Json& data);

// One signed-in device of a device-limit refusal.
struct DeviceRow {
    QString title;     // "device_name", else "platform", else empty (the caller's word for a device)
    QString subtitle;  // "platform", two spaces, "last_seen_at" as sent
    QString installId;  // empty: the device cannot be signed out from here
    bool operator==(const DeviceRow&) const = default;
};
struct DeviceLimit {
    QString count;  // "max" as sent, else the number of rows
    std::vector<DeviceRow> devices;
    bool operator==(const DeviceLimit&) const = default;
};
// The devices of a 4001 refusal: the maps of "devices", in order; other entries are skipped.
DeviceLimit deviceLimitOf(const Json& data);

// The screen's own texts, by the message locale's prefix ("zh", "ja", "ru", else English).
enum class LoginText {
    freeTrial,
    guestUnavailable,
    clockSkew,
    localStoreFailure,
    deviceLimitTitle,
    deviceLimitSentence,  // with "{0}" for the number
    deviceSignOut,
    deviceCancel,
};
QString loginText(LoginText text, const QString& locale);

}  // namespace login_rules
