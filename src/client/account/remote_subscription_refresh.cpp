/*
 * Turns a refresh order into timed attempts that survive a restart. An order passes through
 * receive, which queues it, and _receive, which checks it, restores saved progress when the owner
 * changes, saves and arms the timer. The timer runs tick, which saves a provisional next time,
 * calls the apply action, records the outcome and arms the timer again. The waits in between let
 * other code run, so the coroutines hold a weak reference to _alive and compare _generation before
 * they trust the members again.
 */
#include "account/remote_subscription_refresh.h"

#include <algorithm>

#include "account/account_wire.h"
#include "common/async/detached.h"
#include "common/clock.h"
#include "storage/preferences.h"

namespace {

// The statuses of the held order, as the report sends them.
constexpr auto STATUS_QUEUED = "queued";
constexpr auto STATUS_REFRESHING = "refreshing";
constexpr auto STATUS_APPLIED = "applied";
constexpr auto STATUS_DEFERRED = "deferred";
constexpr auto STATUS_FAILED = "failed";
// Bounds of an order's members.
constexpr qint64 ORDER_MIN_JITTER_S = 5;
constexpr qint64 ORDER_MAX_JITTER_S = 300;
constexpr qint64 ORDER_MIN_RETRY_S = 60;
constexpr qint64 ORDER_MAX_RETRY_S = 3600;
// The back-off doubles the retry interval at most this many times.
constexpr int MAX_DOUBLINGS = 4;

// An absent value counts as out of range, and both bounds are inclusive.
bool refreshInRange(std::optional<qint64> value, qint64 low, qint64 high) { return value && *value >= low && *value <= high; }

}  // namespace

std::optional<SubscriptionRefreshCommand> SubscriptionRefreshCommand::parse(const Json& value, qint64 nowS) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto version = account_wire::integerAt(value, "version");
    const auto revision = account_wire::integerAt(value, "revision");
    const auto expiresAt = account_wire::integerAt(value, "expires_at");
    const auto jitter = account_wire::integerAt(value, "jitter_s");
    const auto retry = account_wire::integerAt(value, "retry_s");
    // An absent version compares unequal to 1 and is refused as well. An order whose expiry equals
    // nowS is already too late.
    if (version != 1 || !refreshInRange(revision, 1, MAX_REVISION) || !expiresAt || *expiresAt <= nowS ||
        !refreshInRange(jitter, ORDER_MIN_JITTER_S, ORDER_MAX_JITTER_S) ||
        !refreshInRange(retry, ORDER_MIN_RETRY_S, ORDER_MAX_RETRY_S)) {
        return std::nullopt;
    }
    return SubscriptionRefreshCommand{*revision, *expiresAt, *jitter, *retry};
}

// ---- state store --------------------------------------------------------------------------------

QCoro::Task<std::optional<Json>> RemoteRefreshStateStore::load(QString owner) {
    const auto stored = _preferences.getString(QLatin1String(KEY_PREFIX) + owner);
    if (!stored) {
        co_return std::nullopt;
    }
    // With exceptions switched off, broken text parses to a discarded value, which is not an
    // object and so ends as none below.
    Json value = Json::parse(stored->toStdString(), nullptr, false);
    if (!value.is_object()) {
        co_return std::nullopt;
    }
    co_return value;
}

QCoro::Task<void> RemoteRefreshStateStore::save(QString owner, Json state) {
    if (!_preferences.setString(QLatin1String(KEY_PREFIX) + owner, QString::fromStdString(state.dump()))) {
        throw std::runtime_error("refresh state persistence failed");
    }
    co_return;
}

// ---- planner ------------------------------------------------------------------------------------

RemoteSubscriptionRefresh::RemoteSubscriptionRefresh(Services services) : _s(std::move(services)) {}

// Defined here because destroying the unique_ptr needs the complete Timer type, which the header
// only forward-declares.
RemoteSubscriptionRefresh::~RemoteSubscriptionRefresh() = default;

QCoro::Task<void> RemoteSubscriptionRefresh::receive(Json order, QString owner, Check isCurrent) {
    // The closure owns its arguments because the order may wait behind earlier ones. _receive
    // takes them by value, so its coroutine does not depend on the closure afterwards.
    auto queued = _orders.run([this, order = std::move(order), owner = std::move(owner), isCurrent = std::move(isCurrent)] {
        return _receive(order, owner, isCurrent);
    });
    try {
        co_await std::move(queued);
    } catch (...) {
        // One order's trouble stops neither the chain nor the caller.
    }
}

