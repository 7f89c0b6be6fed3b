#pragma once

#include <functional>
#include <memory>

class Clock;
class Timer;

// Counts taps on the about page's header: five taps, each less than 1 s after the one before,
// run the activation; a pause of 1 s or more starts the count again.
class DeveloperModeDetector {
public:
    static constexpr int REQUIRED_TAPS = 5;

    DeveloperModeDetector(Clock& clock, std::function<void()> activate);
    ~DeveloperModeDetector();
    DeveloperModeDetector(const DeveloperModeDetector&) = delete;
    DeveloperModeDetector& operator=(const DeveloperModeDetector&) = delete;

    void tap();
    int count() const { return _count; }

private:
    void reset();

    Clock& _clock;
    std::function<void()> _activate;
    int _count = 0;
    std::unique_ptr<Timer> _reset;
};
