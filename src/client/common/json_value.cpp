#include "common/json_value.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// 2^63 and 2^64 as doubles: the first values past the signed and unsigned 64-bit ranges.
constexpr double TWO_POW_63 = 9223372036854775808.0;
constexpr double TWO_POW_64 = 18446744073709551616.0;

// Whether the float `number` is exactly the integer `integer` (signed or unsigned).
bool floatEqualsInteger(double number, const Json& integer) {
    if (!std::isfinite(number) || std::trunc(number) != number) {
        return false;
    }
    if (integer.is_number_unsigned()) {
        return number >= 0 && number < TWO_POW_64 &&
               static_cast<std::uint64_t>(number) == integer.get<std::uint64_t>();
    }
    return number >= -TWO_POW_63 && number < TWO_POW_63 &&
           static_cast<std::int64_t>(number) == integer.get<std::int64_t>();
}

// Numbers by their value whatever their kind. nlohmann's own == casts an unsigned to signed, so
// 2^64 - 1 would equal -1.
bool numbersEqual(const Json& a, const Json& b) {
    if (a.is_number_float() && b.is_number_float()) {
        return a.get<double>() == b.get<double>();
    }
    if (a.is_number_float() || b.is_number_float()) {
        return a.is_number_float() ? floatEqualsInteger(a.get<double>(), b) : floatEqualsInteger(b.get<double>(), a);
    }
    if (a.is_number_unsigned() == b.is_number_unsigned()) {
        return a == b;
    }
    const Json& signedOne = a.is_number_unsigned() ? b : a;
    const Json& unsignedOne = a.is_number_unsigned() ? a : b;
    const auto value = signedOne.get<std::int64_t>();
    return value >= 0 && static_cast<std::uint64_t>(value) == unsignedOne.get<std::uint64_t>();
}

}  // namespace

bool jsonContentEquals(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        return numbersEqual(a, b);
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
            if (other == b.end() || !jsonContentEquals(it.value(), *other)) {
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
            if (!jsonContentEquals(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

std::size_t jsonContentHash(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        std::size_t sum = 0;  // a sum does not depend on the entries' order
        for (auto it = value.begin(); it != value.end(); ++it) {
            sum += mix(std::hash<std::string>{}(it.key()), jsonContentHash(it.value()));
        }
        return mix(1, sum);
    }
    case Json::value_t::array: {
        std::size_t seed = 2;
        for (const auto& element : value) {
            seed = mix(seed, jsonContentHash(element));
        }
        return seed;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // Equal numbers have the same nearest double (the hash lets 2^53 and 2^53 + 1 share a
        // bucket, which equality then tells apart).
        return std::hash<double>{}(value.get<double>());
    case Json::value_t::string:
        return std::hash<std::string>{}(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        return value.get<bool>() ? 3 : 4;
    default:
        return 0;
    }
}
