#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

// Process creation for the core on Linux: the executable is opened once, hashed from that
// descriptor and started from the same descriptor (fexecve), so the file that was checked is
// the file that runs, whatever happens to its path in between.

// Owns one file descriptor; closes it when destroyed.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : _fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    int release();
    void reset();

private:
    int _fd = -1;
};

// Opens `path` for reading (close-on-exec, non-blocking; other openers may read, write or delete
// it meanwhile). Invalid when it cannot be opened.
UniqueFd openForReading(const std::string& path);

// Reads up to `size` bytes; the count, 0 at the end, or -1 on a read error.
long readSome(const UniqueFd& fd, char* buffer, std::size_t size);

// The system's text for an error number as the hub reports it: "Permission denied (os error 13)".
std::string osErrorText(int error);

// The core's environment: the inherited one with VEMRA_DPI_TRIAL set to "1" or "0" (replacing an
// inherited value).
std::vector<std::string> coreEnvironment(const std::vector<std::string>& inherited, bool dpiTrial);

// A started core. Destroying the handle leaves the process running: the core outlives the
// service.
class CoreProcess {
public:
    explicit CoreProcess(pid_t pid) : _pid(pid) {}
    CoreProcess(CoreProcess&& other) noexcept : _pid(other._pid) { other._pid = -1; }
    CoreProcess& operator=(CoreProcess&& other) noexcept;
    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;
    ~CoreProcess() = default;

    pid_t pid() const { return _pid; }
    // Kills the process (a core that already ended is fine) and waits, without a time limit,
    // until it has ended; its exit status is read and dropped. Returns once it is gone.
    void terminateAndWait();

private:
    pid_t _pid = -1;
};

struct CreatedCore {
    CoreProcess process;
    UniqueFd errorOutput;  // read end of the core's standard error
};

// Starts the opened executable with argv {path, arg}, standard error into a new pipe, standard
// input and output inherited, and coreEnvironment() of this process. No other descriptor of the
// service reaches the core. Fails, with osErrorText() of the reason, when the process cannot
// be created or the executable cannot be started (then no process is left behind).
std::variant<CreatedCore, std::string> createCoreProcess(const UniqueFd& executable, const std::string& path,
                                                         const std::string& arg, bool dpiTrial);
