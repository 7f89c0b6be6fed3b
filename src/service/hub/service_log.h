#pragma once

#include <string_view>

// The service's own log: one line on standard error, written whole so that lines of concurrent
// writers do not mix. The service keeps no log file; systemd's journal collects these lines.
void serviceLog(std::string_view line);
