/*
 * Times the current tunnel run against the policy in force and stops the tunnel once the limit is
 * used up. Starts, stops and policies change the shared run, policy and pending cut; _schedule
 * then plans one timer, whose last firing leads through _enforce to a pending cut, and _cutAttempt
 * repeats the stop until a verdict confirms it. While a cut is pending, no schedule runs and the
 * cut does the accounting for its session. The stop is awaited, so every attempt must look at the
 * shared state again before it goes on.
 */
#include "account/session_limit_guard.h"

#include <QtCore/QStringList>

#include <algorithm>

#include "common/async/detached.h"
#include "common/secure_random.h"
#include "common/string_extension.h"

using namespace std::chrono_literals;

namespace {
constexpr auto SESSION_LIMIT_TAG = "[session-limit] ";
constexpr int PORT_CHECKS = 3;
constexpr auto PORT_CHECK_PAUSE = Millis{150};
constexpr int ADAPTER_CHECKS = 20;
constexpr auto ADAPTER_CHECK_PAUSE = Millis{300};  // the adapter goes slowly
// A sleep-inclusive clock that jumps further than this is not believed.
constexpr auto LONGEST_SLEEP = Millis{std::chrono::days{7}};
// The schedule wakes at least this often, so a changed window or clock is noticed.
constexpr auto LONGEST_WAKE = Millis{60s};
// An automatic restart this soon after an unexplained drop continues the session.
constexpr qint64 CONTINUATION_MS = 120000;
// Retries of an unconfirmed stop: soon for the first two, then rarely but without end.
constexpr auto EARLY_RETRY = Millis{30s};
constexpr auto LATE_RETRY = Millis{300s};
// Used in three places: the attempt that first reports the failure, the change from early to late
// retries, and the choice of the reason in _supersede.
constexpr int ATTEMPTS_BEFORE_REPORT = 3;
// Tells the back end which client measured the session.
constexpr auto SOURCE = "zarn";

// Callers pass true, "still present", as the fallback, so a throwing check uses up a try and can't
// confirm a stop. The function is taken by value because it must live in the coroutine's frame
// while it is awaited.
QCoro::Task<bool> checkOr(std::function<QCoro::Task<bool>()> check, bool fallback) {
    try {
        co_return co_await check();
    } catch (...) {
        co_return fallback;
    }
}

qint64 msOf(Micros span) { return std::chrono::duration_cast<Millis>(span).count(); }
// Cuts towards zero: 3599999 ms gives 3599 s.
qint64 secondsOf(Millis span) { return std::chrono::duration_cast<std::chrono::seconds>(span).count(); }

}  // namespace

QString TunnelStopVerdict::failedChecks() const {
    QStringList failed;
    if (!ack) {
        failed << QStringLiteral("ack");
    }
    if (port) {
        failed << QStringLiteral("port");
    }
    // No adapter result means it wasn't checked, which is no failure.
    if (tun.value_or(false)) {
        failed << QStringLiteral("tun");
    }
    return failed.join(u'|');
}

QString TunnelStopVerdict::text() const {
    using StringExtension::boolText;
    return QStringLiteral("TunnelStopVerdict(ack=%1, port=%2, tun=%3%4)")
        .arg(boolText(ack), boolText(port), tun ? boolText(*tun) : QStringLiteral("null"),
             cancelled ? QStringLiteral(", cancelled") : QString());
}

