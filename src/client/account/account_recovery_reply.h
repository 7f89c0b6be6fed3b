#pragma once

#include <QtCore/QString>

#include <optional>

#include <limits>

#include "common/json_value.h"

// Readers of the account-recovery replies; each takes any JSON value and never throws.
namespace recovery_reply {

// The "status" of a restore reply's data when it is "restored", "active" or "unavailable".
std::optional<QString> status(const Json& data);
// When an account pending deletion is purged (Unix seconds), from a refused sign-in's data: the
// text form of its "purge_at" read as a whole number ("1700000000" and 1700000000 read, 1.7e9
// and "soon" do not).
std::optional<qint64> purgeAt(const Json& data);

}  // namespace recovery_reply
