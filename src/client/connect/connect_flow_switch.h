#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"

// Limits the background re-checks of the node in use: one at a time, a new one at least 300 s
// after the last one started, and a result only when it came within 12 s while nothing had
// invalidated the budget and the caller still allowed it. Reads the clock's monotonic time; on
// the event loop. A run outlives the budget safely: its state is shared.
class NodeRecheckBudget {
public:
    // Least time between the starts of two re-checks.
    static constexpr Millis INTERVAL{300'000};
    // A re-check's result counts only when it finished within this time.
    static constexpr Millis FRESHNESS{12'000};

    using Allowed = std::function<bool()>;
    using StillCurrent = std::function<bool()>;
    template <typename T>
    using Action = std::function<QCoro::Task<T>(StillCurrent)>;

    explicit NodeRecheckBudget(Clock& clock) : _clock(clock), _state(std::make_shared<State>()) {
        _state->createdAt = clock.monotonic();
    }

    // The action's result; none when a run is under way, `allowed` refuses, the interval has
    // not passed, or the run went stale (invalidated, refused, too slow) or threw.
    template <typename T>
    QCoro::Task<std::optional<T>> run(Allowed allowed, Action<T> action) {
        Clock& clock = _clock;
        const std::shared_ptr<State> state = _state;
        const qint64 now = state->millis(clock);
        if (state->running || !allowed() || (state->lastStart && now - *state->lastStart < INTERVAL.count())) {
            co_return std::nullopt;
        }
        state->running = true;
        state->lastStart = now;
        const quint64 generation = state->generation;
        const auto current = [state, &clock, allowed, generation, now] {
            return state->generation == generation && allowed() && state->millis(clock) - now < FRESHNESS.count();
        };
        std::optional<T> result;
        try {
            result = co_await action(current);
        } catch (const WaitEnded&) {
            throw;
        } catch (...) {
            result.reset();
        }
        state->running = false;
        if (!current()) {
            co_return std::nullopt;
        }
        co_return result;
    }

    // Makes every run under way yield none; answers the generation before the advance.
    quint64 invalidate() { return _state->generation++; }

private:
    struct State {
        MonoTime createdAt;
        std::optional<qint64> lastStart;
        bool running = false;
        quint64 generation = 0;
        qint64 millis(Clock& clock) const {
            return std::chrono::duration_cast<Millis>(clock.monotonic() - createdAt).count();
        }
    };

    Clock& _clock;
    std::shared_ptr<State> _state;
};