// The adapter is checked even when the port stayed open. The pauses add up to at most 2 x 150 ms
// plus 19 x 300 ms, so 6 s besides the checks themselves. The cancel check comes after each pause,
// right before the next check.
QCoro::Task<TunnelStopVerdict> verifyTunnelStopped(Clock& clock, bool ack, std::function<bool()> cancelled,
                                                   std::function<QCoro::Task<bool>()> portCheck,
                                                   std::function<QCoro::Task<bool>()> adapterCheck) {
    // With an adapter check, tun starts as still present, so that a cancellation before the first
    // answer can't pass for a removed adapter.
    TunnelStopVerdict verdict{ack, false, adapterCheck ? std::optional(true) : std::nullopt, false};
    for (int check = 0; check < PORT_CHECKS; ++check) {
        if (check > 0) {
            co_await clock.sleepFor(PORT_CHECK_PAUSE);
        }
        if (cancelled()) {
            // Perhaps no check has run yet; an unknown port is reported as open.
            verdict.port = true;
            verdict.cancelled = true;
            co_return verdict;
        }
        verdict.port = co_await checkOr(portCheck, true);
        if (!verdict.port) {
            break;
        }
    }
    if (adapterCheck) {
        for (int check = 0; check < ADAPTER_CHECKS; ++check) {
            if (check > 0) {
                co_await clock.sleepFor(ADAPTER_CHECK_PAUSE);
            }
            if (cancelled()) {
                verdict.cancelled = true;
                co_return verdict;
            }
            verdict.tun = co_await checkOr(adapterCheck, true);
            if (!*verdict.tun) {
                break;
            }
        }
    }
    // A start during the last check may have opened the port or adapter itself, so a failure seen
    // now may belong to the new tunnel. A verdict without failure stays as it is.
    if (verdict.showsFailure() && cancelled()) {
        verdict.cancelled = true;
    }
    co_return verdict;
}

// Example with both clocks starting at 0: at monotonic 1000 s and sleep-inclusive 5000 s the
// session has run 5000 s. If the sleep-inclusive clock jumps to 30 days after one monotonic hour,
// the answer is 7 days and 1 hour. If it falls behind, the monotonic time counts, so the result is
// never negative.
Millis SessionClock::elapsed(qint64 monotonicNowMs, qint64 sleepInclusiveNowMs) const {
    const Millis monotonic{std::max<qint64>(0, monotonicNowMs - _monotonicStart)};
    const Millis sleepInclusive{sleepInclusiveNowMs - _sleepInclusiveStart};
    if (monotonic >= sleepInclusive) {
        return monotonic;
    }
    return std::min(sleepInclusive, monotonic + LONGEST_SLEEP);
}

QString newSessionEventId() {
    QByteArray bytes = OpenSslRandom().bytes(16);
    // Puts the version, 4, into the high half of byte 6: 0xAB becomes 0x4B.
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    // Sets the top two bits of byte 8 to the variant, 10, so its first hex digit is 8, 9, a or b.
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(bytes.toHex());
    return QStringList{hex.mid(0, 8), hex.mid(8, 4), hex.mid(12, 4), hex.mid(16, 4), hex.mid(20, 12)}.join(u'-');
}

// ---- the guard ----------------------------------------------------------------------------------

struct SessionLimitGuard::Run {
    // The clock and the start time stay as they were made, so a restart that takes over this
    // object keeps both the elapsed time and the session id.
    SessionClock clock;
    WallTime start;
    QString origin;
    // Kept with the run, not the policy: a refreshed policy or a continued session doesn't warn a
    // second time.
    bool warned = false;
};

// Keeps its own hold on the policy and run, because onTunnelStopped clears the guard's while the
// stop is still awaited. An attempt compares this object's address with _cut to learn whether its
// cut is still the current one.
struct SessionLimitGuard::PendingCut {
    std::shared_ptr<const ConnectionSessionPolicy> policy;
    std::shared_ptr<Run> run;
    std::optional<QString> sessionId;
    Millis elapsed;  // at the decision
    int attempts = 0;
    // Once set, a later confirmed stop is told as a separate late event.
    bool eventEmitted = false;
    bool noticeDone = false;
    QString lastFailed;
};

struct SessionLimitGuard::Continuation {
    std::shared_ptr<Run> run;
    std::shared_ptr<const ConnectionSessionPolicy> policy;
    qint64 deadlineMs = 0;  // sleep-inclusive
};

SessionLimitGuard::SessionLimitGuard(Dependencies dependencies)
    : _d(std::move(dependencies)), _monotonicOrigin(_d.clock.monotonic()) {}

