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
//   starts with a blank) whenever the block reads back exactly and holds no "---" or "..."
//   document marker line, else quoted;
// - keys bare unless YAML 1.1 or 1.2 would read them as something else (empty, a truth value or
//   null in any spelling, any number form, "<<", "a: b", a leading indicator character, a
//   document marker ...), then quoted like texts; a key written longer than 1024 characters
//   as an explicit "? " key with its ":" on the next line.
// The text ends with a line feed. Pure; safe on any thread.
std::string encode(const Json& value);

}  // namespace Yaml
