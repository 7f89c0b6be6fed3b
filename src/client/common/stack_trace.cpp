#include "common/stack_trace.h"

#include <QtCore/QStringList>

#include <array>
#include <mutex>
#include <typeinfo>
#include <vector>

#define BOOST_STACKTRACE_USE_BACKTRACE
#define BOOST_STACKTRACE_BACKTRACE_INCLUDE_FILE VEMRA_BACKTRACE_HEADER
#include <boost/stacktrace.hpp>

namespace {

// How many recent throws keep their stack: enough for a failure to be caught, rethrown through
// a few coroutine frames and reported while other code throws in between.
constexpr std::size_t KEPT_THROWS = 64;
// Frames kept per throw; the outermost ones are the event loop's and say nothing.
constexpr std::size_t MAX_FRAMES = 48;
// The capture itself and the throw hook are not part of where the failure was raised.
constexpr std::size_t HOOK_FRAMES = 2;

struct Throw {
    const void* object = nullptr;
    const std::type_info* type = nullptr;
    std::vector<boost::stacktrace::frame> frames;
};

// A ring of the latest throws, shared by every thread: an exception may travel to another
// thread before it is reported.
struct Throws {
    std::mutex lock;
    std::array<Throw, KEPT_THROWS> ring;
    std::size_t next = 0;
};

Throws& throws() {
    static Throws* kept = new Throws;  // never destroyed: exceptions are thrown during exit too
    return *kept;
}

thread_local bool capturing = false;

void remember(const void* object, const std::type_info* type) {
    if (capturing) {
        return;
    }
    capturing = true;
    try {
        std::vector<boost::stacktrace::frame> frames = boost::stacktrace::stacktrace(HOOK_FRAMES, MAX_FRAMES).as_vector();
        Throws& kept = throws();
        const std::scoped_lock guard(kept.lock);
        kept.ring[kept.next] = Throw{object, type, std::move(frames)};
        kept.next = (kept.next + 1) % KEPT_THROWS;
    } catch (...) {
        // Without memory for the stack the exception still goes on its way.
    }
    capturing = false;
}

}  // namespace

extern "C" {
// The runtime's throw, and the hook the link puts in its place (-Wl,--wrap=__cxa_throw).
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));

[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    remember(object, type);
    __real___cxa_throw(object, type, destroy);
}
}

QString stackTraceOf(const std::exception& error) {
    // The thrown object is the most derived one; a handler may hold a base of it.
    const void* object = dynamic_cast<const void*>(&error);
    const std::type_info& type = typeid(error);
    std::vector<boost::stacktrace::frame> frames;
    {
        Throws& kept = throws();
        const std::scoped_lock guard(kept.lock);
        // Newest first: an address reused by a later exception of the same type is that one's.
        for (std::size_t i = 1; i <= KEPT_THROWS; ++i) {
            const Throw& entry = kept.ring[(kept.next + KEPT_THROWS - i) % KEPT_THROWS];
            if (entry.object == object && entry.type != nullptr && *entry.type == type) {
                frames = entry.frames;
                break;
            }
        }
    }
    if (frames.empty()) {
        return QString::fromLatin1(NO_STACK_TRACE);
    }
    // Named outside the lock: the first naming reads the debug information and takes a while.
    QStringList lines;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        lines << QString::number(i) + QStringLiteral("# ") + QString::fromStdString(boost::stacktrace::to_string(frames[i]));
    }
    return lines.join(u'\n');
}

QString stackTraceOf(const std::exception_ptr& error) {
    if (!error) {
        return QString::fromLatin1(NO_STACK_TRACE);
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return stackTraceOf(e);
    } catch (...) {
    }
    return QString::fromLatin1(NO_STACK_TRACE);
}

QString currentExceptionStackTrace() { return stackTraceOf(std::current_exception()); }
