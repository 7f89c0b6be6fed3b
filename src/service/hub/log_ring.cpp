/*
 * Keeps a bounded queue of log entries under one mutex and copies it out as a single text.
 */
#include "service/hub/log_ring.h"

void LogRing::pushLog(const std::string& line) {
    // Built before the lock is taken, to keep the locked section short.
    std::string entry = line + "\n";
    const std::scoped_lock lock(_mutex);
    if (_entries.size() >= LOG_CAPACITY) {
        _entries.pop_front();
    }
    _entries.push_back(std::move(entry));
}

std::string LogRing::snapshot() const {
    const std::scoped_lock lock(_mutex);
    std::string text;
    for (const std::string& entry : _entries) {
        if (!text.empty()) {
            text += '\n';
        }
        text += entry;
    }
    return text;
}