// A suspended attempt shares this flag and reads it before it touches the guard again.
SessionLimitGuard::~SessionLimitGuard() { *_alive = false; }

qint64 SessionLimitGuard::_monotonicMs() { return msOf(_d.clock.monotonic() - _monotonicOrigin); }

qint64 SessionLimitGuard::_sleepInclusiveMs() { return msOf(_d.clock.sleepInclusive().sinceOrigin); }

Millis SessionLimitGuard::_elapsedOf(const Run& run) { return run.clock.elapsed(_monotonicMs(), _sleepInclusiveMs()); }

void SessionLimitGuard::_log(LogLevel level, const QString& text) { _d.log.log(SESSION_LIMIT_TAG + text, level); }

// Without the callback the tunnel counts as not running, so nothing is planned or cut.
bool SessionLimitGuard::_started() { return _d.tunnelStarted && _d.tunnelStarted(); }

std::optional<QString> SessionLimitGuard::_sessionId(const Run& run) const {
    const QString installId = _d.installId ? _d.installId() : QString();
    if (installId.isEmpty()) {
        return std::nullopt;
    }
    return vpnSessionId(installId, run.start);
}

void SessionLimitGuard::onTunnelStarted(bool automatic, const QString& origin, WallTime start) {
    if (_disposed) {
        return;
    }
    // The old cut must end first, or its retry timer would later stop the tunnel that has just
    // started.
    if (_cut) {
        _supersede();
    }
    // Taken out on every start: only the first start after a drop can continue the session, and a
    // manual one gives that up.
    const auto continuation = std::move(_continuation);
    const qint64 now = _sleepInclusiveMs();
    // A drop at 1000000 ms can be continued up to and including 1120000 ms; at 1120001 ms a new
    // run begins.
    if (automatic && continuation && continuation->deadlineMs >= now) {
        _run = continuation->run;
        // A policy that arrived after the drop is newer and takes precedence over the kept one.
        if (!_policy) {
            _policy = continuation->policy;
        }
        // The session goes on, so the end noted at the drop must not be sent.
        _sessionEnd.reset();
        _log(LogLevel::info, QStringLiteral("auto restart within 120s, session timer kept"));
    } else if (!_run) {
        // A new run proves that the old session is over, so its record needn't wait out the rest
        // of the 120 s.
        if (_sessionEnd && _sessionEndReleaseMs > now) {
            _sessionEndReleaseMs = now;
        }
        _run = std::make_shared<Run>(Run{SessionClock(_monotonicMs(), now), start, origin});
    }
    _schedule();
}

void SessionLimitGuard::onTunnelStopped(std::optional<SessionStopReason> reason) {
    if (_disposed) {
        return;
    }
    _scheduleTimer.reset();
    // The policy goes with the run: the next run has no limit until a policy is applied or a
    // continuation brings this one back.
    const auto run = std::exchange(_run, nullptr);
    const auto policy = std::exchange(_policy, nullptr);
    if (!run) {
        return;
    }
    // _emitCutEvent writes the record with the reason sessionLimit; one written here would name
    // the wrong reason.
    if (_cut && _cut->run == run) {
        return;  // the cut completes the accounting
    }
    const SessionStopReason why = reason.value_or(SessionStopReason::unknown);
    qint64 release = _sleepInclusiveMs();
    // The record is held back exactly as long as the session may still be continued.
    if (why == SessionStopReason::unknown) {
        release += CONTINUATION_MS;
        _continuation = std::make_unique<Continuation>(Continuation{run, policy, release});
    }
    _holdSessionEnd(*run, why, release);
}

