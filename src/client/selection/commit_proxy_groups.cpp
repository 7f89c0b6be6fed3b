#include "selection/commit_proxy_groups.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct Changed {
    QString group;
    QString previous;  // the snapshot value, put back on rollback
    QString target;
};

void notifyDispatched(const std::function<void()>& onDispatched) {
    if (!onDispatched) {
        return;
    }
    try {
        onDispatched();
    } catch (...) {
        // a failing notice must not stop the change it announces
    }
}

// One transaction's steps, targets, snapshot and changed groups; shared by its stages so that
// a failing stage leaves what it changed for the rollback.
struct GroupTransaction {
    ProxyGroupCommitSteps steps;
    SelectedMap targets;
    SelectedMap snapshot;
    std::vector<Changed> changed;

    bool current() const {
        try {
            return steps.isCurrent();
        } catch (...) {
            return false;
        }
    }
    bool eligible(const QString& proxy) const {
        try {
            return steps.isEligible(proxy);
        } catch (...) {
            return false;
        }
    }
    // The switch is still wanted and every target may still be selected.
    bool stillEligible() const {
        return current() && std::ranges::all_of(targets, [this](const auto& entry) { return eligible(entry.second); });
    }
};

QCoro::Task<std::optional<QString>> readSafely(std::shared_ptr<GroupTransaction> tx, QString group) {
    try {
        co_return co_await tx->steps.read(std::move(group));
    } catch (...) {
        co_return std::nullopt;
    }
}

// Reads every group's member before anything changes; false when one has none or the switch
// stopped being eligible.
QCoro::Task<bool> takeSnapshot(std::shared_ptr<GroupTransaction> tx) {
    for (const auto& [group, target] : tx->targets) {
        const std::optional<QString> read = co_await readSafely(tx, group);
        if (!read || read->isEmpty() || !tx->stillEligible()) {
            co_return false;
        }
        tx->snapshot[group] = *read;
    }
    co_return true;
}

// The change pass and the final verification; false as soon as the selection must be rolled
// back. A failing step leaves `tx->changed` holding what may have changed.
QCoro::Task<bool> applyAll(std::shared_ptr<GroupTransaction> tx) {
    bool dispatched = false;
    for (const auto& [group, target] : tx->targets) {
        if (!tx->stillEligible()) {
            co_return false;  // selection superseded
        }
        const QString before = tx->snapshot.at(group);
        if (before != target) {
            tx->changed.push_back({group, before, target});
            if (!dispatched) {
                dispatched = true;
                notifyDispatched(tx->steps.onDispatched);
            }
            const QString refusal = (co_await tx->steps.change(group, target)).trimmed();
            if (!refusal.isEmpty()) {
                co_return false;  // selection rejected
            }
        }
        const std::optional<QString> read = co_await readSafely(tx, group);
        if (read != target || !tx->stillEligible()) {
            co_return false;  // selection unconfirmed
        }
    }
    for (const auto& [group, target] : tx->targets) {
        const std::optional<QString> read = co_await readSafely(tx, group);
        if (read != target || !tx->stillEligible()) {
            co_return false;  // selection changed before commit
        }
    }
    co_return true;
}

// Puts one changed group back when it still shows the target; true when it reads back restored.
QCoro::Task<bool> restoreGroup(std::shared_ptr<GroupTransaction> tx, Changed changed) {
    try {
        const QString refusal = (co_await tx->steps.change(changed.group, changed.previous)).trimmed();
        if (!refusal.isEmpty() || !tx->current()) {
            co_return false;
        }
    } catch (...) {
        co_return false;
    }
    const std::optional<QString> read = co_await readSafely(tx, changed.group);
    co_return read == changed.previous && tx->current();
}

// Walks the changed groups newest first. Stops at once when the switch is superseded; leaves a
// group alone that someone else moved meanwhile or whose old node may no longer be selected.
QCoro::Task<ProxyGroupCommit> rollBack(std::shared_ptr<GroupTransaction> tx) {
    bool complete = true;
    for (auto it = tx->changed.rbegin(); it != tx->changed.rend(); ++it) {
        if (!tx->current()) {
            co_return ProxyGroupCommit::recoveryIncomplete;
        }
        const std::optional<QString> shown = co_await readSafely(tx, it->group);
        if (!tx->current()) {
            co_return ProxyGroupCommit::recoveryIncomplete;
        }
        if (shown == it->previous) {
            continue;
        }
        bool restored = false;
        if (shown == it->target && tx->eligible(it->previous)) {
            restored = co_await restoreGroup(tx, *it);
        }
        complete = complete && restored;
    }
    co_return complete ? ProxyGroupCommit::rejected : ProxyGroupCommit::recoveryIncomplete;
}

}  // namespace

QString proxyGroupCommitName(ProxyGroupCommit outcome) {
    const std::string_view name = enumName(outcome);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QCoro::Task<ProxyGroupCommit> commitProxyGroups(ProxyGroupCommitSteps steps, SelectedMap targets) {
    const auto tx = std::make_shared<GroupTransaction>(GroupTransaction{std::move(steps), std::move(targets), {}, {}});
    if (tx->targets.empty() || !tx->stillEligible()) {
        co_return ProxyGroupCommit::rejected;
    }
    const bool snapshotTaken = co_await takeSnapshot(tx);
    if (!snapshotTaken) {
        co_return ProxyGroupCommit::rejected;  // nothing was changed
    }
    bool applied = false;
    try {
        applied = co_await applyAll(tx);
    } catch (...) {
        applied = false;
    }
    if (applied) {
        try {
            if (tx->steps.onCommit) {
                tx->steps.onCommit(tx->targets);
            }
            co_return ProxyGroupCommit::committed;
        } catch (...) {
            // a commit that could not be recorded is undone like any other failure
        }
    }
    co_return co_await rollBack(tx);
}

QCoro::Task<bool> commitProxySelection(ProxySelectionSteps steps, QString proxy) {
    try {
        if (!steps.isEligible(proxy)) {
            co_return false;
        }
        notifyDispatched(steps.onDispatched);
        const QString refusal = (co_await steps.change(proxy)).trimmed();
        if (!refusal.isEmpty() || !steps.isEligible(proxy)) {
            co_return false;
        }
        const std::optional<QString> read = co_await steps.read();
        if (read != proxy || !steps.isEligible(proxy)) {
            co_return false;
        }
        if (steps.onCommit) {
            steps.onCommit();
        }
        co_return true;
    } catch (...) {
        co_return false;
    }
}

void finalizeProxySwitchConnections(const std::function<void()>& close, bool closeFlag, bool keep,
                                    const std::function<void()>& reset) {
    if (keep) {
        return;
    }
    if (closeFlag) {
        close();
    } else {
        reset();
    }
}
