#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/enum_names.h"
#include "common/log_sink.h"

// Who asked for a start. The order is the order of the log labels; every trigger but manual is
// automatic.
enum class StartTrigger {
    boot,            // the initial status on entering the client, with a cached profile
    autoRunPending,  // a pending auto-connect intent consumed
    network,         // connectivity came back
    manual,          // the user: power button, tray, hot key
};

template <>
struct EnumInfo<StartTrigger> {
    static constexpr std::string_view typeName = "StartTrigger";
    static constexpr EnumEntry<StartTrigger> entries[] = {
        {StartTrigger::boot, "boot", "boot"},
        {StartTrigger::autoRunPending, "autoRunPending", "auto-run-pending"},
        {StartTrigger::network, "network", "network"},
        {StartTrigger::manual, "manual", "manual"},
    };
};

// The log label of a trigger ("auto-run-pending").
QString startTriggerLabel(StartTrigger trigger);
inline bool isAutomatic(StartTrigger trigger) { return trigger != StartTrigger::manual; }

// How a start ended. The gate's release reads them by value.
enum class StartOutcome {
    started,               // the proxy runs; the start time is recorded
    alreadyRunning,        // the proxy was already running
    alreadyInFlight,       // another start is running
    refusedExiting,        // the client is exiting
    refusedEpochConsumed,  // an automatic trigger after the epoch was consumed
    refusedStale,          // a stop moved the epoch on during the start
    refusedAccount,        // the account-usability guard refused
    deferredNoProfile,     // no usable profile file yet
    failedCore,            // the core could not be connected
    failedSetupConfig,     // applying the profile's configuration failed
    failedGroupsEmpty,     // the core reported no proxy groups
    failedGlobalSync,      // the global group could not be synchronised
    failedMixedPort,       // the mixed port did not start listening
    failedUnexpected,      // a step or the start procedure threw
};

template <>
struct EnumInfo<StartOutcome> {
    static constexpr std::string_view typeName = "StartOutcome";
    static constexpr EnumEntry<StartOutcome> entries[] = {
        {StartOutcome::started, "started"},
        {StartOutcome::alreadyRunning, "alreadyRunning"},
        {StartOutcome::alreadyInFlight, "alreadyInFlight"},
        {StartOutcome::refusedExiting, "refusedExiting"},
        {StartOutcome::refusedEpochConsumed, "refusedEpochConsumed"},
        {StartOutcome::refusedStale, "refusedStale"},
        {StartOutcome::refusedAccount, "refusedAccount"},
        {StartOutcome::deferredNoProfile, "deferredNoProfile"},
        {StartOutcome::failedCore, "failedCore"},
        {StartOutcome::failedSetupConfig, "failedSetupConfig"},
        {StartOutcome::failedGroupsEmpty, "failedGroupsEmpty"},
        {StartOutcome::failedGlobalSync, "failedGlobalSync"},
        {StartOutcome::failedMixedPort, "failedMixedPort"},
        {StartOutcome::failedUnexpected, "failedUnexpected"},
    };
};

// The identifier of an outcome ("failedMixedPort").
QString startOutcomeName(StartOutcome outcome);

namespace StartOutcomeX {
// True for the six failed… values; refusals, the deferral and alreadyRunning are not failures.
bool isFailure(StartOutcome outcome);
}  // namespace StartOutcomeX

// The admission gate of every start: one start in flight at a time, a start epoch that every
// stop advances, and a pending auto-connect intent. Once a start completed or the epoch moved,
// only manual starts pass. Lives as long as its owner, on the event loop.
class StartGate {
public:
    // Each line of the gate goes to `log` at info, after `prefix` (its owner's tag).
    StartGate(LogSink& log, QString prefix) : _log(log), _prefix(std::move(prefix)) {}

    qint64 epoch() const { return _epoch; }
    bool startedThisEpoch() const { return _startedThisEpoch; }
    bool pendingIntent() const { return _pendingIntent; }
    bool inFlight() const { return _inFlight; }

    // None when admitted (now in flight); otherwise the refusal, after which no release follows.
    std::optional<StartOutcome> admit(StartTrigger trigger, bool exiting);
    // Ends an admitted start.
    void release(StartTrigger trigger, StartOutcome outcome);
    void noteIntent(const QString& reason);
    void cancelIntent(const QString& reason);
    // Advances the epoch, blocks automatic starts and drops the intent.
    void invalidate(const QString& reason);

private:
    void log(const QString& text) const;

    LogSink& _log;
    QString _prefix;
    qint64 _epoch = 0;
    bool _startedThisEpoch = false;
    bool _pendingIntent = false;
    bool _inFlight = false;
};

// True once the start should give up: a stop moved the epoch, or the client exits.
using StalenessCheck = std::function<bool()>;
using StartProcedure = std::function<QCoro::Task<StartOutcome>(StalenessCheck)>;

// Admits through the gate, runs the procedure with a staleness check (the epoch moved since
// admission, else the exiting check), and releases with its outcome. A procedure that throws
// releases with failedUnexpected and its exception reaches the caller unchanged.
QCoro::Task<StartOutcome> guardedSafeStart(StartGate& gate, std::function<bool()> exiting, StartProcedure procedure,
                                           StartTrigger trigger);
