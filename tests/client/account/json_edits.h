#pragma once

#include "common/json_value.h"

// Variations of a wire map for table tests.
namespace json_edits {

// `value` with `key` set to `field`.
inline Json with(Json value, const char* key, Json field) {
    value[key] = std::move(field);
    return value;
}

// `value` without `key`.
inline Json without(Json value, const char* key) {
    value.erase(key);
    return value;
}

}  // namespace json_edits
