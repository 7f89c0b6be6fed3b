#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "telemetry/windows_recovery_probe.h"

// Probes the data plane every 30 s while its producer is current and hands each result to the
// producer, then starts the recovery flush. The first pulse runs as soon as it starts, each
// later one 30 s after the previous pulse ended; a pulse that takes longer than 13 s, or fails,
// stops the runner. Once stopped it never runs again. Made by the owner's factory; on the event
// loop.
class WindowsRecoveryRunner : public std::enable_shared_from_this<WindowsRecoveryRunner> {
public:
    using Probe = std::function<QCoro::Task<WindowsRecoveryDownload>(std::function<bool()> current)>;
    // A one-shot timer for `delay` that calls `callback`; dropping it cancels.
    using TimerFactory = std::function<std::unique_ptr<Timer>(Micros delay, std::function<void()> callback)>;

    static constexpr Micros PULSE_INTERVAL = std::chrono::seconds(30);
    static constexpr Micros PULSE_LIMIT = std::chrono::seconds(13);

    // An empty timer factory: one-shot timers on `clock`.
    WindowsRecoveryRunner(Clock& clock, std::unique_ptr<WindowsRecoveryProducer> producer, Probe probe,
                          RecoveryClockRead clockRead, std::function<void()> flush, TimerFactory timers = {});

    // Nothing when started or stopped already, or with a producer no longer current.
    void start();
    QCoro::Task<void> pulse();
    // The producer closes (user initiated) or ends its observation; a second call joins the first.
    QCoro::Task<void> stop(bool userInitiated = false);
    QCoro::Task<RecoveryProduction> repairDispatched(QString actionId);
    // Not stopped and the producer current.
    bool current();

    bool started() const { return _started; }
    bool stopped() const { return _stopped; }
    int pulses() const { return _pulses; }
    WindowsRecoveryProducer& producer() { return *_producer; }

private:
    void arm(Micros delay);
    QCoro::Task<std::optional<WindowsRecoverySnapshot>> read();
    QCoro::Task<void> runStop(bool userInitiated, SharedResult<void> done);

    Clock& _clock;
    std::unique_ptr<WindowsRecoveryProducer> _producer;
    Probe _probe;
    RecoveryClockRead _clockRead;
    std::function<void()> _flush;
    TimerFactory _timers;
    std::unique_ptr<Timer> _timer;
    bool _started = false;
    bool _stopped = false;
    bool _pulsing = false;
    int _pulses = 0;
    std::optional<SharedResult<void>> _stopDone;
};

// Keeps at most one runner: builds one through the factory while measurement is eligible and
// stops it when it no longer is, or when asked. Every stop raises its generation, which turns the
// check handed to the factory false for whatever was built before; a requested stop keeps it from
// building again until a connection starts. On the event loop.
class WindowsRecoveryOwner {
public:
    // Answers a runner for the check (its generation still the same and eligible), or none.
    using Factory = std::function<QCoro::Task<std::shared_ptr<WindowsRecoveryRunner>>(std::function<bool()> current)>;

    WindowsRecoveryOwner(std::function<bool()> eligible, Factory factory);
    ~WindowsRecoveryOwner();
    WindowsRecoveryOwner(const WindowsRecoveryOwner&) = delete;
    WindowsRecoveryOwner& operator=(const WindowsRecoveryOwner&) = delete;

    // Builds and starts a runner when eligible and none is current; stops otherwise.
    QCoro::Task<void> synchronize();
    QCoro::Task<void> stop(bool userInitiated = false);
    // Stops and stays stopped until connectionStarted().
    QCoro::Task<void> stopRequested(bool userInitiated);
    // The runner's answer; unavailable without one.
    QCoro::Task<RecoveryProduction> repairDispatched(QString actionId);
    QCoro::Task<void> connectionStarted();
    QCoro::Task<void> dispose();

    // The current runner; none when none runs.
    std::shared_ptr<WindowsRecoveryRunner> runner() const { return _runner; }
    qint64 generation() const { return _generation; }

private:
    bool eligible() const;

    std::function<bool()> _isEligible;
    Factory _factory;
    std::shared_ptr<WindowsRecoveryRunner> _runner;
    qint64 _generation = 0;
    std::optional<qint64> _pending;
    bool _stopRequested = false;
    bool _disposed = false;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
