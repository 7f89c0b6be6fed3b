#pragma once

#include <string>

#include "common/json_value.h"

namespace Yaml {

// Writes a value built of maps with text keys, lists, texts, numbers, truth values and null
// as the YAML text the core reads ("config.yaml"):
// - a map: one "key: value" line per entry in the map's order; a non-empty map or list goes on
//   the lines below, indented by two blanks; further lines of a value also by two blanks;
// - a list: "- " and the element's first line, its further lines indented by two blanks;
// - "{}", "[]", "null", "true", "false", numbers in their usual decimal text;
// - texts in double quotes with "\", '"' and control characters escaped; a text with a line
//   feed as a literal block ("|", "|-", "|+", with an indentation indicator when its first line
//   starts with a blank) whenever the block reads back exactly, else quoted;
// - keys bare unless YAML would read them as something else (empty, "true", numbers, "a: b",
//   a leading indicator character ...), then quoted like texts.
// The text ends with a line feed. Pure; safe on any thread.
std::string encode(const Json& value);

}  // namespace Yaml
