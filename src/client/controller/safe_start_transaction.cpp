/*
 * Runs one start attempt as a fixed pipeline over callbacks, so core, profile and port are reached
 * only through what the caller hands in. runSafeStartTransaction opens a StageClock, answers the
 * exit and running checks and passes both to runPipeline, which reports each stage reached and
 * ends at the first check that fails. waitForListening polls a probe until it succeeds, is
 * cancelled or runs out of time, and the helpers at the end shape outcomes for reports.
 */
#include "controller/safe_start_transaction.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "common/clock.h"
#include "common/string_extension.h"

namespace {
constexpr auto PROBE_PAUSE = std::chrono::milliseconds{120};     // between two mixed-port probes
constexpr auto LISTEN_DEADLINE = std::chrono::milliseconds{12000};  // the port gate's patience
constexpr qsizetype ERR_CODE_MAX = 40;    // report codes stay short
constexpr qsizetype ERR_DETAIL_MAX = 160;  // report details stay one line

const QString STALE_REASON = QStringLiteral("epoch superseded");

// The stopwatch and the emitter of one transaction.
class StageClock {
public:
    // _previous copies _start, so _start has to stay declared before it. The sink may be empty;
    // stages are then timed but not emitted.
    StageClock(Clock& clock, std::function<void(const StartStageEvent&)> sink)
        : _clock(clock), _sink(std::move(sink)), _start(clock.monotonic()), _previous(_start) {}

    void reach(StartStage stage, const QString& message) {
        const MonoTime now = _clock.monotonic();
        // Stages reached 100 ms and 250 ms after the start give the second event a total of 250
        // and a delta of 150; fractions of a millisecond are cut off.
        StartStageEvent event{stage, message, toMs(now - _start), toMs(now - _previous)};
        _previous = now;
        if (_sink) {
            _sink(event);
        }
    }
    // Closes an attempt: the done message begins with the outcome's name, and the outcome is
    // handed back so that a caller can return it in one statement.
    StartOutcome end(StartOutcome outcome, const QString& reason) {
        reach(StartStage::done, startOutcomeName(outcome) + QStringLiteral(": ") + reason);
        return outcome;
    }

private:
    static qint64 toMs(Micros span) { return std::chrono::duration_cast<Millis>(span).count(); }

