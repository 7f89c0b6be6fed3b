/*
 * Tests the check that a tunnel is really down after a stop, the clock that measures a session,
 * and the guard that warns, cuts, retries and reports when a session reaches its limit. Time is
 * manual: timers fire inside clock.advance, so the assertions can follow directly. In the guard
 * tests `steps` scripts the answers of the stop action, and the other hooks record what the guard
 * does. A typical test calls startRun, advances to the limit, then reads the counters, the queued
 * events and the session end. Both takeEvents and takeSessionEnd empty what they read, so a second
 * call shows whether something was reported twice.
 */
#include "account/session_limit_guard.h"

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <variant>

#include "client/controller/advancing_run.h"
#include "common/async/shared_result.h"
#include "providers/global_state.h"
#include "support/qt_printers.h"
#include "support/recording_log_sink.h"

using namespace std::chrono;

namespace {
QCoro::Task<bool> verifyAnswer(bool value) { co_return value; }

// Runs the check while the manual clock moves 50 ms per turn; the answers come from lists.
struct VerifyRig {
    ManualClock clock;
    std::vector<bool> ports;     // successive port answers, the last repeating
    std::vector<bool> adapters;  // successive adapter answers; empty: no adapter check
    int cancelAfterChecks = -1;  // the cancel check fires once this many checks ran
    // Doubles as the index into `ports`. It is not reset between runs, so a second run() on the
    // same rig goes on from where the first one stopped.
    int portChecks = 0;
    int adapterChecks = 0;

    std::optional<TunnelStopVerdict> run(bool ack = true) {
        // Clamps the index to the last entry: with {true, true, false} the calls 0, 1 and 2 read
        // the three entries and call 3 reads the last one again. The list must not be empty,
        // because size() - 1 would wrap around and the clamp would no longer hold.
        auto next = [](const std::vector<bool>& list, int n) { return list[std::min<std::size_t>(n, list.size() - 1)]; };
        std::function<QCoro::Task<bool>()> adapter;
        // An empty function tells the check that there is no adapter to ask, and the verdict then
        // leaves `tun` unset.
        if (!adapters.empty()) {
            adapter = [this, next] { return verifyAnswer(next(adapters, adapterChecks++)); };
        }
        // The cancel condition adds both counters, so it fires after that many checks of either
        // sort; a negative limit turns it off.
        return runAdvancing(clock,
                            verifyTunnelStopped(
                                clock, ack,
                                [this] { return cancelAfterChecks >= 0 && portChecks + adapterChecks >= cancelAfterChecks; },
                                [this, next] { return verifyAnswer(next(ports, portChecks++)); }, adapter),
                            50ms);
    }
};
}  // namespace

TEST(TunnelStopVerdict, VerifyTunnelStopped) {
    VerifyRig closed;
    closed.ports = {false};
    // The fields are ack, port, tun and cancelled, in that order. A closed port settles the matter
    // at the first look.
    EXPECT_EQ(closed.run(), (TunnelStopVerdict{true, false, std::nullopt, false}));
    EXPECT_EQ(closed.portChecks, 1);

    VerifyRig open;
    open.ports = {true};
    EXPECT_EQ(open.run(), (TunnelStopVerdict{true, true, std::nullopt, false}));
    // A port that stays open is asked three times before the verdict accepts it as open. The count
    // is read before the next line runs the check again and raises it.
    EXPECT_EQ(open.portChecks, 3);
    EXPECT_EQ(open.run()->text(), "TunnelStopVerdict(ack=true, port=true, tun=null)");

    VerifyRig adapter;
    adapter.ports = {false};
    adapter.adapters = {true, true, false};
    // The missing acknowledgement is carried into the verdict but does not cut the checks short:
    // the adapter is still asked until its third answer says it is gone.
    EXPECT_EQ(adapter.run(false), (TunnelStopVerdict{false, false, false, false}));
    EXPECT_EQ(adapter.adapterChecks, 3);

    VerifyRig lingering;
    lingering.ports = {false};
    lingering.adapters = {true};
    EXPECT_EQ(lingering.run(), (TunnelStopVerdict{true, false, true, false}));
    // A lingering adapter gets 20 looks, far more than the three an open port gets.
    EXPECT_EQ(lingering.adapterChecks, 20);

    VerifyRig cancelled;
    cancelled.ports = {false};
    cancelled.adapters = {true};
    // The closed port takes one check and the adapter three, which makes four. The verdict then
    // keeps what was seen last, tun=true, and adds the cancelled mark.
    cancelled.cancelAfterChecks = 4;
    const auto verdict = cancelled.run();
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->cancelled);
    EXPECT_EQ(verdict->text(), "TunnelStopVerdict(ack=true, port=false, tun=true, cancelled)");
}

