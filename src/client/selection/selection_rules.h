#pragma once

#include <QtCore/QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/enum_names.h"
#include "common/failure_text.h"
#include "enum/core_enums.h"
#include "models/group.h"
#include "models/group_views.h"

// How the client keeps the core's "GLOBAL" group on the node of the profile's main selector
// group, and the step sequences of the profile application and the mode change. Pure planning
// plus operations that take every effect as a callable, so they run against recording steps.

// The core's own global group.
inline const QString GLOBAL_GROUP_NAME = QStringLiteral("GLOBAL");

enum class GlobalSyncStatus {
    synced,                // planned: "GLOBAL" must move to the target; done: it moved and reads back so
    alreadyInSync,         // "GLOBAL" already reads back as the target
    skippedNotGlobalMode,  // not in global mode and no explicit target
    skippedGroupsNotReady,   // the groups list is empty
    skippedNoGlobalGroup,    // no group is named "GLOBAL"
    skippedNoPrimaryTarget,  // no selector group besides "GLOBAL", or an empty or "GLOBAL" target
    skippedTargetMissing,    // "GLOBAL" does not offer the target
    failedCoreRejected,      // the core (or the eligibility test) refused the move
    failedNotConfirmed,      // no read-back of the target, a failed guard, or failed mode-change steps
};

template <>
struct EnumInfo<GlobalSyncStatus> {
    static constexpr std::string_view typeName = "GlobalSyncStatus";
    static constexpr EnumEntry<GlobalSyncStatus> entries[] = {
        {GlobalSyncStatus::synced, "synced"},
        {GlobalSyncStatus::alreadyInSync, "alreadyInSync"},
        {GlobalSyncStatus::skippedNotGlobalMode, "skippedNotGlobalMode"},
        {GlobalSyncStatus::skippedGroupsNotReady, "skippedGroupsNotReady"},
        {GlobalSyncStatus::skippedNoGlobalGroup, "skippedNoGlobalGroup"},
        {GlobalSyncStatus::skippedNoPrimaryTarget, "skippedNoPrimaryTarget"},
        {GlobalSyncStatus::skippedTargetMissing, "skippedTargetMissing"},
        {GlobalSyncStatus::failedCoreRejected, "failedCoreRejected"},
        {GlobalSyncStatus::failedNotConfirmed, "failedNotConfirmed"},
    };
};

// The identifier of a status ("alreadyInSync"), as every log line names it.
QString globalSyncStatusName(GlobalSyncStatus status);

struct GlobalSyncPlan {
    GlobalSyncStatus status = GlobalSyncStatus::skippedGroupsNotReady;
    QString target;         // empty for the skips that have no target
    bool backfill = false;  // the core is on the target but the selected map does not say so
    bool operator==(const GlobalSyncPlan&) const = default;
};

struct GlobalSyncResult {
    GlobalSyncStatus status = GlobalSyncStatus::failedNotConfirmed;
    QString target;
    QString error;  // empty when none
    bool operator==(const GlobalSyncResult&) const = default;

    // GlobalSyncResult(status, target="t"[, error="e"]).
    QString toString() const;
};

// The first Selector group, in list order, not named "GLOBAL"; none when there is none.
const Group* primarySelectorGroup(const std::vector<Group>& groups);

// The group's stored choice (trimmed) when the group still offers it, else its current member
// (trimmed; empty when none).
QString primaryTargetOf(const Group& group, const SelectedMap& selectedMap);

// Where "GLOBAL" must go. An explicit target makes the mode irrelevant; without one it is the
// primary target of the main selector group.
GlobalSyncPlan planGlobalSelection(const std::optional<QString>& explicitTarget, const std::vector<Group>& groups,
                                   Mode mode, const SelectedMap& selectedMap);

// Effects of ensureGlobalSelection. The changer answers the core's refusal text (empty when
// accepted); the reader answers the group's member as read now (empty when unknown).
struct GlobalSyncEffects {
    std::function<QCoro::Task<QString>(QString group, QString proxy)> change;
    std::function<QCoro::Task<QString>(QString group)> read;
    std::function<void(QString group, QString proxy)> backfill;
    std::function<void(const QString& line)> log;
};

// Plans without an explicit target and carries the plan out: moves "GLOBAL", confirms it by
// reading it back and back-fills the selected map. Never fails: every outcome is a status (a
// changer that throws counts as a refusal with its text, a reader that throws reads nothing).
QCoro::Task<GlobalSyncResult> ensureGlobalSelection(GlobalSyncEffects effects, std::vector<Group> groups, Mode mode,
                                                    SelectedMap selectedMap);

// The profile application's steps, each awaited in this order; a step fails by throwing.
struct ProfileApplySteps {
    std::function<QCoro::Task<void>()> setupConfig;
    std::function<QCoro::Task<void>()> updateGroups;
    std::function<QCoro::Task<void>()> updateProviders;
    std::function<QCoro::Task<GlobalSyncResult>()> syncGlobal;
    std::function<QCoro::Task<void>()> reconcileLockedNode;
};

// Runs the steps in order and answers the synchronisation's result; the first failing step
// fails the sequence and the later ones do not run.
QCoro::Task<GlobalSyncResult> runProfileApplySequence(ProfileApplySteps steps);

struct ModeChangeSteps {
    std::function<QCoro::Task<void>()> setCurrentGroup;  // to "GLOBAL"
    std::function<QCoro::Task<GlobalSyncResult>()> syncGlobal;
    std::function<void(std::exception_ptr error)> reportFailure;
    std::function<QCoro::Task<void>()> finishConnections;
    std::function<void()> addCheckIp;
};

// Global mode: sets the current group and synchronises "GLOBAL"; a failure of either is
// reported and answered as failedNotConfirmed with the failure's text. Other modes answer
// skippedNotGlobalMode. The connections are finished and the check-IP counter raised always.
QCoro::Task<GlobalSyncResult> runModeChangeTransaction(Mode mode, ModeChangeSteps steps);
