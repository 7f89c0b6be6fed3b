// The record codec: the linear JSON parser against nlohmann's own, content equality against its
// hash and against the values, and the stored records read, written and read again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/json_parse.h"
#include "common/json_value.h"
#include "fuzz_support.h"
#include "models/config.h"
#include "models/profile.h"
#include "models/profile_rule_link.h"
#include "models/rule.h"
#include "models/script.h"
#include "record_checks.h"

namespace {

using fuzz::readsBack;
using fuzz::shown;

// Pairs of elements compared in a top-level list: enough for every kind against every other.
constexpr std::size_t MAX_COMPARED = 24;

Json parsedByNlohmann(std::string_view text) { return Json::parse(text, nullptr, false); }

void checkParse(std::string_view text, const Json& ours) {
    const Json theirs = parsedByNlohmann(text);
    FUZZ_CHECK(ours.is_discarded() == theirs.is_discarded(),
               shown(text) + (ours.is_discarded() ? " refused by parseJson only" : " refused by nlohmann only"));
    if (!ours.is_discarded()) {
        // The text form also tells integers from floats and keeps the key order.
        FUZZ_CHECK(ours == theirs && ours.dump() == theirs.dump(), shown(text) + " parses as " + ours.dump() + ", nlohmann " + theirs.dump());
    }
}

// ---- numbers by value -------------------------------------------------------------------------

// Whether two JSON numbers are the same number, exactly: an integer equals a double only when the
// double is that integer.
bool sameNumber(const Json& a, const Json& b) {
    if (a.is_number_float() && b.is_number_float()) {
        return a.get<double>() == b.get<double>();
    }
    if (a.is_number_float() || b.is_number_float()) {
        const Json& floating = a.is_number_float() ? a : b;
        const Json& integer = a.is_number_float() ? b : a;
        const double value = floating.get<double>();
        if (std::trunc(value) != value) {
            return false;
        }
        // 2^63 and 2^64 are exact doubles; the range check comes before any conversion.
        if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
            const auto whole = static_cast<std::int64_t>(value);
            return integer.is_number_unsigned() ? whole >= 0 && static_cast<std::uint64_t>(whole) == integer.get<std::uint64_t>()
                                                : whole == integer.get<std::int64_t>();
        }
        if (value >= 9223372036854775808.0 && value < 18446744073709551616.0) {
            return integer.is_number_unsigned() && static_cast<std::uint64_t>(value) == integer.get<std::uint64_t>();
        }
        return false;
    }
    const bool aNegative = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    const bool bNegative = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    if (aNegative || bNegative) {
        return aNegative && bNegative && a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

// Content equality as the contract says: entries whatever their order, lists in order, numbers
// by value.
bool sameContent(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        return sameNumber(a, b);
    }
    if (a.type() != b.type()) {
        return false;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !sameContent(it.value(), *other)) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameContent(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

// The same content in another form: every object's keys in reverse order, integers that a
// double holds exactly as doubles and integral doubles as integers.
Json reshaped(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.rbegin(); it != value.rend(); ++it) {
            out[it.key()] = reshaped(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) {
            out.push_back(reshaped(element));
        }
        return out;
    }
    // Up to 2^53 every integer is a double exactly.
    constexpr double EXACT = 9007199254740992.0;
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::trunc(number) == number && std::abs(number) <= EXACT) {
            return static_cast<std::int64_t>(number);
        }
        return value;
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(EXACT) ? Json(static_cast<double>(number)) : value;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= -static_cast<std::int64_t>(EXACT) && number <= static_cast<std::int64_t>(EXACT)
                   ? Json(static_cast<double>(number))
                   : value;
    }
    return value;
}

void checkPair(const Json& a, const Json& b) {
    const bool equal = jsonContentEquals(a, b);
    const std::string pair = a.dump() + " and " + b.dump();
    FUZZ_CHECK(equal == jsonContentEquals(b, a), pair + ": equality is not symmetric");
    FUZZ_CHECK(equal == sameContent(a, b), pair + (equal ? " compare equal" : " compare unequal"));
    FUZZ_CHECK(!equal || jsonContentHash(a) == jsonContentHash(b), pair + " are equal but hash differently");
}

void checkContentEquality(const Json& value) {
    checkPair(value, value);
    checkPair(value, reshaped(value));
    FUZZ_CHECK(JsonValue(value) == JsonValue(reshaped(value)), value.dump() + " differs from its reshaped form as a JsonValue");
    if (value.is_array()) {
        const std::size_t count = std::min(value.size(), MAX_COMPARED);
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t k = i + 1; k < count; ++k) {
                checkPair(value[i], value[k]);
            }
        }
    }
}

// ---- records ----------------------------------------------------------------------------------

void checkRecords(const Json& value) {
    readsBack<Config>(value);
    readsBack<Profile>(value);
    readsBack<Rule>(value);
    readsBack<Script>(value);
    readsBack<ProfileRuleLink>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::textOf(data, size);
    const Json value = parseJson(text);
    checkParse(text, value);
    if (value.is_discarded()) {
        return 0;
    }
    checkContentEquality(value);
    checkRecords(value);
    if (value.is_array()) {
        for (const auto& element : value) {
            checkRecords(element);
        }
    }
    return 0;
}
