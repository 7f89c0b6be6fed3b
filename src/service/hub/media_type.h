#pragma once

#include <string_view>

// Whether a "Content-Type" value is the JSON media type: it must parse as type/subtype with
// optional ";name=value" parameters (value a token or a quoted string without control characters
// but HTAB; empty parameters allowed, as RFC 9110's grammar has them), and the type must be
// "application" and the subtype "json", in any case. Anything else, including a value that
// does not parse, "*/*" and structured "+json" subtypes, is not JSON.
bool isJsonMediaType(std::string_view value);