bool SessionLimitGuard::applyPolicy(const ConnectionSessionPolicy& policy) {
    if (_disposed) {
        return false;
    }
    if (policy.issuedAt) {
        // Equal issue times pass, and a policy without one is not compared at all.
        if (_highestIssuedAt && *_highestIssuedAt > *policy.issuedAt) {
            _log(LogLevel::info,
                 QStringLiteral("ignore policy issued_at=%1 < %2").arg(*policy.issuedAt).arg(*_highestIssuedAt));
            return false;
        }
        _highestIssuedAt = policy.issuedAt;
    }
    _flagsArrived = true;
    if (policy.clientFlags != _flags) {
        _flags = policy.clientFlags;
        if (_d.flagsSink) {
            _d.flagsSink(_flags);
        }
    }
    // The back end couldn't tell the user's standing, which must not lift a known limit from a
    // running session. The answer is still true, as the issue time and flags were taken.
    if (policy.basisUncertain() && !policy.limits() && _policy && _policy->limits() && _run) {
        _log(LogLevel::info, QStringLiteral("basis=%1: keep confirmed free policy").arg(policy.basis.value_or(QString())));
        return true;
    }
    _policy = std::make_shared<const ConnectionSessionPolicy>(policy);
    // A definite policy without a limit calls off the cut: the retries end, and an attempt still
    // waiting for its stop finds _cut changed and leaves.
    if (_cut && !policy.limits() && !policy.basisUncertain()) {
        _finishUnconfirmed(QStringLiteral("exempt"));
    }
    _schedule();
    return true;
}

void SessionLimitGuard::restoreFlags(const SessionClientFlags& flags) {
    if (!_flagsArrived) {
        _flags = flags;
    }
}

void SessionLimitGuard::recheck() {
    if (!_disposed) {
        _schedule();
    }
}

std::optional<Millis> SessionLimitGuard::elapsed() {
    return _run ? std::optional(_elapsedOf(*_run)) : std::nullopt;
}

std::optional<WallTime> SessionLimitGuard::runStart() const {
    return _run ? std::optional(_run->start) : std::nullopt;
}

std::optional<Json> SessionLimitGuard::takeSessionEnd() {
    if (!_sessionEnd || _sleepInclusiveMs() < _sessionEndReleaseMs) {
        return std::nullopt;
    }
    return std::exchange(_sessionEnd, std::nullopt);
}

// A stop already under way isn't aborted; its attempt sees _disposed afterwards and ends without
// an event or a retry.
void SessionLimitGuard::dispose() {
    _disposed = true;
    _scheduleTimer.reset();
    _retryTimer.reset();
}

// Plans from scratch on each call, so it may be called after any change; the old timer is dropped
// first and there is never more than one.
void SessionLimitGuard::_schedule() {
    _scheduleTimer.reset();
    if (_disposed || _cut) {
        return;
    }
    if (!_policy || !_policy->limits() || !_run || !_started()) {
        return;
    }
    const Millis remaining = *_policy->remainingForElapsed(_elapsedOf(*_run));
    if (remaining == Millis{0}) {
        _enforce(_policy);
        return;
    }
    // With a 3600 s limit and a warning 300 s before the end, 3000 s elapsed leaves 600 s and the
    // wake is capped at 60 s. At 3270 s elapsed, 330 s remain and the wake comes after 30 s, just
    // in time for the warning.
    Millis wake = std::min(remaining, LONGEST_WAKE);
    const Millis warnBefore{std::chrono::seconds{_policy->ux.warnBeforeS}};
    if (warnBefore > Millis{0} && !_run->warned) {
        if (warnBefore >= remaining) {
            // Set before the callback, so a recheck made from inside it doesn't warn again.
            _run->warned = true;
            if (_d.showWarning) {
                _d.showWarning(remaining);
            }
        } else {
            wake = std::min(wake, remaining - warnBefore);
        }
    }
    _scheduleTimer = _d.clock.singleShot(wake, [this] { _schedule(); });
}

void SessionLimitGuard::_enforce(std::shared_ptr<const ConnectionSessionPolicy> policy) {
    // Compares addresses: a policy that has been replaced can no longer justify a cut.
    if (_stopInFlight || _cut || policy != _policy) {
        return;
    }
    if (!_run || !policy->limits() || !_started()) {
        return;
    }
    const Millis elapsed = _elapsedOf(*_run);
    if (*policy->remainingForElapsed(elapsed) > Millis{0}) {
        _schedule();
        return;
    }
    _cut = std::make_shared<PendingCut>(PendingCut{policy, _run, _sessionId(*_run), elapsed});
    _startCutAttempt();
}

