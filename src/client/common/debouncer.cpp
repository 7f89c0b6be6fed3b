/*
 * Keeps one entry per tag, holding the latest function and its timer; each new call overwrites
 * both, so a burst ends in one run.
 */
#include "common/debouncer.h"

Debouncer::Debouncer(Clock& clock) : _clock(clock) {}

void Debouncer::call(FunctionTag tag, std::function<void()> function, Micros duration) {
    auto& entry = _entries[tag];
    entry.function = std::move(function);
    // Replacing the timer cancels the pending one.
    entry.timer = _clock.singleShot(duration, [this, tag] { fire(tag); });
}

void Debouncer::fire(FunctionTag tag) {
    std::function<void()> function;
    {
        // Taking the entry out before running lets the function schedule its own tag again.
        auto node = _entries.extract(tag);
        if (node.empty()) {
            return;
        }
        function = std::move(node.mapped().function);
    }
    if (function) {
        function();
    }
}
