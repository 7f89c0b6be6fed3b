#pragma once

#include <functional>

// A check handed in by another part: an absent one, or one that fails, does not pass.
inline bool checkPasses(const std::function<bool()>& check) {
    try {
        return check && check();
    } catch (...) {
        return false;
    }
}
