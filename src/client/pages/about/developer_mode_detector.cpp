#include "pages/about/developer_mode_detector.h"

#include <chrono>
#include <utility>

#include "common/clock.h"

namespace {

constexpr Micros RESET_AFTER = std::chrono::seconds{1};

}  // namespace

DeveloperModeDetector::DeveloperModeDetector(Clock& clock, std::function<void()> activate)
    : _clock(clock), _activate(std::move(activate)) {}

DeveloperModeDetector::~DeveloperModeDetector() = default;

void DeveloperModeDetector::tap() {
    ++_count;
    if (_count < REQUIRED_TAPS) {
        // The timer is not destroyed from inside its own callback: expiry only clears the count.
        _reset = _clock.singleShot(RESET_AFTER, [this] { _count = 0; });
        return;
    }
    _activate();
    reset();
}

void DeveloperModeDetector::reset() {
    _count = 0;
    _reset.reset();
}
