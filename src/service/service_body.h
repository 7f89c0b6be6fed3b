#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The helper service's process: started by systemd as the unit of this name, it serves the hub
// on 127.0.0.1:48732 until SIGTERM (the stop control) ends it with exit code 0. A core it started
// keeps running after it.

inline constexpr std::string_view SERVICE_NAME = "VemraClientHelperService";
inline constexpr std::uint16_t HUB_PORT = 48732;

// The program entry's work. Returns only when the stop handler cannot be registered or the
// running state cannot be reported (nothing is served then); a failure to bind or listen ends
// the process with "error binding to 127.0.0.1:48732: <reason>" on standard error.
int serviceMain(const std::string& coreSha256);
