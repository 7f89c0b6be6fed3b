#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/session_policy.h"
#include "common/clock.h"
#include "common/enum_names.h"
#include "common/json_value.h"
#include "common/log_sink.h"

// Why the tunnel stopped; the wire text goes into the session-end record.
enum class SessionStopReason { user, sessionLimit, unknown };

template <>
struct EnumInfo<SessionStopReason> {
    static constexpr std::string_view typeName = "SessionStopReason";
    static constexpr EnumEntry<SessionStopReason> entries[] = {
        {SessionStopReason::user, "user", "user"},
        {SessionStopReason::sessionLimit, "sessionLimit", "session_limit"},
        {SessionStopReason::unknown, "unknown", "unknown"},
    };
};

// Whether a stopped tunnel really stopped.
struct TunnelStopVerdict {
    bool ack = false;         // the core confirmed that its listeners stopped
    bool port = false;        // the mixed port still accepts connections
    std::optional<bool> tun;  // the own adapter still has an address; none when TUN was off
    bool cancelled = false;   // a new start began during the check
    bool operator==(const TunnelStopVerdict&) const = default;
    bool showsFailure() const { return !ack || port || tun.value_or(false); }
    // What still failed: "ack", "port" and "tun" in that order, joined by "|"; empty when none.
    QString failedChecks() const;
    // "TunnelStopVerdict(ack=true, port=false, tun=null, cancelled)"
    QString text() const;
};

// Up to 3 port checks 150 ms apart (until the port is closed) and, with an adapter check, up to
// 20 adapter checks 300 ms apart (until the adapter is gone); answers early as cancelled when
// the cancel check fires. Never fails: a check that throws counts as still present.
QCoro::Task<TunnelStopVerdict> verifyTunnelStopped(Clock& clock, bool ack, std::function<bool()> cancelled,
                                                   std::function<QCoro::Task<bool>()> portCheck,
                                                   std::function<QCoro::Task<bool>()> adapterCheck);

// How long a session has run. Time asleep counts, since a free session must not outlast its limit
// by suspending the machine; but a jump of the sleep-inclusive clock adds at most a week.
class SessionClock {
public:
    // The monotonic and the sleep-inclusive readings at the start, in ms.
    SessionClock(qint64 monotonicStartMs, qint64 sleepInclusiveStartMs)
        : _monotonicStart(monotonicStartMs), _sleepInclusiveStart(sleepInclusiveStartMs) {}
    Millis elapsed(qint64 monotonicNowMs, qint64 sleepInclusiveNowMs) const;

private:
    qint64 _monotonicStart;
    qint64 _sleepInclusiveStart;
};

// A random version 4 UUID in lower case, from OpenSSL's generator.
QString newSessionEventId();

// What the account screens show after a cut, while the notice is younger than the ux lifetime.
struct SessionLimitNotice {
    qint64 limitSeconds = 0;
    SessionUx ux;
    qint64 madeAtMs = 0;  // on the sleep-inclusive clock
    bool operator==(const SessionLimitNotice&) const = default;
};

// Ends a free VPN session when the back end's policy says its time is up, makes sure the tunnel
// really stopped (retrying 30 s, 30 s, then every 300 s until it did), reports the cut once, and
// keeps a session's clock across an automatic restart within 120 s of an unexplained drop. It
// also holds the one-time session-end record for the next heartbeat and the latest client flags.
//
// One per shell, on the event loop; the shell feeds it starts, stops and heartbeat policies and
// disposes of it before it goes. A stop attempt in flight when the guard is destroyed ends
// without touching it.
class SessionLimitGuard {
public:
    struct Dependencies {
        // The controller's stop with reason sessionLimit and verification on.
        std::function<QCoro::Task<TunnelStopVerdict>()> stop;
        // Whether the tunnel is running now.
        std::function<bool()> tunnelStarted;
        // The heartbeat's telemetry queue.
        std::function<void(Json)> telemetry;
        // The gateway's install id; may be empty.
        std::function<QString()> installId;
        // Schedules one heartbeat soon after a cut.
        std::function<void()> afterCut;
        std::function<void(SessionLimitNotice)> notice;
        // Shows the remaining time when the window is in the foreground.
        std::function<void(Millis)> showWarning;
        // The window is visible and not minimised; a throw leaves "fg" out of the cut event.
        std::function<bool()> foreground;
        // Whether a start transaction is running now.
        std::function<bool()> startInProgress;
        // Receives changed flags; the shell persists them.
        std::function<void(SessionClientFlags)> flagsSink;
        Clock& clock;
        LogSink& log;  // lines get the "[session-limit] " prefix here
        std::function<QString()> eventId = newSessionEventId;
    };

    explicit SessionLimitGuard(Dependencies dependencies);
    ~SessionLimitGuard();
    SessionLimitGuard(const SessionLimitGuard&) = delete;
    SessionLimitGuard& operator=(const SessionLimitGuard&) = delete;

    // `automatic`: the user did not start it by hand; `origin`: "boot_autorun",
    // "network_recover", "user" or "unknown".
    void onTunnelStarted(bool automatic, const QString& origin, WallTime start);
    // None counts as unknown.
    void onTunnelStopped(std::optional<SessionStopReason> reason);
    // False when the policy was ignored as older than one already taken.
    bool applyPolicy(const ConnectionSessionPolicy& policy);
    // The flags from the preferences, unless a policy has brought flags already.
    void restoreFlags(const SessionClientFlags& flags);
    const SessionClientFlags& clientFlags() const { return _flags; }
    // Plans again now (the window changed state).
    void recheck();
    // The current run's elapsed time; none without a run.
    std::optional<Millis> elapsed();
    // The current run's start time, for the heartbeat's snapshot; none without a run.
    std::optional<WallTime> runStart() const;
    // The session-end record once its release time has come, handed out once.
    std::optional<Json> takeSessionEnd();
    // Starts, stops, policies and rechecks do nothing afterwards; the readers still answer.
    void dispose();

private:
    struct Run;
    struct PendingCut;
    struct Continuation;

    qint64 _monotonicMs();
    qint64 _sleepInclusiveMs();
    Millis _elapsedOf(const Run& run);
    void _log(LogLevel level, const QString& text);
    bool _started();
    void _schedule();
    void _enforce(std::shared_ptr<const ConnectionSessionPolicy> policy);
    QCoro::Task<void> _cutAttempt(std::shared_ptr<bool> alive);
    void _startCutAttempt();
    void _emitCutEvent(PendingCut& cut, bool stopOk, const QString& verify, bool askForeground);
    void _supersede();
    void _finishUnconfirmed(const QString& verify);
    void _holdSessionEnd(const Run& run, SessionStopReason reason, qint64 releaseMs);
    std::optional<QString> _sessionId(const Run& run) const;

    Dependencies _d;
    std::shared_ptr<const ConnectionSessionPolicy> _policy;
    std::optional<qint64> _highestIssuedAt;
    SessionClientFlags _flags;
    bool _flagsArrived = false;
    std::shared_ptr<Run> _run;
    std::unique_ptr<Continuation> _continuation;
    std::shared_ptr<PendingCut> _cut;
    std::optional<Json> _sessionEnd;
    qint64 _sessionEndReleaseMs = 0;
    std::unique_ptr<Timer> _scheduleTimer;
    std::unique_ptr<Timer> _retryTimer;
    bool _stopInFlight = false;
    bool _disposed = false;
    MonoTime _monotonicOrigin;  // the process stopwatch starts with the guard
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
