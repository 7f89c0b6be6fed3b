#pragma once

#include <cstddef>
#include <string_view>

#include "common/json_value.h"

// Parses JSON text into a Json in time linear in its size. Json keeps its keys in order, and
// its own parser inserts each key with a search through the keys before it: an object of n
// keys costs n² comparisons, a second for a getProxies reply of 20,000 nodes. This parser
// appends keys instead and settles duplicate keys once per object (the last value wins, at the
// place of the first, as Json::parse does).
//
// Every JSON text from outside the client goes through here: arrays and objects nested deeper
// than JSON_MAX_DEPTH are refused like bad syntax, since copying, comparing or writing a value
// recurses once per level and a hostile text of a few hundred kilobytes would overflow the stack.
inline constexpr std::size_t JSON_MAX_DEPTH = 512;

// Invalid JSON (bad syntax, a number out of range, nesting past JSON_MAX_DEPTH) gives a
// discarded value (is_discarded()), as Json::parse without exceptions.
Json parseJson(std::string_view text);

// The same, failing with nlohmann::json::parse_error (with its position where the parser knows
// it) for every kind of invalid text, a number out of range such as 1e400 included.
Json parseJsonOrThrow(std::string_view text);
