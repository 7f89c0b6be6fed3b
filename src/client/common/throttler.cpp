/*
 * Keeps an entry for each busy tag, holding the timer that ends its window. The entry's generation
 * number lets a finishing window tell itself from a later one under the same tag.
 */
#include "common/throttler.h"

Throttler::Throttler(Clock& clock) : _clock(clock) {}

bool Throttler::call(FunctionTag tag, std::function<void()> function, Micros duration) {
    if (_entries.contains(tag)) {
        return true;
    }
    const quint64 generation = ++_nextGeneration;
    auto& entry = _entries[tag];
    entry.generation = generation;
    entry.timer = _clock.singleShot(duration, [this, tag, generation, function = std::move(function)] {
        finish(tag, generation, function);
    });
    return false;
}

void Throttler::cancel() { _entries.erase(FunctionTag::renderPause); }

void Throttler::finish(FunctionTag tag, quint64 generation, const std::function<void()>& function) {
    // An empty function still keeps the tag busy for the whole window.
    if (function) {
        function();
    }
    // The function may have cancelled this window and opened another: free only our own.
    const auto it = _entries.find(tag);
    if (it != _entries.end() && it->second.generation == generation) {
        _entries.erase(it);
    }
}
