/*
 * Sorts group members by delay: the kind of result decides first, then the number, then the group
 * flag.
 */
#include "models/delay.h"

namespace {

// Measured, unknown (or a test running), failed.
int delayClass(qint64 delay) {
    if (delay > 0) {
        return 0;
    }
    return delay == 0 ? 1 : 2;
}

}  // namespace

namespace DelayStateExt {

int compareTo(const DelayState& a, const DelayState& b) {
    // For delays 300 and 0 the classes give 0 - 1 = -1, so the measured one comes first.
    if (const int classes = delayClass(a.delay) - delayClass(b.delay); classes != 0) {
        return classes;
    }
    if (a.delay != b.delay) {
        return a.delay < b.delay ? -1 : 1;
    }
    if (a.group != b.group) {
        return a.group ? -1 : 1;
    }
    return 0;
}

}  // namespace DelayStateExt
