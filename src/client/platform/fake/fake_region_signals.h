/*
 * Serves preset region readings through a task that finishes once the delay has passed.
 */
#pragma once

#include "platform/fake/fake_answer_delay.h"
#include "platform/region_signals.h"

// Region signals a test sets, read after `delay`.
class FakeRegionSignals final : public RegionSignals {
public:
    QCoro::Task<RegionSignalReadings> read() override {
        // Copied before the wait, so a read under way keeps the readings it began with and a
        // change made meanwhile shows in the next read.
        const RegionSignalReadings answer = readings;
        co_await delay.wait();
        co_return answer;
    }

    RegionSignalReadings readings{.preferredLanguages = {QStringLiteral("en-US")},
                                  .processLocale = QStringLiteral("en_US"),
                                  .defaultLocale = QStringLiteral("en-US"),
                                  .timeZone = QStringLiteral("Europe/Berlin"),
                                  .utcOffsetMinutes = 60};
    FakeAnswerDelay delay;
};
