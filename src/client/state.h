#pragma once

#include <QtCore/QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"
#include "common/script_evaluator.h"

// The process-wide state of the application shell that code outside the screens needs: the
// expected core digest, the start time of the running proxy with its per-second update tasks,
// the process flags, and the telemetry queue that the next heartbeat drains. One instance,
// owned by the AppContext, used on the event loop only.
//
// Contract of the update tasks: they run at once on a start, then one second after each run
// ends, one after the other, never overlapping; after stopUpdateTasks no run starts (one in
// progress completes). All timing goes through the injected Clock.
class GlobalState {
public:
    using UpdateTask = std::function<QCoro::Task<void>()>;
    // The core's stop-listener request; answers whether the core confirmed it.
    using StopListener = std::function<QCoro::Task<bool>()>;

    // A script evaluation that failed: the engine's text, or a type error for a non-object.
    class EvaluationError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr std::size_t TELEMETRY_CAPACITY = 200;

    GlobalState(Clock& clock, StopListener stopListener, ScriptLimits scriptLimits = {});
    ~GlobalState();
    GlobalState(const GlobalState&) = delete;
    GlobalState& operator=(const GlobalState&) = delete;

    // Set once; a second set throws std::logic_error.
    void setCoreSHA256(QString digest);
    const std::optional<QString>& coreSHA256() const { return _coreSHA256; }

    bool crashTestEnabled = false;
    bool bootStatusPending = true;
    bool isAutoStart = false;
    bool isExiting = false;

    std::optional<WallTime> startTime() const { return _startTime; }
    // True when a start time is set and lies before now.
    bool isStart();

    QCoro::Task<void> handleStart(std::vector<UpdateTask> tasks);
    QCoro::Task<void> startUpdateTasks(std::optional<std::vector<UpdateTask>> tasks = std::nullopt);
    void stopUpdateTasks();
    QCoro::Task<bool> handleStop();

    // Runs an override script on the configuration (adding "proxy-providers" when absent);
    // throws EvaluationError.
    QCoro::Task<Json> handleEvaluate(QString script, Json config);

    // Keeps at most TELEMETRY_CAPACITY events, dropping the oldest.
    void queueTelemetryEvent(Json event);
    // The queued events, oldest first; the queue is empty afterwards.
    std::vector<Json> drainTelemetryEvents();

private:
    QCoro::Task<void> runChain(std::shared_ptr<bool> alive, quint64 generation);

    Clock& _clock;
    StopListener _stopListener;
    ScriptLimits _scriptLimits;
    std::optional<QString> _coreSHA256;
    std::optional<WallTime> _startTime;
    std::vector<UpdateTask> _updateTasks;
    std::unique_ptr<Timer> _updateTimer;
    bool _running = false;
    quint64 _chainGeneration = 0;
    std::deque<Json> _telemetryQueue;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
