// The record codec: the linear JSON parser against nlohmann's own, content equality against its
// hash and against the values, and the stored records read, written and read again.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Levels of lists and objects: 0 for a scalar.
std::size_t depthOf(const Json& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const Json& element : value) {
            deepest = std::max(deepest, depthOf(element));
        }
        return deepest + 1;
    }
    return deepest;
}

void checkParse(std::string_view text, const Json& ours) {
    Json theirs = parsedByNlohmann(text);
    // Our parser also refuses what nests past JSON_MAX_DEPTH.
    if (!theirs.is_discarded() && depthOf(theirs) > JSON_MAX_DEPTH) {
        theirs = Json(Json::value_t::discarded);
    }
    FUZZ_CHECK(ours.is_discarded() == theirs.is_discarded(),
               shown(text) + (ours.is_discarded() ? " refused by parseJson only" : " refused by nlohmann only"));
    if (!ours.is_discarded()) {
        // The text form also tells integers from floats and keeps the key order.
        FUZZ_CHECK(ours == theirs && ours.dump() == theirs.dump(), shown(text) + " parses as " + ours.dump() + ", nlohmann " + theirs.dump());
    }
}

// ---- content by a canonical form ---------------------------------------------------------------

// The content of a value in one form: keys sorted (nlohmann's plain json sorts them), and every
// number as a binary holding the exact text of its value, integral doubles written as the integer
// they are. Two values have the same content when their canonical forms are equal.
nlohmann::json canonical(const Json& value) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            out[it.key()] = canonical(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) {
            out.push_back(canonical(element));
        }
        return out;
    }
    if (!value.is_number()) {
        return nlohmann::json(value.dump());  // strings, truth values, null: their own text
    }
    std::string text;
    if (value.is_number_unsigned()) {
        text = std::to_string(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        text = std::to_string(value.get<std::int64_t>());
    } else {
        const double number = value.get<double>();
        // 2^63 and 2^64 are exact doubles; inside that range an integral double is an integer.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 && number < 0) {
            text = std::to_string(static_cast<std::int64_t>(number));
        } else if (std::trunc(number) == number && number >= 0 && number < 18446744073709551616.0) {
            text = std::to_string(static_cast<std::uint64_t>(number));
        } else {
            text = "double " + value.dump();
        }
    }
    return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool sameContent(const Json& a, const Json& b) { return canonical(a) == canonical(b); }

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
