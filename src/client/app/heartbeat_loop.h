#pragma once

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "common/clock.h"

class GatewayClient;
class Heartbeat;
class LogSink;
class SessionGuardShell;
class Timer;

// When the heartbeat beats: at once on entering the client and after a sign-in, then 45 s after
// the end of each timed beat (its report flush and the TUN suggestion check included); 3 s after
// a connection came up when the session's "immediate_hb" flag asks for it; and when the
// application comes back to the foreground. A revoked device stops the timer until the next
// sign-in asks for a beat again.
//
// Made by the AppContext with the root's session runtime; on the event loop. A beat's failure is
// logged, never raised.
class HeartbeatLoop {
public:
    static constexpr Micros HEARTBEAT_INTERVAL = std::chrono::seconds{45};
    static constexpr Micros CONNECT_HEARTBEAT_DELAY = std::chrono::seconds{3};

    struct Services {
        Clock& clock;
        LogSink& log;
        // Whether there is a session to beat for.
        GatewayClient& gateway;
        // The beat the foreground's return sends.
        Heartbeat& heartbeat;
        // The session's client flags.
        SessionGuardShell& session;
        // Whether the root state is still mounted.
        std::function<bool()> mounted;
        // Whether a revoked device's sign-out is under way: no beat is armed then.
        std::function<bool()> signingOut;
        // Whether the controller is attached: a foreground beat waits for it.
        std::function<bool()> attached;
        // One timed or immediate beat.
        std::function<QCoro::Task<void>()> sendHeartbeat;
        // After each beat: the client reports' flush.
        std::function<QCoro::Task<void>()> afterBeat;
        // After each timed beat: the TUN suggestion check; a failure is logged.
        std::function<QCoro::Task<void>()> afterTimedBeat;
    };

    explicit HeartbeatLoop(Services services);
    ~HeartbeatLoop();
    HeartbeatLoop(const HeartbeatLoop&) = delete;
    HeartbeatLoop& operator=(const HeartbeatLoop&) = delete;

    // With `immediate` a beat now; the 45 s timer is armed at once and again after each timed
    // beat.
    void _heartbeatTask(bool immediate);
    // One beat, then the client reports' flush.
    QCoro::Task<void> _heartbeatTick();
    // A connection came up: with the session's "immediate_hb" flag, the next beat in 3 s.
    void _scheduleConnectHeartbeat();
    // The session guard hears of every change; a connection coming up may bring the beat forward.
    void onConnectionChanged(bool connected);
    // The beat the resume observer sends when the application comes back to the foreground.
    QCoro::Task<void> resumeHeartbeat();
    // A revoked device: the timer stops.
    void stop();
    // The timer goes; idempotent.
    void dispose();

    // Whether the one-shot timer is armed.
    bool armed() const;

private:
    QCoro::Task<void> heartbeatStep();

    Services _s;
    std::unique_ptr<Timer> _timer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