TEST(TunnelStopVerdict, FailedChecksAndText) {
    // The signs differ: ack fails when it is false, port and tun fail when they are true. An unset
    // tun does not count as a failure, as the next line shows.
    EXPECT_EQ((TunnelStopVerdict{false, true, true, false}).failedChecks(), "ack|port|tun");
    EXPECT_EQ((TunnelStopVerdict{true, false, std::nullopt, false}).failedChecks(), "");
    EXPECT_EQ((TunnelStopVerdict{true, true, false, false}).failedChecks(), "port");
    EXPECT_EQ((TunnelStopVerdict{true, true, false, true}).text(), "TunnelStopVerdict(ack=true, port=true, tun=false, cancelled)");
}

TEST(SessionClock, SleepCountsButAtMostAWeek) {
    struct Case {
        milliseconds monotonic;
        milliseconds sleepInclusive;
        milliseconds elapsed;
    };
    // The longer of the two readings wins, but sleep may add at most seven days to the monotonic
    // one. Thirty days asleep count as seven, two hours asleep count in full, a sleep-inclusive
    // clock that lags behind is ignored, and negative readings give zero.
    const Case cases[] = {
        {1h, 1h + days{30}, 1h + days{7}},
        {1h, 3h, 3h},
        {2h, 1h, 2h},
        {-5s, -10s, 0ms},
    };
    for (const auto& c : cases) {
        // The two origins differ, so mixing up the clocks would change the results.
        const SessionClock clock(1000, 5000);
        EXPECT_EQ(clock.elapsed(1000 + c.monotonic.count(), 5000 + c.sleepInclusive.count()), c.elapsed);
    }
    const QRegularExpression uuid(
        QStringLiteral(R"(\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\z)"));
    // A single random id could have the right version and variant digits by luck; 32 in a row
    // practically cannot.
    for (int i = 0; i < 32; ++i) {
        EXPECT_TRUE(uuid.match(newSessionEventId()).hasMatch());
    }
}