    Clock& _clock;
    std::function<void(const StartStageEvent&)> _sink;
    MonoTime _start;
    MonoTime _previous;
};

// Decides whether the apply's sync status allows a start. A skipped sync is fine in other modes,
// but in global mode the selection would be unsynced; a missing status is refused.
bool globalSyncAcceptable(std::optional<GlobalSyncStatus> status, Mode mode) {
    if (!status) {
        return false;
    }
    switch (*status) {
    case GlobalSyncStatus::synced:
    case GlobalSyncStatus::alreadyInSync:
        return true;
    case GlobalSyncStatus::skippedNotGlobalMode:
        return mode != Mode::global;
    default:
        return false;
    }
}

// Steps 5 to 18: every callback error here becomes failedUnexpected in the caller.
QCoro::Task<StartOutcome> runPipeline(const SafeStartCallbacks& c, StageClock& stages) {
    const bool connected = co_await c.ensureCoreConnected();
    if (!connected) {
        co_return stages.end(StartOutcome::failedCore, QStringLiteral("core is not connected"));
    }
    stages.reach(StartStage::core, QStringLiteral("core connected"));
    // Checked again after waits, because a stop may have come meanwhile. Up to the listener start
    // a stale attempt can simply return, as there is nothing to roll back.
    if (c.checkStale()) {
        co_return stages.end(StartOutcome::refusedStale, STALE_REASON);
    }
    const bool profileReady = co_await c.checkProfileReady();
    if (!profileReady) {
        co_return stages.end(StartOutcome::deferredNoProfile,
                             QStringLiteral("no usable profile yet; intent kept, will be consumed when it lands"));
    }
    stages.reach(StartStage::profile, QStringLiteral("profile ready"));
    if (c.checkStale()) {
        co_return stages.end(StartOutcome::refusedStale, STALE_REASON);
    }
    const ProfileApplyResult applied = co_await c.applyProfile();
    if (!applied.ok) {
        switch (applied.stage) {
        case ProfileApplyStage::setupConfig:
            co_return stages.end(StartOutcome::failedSetupConfig, QStringLiteral("setupConfig failed: ") + applied.error);
        case ProfileApplyStage::groups:
            // With 0 groups and the error "core returned no proxy group" this reads "groups not
            // ready (count=0) core returned no proxy group"; trimming drops the blank left by an
            // empty error.
            co_return stages.end(StartOutcome::failedGroupsEmpty,
                                 QStringLiteral("groups not ready (count=%1) %2").arg(applied.groups).arg(applied.error).trimmed());
        default:
            co_return stages.end(StartOutcome::failedGlobalSync,
                                 QStringLiteral("global sync failed: ") +
                                     (applied.globalSync ? enumNameText(*applied.globalSync) : applied.error));
        }
    }
    stages.reach(StartStage::setupConfig, QStringLiteral("config applied"));
    // Holds the rule for any applyProfile callback: an ok result without groups does not start.
    if (applied.groups < 1) {
        co_return stages.end(StartOutcome::failedGroupsEmpty, QStringLiteral("groups empty"));
    }
    stages.reach(StartStage::groups, QStringLiteral("groups ready (%1)").arg(applied.groups));
    const Mode mode = c.readMode();
    const QString status = applied.globalSync ? enumNameText(*applied.globalSync) : QStringLiteral("<missing>");
    if (!globalSyncAcceptable(applied.globalSync, mode)) {
        co_return stages.end(StartOutcome::failedGlobalSync,
                             QStringLiteral("global sync %1 is not acceptable in %2 mode").arg(status, enumNameText(mode)));
    }
    stages.reach(StartStage::globalSync, QStringLiteral("global sync ok (%1, mode=%2)").arg(status, enumNameText(mode)));
    // The last check before listeners open; from the next step on, refusing also means stopping
    // them.
    if (c.checkStale()) {
        co_return stages.end(StartOutcome::refusedStale, STALE_REASON);
    }
    co_await c.startListeners();
    stages.reach(StartStage::coreListener, QStringLiteral("core listeners started"));
    // The port matters here only when the system proxy is to point at it, so with the proxy off
    // the gate is passed without probing.
    if (c.systemProxyEnabled()) {
        const bool listening = co_await c.waitMixedPort();
        // A wait cancelled by staleness also answers false, so it too ends as failedMixedPort with
        // the listeners stopped.
        if (!listening) {
            co_await c.stopListeners();
            co_return stages.end(StartOutcome::failedMixedPort,
                                 QStringLiteral("mixed port is not listening; listeners rolled back, system proxy stays off"));
        }
        stages.reach(StartStage::mixedPort, QStringLiteral("mixed port listening"));
    } else {
        stages.reach(StartStage::mixedPort, QStringLiteral("system proxy disabled, port gate skipped"));
    }
    // The port wait can take seconds, and a stop during it must not be followed by recordStart, so
    // the listeners are taken down first.
    if (c.checkStale()) {
        co_await c.stopListeners();
        co_return stages.end(StartOutcome::refusedStale, STALE_REASON);
    }
    co_await c.recordStart();
    stages.reach(StartStage::handleStart, QStringLiteral("handleStart done"));
    co_return stages.end(StartOutcome::started, QStringLiteral("ready"));
}
}  // namespace

// A delta of 150 and a total of 250 end the line with "[+150ms, total 250ms]".
QString StartStageEvent::text() const {
    return QStringLiteral("%1: %2 [+%3ms, total %4ms]").arg(enumNameText(stage), message).arg(deltaMs).arg(totalMs);
}

