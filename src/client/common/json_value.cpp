#include "common/json_value.h"

#include <functional>
#include <string>

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

bool jsonContentEquals(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float()) {
            return a.get<double>() == b.get<double>();
        }
        return a == b;  // exact over the whole 64-bit range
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
        return std::hash<double>{}(value.get<double>());
    case Json::value_t::string:
        return std::hash<std::string>{}(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        return value.get<bool>() ? 3 : 4;
    default:
        return 0;
    }
}
