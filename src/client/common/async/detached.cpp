#include "common/async/detached.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "common/clock.h"

namespace {

DetachedExceptionHandler& installedHandler() {
    static DetachedExceptionHandler handler;
    return handler;
}

void printToStderr(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[APP] detached task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[APP] detached task failed with a non-standard exception\n");
    }
}

bool isEndedWait(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const WaitEnded&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

DetachedExceptionHandler setDetachedExceptionHandler(DetachedExceptionHandler handler) {
    DetachedExceptionHandler previous = std::exchange(installedHandler(), std::move(handler));
    return previous ? previous : DetachedExceptionHandler(&printToStderr);
}

void reportDetachedException(std::exception_ptr error) {
    // A wait ended by its clock going away is the shutdown of the loop, not a failure.
    if (isEndedWait(error)) {
        return;
    }
    const auto& handler = installedHandler();
    try {
        if (handler) {
            handler(error);
        } else {
            printToStderr(error);
        }
    } catch (...) {
        // The handler is the last resort: nothing may escape it onto the event loop.
        printToStderr(std::current_exception());
    }
}
