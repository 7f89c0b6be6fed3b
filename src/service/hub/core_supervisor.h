#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/hub/log_ring.h"
#include "service/hub/start_params.h"
#include "service/platform/core_process.h"

// The work behind the hub's start, stop and logs routes: at most one core, started only when its
// file's SHA-256 digest equals the service's built-in digest, and the ring of its error output.
//
// The slot's lock is held for a whole stop, and for a start from the stop of the previous core
// to the start of the new core's output thread, so at most one core is ever held. The digest is
// read before the lock is taken, and only from a regular file of at most the core file limit. Each call blocks its thread until done (a stop waits, without a
// time limit, for the core to end). The held core outlives this object and the process.
class CoreSupervisor {
public:
    // Far above any core, low enough that one start cannot hold a hub thread for long.
    static constexpr std::uint64_t DEFAULT_CORE_FILE_LIMIT = 512ULL * 1024 * 1024;

    // `coreSha256`: 64 lowercase hexadecimal digits. `coreFileLimit`: the largest file in bytes
    // whose digest is read.
    CoreSupervisor(std::string coreSha256, std::shared_ptr<LogRing> logs,
                   std::uint64_t coreFileLimit = DEFAULT_CORE_FILE_LIMIT);

    // The reply body of POST /start: empty when the core was started; the digest-mismatch text
    // when the file's digest differs, or when the path names no regular file or one above the
    // core file limit (with the empty digest; nothing else happens then); else the creation
    // error, which is also logged to the ring, after the previous core has been stopped.
    std::string start(const StartParams& params);
    // Ends the held core, if any, and waits for it; the reply body of POST /stop (always empty).
    std::string stopCore();
    // The reply body of GET /logs.
    std::string logSnapshot() const;
    // Whether the slot holds a core (one that ended by itself counts until the next start or stop).
    bool holdsCore() const;

private:
    void stopLocked();

    const std::string _coreSha256;
    const std::shared_ptr<LogRing> _logs;
    const std::uint64_t _coreFileLimit;
    mutable std::mutex _slotMutex;
    std::optional<CoreProcess> _child;
};

// "The SHA256 hash of the program requesting execution is: <computed>. The helper program only
// allows execution of applications with the SHA256 hash: <expected>."
std::string digestMismatchText(std::string_view computed, std::string_view expected);
