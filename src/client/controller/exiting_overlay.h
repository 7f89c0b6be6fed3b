#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"

// The phases the exit overlay shows, in the order the exit moves through them.
enum class ExitPhase {
    disconnecting,     // the proxy and the core are being stopped
    restoringNetwork,  // the core is gone; the system proxy is cleared once more
    done,              // the clean-up ended; the overlay fades out
};

// The full-window overlay shown while the client exits. This form keeps the phase and the
// timing; the home shell draws it.
class ExitingOverlay {
public:
    // The done phase stays up at least this long after the overlay appeared.
    static constexpr Micros MIN_VISIBLE = std::chrono::milliseconds{1500};
    // How long the done phase is held before the fade.
    static constexpr Micros DONE_HOLD = std::chrono::milliseconds{550};
    static constexpr Micros FADE = std::chrono::milliseconds{320};

    explicit ExitingOverlay(Clock& clock);

    // Shows the overlay in the disconnecting phase.
    void show();
    void setPhase(ExitPhase phase);
    // Moves to done and ends once the overlay has faded out: no earlier than MIN_VISIBLE after
    // show, then DONE_HOLD, then FADE.
    QCoro::Task<void> finish();

    bool visible() const { return _visible; }
    ExitPhase phase() const { return _phase; }
    // The overlay's opacity: 1 while shown, 0 once faded.
    double opacity() const { return _visible && !_fading ? 1.0 : 0.0; }

private:
    Clock& _clock;
    bool _visible = false;
    bool _fading = false;
    ExitPhase _phase = ExitPhase::disconnecting;
    std::optional<MonoTime> _shownAt;
};