QString ProfileApplyResult::text() const {
    QString out = QStringLiteral("ProfileApplyResult(%1, ok=%2, groups=%3")
                      .arg(enumNameText(stage), StringExtension::boolText(ok))
                      .arg(groups);
    if (globalSync) {
        out += QStringLiteral(", sync=") + enumNameText(*globalSync);
    }
    if (!error.isEmpty()) {
        out += QStringLiteral(", error=\"") + error + QLatin1Char('"');
    }
    return out + QLatin1Char(')');
}

QCoro::Task<StartOutcome> runSafeStartTransaction(Clock& clock, SafeStartCallbacks callbacks, StartTrigger trigger) {
    StageClock stages(clock, callbacks.onStage);
    stages.reach(StartStage::begin, QStringLiteral("trigger=") + startTriggerLabel(trigger));
    // Exit is asked before running, so an exiting app answers refusedExiting even with the proxy
    // up. Both checks sit outside the try, so an error in them reaches the caller.
    if (callbacks.checkExiting()) {
        co_return stages.end(StartOutcome::refusedExiting, QStringLiteral("app is exiting"));
    }
    if (callbacks.checkRunning()) {
        co_return stages.end(StartOutcome::alreadyRunning, QStringLiteral("already running"));
    }
    std::exception_ptr failure;
    try {
        // Awaiting inside the try is what brings a step's error here, where it becomes
        // failedUnexpected with its text as the reason.
        co_return co_await runPipeline(callbacks, stages);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return stages.end(StartOutcome::failedUnexpected, failureText(failure));
}

QCoro::Task<bool> waitForListening(Clock& clock, std::function<bool()> cancelled, std::function<void(QString)> log,
                                   std::function<QCoro::Task<bool>()> probe) {
    const MonoTime start = clock.monotonic();
    int probes = 0;
    // Asked before each probe, so a wait that is cancelled from the outset makes 0 probes.
    while (!cancelled()) {
        ++probes;
        bool listening = false;
        std::exception_ptr failure;
        try {
            listening = co_await probe();
        } catch (...) {
            failure = std::current_exception();
        }
        // A probe that throws counts as not listening: it is logged and the polling goes on.
        if (failure) {
            log(QStringLiteral("mixedPort: probe #%1 threw %2").arg(probes).arg(failureText(failure)));
        }
        const Micros elapsed = clock.monotonic() - start;
        // Tested ahead of the deadline, so a slow last probe that finds the port still succeeds.
        if (listening) {
            log(QStringLiteral("mixedPort: listening (probe #%1, %2ms)")
                    .arg(probes)
                    .arg(std::chrono::duration_cast<Millis>(elapsed).count()));
            co_return true;
        }
        // Gives up when the next pause would reach the deadline: at 11880 ms, 11880 + 120 is 12000
        // and it stops, while at 11879 ms it sleeps once more.
        if (elapsed + PROBE_PAUSE >= LISTEN_DEADLINE) {
            log(QStringLiteral("mixedPort: NOT listening after %1 probe(s) / %2ms deadline")
                    .arg(probes)
                    .arg(LISTEN_DEADLINE.count()));
            co_return false;
        }
        co_await clock.sleepFor(PROBE_PAUSE);
    }
    log(QStringLiteral("mixedPort: cancelled after %1 probe(s)").arg(probes));
    co_return false;
}

QString _clip(const QString& text, qsizetype n) { return text.size() > n ? text.left(n) : text; }

// Turns a camel-case name into a snake-case code: failedMixedPort becomes start_failed_mixed_port.
// Only A to Z are split, and the result is cut to 40 characters.
QString coreStartErrCode(const QString& outcomeName) {
    QString code = QStringLiteral("start_");
    for (const QChar ch : outcomeName) {
        if (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) {
            code += QLatin1Char('_');
            code += ch.toLower();
        } else {
            code += ch;
        }
    }
    return _clip(code, ERR_CODE_MAX);
}

// Trimmed before the cut, so leading blanks do not use up the 160 characters.
QString coreStartErrDetail(const QString& detail) { return _clip(detail.trimmed(), ERR_DETAIL_MAX); }
