/*
 * Keeps a budget's stopwatch, closed state and list of owned resources, and forwards a context's
 * calls to its budget when it has one. Registering requires an open budget; closing empties the
 * list and calls what was in it. The header's run template drives this, with the expiry timer and
 * close().
 */
#include "gateway/request_budget.h"

#include <algorithm>
#include <stdexcept>
#include <string>

void GwContext::ensureActive() const {
    if (_budget) {
        _budget->ensureActive();
    }
}

std::function<void()> GwContext::own(std::function<void()> close) const {
    if (!_budget) {
        return [] {};
    }
    return _budget->own(std::move(close));
}

GatewayRequestBudget::GatewayRequestBudget(Clock& clock, Millis limit) : _clock(clock), _limit(limit) {
    if (limit <= Millis{0}) {
        throw std::invalid_argument("limit must be greater than zero, was " + std::to_string(limit.count()) + " ms");
    }
    _start = _clock.monotonic();
}

Micros GatewayRequestBudget::elapsed() const { return _clock.monotonic() - _start; }

qint64 GatewayRequestBudget::elapsedMs() const { return std::chrono::duration_cast<Millis>(elapsed()).count(); }

void GatewayRequestBudget::ensureActive() const {
    if (_parent) {
        _parent->ensureActive();
    }
    if (_closed) {
        throw GatewayRequestBudgetExceeded(_closedAtMs);
    }
    const Micros spent = elapsed();
    // Reaching the limit exactly already counts as exceeded.
    if (spent >= _limit) {
        throw GatewayRequestBudgetExceeded(std::chrono::duration_cast<Millis>(spent).count());
    }
}

GatewayRequestBudget::Release GatewayRequestBudget::own(Close close) {
    ensureActive();
    const quint64 id = ++_nextId;
    _owned.emplace_back(id, std::move(close));
    // The weak pointer lets a release outlive the budget and then do nothing.
    return [weak = weak_from_this(), id] {
        if (const auto self = weak.lock()) {
            self->release(id);
        }
    };
}

void GatewayRequestBudget::release(quint64 id) {
    std::erase_if(_owned, [id](const auto& entry) { return entry.first == id; });
}

void GatewayRequestBudget::close() {
    if (_closed) {
        return;
    }
    // Set before the callbacks run, so one that calls back into own() is refused.
    _closed = true;
    _closedAtMs = elapsedMs();
    // Moved out first, so a release made by a callback edits the emptied member, not the list
    // being walked.
    const auto owned = std::exchange(_owned, {});
    for (const auto& [id, closeResource] : owned) {
        try {
            closeResource();
        } catch (...) {
            // One resource that fails to close must not keep the others open.
        }
    }
}
