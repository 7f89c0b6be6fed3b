/*
 * Puts the line and its newline into one buffer for a single write(), whose result is ignored.
 */
#include "service/hub/service_log.h"

#include <unistd.h>

#include <string>

void serviceLog(std::string_view line) {
    std::string text(line);
    text += '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}
