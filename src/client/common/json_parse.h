#pragma once

#include <string_view>

#include "common/json_value.h"

// Parses JSON text into a Json in time linear in its size. Json keeps its keys in order, and
// its own parser inserts each key with a search through the keys before it: an object of n
// keys costs n² comparisons, a second for a getProxies reply of 20,000 nodes. This parser
// appends keys instead and settles duplicate keys once per object (the last value wins, at the
// place of the first, as Json::parse does).
//
// Invalid JSON gives a discarded value (is_discarded()), as Json::parse without exceptions.
Json parseJson(std::string_view text);
