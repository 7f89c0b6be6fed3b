/*
 * Leaves small text files that tell a crashed run from a clean one. The start call writes the
 * session file at once, then prepares each fixed piece of the crash file's path and text in static
 * buffers and installs the signal handlers last. The handler joins those pieces with the crash
 * time and the signal's name. The buffers and their lengths are the state that both sides share,
 * and they must be complete before a handler can run.
 */
#include "platform/linux/signal_crash_marker_runner.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// Big enough for the handler's few frames whatever the stack overflowed into.
constexpr std::size_t ALTERNATE_STACK_BYTES = 64 * 1024;
// Everything the handler writes is prepared into fixed buffers at start.
constexpr std::size_t PATH_BYTES = 4096;
// The version is cut to 200 UTF-16 units, which is at most 600 bytes in UTF-8, so a head with its
// fixed text and session id fits.
constexpr std::size_t HEAD_BYTES = 1024;
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Static because the kernel keeps the pointer after start has returned.
alignas(16) char alternateStack[ALTERNATE_STACK_BYTES];
// "<folder>/windows_native_crash_v1_"
char pathPrefix[PATH_BYTES];
// Lengths are kept beside the buffers because the handler copies by count and does not look for a
// terminator.
std::size_t pathPrefixLength = 0;
// "_<pid>.txt"
char pathSuffix[64];
std::size_t pathSuffixLength = 0;
// "schema=1\nsession_id=<id>\noccurred_at_ms="
char headBefore[HEAD_BYTES];
std::size_t headBeforeLength = 0;
// "\napp_version=<version>\ntelemetry_environment=production\nexception_code="
char headAfter[HEAD_BYTES];
std::size_t headAfterLength = 0;
// Taken by the first start and not given back, even when that start returns early.
std::atomic<bool> armed{false};
// Set by the first crash signal. Another one that arrives while the marker is being written skips
// the file and goes straight to the re-raise.
volatile sig_atomic_t handling = 0;

// Refuses bytes that would fill the buffer to its last place, so the 64-byte suffix takes at most
// 63. On refusal neither the buffer nor its length changes.
bool copyPrepared(char* target, std::size_t capacity, std::size_t& length, const QByteArray& bytes) {
    if (std::size_t(bytes.size()) >= capacity) {
        return false;
    }
    std::memcpy(target, bytes.constData(), std::size_t(bytes.size()));
    length = std::size_t(bytes.size());
    return true;
}

// Decimal digits of `value` into `out` (at least 24 bytes); answers their count.
std::size_t formatDecimal(long long value, char* out) {
    char reversed[24];
    std::size_t count = 0;
    // A negative value is written as 0.
    unsigned long long rest = value < 0 ? 0ULL : static_cast<unsigned long long>(value);
    // Digits come out lowest first and are turned round below: 1050 is collected as "0501" and
    // answered as "1050". The do-while gives 0 its one digit.
    do {
        reversed[count++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 && count < sizeof reversed);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = reversed[count - 1 - i];
    }
    return count;
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "SIGNAL";
    }
}

// A write may take only part of the bytes, so the rest is offered again. An error or a zero count
// ends the loop and leaves the file short.
void writeFully(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written <= 0) {
            return;
        }
        bytes += written;
        length -= std::size_t(written);
    }
}

// Async-signal-safe from here to the re-raise: no allocation, no locks, no stdio.
void onCrashSignal(int signal) {
    if (handling == 0) {
        handling = 1;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        char ms[24];
        // Milliseconds since the epoch: 1700000000 s and 250000000 ns give "1700000000250".
        const std::size_t msLength = formatDecimal(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000, ms);
        // The extra 96 bytes hold what follows the prefix: at most 24 of digits, 63 of suffix and
        // the closing zero.
        char path[PATH_BYTES + 96];
        std::size_t at = 0;
        std::memcpy(path + at, pathPrefix, pathPrefixLength);
        at += pathPrefixLength;
        std::memcpy(path + at, ms, msLength);
        at += msLength;
        std::memcpy(path + at, pathSuffix, pathSuffixLength);
        at += pathSuffixLength;
        path[at] = '\0';
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // If the file cannot be opened the marker is lost, but the signal is still raised again
        // below.
        if (fd >= 0) {
            const char* name = signalName(signal);
            writeFully(fd, headBefore, headBeforeLength);
            writeFully(fd, ms, msLength);
            writeFully(fd, headAfter, headAfterLength);
            writeFully(fd, name, std::strlen(name));
            writeFully(fd, "\n", 1);
            ::fsync(fd);
            ::close(fd);
        }
    }
    // The handler was reset on entry: the signal now takes its default course.
    ::raise(signal);
}

}  // namespace

void SignalCrashMarkerRunner::start(const QString& folder, const QString& appVersion) {
    if (armed.exchange(true)) {
        return;
    }
    if (!QDir().mkpath(folder)) {
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const QByteArray ms = QByteArray::number(static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid()));
    // The same id goes into the session file and the crash file, which lets a reader pair them.
    const QByteArray sessionId = ms + '_' + pid;
    // A version is one line of text.
    const QByteArray version = appVersion.simplified().left(200).toUtf8();
    const QByteArray folderName = QFile::encodeName(QDir::cleanPath(folder));

    const QByteArray session = "schema=1\nsession_id=" + sessionId + "\noccurred_at_ms=" + ms + "\napp_version=" + version +
                               "\ntelemetry_environment=production\n";
    const QByteArray sessionPath = folderName + "/windows_native_session_v1_" + sessionId + ".txt";
    const int fd = ::open(sessionPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeFully(fd, session.constData(), std::size_t(session.size()));
        ::fsync(fd);
        ::close(fd);
    }

    // If a piece does not fit, no handler is installed, but the session file is already on disk.
    if (!copyPrepared(pathPrefix, PATH_BYTES, pathPrefixLength, folderName + "/windows_native_crash_v1_") ||
        !copyPrepared(pathSuffix, sizeof pathSuffix, pathSuffixLength, '_' + pid + ".txt") ||
        !copyPrepared(headBefore, HEAD_BYTES, headBeforeLength, "schema=1\nsession_id=" + sessionId + "\noccurred_at_ms=") ||
        !copyPrepared(headAfter, HEAD_BYTES, headAfterLength,
                      "\napp_version=" + version + "\ntelemetry_environment=production\nexception_code=")) {
        return;
    }
    // Registered before the handlers, since their SA_ONSTACK relies on it. It holds for the
    // calling thread.
    stack_t alternate{};
    alternate.ss_sp = alternateStack;
    alternate.ss_size = sizeof alternateStack;
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = &onCrashSignal;
    // SA_RESETHAND restores the default action on entry. Without SA_NODEFER the signal stays
    // blocked inside the handler, so the re-raised one waits until the handler returns and then
    // takes that default.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : CRASH_SIGNALS) {
        ::sigaction(signal, &action, nullptr);
    }
}
