#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/json_value.h"

class Clock;
class Preferences;
class Random;
class Timer;

// An order of the back end, from a heartbeat reply's "subscription_refresh", to fetch the
// subscription again until it reaches `revision`.
struct SubscriptionRefreshCommand {
    static constexpr qint64 MAX_REVISION = 9007199254740991;  // 2^53 - 1

    qint64 revision = 0;
    qint64 expiresAt = 0;  // Unix seconds
    qint64 jitterS = 0;    // the first attempt waits 0..jitterS seconds
    qint64 retryS = 0;     // base retry interval

    // None for anything but a map with "version" 1 and integer members in range whose expiry is
    // after `nowS`.
    static std::optional<SubscriptionRefreshCommand> parse(const Json& value, qint64 nowS);
};

// How one refresh attempt went, as the apply action reports it.
enum class RemoteRefreshOutcome {
    applied,   // the subscription of at least the revision is in place
    deferred,  // not now (no shell, no controller, no user, another account)
    failed,
};

// The persisted progress of one owner's order: "subscription_refresh_v1_<owner>" in the
// preferences, a JSON object {"revision", "applied_revision", "next_attempt", "attempts"}.
class RemoteRefreshStateStore {
public:
    static constexpr auto KEY_PREFIX = "subscription_refresh_v1_";

    explicit RemoteRefreshStateStore(Preferences& preferences) : _preferences(preferences) {}

    // None for a missing key or a value that is not a JSON object.
    QCoro::Task<std::optional<Json>> load(QString owner);
    // Throws std::runtime_error("refresh state persistence failed") when the store did not write.
    QCoro::Task<void> save(QString owner, Json state);

private:
    Preferences& _preferences;
};

// Keeps the back end's current refresh order of the signed-in account, plans its attempts with
// jitter and back-off, asks the apply action to perform them, and persists its progress per
// account so that a restart continues where it stopped.
//
// Orders are taken one at a time in arrival order. The held account-current check and a
// generation, both evaluated before and after every wait, cut off an attempt whose account or
// order changed meanwhile. One timer runs while an order is pending and its account is current.
// Everything runs on the event loop; the object outlives nothing it starts (late resumptions
// find it gone and stop).
class RemoteSubscriptionRefresh {
public:
    using Check = std::function<bool()>;
    using ApplyAction = std::function<QCoro::Task<RemoteRefreshOutcome>(qint64 revision, Check isCurrent)>;
    using StateLoader = std::function<QCoro::Task<std::optional<Json>>(QString owner)>;
    using StateSaver = std::function<QCoro::Task<void>(QString owner, Json state)>;
    // A uniformly random integer from 0 to n inclusive.
    using Jitter = std::function<qint64(qint64 n)>;

    static constexpr int MAX_ATTEMPTS = 8;
    static constexpr qint64 MAX_WAIT_S = 3600;  // back-off and a restored next attempt stop here
    static constexpr qint64 RETRY_JITTER_S = 30;

    struct Services {
        StateLoader load;
        StateSaver save;
        ApplyAction apply;
        std::function<qint64()> nowS;  // Unix seconds
        Clock& timers;                 // the timer's clock
        Jitter jitter;
    };

    explicit RemoteSubscriptionRefresh(Services services);
    ~RemoteSubscriptionRefresh();
    RemoteSubscriptionRefresh(const RemoteSubscriptionRefresh&) = delete;
    RemoteSubscriptionRefresh& operator=(const RemoteSubscriptionRefresh&) = delete;

    // Queues an order of `owner` (the signed-in user id as text) behind the earlier ones; ends
    // once it was taken or ignored. Never fails.
    QCoro::Task<void> receive(Json order, QString owner, Check isCurrent);
    // {"version": 1, "revision", "applied_revision", "status"} for the held owner while its
    // check holds and an order is held; none otherwise.
    std::optional<Json> report(const QString& owner) const;
    // One attempt when due (the timer runs it too).
    QCoro::Task<void> tick();
    // Nothing runs or is planned afterwards.
    void dispose();

    // What tests and the report read.
    const QString& status() const { return _status; }
    int attempts() const { return _attempts; }
    qint64 nextAttempt() const { return _nextAttempt; }
    qint64 appliedRevision() const { return _appliedRevision; }
    bool timerArmed() const;

private:
    QCoro::Task<void> _receive(Json order, QString owner, Check isCurrent);
    QCoro::Task<void> _persist();
    Json _state() const;
    void _planTimer();
    void _cancelTimer();
    bool _expired() const;
    bool _checkHolds() const { return _check && _check(); }
    static QCoro::Task<void> _tickSwallowing(std::weak_ptr<int> alive, RemoteSubscriptionRefresh* self);

    Services _s;
    QString _owner;
    Check _check;
    std::optional<SubscriptionRefreshCommand> _order;
    quint64 _generation = 0;
    qint64 _appliedRevision = 0;
    qint64 _nextAttempt = 0;
    int _attempts = 0;
    QString _status = QStringLiteral("queued");
    bool _refreshing = false;
    bool _disposed = false;
    std::unique_ptr<Timer> _timer;
    SerialChain _orders;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