namespace {
const QString INSTALL_ID = QStringLiteral("0123456789abcdef0123456789abcdef");
const TunnelStopVerdict CONFIRMED{true, false, std::nullopt, false};
// The stop was acknowledged but the port still answers, so an attempt with this verdict fails with
// "port".
const TunnelStopVerdict PORT_OPEN{true, true, std::nullopt, false};

// The defaults give one hour, no warning and no notice. A warnBeforeS of 0 means that no warning
// is shown at all, not one at the moment of the cut.
ConnectionSessionPolicy limitPolicy(qint64 maxSeconds = 3600, int warnBeforeS = 0, bool notice = false) {
    return ConnectionSessionPolicy{true, false, maxSeconds, QStringLiteral("free"), std::nullopt,
                                   SessionUx{warnBeforeS, notice, false, 86400}, SessionClientFlags{}};
}

// A policy without a limit. The basis decides what it does to a running limited session: "paid"
// lifts the limit, "config_unavailable" leaves it in place.
ConnectionSessionPolicy freePolicy(const QString& basis) {
    return ConnectionSessionPolicy{false, false, 0, basis, std::nullopt, SessionUx{}, SessionClientFlags{}};
}

// Only fills the stop action that GlobalState asks for; the guard's own stops go through nextStop.
QCoro::Task<bool> stopNothing() { co_return true; }

// One scripted answer of the stop action: a verdict, a throw with this text, or a wait for the test.
using StopStep = std::variant<TunnelStopVerdict, std::string, SharedResult<TunnelStopVerdict>>;

// The step is taken by value so that the coroutine frame keeps it alive across the wait. The throw
// is stored in the task and surfaces where the guard awaits it, not inside nextStop.
QCoro::Task<TunnelStopVerdict> playStopStep(StopStep step) {
    if (const auto* held = std::get_if<SharedResult<TunnelStopVerdict>>(&step)) {
        co_return co_await *held;
    }
    if (const auto* error = std::get_if<std::string>(&step)) {
        throw std::runtime_error(*error);
    }
    co_return std::get<TunnelStopVerdict>(step);
}

// Keeps the map's own order, so comparing with a list checks the order of the keys as well as
// their presence.
std::vector<std::string> keysOf(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& item : map.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// The guard over the manual clock, the global state's telemetry queue and recording hooks. The
// stop action plays `steps` (the last one repeating) and, like the real stop, takes the tunnel down.
class SessionGuardTest : public ::testing::Test {
protected:
    SessionGuardTest() { makeGuard(); }

    // Tests call this again after guard.reset() to begin a case without an old session or policy.
    // The clock, counters, steps and log carry over, so a case must reset those it relies on.
    void makeGuard() {
        guard = std::make_unique<SessionLimitGuard>(SessionLimitGuard::Dependencies{
            .stop = [this] { return nextStop(); },
            .tunnelStarted =
                [this] {
                    // Counting the questions makes the guard's wake-ups visible, even those that
                    // lead to no warning and no cut.
                    ++startedQueries;
                    return started;
                },
            .telemetry = [this](Json event) { global.queueTelemetryEvent(std::move(event)); },
            .installId = [this] { return installId; },
            .afterCut = [this] { ++afterCuts; },
            .notice = [this](SessionLimitNotice notice) { notices.push_back(notice); },
            .showWarning = [this](Millis remaining) { warnings.push_back(remaining); },
            .foreground =
                [this] {
                    // An unset value plays a host that has no window to ask.
                    if (!foreground) {
                        throw std::runtime_error("no window");
                    }
                    return *foreground;
                },
            .startInProgress = [this] { return starting; },
            .flagsSink = [this](SessionClientFlags flags) { publishedFlags.push_back(flags); },
            .clock = clock,
            .log = log,
        });
    }

    QCoro::Task<TunnelStopVerdict> nextStop() {
        ++stops;
        StopStep step = steps.front();
        // The last step is never removed, so `steps` is not empty at the next call and a single
        // entry answers any number of attempts.
        if (steps.size() > 1) {
            steps.pop_front();
        }
        // A scripted verdict takes the tunnel down once, even a verdict of an open port, while a
        // throwing step leaves it up. The guard thus hears onTunnelStopped from within its own
        // stop action, before it gets the verdict.
        if (started && std::holds_alternative<TunnelStopVerdict>(step)) {
            started = false;
            guard->onTunnelStopped(SessionStopReason::sessionLimit);
        }
        return playStopStep(std::move(step));
    }

    // A run under `policy` that started now.
    void startRun(const ConnectionSessionPolicy& policy, bool automatic = false) {
        // Set before the guard is told, because the guard asks the tunnelStarted hook for the
        // current state. The policy then meets a session that is already running.
        started = true;
        guard->onTunnelStarted(automatic, QStringLiteral("user"), clock.now());
        EXPECT_TRUE(guard->applyPolicy(policy));
    }

    // The events queued since the last call.
    std::vector<Json> takeEvents() { return global.drainTelemetryEvents(); }

    // Matches by prefix over everything logged so far, so a test that loops over cases has to
    // clear the log or count across all of them.
    QStringList lines(const QString& prefix) const { return log.startingWith(QStringLiteral("[session-limit] ") + prefix); }

    qint64 sleepNowMs() { return duration_cast<milliseconds>(clock.sleepInclusive().sinceOrigin).count(); }

    ManualClock clock;
    RecordingLogSink log;
    // Built on `clock`, which must therefore be declared before it.
    GlobalState global{clock, stopNothing};
    std::deque<StopStep> steps{CONFIRMED};
    bool started = false;
    bool starting = false;
    std::optional<bool> foreground = true;
    QString installId = INSTALL_ID;
    int stops = 0;
    int startedQueries = 0;
    int afterCuts = 0;
    std::vector<SessionLimitNotice> notices;
    std::vector<Millis> warnings;
    std::vector<SessionClientFlags> publishedFlags;
    // Declared last and so destroyed first, while the members its hooks reach through `this` still
    // exist.
    std::unique_ptr<SessionLimitGuard> guard;
};
}  // namespace

TEST_F(SessionGuardTest, WarnsOnceAndCutsAtTheLimitWakingAtLeastEveryMinute) {
    startRun(limitPolicy(3600, 300));
    // The warning is due at 3600 - 300 = 3300 s, which is minute 55. These 54 minutes stay short
    // of it, and the next one is split to pin the warning to the millisecond.
    for (int minute = 0; minute < 54; ++minute) {
        const int queries = startedQueries;
        clock.advance(60s);
        EXPECT_GT(startedQueries, queries) << "no wake-up in minute " << minute;
    }
    EXPECT_TRUE(warnings.empty());
    clock.advance(60s - 1ms);
    EXPECT_TRUE(warnings.empty());
    clock.advance(1ms);
    EXPECT_EQ(warnings, (std::vector<Millis>{300s}));
    clock.advance(300s - 1ms);
    EXPECT_EQ(stops, 0);
    clock.advance(1ms);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(SessionGuardTest, NoWarningOrCutWhenNothingAsksForIt) {
    struct Case {
        ConnectionSessionPolicy policy;
        bool tunnelUp;
        int stops;
    };
    // The first case has a limit but no warning, so it is cut silently. The second has both but
    // its tunnel is down when the time comes, and the third has no limit.
    const Case cases[] = {
        {limitPolicy(3600, 0), true, 1},
        {limitPolicy(3600, 300), false, 0},
        {freePolicy(QStringLiteral("paid")), true, 0},
    };
    for (const auto& c : cases) {
        guard.reset();
        makeGuard();
        warnings.clear();
        stops = 0;
        startRun(c.policy);
        // Changes the flag without calling onTunnelStopped, so the guard can learn of it only by
        // asking.
        started = c.tunnelUp;
        guard->recheck();
        clock.advance(3700s);
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(stops, c.stops);
    }
}

TEST_F(SessionGuardTest, ConfirmedCut) {
    foreground = false;
    startRun(limitPolicy(3600, 0, true));
    clock.advance(3600s);
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    const Json& cut = events.front();
    EXPECT_EQ(keysOf(cut), (std::vector<std::string>{"e", "limit_s", "elapsed_s", "eid", "sid", "src", "cut_wall_ms",
                                                      "cut_elapsed_ms", "stop_ok", "attempts", "fg", "notice",
                                                      "policy_src", "origin"}));
    // The id is derived from the install id and the start of the session. The clock has moved
    // exactly 3600 s since then, so subtracting them gives the start again.
    const QString sid = vpnSessionId(INSTALL_ID, clock.now() - 3600s);
    EXPECT_EQ(cut["e"], "session_limit_disconnect");
    EXPECT_EQ(cut["limit_s"], 3600);
    EXPECT_EQ(cut["elapsed_s"], 3600);
    EXPECT_EQ(cut["sid"], sid.toStdString());
    EXPECT_EQ(cut["src"], "zarn");
    EXPECT_EQ(cut["cut_wall_ms"], clock.nowMs());
    EXPECT_EQ(cut["cut_elapsed_ms"], 3600000);
    EXPECT_EQ(cut["stop_ok"], true);
    EXPECT_EQ(cut["attempts"], 1);
    EXPECT_EQ(cut["fg"], false);
    EXPECT_EQ(cut["notice"], true);
    EXPECT_EQ(cut["policy_src"], "heartbeat");
    EXPECT_EQ(cut["origin"], "user");
    EXPECT_EQ(lines("stop confirmed after 1 attempt(s)").size(), 1);
    EXPECT_EQ(afterCuts, 1);
    EXPECT_EQ(notices, (std::vector<SessionLimitNotice>{{3600, SessionUx{0, true, false, 86400}, sleepNowMs()}}));

    const auto end = guard->takeSessionEnd();
    ASSERT_TRUE(end);
    // Comparing the dumped text makes the order of the keys count as well.
    EXPECT_EQ(end->dump(), Json({{"v", 1},
                                 {"id", sid.toStdString()},
                                 {"reason", "session_limit"},
                                 {"elapsed_s", 3600},
                                 {"cut_wall_ms", clock.nowMs()},
                                 {"cut_elapsed_ms", 3600000},
                                 {"src", "zarn"}})
                               .dump());
    EXPECT_EQ(guard->takeSessionEnd(), std::nullopt);
    clock.advance(1h);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(takeEvents().empty());
    // After a confirmed cut the guard has nothing left to wait for, so no timer may remain.
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(SessionGuardTest, UnconfirmedCutRetriesWithoutEnd) {
    // Each attempt finds the port open. The attempts come at 3600, 3630 and 3660 s, then every 300
    // s at 3960 and 4260 s. The fixture marks the tunnel as stopped at the first one, yet the
    // retries go on because the verdict is not clean.
    steps = {PORT_OPEN};
    startRun(limitPolicy());
    clock.advance(3600s);
    EXPECT_EQ(stops, 1);
    clock.advance(30s - 1ms);
    EXPECT_EQ(stops, 1);
    clock.advance(1ms);
    EXPECT_EQ(stops, 2);
    // Two failures are not reported yet; the event, the afterCut call and the session end come
    // with the third.
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(afterCuts, 0);
    clock.advance(30s);
    EXPECT_EQ(stops, 3);
    EXPECT_EQ(lines("stop not confirmed (attempt "),
              (QStringList{"[session-limit] stop not confirmed (attempt 1, failed=port)",
                           "[session-limit] stop not confirmed (attempt 2, failed=port)",
                           "[session-limit] stop not confirmed (attempt 3, failed=port)"}));
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["stop_ok"], false);
    EXPECT_EQ(events[0]["verify"], "port");
    EXPECT_FALSE(events[0].contains("last_failed"));
    EXPECT_EQ(events[0]["attempts"], 3);
    EXPECT_EQ(events[0]["fg"], true);
    EXPECT_EQ(afterCuts, 1);
    // The session end is handed over although the stop was never confirmed.
    ASSERT_TRUE(guard->takeSessionEnd());

    clock.advance(300s - 1ms);
    EXPECT_EQ(stops, 3);
    clock.advance(1ms);
    EXPECT_EQ(stops, 4);
    // Replaces the script between two attempts, so the fifth one succeeds. As the cut has already
    // been reported, this gives a short follow-up event with the total number of attempts, and no
    // second session end.
    steps = {CONFIRMED};
    clock.advance(300s);
    EXPECT_EQ(stops, 5);
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(keysOf(events[0]),
              (std::vector<std::string>{"e", "sid", "src", "attempts", "cut_wall_ms", "cut_elapsed_ms"}));
    EXPECT_EQ(events[0]["e"], "session_limit_stop_late");
    EXPECT_EQ(events[0]["attempts"], 5);
    EXPECT_EQ(guard->takeSessionEnd(), std::nullopt);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(SessionGuardTest, ThrowingStopCountsAsAnError) {
    // A throw uses up an attempt like a failed verdict and is retried after the same 30 s, so the
    // event counts two attempts.
    steps = {std::string("core gone"), CONFIRMED};
    startRun(limitPolicy());
    clock.advance(3600s);
    EXPECT_EQ(lines("stop attempt 1 threw: core gone").size(), 1);
    EXPECT_EQ(lines("stop not confirmed (attempt 1, failed=error)").size(), 1);
    clock.advance(30s);
    EXPECT_EQ(lines("stop confirmed after 2 attempt(s)").size(), 1);
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["stop_ok"], true);
    EXPECT_EQ(events[0]["attempts"], 2);
}

TEST_F(SessionGuardTest, StartsAndExemptPoliciesFinishACut) {
    enum class Ender { userStart, retryDuringStart, exemptPolicy, cancelledVerdict };
    struct Case {
        Ender ender;
        QString verify;
    };
    const Case cases[] = {
        {Ender::userStart, "superseded"},
        {Ender::retryDuringStart, "superseded"},
        {Ender::exemptPolicy, "exempt"},
        {Ender::cancelledVerdict, "superseded"},
    };
    for (const auto& c : cases) {
        guard.reset();
        makeGuard();
        stops = 0;
        // Drops events left from the case before, so that the count below belongs to this case
        // alone.
        takeEvents();
        // Each case begins with a cut that has failed once and waits for its retry; what differs
        // is the event that ends the waiting.
        steps = {PORT_OPEN};
        startRun(limitPolicy());
        clock.advance(3600s);
        ASSERT_EQ(stops, 1);
        switch (c.ender) {
        case Ender::userStart:
            guard->onTunnelStarted(false, QStringLiteral("user"), clock.now());
            break;
        case Ender::retryDuringStart:
            // The retry comes due while a start is in progress and must not stop the new tunnel,
            // so the stop count stays at 1.
            starting = true;
            clock.advance(30s);
            starting = false;
            break;
        case Ender::exemptPolicy:
            EXPECT_TRUE(guard->applyPolicy(freePolicy(QStringLiteral("paid"))));
            break;
        case Ender::cancelledVerdict:
            // This ender needs a second attempt to deliver its verdict, which is why it alone
            // expects two attempts below.
            steps = {TunnelStopVerdict{true, true, std::nullopt, true}};
            clock.advance(30s);
            EXPECT_EQ(lines("stop verification cancelled by a user start").size(), 1);
            break;
        }
        const auto events = takeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["stop_ok"], false);
        EXPECT_EQ(events[0]["verify"], c.verify.toStdString());
        // `verify` names what ended the cut, while `last_failed` keeps what the last attempt found
        // wrong.
        EXPECT_EQ(events[0]["last_failed"], "port");
        const int attempts = c.ender == Ender::cancelledVerdict ? 2 : 1;
        EXPECT_EQ(events[0]["attempts"], attempts);
        EXPECT_FALSE(events[0].contains("fg"));
        EXPECT_EQ(stops, attempts);
        ASSERT_TRUE(guard->takeSessionEnd());
        // The `started` flag has been false since the first stop, so another hour brings no new
        // cut, even after the reported start.
        clock.advance(1h);
        EXPECT_EQ(stops, attempts);
    }

    // After the third attempt the cut was reported; a start adds nothing.
    guard.reset();
    makeGuard();
    stops = 0;
    steps = {PORT_OPEN};
    startRun(limitPolicy());
    // 3600 + 30 + 30 s covers the cut and both quick retries in one advance.
    clock.advance(3660s);
    ASSERT_EQ(stops, 3);
    ASSERT_EQ(takeEvents().size(), 1u);
    guard->onTunnelStarted(false, QStringLiteral("user"), clock.now());
    EXPECT_TRUE(takeEvents().empty());
    clock.advance(1h);
    EXPECT_EQ(stops, 3);
}

TEST_F(SessionGuardTest, AnUnexplainedDropKeepsTheSessionForTwoMinutes) {
    struct Case {
        milliseconds gap;
        bool automatic;
        bool kept;
    };
    // The window includes its last second: a gap of 120 s keeps the session and 121 s does not. A
    // start that is not automatic opens a new session however short the gap was.
    const Case cases[] = {
        {119s, true, true},
        {120s, true, true},
        {121s, true, false},
        {10s, false, false},
    };
    for (const auto& c : cases) {
        guard.reset();
        makeGuard();
        // The log line is counted per case, so the lines of the earlier cases have to go first.
        log.takeLines();
        startRun(limitPolicy());
        clock.advance(600s);
        started = false;
        guard->onTunnelStopped(std::nullopt);
        // The end is held back while an automatic restart could still continue the session.
        EXPECT_EQ(guard->takeSessionEnd(), std::nullopt);
        clock.advance(c.gap);
        started = true;
        guard->onTunnelStarted(c.automatic, QStringLiteral("network_recover"), clock.now());
        // A kept session counts the gap as well: 600 + 119 = 719 s in the first case. A new
        // session starts from zero.
        EXPECT_EQ(guard->elapsed(), c.kept ? 600s + c.gap : 0ms) << c.gap.count();
        EXPECT_EQ(lines("auto restart within 120s, session timer kept").size(), c.kept ? 1 : 0);
        const auto end = guard->takeSessionEnd();
        EXPECT_EQ(end.has_value(), !c.kept) << c.gap.count();
        if (end) {
            EXPECT_EQ((*end)["reason"], "unknown");
            // The record ends at the drop and leaves out the gap.
            EXPECT_EQ((*end)["elapsed_s"], 600);
        }
        // Goes past the 120 s window to show that no late record appears for a session that was
        // kept or already reported.
        clock.advance(200s);
        EXPECT_EQ(guard->takeSessionEnd(), std::nullopt);
    }

    // A user stop hands its record to the very next heartbeat, once.
    guard->onTunnelStopped(SessionStopReason::user);
    const auto end = guard->takeSessionEnd();
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["reason"], "user");
    EXPECT_EQ(guard->takeSessionEnd(), std::nullopt);

