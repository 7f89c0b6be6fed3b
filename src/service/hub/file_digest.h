#pragma once

#include <cstdint>
#include <string>

#include "service/platform/core_process.h"

// An executable opened once for the start: its digest is computed from `file`, and the core is
// started from the same descriptor.
struct HashedExecutable {
    UniqueFd file;       // invalid when the file could not be opened or was refused
    std::string digest;  // 64 lowercase hexadecimal digits; empty when opening or reading failed
};

// Opens `path` and reads it to its end in 4096-byte chunks through SHA-256. Only a regular file
// of at most `maxBytes` is read: anything else (a device, a FIFO, a folder, a larger file) gives
// the empty digest at once, as an unreadable file does.
HashedExecutable hashExecutable(const std::string& path, std::uint64_t maxBytes);