void SessionLimitGuard::_startCutAttempt() { detached(_cutAttempt(_alive)); }

QCoro::Task<void> SessionLimitGuard::_cutAttempt(std::shared_ptr<bool> alive) {
    if (!_cut || _disposed || _stopInFlight) {
        co_return;
    }
    _retryTimer.reset();
    const auto cut = _cut;
    // From the second attempt on, a start under way means a new session, which a retry must not
    // stop. The first attempt goes ahead regardless.
    if (cut->attempts >= 1 && _d.startInProgress && _d.startInProgress()) {
        _supersede();
        co_return;
    }
    // Stored in the cut only after the stop has answered, so an event sent in the meantime counts
    // finished attempts alone.
    const int attempt = cut->attempts + 1;
    std::optional<TunnelStopVerdict> verdict;
    std::optional<QString> failure;
    _stopInFlight = true;
    // A throw leaves the verdict empty, which counts as unconfirmed and leads to a retry.
    try {
        verdict = co_await _d.stop();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // Must come before any use of a member, since the guard may be gone by now.
    if (!*alive) {
        co_return;
    }
    _stopInFlight = false;
    if (failure) {
        _log(LogLevel::warning, QStringLiteral("stop attempt %1 threw: %2").arg(attempt).arg(*failure));
    }
    // A start or a policy without a limit may have ended this cut during the wait; the verdict
    // then has nothing left to settle.
    if (_cut != cut || _disposed) {
        co_return;
    }
    cut->attempts = attempt;
    if (verdict && verdict->cancelled) {
        _log(LogLevel::info, QStringLiteral("stop verification cancelled by a user start"));
        _supersede();
        co_return;
    }
    // The notice waits only until the tunnel no longer counts as running, not for the
    // confirmation, and appears once however many attempts follow.
    if (!cut->noticeDone && !_started()) {
        cut->noticeDone = true;
        if (cut->policy->ux.notice && _d.notice) {
            _d.notice(SessionLimitNotice{cut->policy->maxSeconds, cut->policy->ux, _sleepInclusiveMs()});
        }
    }
    const bool confirmed = verdict && verdict->ack && !verdict->port && !verdict->tun.value_or(false);
    if (!confirmed) {
        cut->lastFailed = verdict ? verdict->failedChecks() : QStringLiteral("error");
        _log(LogLevel::warning,
             QStringLiteral("stop not confirmed (attempt %1, failed=%2)").arg(attempt).arg(cut->lastFailed));
        if (attempt >= ATTEMPTS_BEFORE_REPORT) {
            if (!cut->eventEmitted) {
                _emitCutEvent(*cut, false, cut->lastFailed, true);
            }
            // The callbacks used for the event may have ended the cut; a retry planned now would
            // outlive it.
            if (_cut != cut) {
                co_return;
            }
            if (_d.afterCut) {
                _d.afterCut();
            }
        }
        _retryTimer = _d.clock.singleShot(attempt < ATTEMPTS_BEFORE_REPORT ? EARLY_RETRY : LATE_RETRY,
                                          [this] { _startCutAttempt(); });
        co_return;
    }
    _log(LogLevel::info, QStringLiteral("stop confirmed after %1 attempt(s)").arg(attempt));
    // Cleared before the callbacks below, so that they find no cut pending.
    _cut.reset();
    if (cut->eventEmitted) {
        // Follows the earlier event with stop_ok false; the same sid, if there is one, ties the
        // two together.
        Json late{{"e", "session_limit_stop_late"}};
        if (cut->sessionId) {
            late["sid"] = cut->sessionId->toStdString();
        }
        late["src"] = SOURCE;
        late["attempts"] = cut->attempts;
        late["cut_wall_ms"] = _d.clock.nowMs();
        late["cut_elapsed_ms"] = _elapsedOf(*cut->run).count();
        if (_d.telemetry) {
            _d.telemetry(std::move(late));
        }
    } else {
        _emitCutEvent(*cut, true, QString(), true);
    }
    if (_d.afterCut) {
        _d.afterCut();
    }
}

void SessionLimitGuard::_emitCutEvent(PendingCut& cut, bool stopOk, const QString& verify, bool askForeground) {
    std::optional<bool> foreground;
    if (askForeground && _d.foreground) {
        try {
            foreground = _d.foreground();
        } catch (...) {
            foreground.reset();  // a failed query is no answer
        }
    }
    // Checked only after the foreground query, which may itself have led to the event being sent.
    if (cut.eventEmitted) {
        return;
    }
    cut.eventEmitted = true;
    Json event{{"e", "session_limit_disconnect"},
               {"limit_s", cut.policy->maxSeconds},
               {"elapsed_s", secondsOf(cut.elapsed)},
               {"eid", (_d.eventId ? _d.eventId() : newSessionEventId()).toStdString()}};
    if (cut.sessionId) {
        event["sid"] = cut.sessionId->toStdString();
    }
    event["src"] = SOURCE;
    event["cut_wall_ms"] = _d.clock.nowMs();
    event["cut_elapsed_ms"] = _elapsedOf(*cut.run).count();
    event["stop_ok"] = stopOk;
    if (!stopOk && !verify.isEmpty()) {
        event["verify"] = verify.toStdString();
    }
    // Added only when it says more than "verify": a cut called off as "exempt" after a failed port
    // check sends "exempt" and "port".
    if (!stopOk && !cut.lastFailed.isEmpty() && cut.lastFailed != verify) {
        event["last_failed"] = cut.lastFailed.toStdString();
    }
    event["attempts"] = cut.attempts;
    if (foreground) {
        event["fg"] = *foreground;
    }
    event["notice"] = cut.policy->ux.notice;
    event["policy_src"] = "heartbeat";
    event["origin"] = cut.run->origin.toStdString();
    if (_d.telemetry) {
        _d.telemetry(std::move(event));
    }
    // A cut session can't be continued, so its record is free at once.
    _holdSessionEnd(*cut.run, SessionStopReason::sessionLimit, _sleepInclusiveMs());
}

void SessionLimitGuard::_supersede() {
    // Below three attempts the event says "superseded" and the failed checks go into last_failed;
    // from three on they become the reason themselves.
    const QString lastFailed = _cut && _cut->attempts >= ATTEMPTS_BEFORE_REPORT ? _cut->lastFailed : QString();
    _finishUnconfirmed(lastFailed.isEmpty() ? QStringLiteral("superseded") : lastFailed);
}

void SessionLimitGuard::_finishUnconfirmed(const QString& verify) {
    _retryTimer.reset();
    // Taken out before the event is sent, so a nested call finds nothing to finish.
    const auto cut = std::exchange(_cut, nullptr);
    if (!cut || cut->eventEmitted) {
        return;
    }
    _emitCutEvent(*cut, false, verify, false);
}

void SessionLimitGuard::_holdSessionEnd(const Run& run, SessionStopReason reason, qint64 releaseMs) {
    const auto sessionId = _sessionId(run);
    if (!sessionId) {
        return;  // without an install id there is no record
    }
    const Millis elapsed = _elapsedOf(run);
    // There is one slot: a record not yet fetched is replaced by the next.
    _sessionEnd = Json{{"v", 1},
                       {"id", sessionId->toStdString()},
                       {"reason", std::string(wireName(reason))},
                       {"elapsed_s", secondsOf(elapsed)},
                       {"cut_wall_ms", _d.clock.nowMs()},
                       {"cut_elapsed_ms", elapsed.count()},
                       {"src", SOURCE}};
    _sessionEndReleaseMs = releaseMs;
}
