#include "service/platform/core_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace {
// The variable that tells the core whether a DPI trial is on.
constexpr std::string_view DPI_TRIAL_VARIABLE = "VEMRA_DPI_TRIAL=";
// Exit status of a child whose exec failed (it has reported the reason already).
constexpr int EXEC_FAILED_STATUS = 127;
// close_range(2) flag: mark instead of close, so the exec failure pipe stays usable.
constexpr unsigned CLOSE_RANGE_MARK_CLOEXEC = 1U << 2;

std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

// Between fork and exec only async-signal-safe calls are allowed: no allocation, no locks.
void markInheritedDescriptorsCloseOnExec(long openMax) {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_MARK_CLOEXEC) == 0) {
        return;
    }
    for (int fd = 3; fd < openMax; ++fd) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

[[noreturn]] void reportExecFailure(int statusPipe, int error) {
    ssize_t written = 0;
    do {
        written = ::write(statusPipe, &error, sizeof error);
    } while (written < 0 && errno == EINTR);
    ::_exit(EXEC_FAILED_STATUS);
}

[[noreturn]] void runChild(int executable, int errorWrite, int statusWrite, char* const* argv, char* const* envp,
                           long openMax) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (errorWrite == STDERR_FILENO) {
        ::fcntl(errorWrite, F_SETFD, 0);
    } else if (::dup2(errorWrite, STDERR_FILENO) < 0) {
        reportExecFailure(statusWrite, errno);
    }
    markInheritedDescriptorsCloseOnExec(openMax);
    ::fexecve(executable, argv, envp);
    reportExecFailure(statusWrite, errno);
}

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd = UniqueFd(fds[0]);
    writeEnd = UniqueFd(fds[1]);
    return true;
}

void waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}
}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        _fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    reset();
}

int UniqueFd::release() {
    const int fd = _fd;
    _fd = -1;
    return fd;
}

void UniqueFd::reset() {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

UniqueFd openForReading(const std::string& path) {
    int fd = -1;
    do {
        // Non-blocking, so a FIFO without a writer cannot hold the open.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

long readSome(const UniqueFd& fd, char* buffer, std::size_t size) {
    ssize_t count = 0;
    do {
        count = ::read(fd.get(), buffer, size);
    } while (count < 0 && errno == EINTR);
    return count;
}

std::string osErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in `buffer`.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error) + ")";
}

std::vector<std::string> coreEnvironment(const std::vector<std::string>& inherited, bool dpiTrial) {
    std::vector<std::string> environment;
    environment.reserve(inherited.size() + 1);
    for (const std::string& entry : inherited) {
        if (!std::string_view(entry).starts_with(DPI_TRIAL_VARIABLE)) {
            environment.push_back(entry);
        }
    }
    environment.push_back(std::string(DPI_TRIAL_VARIABLE) + (dpiTrial ? "1" : "0"));
    return environment;
}

CoreProcess& CoreProcess::operator=(CoreProcess&& other) noexcept {
    if (this != &other) {
        _pid = other._pid;
        other._pid = -1;
    }
    return *this;
}

void CoreProcess::terminateAndWait() {
    if (_pid <= 0) {
        return;
    }
    // The pid stays ours until waited for, so it cannot name another process by now.
    ::kill(_pid, SIGKILL);
    waitForExit(_pid);
    _pid = -1;
}

std::variant<CreatedCore, std::string> createCoreProcess(const UniqueFd& executable, const std::string& path,
                                                         const std::string& arg, bool dpiTrial) {
    // Everything the child needs is built before fork: the child may not allocate.
    std::vector<std::string> environment = coreEnvironment(inheritedEnvironment(), dpiTrial);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string argv0 = path;
    std::string argv1 = arg;
    char* argv[] = {argv0.data(), argv1.data(), nullptr};
    const long openMax = ::sysconf(_SC_OPEN_MAX);

    UniqueFd errorRead;
    UniqueFd errorWrite;
    UniqueFd statusRead;
    UniqueFd statusWrite;
    if (!makePipe(errorRead, errorWrite) || !makePipe(statusRead, statusWrite)) {
        return osErrorText(errno);
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        return osErrorText(errno);
    }
    if (pid == 0) {
        runChild(executable.get(), errorWrite.get(), statusWrite.get(), argv, envp.data(), openMax);
    }

    errorWrite.reset();
    statusWrite.reset();
    // The status pipe closes on a successful exec; an error number arrives when it failed.
    int childError = 0;
    const long count = readSome(statusRead, reinterpret_cast<char*>(&childError), sizeof childError);
    if (count == static_cast<long>(sizeof childError)) {
        waitForExit(pid);
        return osErrorText(childError);
    }
    return CreatedCore{CoreProcess(pid), std::move(errorRead)};
}
