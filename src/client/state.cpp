/*
 * Runs the update tasks as a chain that renews itself: a start runs the kept list, the end of the
 * run arms a timer, and its callback enters startUpdateTasks again without a list. After an await,
 * `_alive` tells whether the object still exists, and `_chainGeneration` whether a stop came
 * during the run. A write-once digest, script evaluation and a bounded telemetry queue sit beside
 * the chain.
 */
#include "state.h"

#include <chrono>

#include "common/async/detached.h"

namespace {
// Pause between the end of one run of the update tasks and the next run.
constexpr Micros UPDATE_INTERVAL = std::chrono::seconds{1};
}  // namespace

GlobalState::GlobalState(Clock& clock, StopListener stopListener, ScriptLimits scriptLimits)
    : _clock(clock), _stopListener(std::move(stopListener)), _scriptLimits(scriptLimits) {}

GlobalState::~GlobalState() { *_alive = false; }

void GlobalState::setCoreSHA256(QString digest) {
    if (_coreSHA256) {
        throw std::logic_error("coreSHA256 is already set");
    }
    _coreSHA256 = std::move(digest);
}

bool GlobalState::isStart() { return _startTime && *_startTime < _clock.now(); }

QCoro::Task<void> GlobalState::handleStart(std::vector<UpdateTask> tasks) {
    if (!_startTime) {
        _startTime = _clock.now();
    }
    co_await startUpdateTasks(std::move(tasks));
}

QCoro::Task<void> GlobalState::startUpdateTasks(std::optional<std::vector<UpdateTask>> tasks) {
    // While a chain waits or runs, a list passed in is dropped and the kept one stays in force.
    if ((_updateTimer && _updateTimer->isActive()) || _running) {
        co_return;
    }
    if (tasks) {
        _updateTasks = std::move(*tasks);
    }
    if (_updateTasks.empty()) {
        co_return;
    }
    co_await runChain(_alive, _chainGeneration);
}

QCoro::Task<void> GlobalState::runChain(std::shared_ptr<bool> alive, quint64 generation) {
    _running = true;
    // The copy lives in the coroutine frame, so the closures outlast an object destroyed while a
    // task is awaited.
    const std::vector<UpdateTask> tasks = _updateTasks;
    for (const auto& task : tasks) {
        co_await task();
        if (!*alive) {
            co_return;
        }
    }
    _running = false;
    // A run begun with generation 0 finds 1 after one stop and arms no timer.
    if (generation != _chainGeneration) {
        co_return;  // stopped while this run was in progress
    }
    _updateTimer = _clock.createTimer();
    _updateTimer->setCallback([this, alive] {
        if (*alive) {
            detached(startUpdateTasks());
        }
    });
    _updateTimer->start(UPDATE_INTERVAL);
}

void GlobalState::stopUpdateTasks() {
    if (_updateTimer) {
        _updateTimer->stop();
        _updateTimer.reset();
    }
    ++_chainGeneration;
}

QCoro::Task<bool> GlobalState::handleStop() {
    // Cleared before the await, so isStart is already false while the request is pending; the
    // tasks stop after the answer, be it true or false.
    _startTime.reset();
    auto alive = _alive;
    const bool answer = co_await _stopListener();
    if (!*alive) {
        co_return answer;
    }
    stopUpdateTasks();
    co_return answer;
}

QCoro::Task<Json> GlobalState::handleEvaluate(QString script, Json config) {
    ScriptOutcome outcome = co_await evaluateOverrideScript(std::move(script), std::move(config), _clock, _scriptLimits);
    if (!outcome.ok()) {
        throw EvaluationError(outcome.error.toStdString());
    }
    co_return std::move(*outcome.config);
}

void GlobalState::queueTelemetryEvent(Json event) {
    if (_telemetryQueue.size() >= TELEMETRY_CAPACITY) {
        _telemetryQueue.pop_front();
    }
    _telemetryQueue.push_back(std::move(event));
}

std::vector<Json> GlobalState::drainTelemetryEvents() {
    std::vector<Json> events(std::make_move_iterator(_telemetryQueue.begin()), std::make_move_iterator(_telemetryQueue.end()));
    _telemetryQueue.clear();
    return events;
}
