#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

// Every JSON value of the client keeps its keys in the order they were written.
using Json = nlohmann::ordered_json;

// Equality of JSON values by content: objects compare as sets of entries whatever their order,
// arrays element by element, numbers by their exact value whatever their kind (1 equals 1u and
// 1.0; 2^64 - 1 is not -1, 2^53 + 1 is not the double 2^53).
bool jsonContentEquals(const Json& a, const Json& b);
// A hash that agrees with jsonContentEquals.
std::size_t jsonContentHash(const Json& value);

// A free JSON value held by a record ("expected-status", a protocol payload). Null when absent.
struct JsonValue {
    Json value;

    JsonValue() = default;
    JsonValue(Json v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor): a value wrapper
    bool isNull() const { return value.is_null(); }
    bool operator==(const JsonValue& other) const { return jsonContentEquals(value, other.value); }
};
