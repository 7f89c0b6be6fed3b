#pragma once

#include <string>
#include <string_view>
#include <variant>

// The body of POST /start.
struct StartParams {
    std::string path;        // the core executable to check and start
    std::string arg;         // the core's one argument: the client's port, in decimal
    bool dpiTrial = false;   // "dpi_trial": sets the core's VEMRA_DPI_TRIAL to "1" or "0"
    bool operator==(const StartParams&) const = default;
};

// Reads one StartParams from the whole body: exactly one JSON value, either
// {"path": string, "arg": string, "dpi_trial": bool?} (keys in any order, other keys skipped with
// their values, no key of the three twice) or [path, arg, dpi_trial?]. `arg` must be a decimal
// port from 1 to 65535. On failure the text names the fault and the line and column where
// reading stopped ("duplicate field `path` at line 1 column 27").
std::variant<StartParams, std::string> startParamsFromBody(std::string_view body);

// "1" to "65535", digits only.
bool isDecimalPort(std::string_view text);
