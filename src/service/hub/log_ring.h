#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

// How many entries the ring keeps.
inline constexpr std::size_t LOG_CAPACITY = 100;

// The last lines of the cores' error output and of failed starts, oldest first. Shared by the
// request handlers and the cores' output threads; each call takes the ring's lock once. Never
// cleared while the process lives.
class LogRing {
public:
    // Adds `line` followed by "\n", dropping the oldest entry when LOG_CAPACITY are held.
    void pushLog(const std::string& line);
    // The entries joined with "\n"; as each entry ends in "\n", consecutive lines are separated
    // by an empty line ("a\n\nb\n"). An empty ring gives the empty text.
    std::string snapshot() const;

private:
    mutable std::mutex _mutex;
    std::deque<std::string> _entries;
};

