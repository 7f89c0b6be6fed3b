/*
 * Plans and carries out the move of the core's "GLOBAL" group to the node of the main selector
 * group. planGlobalSelection is free of effects and yields a status with a target;
 * ensureGlobalSelection acts on that plan through the callables it is given, and records a choice
 * in the selected map only after the core has read back the target. The two sequences at the end
 * fix the order in which profile application and mode change run their steps, with the
 * synchronisation as one of them.
 */
#include "selection/selection_rules.h"

#include <stdexcept>

#include "common/string_extension.h"

namespace {

// Shown for a read-back that gave nothing, so the log line still names something.
const QString UNKNOWN_READ = QStringLiteral("<unknown>");

using StringExtension::quoted;

bool offers(const Group& group, const QString& name) {
    for (const Proxy& member : group.all) {
        if (member.name == name) {
            return true;
        }
    }
    return false;
}

GlobalSyncPlan skip(GlobalSyncStatus status, QString target = {}) { return {status, std::move(target), false}; }

QCoro::Task<QString> readTrimmed(const GlobalSyncEffects& effects) {
    try {
        const QString read = co_await effects.read(GLOBAL_GROUP_NAME);
        co_return read.trimmed();
    } catch (...) {
        // A reader that throws looks like an empty read. The planner lets no empty target through
        // to the read-back, so this can never be mistaken for a confirmation.
        co_return QString();
    }
}

}  // namespace

