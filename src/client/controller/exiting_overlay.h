#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/single_flight.h"
#include "common/clock.h"

// The phases the exit overlay shows, in the order the exit moves through them.
enum class ExitPhase {
    disconnecting,     // the proxy and the core are being stopped
    restoringNetwork,  // the core is gone; the system proxy is cleared once more
    done,              // the clean-up ended; the overlay says goodbye and fades out
};

// The full-window overlay shown while the client exits: the phase and the timing, which the
// frame draws above everything. The first `show` of a process wins; without a root navigator to
// stand on nothing shows, and `setPhase` and `finish` without a shown overlay return at once.
// Times come from the clock's monotonic side, so a step of the wall clock neither stretches
// nor skips the farewell.
class ExitingOverlay : public QObject {
    Q_OBJECT
    // "disconnecting", "restoringNetwork" or "done".
    Q_PROPERTY(QString phase READ phaseName NOTIFY phaseChanged)
    // Whether the view is faded in; false before the first frame after `show` and during the
    // final fade.
    Q_PROPERTY(bool visible READ visible NOTIFY visibleChanged)
    // Whether the overlay stands in the window (from `show` to the process end).
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    // The done phase stays up at least this long after the overlay appeared.
    static constexpr Micros MIN_VISIBLE = std::chrono::milliseconds{1500};
    // How long the done phase is held before the fade.
    static constexpr Micros DONE_HOLD = std::chrono::milliseconds{550};
    static constexpr Micros FADE = std::chrono::milliseconds{320};
    // A frame that never comes (a hidden window) does not keep the view from fading in.
    static constexpr Micros FRAME_FALLBACK = std::chrono::milliseconds{500};

    // `hasNavigator`: whether the root navigator the overlay stands on exists. `afterFrame`
    // resumes after the window's next frame; none fades the view in at once.
    ExitingOverlay(Clock& clock, std::function<bool()> hasNavigator,
                   std::function<QCoro::Task<void>()> afterFrame = {}, QObject* parent = nullptr);
    ~ExitingOverlay() override;

    // Shows the overlay in the disconnecting phase and fades it in after the next frame.
    void show();
    // Moves to restoringNetwork.
    void setPhase();
    // Moves to done and ends once the overlay has faded out: no earlier than MIN_VISIBLE after
    // show, then DONE_HOLD, then FADE. The overlay stays in place for the process end. One
    // sequence runs however often it is called: a call during it ends with it, a later one at once.
    QCoro::Task<void> finish();

    bool shown() const { return _shownAt.has_value(); }
    bool visible() const { return _visible; }
    ExitPhase phase() const { return _phase; }
    QString phaseName() const;

signals:
    void phaseChanged();
    void visibleChanged();
    void shownChanged();

private:
    QCoro::Task<void> revealAfterFrame();
    QCoro::Task<void> finishSequence();
    void moveTo(ExitPhase phase);
    void setVisible(bool visible);

    Clock& _clock;
    std::function<bool()> _hasNavigator;
    std::function<QCoro::Task<void>()> _afterFrame;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _visible = false;
    bool _finishing = false;
    bool _finished = false;
    SingleFlight<void> _finishFlight;
    ExitPhase _phase = ExitPhase::disconnecting;
    std::optional<MonoTime> _shownAt;
};
