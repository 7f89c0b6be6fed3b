#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "common/clock.h"
#include "common/function_tag.h"

// Runs a function once a burst of calls under the same tag has been quiet for a delay. One
// instance per process, on the event loop.
class Debouncer {
public:
    static constexpr Micros DEFAULT_DURATION = std::chrono::milliseconds{600};

    explicit Debouncer(Clock& clock);

    // (Re)starts the tag's delay; when it runs out, the tag is freed and the function of the
    // last call runs. The function may call again with its own tag.
    void call(FunctionTag tag, std::function<void()> function, Micros duration = DEFAULT_DURATION);

    // As above, calling `function` with the positional arguments `args`.
    template <typename F, typename... Args>
    void call(FunctionTag tag, F function, std::tuple<Args...> args, Micros duration = DEFAULT_DURATION) {
        call(
            tag, [function = std::move(function), args = std::move(args)]() mutable { std::apply(function, args); },
            duration);
    }

    // Drops the tag's pending call, if any: its function does not run.
    void cancel(FunctionTag tag) { _entries.erase(tag); }

private:
    struct Entry {
        std::unique_ptr<Timer> timer;
        std::function<void()> function;
    };
    void fire(FunctionTag tag);

    Clock& _clock;
    std::map<FunctionTag, Entry> _entries;
};