QString globalSyncStatusName(GlobalSyncStatus status) {
    // The view's length is passed along, so the name needs no terminating null.
    const std::string_view name = enumName(status);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QString GlobalSyncResult::toString() const {
    QString text = QStringLiteral("GlobalSyncResult(") + globalSyncStatusName(status) + QStringLiteral(", target=") +
                   quoted(target);
    if (!error.isEmpty()) {
        text += QStringLiteral(", error=") + quoted(error);
    }
    return text + u')';
}

const Group* primarySelectorGroup(const std::vector<Group>& groups) {
    for (const Group& group : groups) {
        if (group.type == GroupType::Selector && group.name != GLOBAL_GROUP_NAME) {
            return &group;
        }
    }
    return nullptr;
}

QString primaryTargetOf(const Group& group, const SelectedMap& selectedMap) {
    const auto stored = selectedMap.find(group.name);
    if (stored != selectedMap.end()) {
        const QString choice = stored->second.trimmed();
        // A stored choice that has left the group, say after a profile update, is passed over in
        // favour of the group's current member.
        if (!choice.isEmpty() && offers(group, choice)) {
            return choice;
        }
    }
    return group.now.value_or(QString()).trimmed();
}

GlobalSyncPlan planGlobalSelection(const std::optional<QString>& explicitTarget, const std::vector<Group>& groups,
                                   Mode mode, const SelectedMap& selectedMap) {
    // Only a call without an explicit target depends on the mode; with one, the plan goes on in
    // any mode.
    if (!explicitTarget && mode != Mode::global) {
        return skip(GlobalSyncStatus::skippedNotGlobalMode);
    }
    if (groups.empty()) {
        return skip(GlobalSyncStatus::skippedGroupsNotReady);
    }
    const Group* global = GroupsExt::getGroup(groups, GLOBAL_GROUP_NAME);
    if (!global) {
        return skip(GlobalSyncStatus::skippedNoGlobalGroup);
    }
    QString target;
    if (explicitTarget) {
        target = explicitTarget->trimmed();
    } else if (const Group* primary = primarySelectorGroup(groups)) {
        target = primaryTargetOf(*primary, selectedMap);
    } else {
        return skip(GlobalSyncStatus::skippedNoPrimaryTarget);
    }
    // An explicit target of blanks is empty after trimming and ends here, as does a primary group
    // without a current member. "GLOBAL" must not be pointed at itself.
    if (target.isEmpty() || target == GLOBAL_GROUP_NAME) {
        return skip(GlobalSyncStatus::skippedNoPrimaryTarget);
    }
    if (!offers(*global, target)) {
        return skip(GlobalSyncStatus::skippedTargetMissing, target);
    }
    if (global->now.value_or(QString()) == target) {
        const auto stored = selectedMap.find(GLOBAL_GROUP_NAME);
        // With "GLOBAL" on A, a map that says B or has no entry asks for a backfill; a map that
        // already says A does not.
        const bool recorded = stored != selectedMap.end() && stored->second == target;
        return {GlobalSyncStatus::alreadyInSync, target, !recorded};
    }
    // Here synced is still an intention: the caller has to make the change and confirm it. The
    // backfill flag stays false because ensureGlobalSelection writes the map itself once the move
    // is confirmed.
    return {GlobalSyncStatus::synced, target, false};
}

// The arguments are taken by value so that the coroutine owns them across its suspensions;
// references to the caller's objects could dangle by the time it resumes.
QCoro::Task<GlobalSyncResult> ensureGlobalSelection(GlobalSyncEffects effects, std::vector<Group> groups, Mode mode,
                                                    SelectedMap selectedMap) {
    const GlobalSyncPlan plan = planGlobalSelection(std::nullopt, groups, mode, selectedMap);
    const QString& target = plan.target;
    if (plan.status == GlobalSyncStatus::alreadyInSync) {
        // The plan rests on the groups list, which may lag behind the core, so the core is asked
        // again before the map is touched. If it answers another member, the result is
        // failedNotConfirmed and no move is tried.
        const QString read = co_await readTrimmed(effects);
        if (read != target) {
            co_return GlobalSyncResult{GlobalSyncStatus::failedNotConfirmed, target, {}};
        }
        if (plan.backfill) {
            effects.backfill(GLOBAL_GROUP_NAME, target);
            effects.log(QStringLiteral("globalSync: core already on ") + quoted(target) +
                        QStringLiteral(", selectedMap backfilled"));
        }
        co_return GlobalSyncResult{GlobalSyncStatus::alreadyInSync, target, {}};
    }
    if (plan.status != GlobalSyncStatus::synced) {
        effects.log(QStringLiteral("globalSync: skip (") + globalSyncStatusName(plan.status) + u')');
        co_return GlobalSyncResult{plan.status, target, {}};
    }
    // An empty text means accepted, so an answer of blanks alone counts as acceptance after
    // trimming. A thrown error is turned into text and takes the same path as a refusal.
    QString refusal;
    try {
        refusal = (co_await effects.change(GLOBAL_GROUP_NAME, target)).trimmed();
    } catch (...) {
        refusal = failureText(std::current_exception());
    }
    if (!refusal.isEmpty()) {
        effects.log(QStringLiteral("globalSync: core rejected GLOBAL → ") + quoted(target) + QStringLiteral(": ") +
                    refusal);
        co_return GlobalSyncResult{GlobalSyncStatus::failedCoreRejected, target, refusal};
    }
    const QString read = co_await readTrimmed(effects);
    // The changer's acceptance is not enough: the map is written only when the read-back equals
    // the target, so it does not record a node the core is not on.
    if (read == target) {
        effects.backfill(GLOBAL_GROUP_NAME, target);
        effects.log(QStringLiteral("globalSync: GLOBAL → ") + quoted(target) + QStringLiteral(" (core confirmed)"));
        co_return GlobalSyncResult{GlobalSyncStatus::synced, target, {}};
    }
    effects.log(QStringLiteral("globalSync: NOT confirmed — GLOBAL reads back as ") +
                quoted(read.isEmpty() ? UNKNOWN_READ : read) + QStringLiteral(", expected ") + quoted(target) +
                QStringLiteral("; selectedMap left untouched"));
    // The error field carries the raw read-back and is empty when nothing was read; the
    // placeholder appears only in the log.
    co_return GlobalSyncResult{GlobalSyncStatus::failedNotConfirmed, target, read};
}

QCoro::Task<GlobalSyncResult> runProfileApplySequence(ProfileApplySteps steps) {
    co_await steps.setupConfig();
    co_await steps.updateGroups();
    co_await steps.updateProviders();
    // Only a throw stops the sequence. A failed status returned here is kept as the answer, and
    // the locked node is still reconciled. Should that last step throw, the caller gets the
    // exception instead of this result.
    const GlobalSyncResult result = co_await steps.syncGlobal();
    co_await steps.reconcileLockedNode();
    co_return result;
}

QCoro::Task<GlobalSyncResult> runModeChangeTransaction(Mode mode, ModeChangeSteps steps) {
    GlobalSyncResult result{GlobalSyncStatus::skippedNotGlobalMode, {}, {}};
    if (mode == Mode::global) {
        // The failure is held here rather than passed on, so that control still reaches the
        // connection steps below. If setCurrentGroup throws, syncGlobal does not run.
        std::exception_ptr failure;
        try {
            co_await steps.setCurrentGroup();
            result = co_await steps.syncGlobal();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            steps.reportFailure(failure);
            // This replaces whatever result was there; the target is left empty because none was
            // confirmed.
            result = GlobalSyncResult{GlobalSyncStatus::failedNotConfirmed, {}, failureText(failure)};
        }
    }
    co_await steps.finishConnections();
    steps.addCheckIp();
    co_return result;
}
