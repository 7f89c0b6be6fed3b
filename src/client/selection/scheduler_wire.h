#pragma once

#include <QtCore/QString>

#include <exception>
#include <string>

#include "common/json_value.h"

class Clock;

// Strict readers of the scheduler's reply blocks. Each throws on a value that breaks its rule;
// the block's reader catches every exception and refuses the block as a whole, silently.
namespace scheduler_wire {

// How far the server's clock may stand from ours before a block is taken as replayed or forged.
inline constexpr quint64 MAX_CLOCK_SKEW_S = 120;

// A rule of the block does not hold.
class Refused final : public std::exception {
public:
    const char* what() const noexcept override { return "scheduler block refused"; }
};

// Throws Refused unless `condition`.
void require(bool condition);
// The value under `key` of an object; throws for a missing key or a value that is no object.
const Json& member(const Json& object, const char* key);
// Whether `object` holds `key` with a value other than null.
bool has(const Json& object, const char* key);
// Only a JSON integer (5.0 is not one) within qint64, range-checked before any conversion.
qint64 integer(const Json& value);
const std::string& text(const Json& value);
bool flag(const Json& value);
// Characters (code points) of a UTF-8 text.
qsizetype characters(const std::string& utf8);
// Whether any character is from U+0000 to U+001F.
bool hasControl(const std::string& utf8);
// Exactly `digits` lowercase hexadecimal digits.
bool isLowerHex(const std::string& value, int digits);
// `^[a-z][a-z0-9_]{0,63}$`, as text; throws Refused for anything else.
QString reasonCode(const Json& value);
// The wall clock in whole epoch seconds, rounded down.
qint64 wallSeconds(Clock& clock);
// |a - b| without overflow.
quint64 distance(qint64 a, qint64 b);

}  // namespace scheduler_wire
