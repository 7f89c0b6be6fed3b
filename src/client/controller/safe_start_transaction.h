#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/enum_names.h"
#include "selection/selection_rules.h"
#include "controller/start_gate.h"
#include "enum/core_enums.h"

class Clock;

// The stages of one start transaction, in the order they can be reached; begin comes first and
// done last, the others only when reached.
enum class StartStage { begin, core, profile, setupConfig, groups, globalSync, coreListener, mixedPort, handleStart, done };

template <>
struct EnumInfo<StartStage> {
    static constexpr std::string_view typeName = "StartStage";
    static constexpr EnumEntry<StartStage> entries[] = {
        {StartStage::begin, "begin"},
        {StartStage::core, "core"},
        {StartStage::profile, "profile"},
        {StartStage::setupConfig, "setupConfig"},
        {StartStage::groups, "groups"},
        {StartStage::globalSync, "globalSync"},
        {StartStage::coreListener, "coreListener"},
        {StartStage::mixedPort, "mixedPort"},
        {StartStage::handleStart, "handleStart"},
        {StartStage::done, "done"},
    };
};

struct StartStageEvent {
    StartStage stage = StartStage::begin;
    QString message;     // for done: the outcome's name, ": " and the reason
    qint64 totalMs = 0;  // since the transaction began
    qint64 deltaMs = 0;  // since the previous event of the same transaction
    // "<stage>: <message> [+<delta>ms, total <total>ms]"
    QString text() const;
};

// The step of the checked profile apply that failed; done on success.
enum class ProfileApplyStage { setupConfig, groups, globalSync, done };

template <>
struct EnumInfo<ProfileApplyStage> {
    static constexpr std::string_view typeName = "ProfileApplyStage";
    static constexpr EnumEntry<ProfileApplyStage> entries[] = {
        {ProfileApplyStage::setupConfig, "setupConfig"},
        {ProfileApplyStage::groups, "groups"},
        {ProfileApplyStage::globalSync, "globalSync"},
        {ProfileApplyStage::done, "done"},
    };
};

struct ProfileApplyResult {
    bool ok = false;
    ProfileApplyStage stage = ProfileApplyStage::setupConfig;
    QString error;    // empty on success
    qint64 groups = 0;
    std::optional<GlobalSyncStatus> globalSync;  // none when the apply failed before it
    bool operator==(const ProfileApplyResult&) const = default;
    // "ProfileApplyResult(groups, ok=false, groups=0, error="…")"
    QString text() const;
};

// The transaction's view of the application: every check and action it performs.
struct SafeStartCallbacks {
    std::function<bool()> checkExiting;
    std::function<bool()> checkRunning;
    std::function<QCoro::Task<bool>()> ensureCoreConnected;
    StalenessCheck checkStale;
    std::function<QCoro::Task<bool>()> checkProfileReady;
    std::function<QCoro::Task<ProfileApplyResult>()> applyProfile;
    std::function<Mode()> readMode;
    std::function<QCoro::Task<void>()> startListeners;
    std::function<bool()> systemProxyEnabled;
    std::function<QCoro::Task<bool>()> waitMixedPort;
    std::function<QCoro::Task<void>()> stopListeners;
    std::function<QCoro::Task<void>()> recordStart;
    std::function<void(const StartStageEvent&)> onStage;
};

// Brings the proxy from a present core to a running state, stage by stage, asking the staleness
// check between stages. Refusals and failures are answered as outcomes; a callback that throws
// after the exiting and running checks gives failedUnexpected. Every path emits exactly one done
// event. The stopwatch runs on `clock`'s monotonic reading.
QCoro::Task<StartOutcome> runSafeStartTransaction(Clock& clock, SafeStartCallbacks callbacks, StartTrigger trigger);

// Probes every 120 ms until the probe answers true, `cancelled` fires, or the next probe would
// start 12 s or more after the first. A probe that throws counts as false.
QCoro::Task<bool> waitForListening(Clock& clock, std::function<bool()> cancelled, std::function<void(QString)> log,
                                   std::function<QCoro::Task<bool>()> probe);

// "start_" and the outcome name in snake case, clipped to 40 characters.
QString coreStartErrCode(const QString& outcomeName);
// Trimmed and clipped to 160 characters.
QString coreStartErrDetail(const QString& detail);
// The first n characters when longer.
QString _clip(const QString& text, qsizetype n);
