#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "common/clock.h"
#include "common/function_tag.h"

// Lets at most one call per tag through in each window and runs it at the window's end. One
// instance per process, on the event loop.
class Throttler {
public:
    static constexpr Micros DEFAULT_DURATION = std::chrono::milliseconds{600};

    explicit Throttler(Clock& clock);

    // True when the tag is busy: the call is dropped and `function` never runs. Otherwise the
    // tag is busy for `duration`, then `function` runs and the tag is freed; a call that the
    // function itself makes with its tag is therefore dropped.
    bool call(FunctionTag tag, std::function<void()> function, Micros duration = DEFAULT_DURATION);

    // Drops the pending renderPause window (its function does not run), so that the next
    // renderPause call goes through. Other tags are left alone.
    void cancel();

private:
    struct Entry {
        std::unique_ptr<Timer> timer;
        quint64 generation = 0;
    };
    void finish(FunctionTag tag, quint64 generation, const std::function<void()>& function);

    Clock& _clock;
    std::map<FunctionTag, Entry> _entries;
    quint64 _nextGeneration = 0;
};
