#include "service/hub/core_supervisor.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "service/hub/file_digest.h"
#include "service/hub/line_splitter.h"

namespace {
// The read buffer of a core's error output.
constexpr std::size_t OUTPUT_BUFFER = 8192;

// Ends at the end of the stream (also when the core ends), at a read error or at a line that is
// not UTF-8 (dropped); the pipe then closes, so the core's later writes to it fail.
void readCoreOutput(UniqueFd pipe, const std::shared_ptr<LogRing>& logs) {
    LineSplitter splitter;
    char buffer[OUTPUT_BUFFER];
    const auto deliver = [&logs](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            if (!isValidUtf8(line)) {
                return false;
            }
            logs->pushLog(line);
        }
        return true;
    };
    for (;;) {
        const long count = readSome(pipe, buffer, sizeof buffer);
        if (count < 0) {
            return;
        }
        if (count == 0) {
            deliver(splitter.finish());
            return;
        }
        if (!deliver(splitter.feed(std::string_view(buffer, static_cast<std::size_t>(count))))) {
            return;
        }
    }
}

[[noreturn]] void outputThreadFailed(const std::system_error& error) {
    // A core whose output nobody reads would block on a full pipe: the service cannot go on.
    const std::string text = std::string("fatal: cannot start the core's output thread: ") + error.what() + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    std::_Exit(1);
}
}  // namespace

CoreSupervisor::CoreSupervisor(std::string coreSha256, std::shared_ptr<LogRing> logs, std::uint64_t coreFileLimit)
    : _coreSha256(std::move(coreSha256)), _logs(std::move(logs)), _coreFileLimit(coreFileLimit) {}

std::string CoreSupervisor::start(const StartParams& params) {
    HashedExecutable executable = hashExecutable(params.path, _coreFileLimit);
    if (executable.digest.empty() || executable.digest != _coreSha256) {
        return digestMismatchText(executable.digest, _coreSha256);
    }
    const std::scoped_lock lock(_slotMutex);
    stopLocked();
    auto created = createCoreProcess(executable.file, params.path, params.arg, params.dpiTrial);
    if (auto* failure = std::get_if<std::string>(&created)) {
        _logs->pushLog(*failure);
        return *failure;
    }
    auto& core = std::get<CreatedCore>(created);
    _child.emplace(std::move(core.process));
    try {
        std::thread(readCoreOutput, std::move(core.errorOutput), _logs).detach();
    } catch (const std::system_error& error) {
        outputThreadFailed(error);
    }
    return {};
}

std::string CoreSupervisor::stopCore() {
    const std::scoped_lock lock(_slotMutex);
    stopLocked();
    return {};
}

std::string CoreSupervisor::logSnapshot() const {
    return _logs->snapshot();
}

bool CoreSupervisor::holdsCore() const {
    const std::scoped_lock lock(_slotMutex);
    return _child.has_value();
}

void CoreSupervisor::stopLocked() {
    if (!_child) {
        return;
    }
    CoreProcess child = std::move(*_child);
    _child.reset();
    child.terminateAndWait();
}

std::string digestMismatchText(std::string_view computed, std::string_view expected) {
    return "The SHA256 hash of the program requesting execution is: " + std::string(computed) +
           ". The helper program only allows execution of applications with the SHA256 hash: " +
           std::string(expected) + ".";
}