QCoro::Task<void> RemoteSubscriptionRefresh::_receive(Json order, QString owner, Check isCurrent) {
    const std::weak_ptr<int> alive = _alive;
    if (_disposed || owner.isEmpty() || !isCurrent || !isCurrent()) {
        co_return;
    }
    const auto command = SubscriptionRefreshCommand::parse(order, _s.nowS());
    if (!command) {
        co_return;
    }
    // Another owner, or a held check that no longer passes, makes the present plan worthless.
    // Raising the generation cuts off an attempt still running for it, and the progress restarts
    // from zero until the saved state is read.
    if (owner != _owner || !_checkHolds()) {
        ++_generation;
        _cancelTimer();
        _order.reset();
        _owner = owner;
        _check = isCurrent;
        _appliedRevision = 0;
        _attempts = 0;
        _nextAttempt = 0;
        _status = QString::fromLatin1(STATUS_QUEUED);
        const quint64 generation = _generation;
        auto loading = _s.load(owner);
        const std::optional<Json> loaded = co_await std::move(loading);
        // The expiry of alive has to be tested first, since the operands after it read members of
        // an object that may be gone.
        if (alive.expired() || _disposed || !isCurrent() || generation != _generation) {
            co_return;
        }
        if (loaded) {
            const auto applied = account_wire::integerAt(*loaded, "applied_revision");
            if (refreshInRange(applied, 0, SubscriptionRefreshCommand::MAX_REVISION)) {
                _appliedRevision = *applied;
            }
            // The saved wait and attempt count belong to one revision, so they are taken over only
            // when the same order arrives again. The wait is capped: at time 1000 a saved 9000
            // becomes 4600.
            if (account_wire::integerAt(*loaded, "revision") == command->revision) {
                const qint64 now = _s.nowS();
                if (const auto next = account_wire::integerAt(*loaded, "next_attempt")) {
                    _nextAttempt = std::min(*next, now + MAX_WAIT_S);
                }
                if (const auto attempts = account_wire::integerAt(*loaded, "attempts")) {
                    _attempts = int(std::clamp<qint64>(*attempts, 0, MAX_ATTEMPTS));
                }
            }
        }
    }
    // Zero stands for no held order and lies below any revision that parse accepts. Older
    // revisions are ignored, while an equal one passes so that it can renew the expiry.
    const qint64 held = _order ? _order->revision : 0;
    if (!isCurrent() || command->revision < _appliedRevision || command->revision < held) {
        co_return;
    }
    _check = isCurrent;
    if (!_order || command->revision != _order->revision) {
        ++_generation;
        _cancelTimer();
        // The later time wins, so a restored or still running wait is not shortened. At 1000 with
        // a jitter of 20 the attempt is due at 1020, but a restored 1300 stays 1300.
        _nextAttempt = std::max(_nextAttempt, _s.nowS() + _s.jitter(command->jitterS));
        // A revision that is already applied is still held for the report, though _planTimer arms
        // nothing for it.
        _status = QString::fromLatin1(command->revision == _appliedRevision ? STATUS_APPLIED : STATUS_QUEUED);
    }
    // The same revision again keeps its plan but takes the new expiry, jitter and retry values.
    _order = command;
    std::exception_ptr failure;
    try {
        auto persisting = _persist();
        co_await std::move(persisting);
    } catch (...) {
        // Kept for later because the timer must be planned before the error leaves; receive then
        // swallows it.
        failure = std::current_exception();
    }
    if (alive.expired()) {
        co_return;
    }
    // A failed save still leaves the order planned: the attempt persists again.
    _planTimer();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::optional<Json> RemoteSubscriptionRefresh::report(const QString& owner) const {
    if (owner != _owner || !_order || !_checkHolds()) {
        return std::nullopt;
    }
    Json report;
    report["version"] = 1;
    report["revision"] = _order->revision;
    report["applied_revision"] = _appliedRevision;
    report["status"] = _status.toStdString();
    return report;
}

QCoro::Task<void> RemoteSubscriptionRefresh::tick() {
    const std::weak_ptr<int> alive = _alive;
    // _refreshing keeps a second call out while an attempt waits. A call before _nextAttempt does
    // nothing, so calling early is harmless to the back-off.
    if (_disposed || _refreshing || !_order || _appliedRevision >= _order->revision || _expired() ||
        _s.nowS() < _nextAttempt || !_checkHolds()) {
        co_return;
    }
    // Copies for the whole attempt: a newer order or another owner may replace the members during
    // a wait, and comparing generations reveals that.
    const quint64 generation = _generation;
    const Check check = _check;
    const SubscriptionRefreshCommand order = *_order;
    const auto current = [this, alive, generation, check] {
        return !alive.expired() && !_disposed && generation == _generation && check() && !_expired();
    };

    _refreshing = true;
    _status = QString::fromLatin1(STATUS_REFRESHING);
    std::exception_ptr failure;
    try {
        // Saved before the apply action starts, so a restart in the middle of an attempt waits for
        // the retry interval instead of trying again at once.
        _nextAttempt = _s.nowS() + order.retryS;
        auto persisting = _persist();
        co_await std::move(persisting);
        if (current()) {
            auto applying = _s.apply(order.revision, check);
            const RemoteRefreshOutcome outcome = co_await std::move(applying);
            if (current()) {
                if (outcome == RemoteRefreshOutcome::applied) {
                    // The member is raised before the save because _state reads it. If the save
                    // fails the former value returns, so the order counts as pending and is
                    // attempted again.
                    const qint64 former = _appliedRevision;
                    _appliedRevision = order.revision;
                    try {
                        auto saving = _persist();
                        co_await std::move(saving);
                    } catch (...) {
                        if (!alive.expired()) {
                            _appliedRevision = former;
                        }
                        throw;
                    }
                    if (!alive.expired()) {
                        _status = QString::fromLatin1(STATUS_APPLIED);
                        _attempts = 0;
                    }
                } else {
                    _status = QString::fromLatin1(outcome == RemoteRefreshOutcome::deferred ? STATUS_DEFERRED : STATUS_FAILED);
                    _attempts = std::min(_attempts + 1, MAX_ATTEMPTS);
                    // The first wait is the plain interval and each further one doubles it, up to
                    // four times. With retryS 60 the waits are 60, 120, 240, 480 and then 960;
                    // with 600 the fourth would be 4800 and is cut to 3600. The jitter comes on
                    // top of the cap.
                    const qint64 wait = std::min(order.retryS << std::min(_attempts - 1, MAX_DOUBLINGS), MAX_WAIT_S);
                    _nextAttempt = _s.nowS() + wait + _s.jitter(RETRY_JITTER_S);
                    auto saving = _persist();
                    co_await std::move(saving);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled after the catch block because a handler cannot contain co_await. An exception in a
    // still current attempt ends here: it waits the plain retry interval and leaves the attempt
    // count alone. For an attempt that was cut off it is rethrown to the caller.
    if (failure && current()) {
        _status = QString::fromLatin1(STATUS_FAILED);
        _nextAttempt = _s.nowS() + order.retryS + _s.jitter(RETRY_JITTER_S);
        try {
            auto saving = _persist();
            co_await std::move(saving);
        } catch (...) {
            // The attempt has failed already; the plan stands in memory.
        }
        failure = nullptr;
    }
    // Done for a cut-off attempt too. A timer that fired meanwhile returned at the _refreshing
    // test without planning again, so the order now held depends on this call.
    if (!alive.expired()) {
        _refreshing = false;
        _planTimer();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// The raised generation makes a suspended attempt see itself as outdated, and _planTimer refuses
// to arm once _disposed is set.
void RemoteSubscriptionRefresh::dispose() {
    _disposed = true;
    ++_generation;
    _cancelTimer();
}

bool RemoteSubscriptionRefresh::timerArmed() const { return _timer && _timer->isActive(); }

QCoro::Task<void> RemoteSubscriptionRefresh::_persist() {
    // The state is built before the wait, so changes made while the save runs are not part of it.
    auto saving = _s.save(_owner, _state());
    co_await std::move(saving);
}

Json RemoteSubscriptionRefresh::_state() const {
    Json state;
    state["revision"] = _order ? _order->revision : 0;
    state["applied_revision"] = _appliedRevision;
    state["next_attempt"] = _nextAttempt;
    state["attempts"] = _attempts;
    return state;
}

// The expiry second itself counts as expired, and so does having no order.
bool RemoteSubscriptionRefresh::_expired() const { return !_order || _order->expiresAt <= _s.nowS(); }

void RemoteSubscriptionRefresh::_cancelTimer() { _timer.reset(); }

void RemoteSubscriptionRefresh::_planTimer() {
    _cancelTimer();
    if (_disposed || !_order || _appliedRevision >= _order->revision || _expired() || !_checkHolds()) {
        return;
    }
    // An overdue attempt still waits one second, which keeps replanning from spinning. With the
    // next attempt at 1060 and the time 1000 the wait is 60; with 990 it is 1.
    const qint64 waitS = std::max<qint64>(1, _nextAttempt - _s.nowS());
    _timer = _s.timers.singleShot(std::chrono::seconds(waitS), [this, alive = std::weak_ptr<int>(_alive)] {
        detached(_tickSwallowing(alive, this));
    });
}

// Static, with the weak reference passed along, so that it can find out whether the object still
// exists before using self.
QCoro::Task<void> RemoteSubscriptionRefresh::_tickSwallowing(std::weak_ptr<int> alive, RemoteSubscriptionRefresh* self) {
    if (alive.expired()) {
        co_return;
    }
    try {
        auto ticking = self->tick();
        co_await std::move(ticking);
    } catch (...) {
        // A tick's failure waits for the next plan.
    }
}
