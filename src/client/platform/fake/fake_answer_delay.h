#pragma once

#include <qcoro/qcorotask.h>

#include "common/clock.h"

// How long a fake takes to answer, on the test's clock; at once until a test sets one.
class FakeAnswerDelay {
public:
    void set(Clock& clock, Micros delay) {
        _clock = &clock;
        _delay = delay;
    }
    void clear() { _clock = nullptr; }

    QCoro::Task<void> wait() const {
        Clock* clock = _clock;
        const Micros delay = _delay;
        if (clock != nullptr && delay > Micros{0}) {
            co_await clock->sleepFor(delay);
        }
    }

private:
    Clock* _clock = nullptr;
    Micros _delay{0};
};