    // Without an install id there is no record and no session id.
    installId.clear();
    startRun(limitPolicy());
    guard->onTunnelStopped(SessionStopReason::user);
    EXPECT_EQ(guard->takeSessionEnd(), std::nullopt);
    startRun(limitPolicy());
    clock.advance(3600s);
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    // The cut is still reported, just without the session id that cannot be derived.
    EXPECT_FALSE(events[0].contains("sid"));
    EXPECT_EQ(guard->takeSessionEnd(), std::nullopt);
}

TEST_F(SessionGuardTest, ApplyPolicy) {
    auto issued = [](qint64 at) {
        auto policy = limitPolicy();
        policy.issuedAt = at;
        return policy;
    };
    // Only a strictly older policy is refused: 100 after 200 fails, while an equal time passes,
    // and so does a policy for which the test set no time.
    EXPECT_TRUE(guard->applyPolicy(issued(200)));
    EXPECT_FALSE(guard->applyPolicy(issued(100)));
    EXPECT_EQ(lines("ignore policy issued_at=100 < 200").size(), 1);
    EXPECT_TRUE(guard->applyPolicy(limitPolicy()));
    EXPECT_TRUE(guard->applyPolicy(issued(200)));

    // An uncertain back end does not lift the limit of a running free session.
    startRun(limitPolicy());
    auto uncertain = freePolicy(QStringLiteral("config_unavailable"));
    // The call reports the policy as accepted, yet the earlier limit stays in force, as the cut
    // after 3600 s shows.
    EXPECT_TRUE(guard->applyPolicy(uncertain));
    EXPECT_EQ(lines("basis=config_unavailable: keep confirmed free policy").size(), 1);
    clock.advance(3600s);
    EXPECT_EQ(stops, 1);

    // Changed flags are published once; restored ones come too late.
    auto flagged = limitPolicy();
    flagged.clientFlags.immediateHb = true;
    guard->applyPolicy(flagged);
    guard->applyPolicy(flagged);
    EXPECT_EQ(publishedFlags, (std::vector<SessionClientFlags>{flagged.clientFlags}));
    // Flags from a policy take precedence over restored ones, so this call must change nothing. On
    // the fresh guard below, which has had no policy, the same call takes effect.
    guard->restoreFlags(SessionClientFlags{false, false, false, false, false, false});
    EXPECT_EQ(guard->clientFlags(), flagged.clientFlags);

    guard.reset();
    makeGuard();
    const SessionClientFlags restored{false, true, true, true, true, true};
    guard->restoreFlags(restored);
    EXPECT_EQ(guard->clientFlags(), restored);

    // Once disposed, only the readers answer.
    stops = 0;
    startRun(limitPolicy());
    clock.advance(60s);
    // Leaves a finished 60-second session whose end has not been taken, then starts a second one,
    // so that both readers have something to return after dispose().
    guard->onTunnelStopped(SessionStopReason::user);
    startRun(limitPolicy());
    guard->dispose();
    EXPECT_EQ(clock.activeTimers(), 0);
    EXPECT_FALSE(guard->applyPolicy(limitPolicy()));
    guard->onTunnelStopped(SessionStopReason::user);
    guard->onTunnelStarted(false, QStringLiteral("user"), clock.now());
    guard->recheck();
    // Twice the limit passes, but with the timers gone and recheck() ignored nothing is stopped.
    // elapsed() still counts from the second start, and the end of the first session can still be
    // taken.
    clock.advance(2h);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(guard->elapsed(), 2h);
    EXPECT_TRUE(guard->takeSessionEnd());
}

TEST_F(SessionGuardTest, TimeAsleepCountsTowardTheLimit) {
    startRun(limitPolicy());
    clock.advance(600s);
    // Sleep moves the sleep-inclusive clock without firing the timers, so the limit is long past
    // and yet no cut has happened. recheck() compares the times again and cuts at once.
    clock.sleep(2h);
    EXPECT_EQ(stops, 0);
    guard->recheck();
    EXPECT_EQ(stops, 1);
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    // The event reports the real length of 7800 s, not the limit of 3600 s.
    EXPECT_EQ(events[0]["elapsed_s"], 600 + 7200);
}
