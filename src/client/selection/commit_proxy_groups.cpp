#include "selection/commit_proxy_groups.h"

#include <memory>
#include <utility>
#include <vector>

namespace {

struct Changed {
    QString group;
    QString previous;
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

using Reader = std::function<QCoro::Task<std::optional<QString>>(QString group)>;

QCoro::Task<std::optional<QString>> readSafely(Reader read, QString group) {
    try {
        co_return co_await read(std::move(group));
    } catch (...) {
        co_return std::nullopt;
    }
}

// Puts the changed groups back, newest first; true when each reads back restored.
QCoro::Task<bool> restore(ProxyGroupCommitSteps steps, std::vector<Changed> changed) {
    bool complete = true;
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
        QString refusal;
        try {
            refusal = (co_await steps.change(it->group, it->previous)).trimmed();
        } catch (...) {
            refusal = QStringLiteral("failed");
        }
        if (!refusal.isEmpty()) {
            complete = false;
            continue;
        }
        const std::optional<QString> read = co_await readSafely(steps.read, it->group);
        complete = complete && read == it->previous;
    }
    co_return complete;
}

struct Applied {
    bool ok = false;  // false as soon as the selection must be rolled back
    std::vector<Changed> changed;
};

// The change pass. A failing step leaves `progress` holding what was changed.
QCoro::Task<bool> applyAll(ProxyGroupCommitSteps steps, SelectedMap targets, SelectedMap previous,
                           std::shared_ptr<Applied> progress) {
    std::vector<Changed>& changed = progress->changed;
    bool dispatched = false;
    for (const auto& entry : targets) {
        const QString& group = entry.first;
        const QString& proxy = entry.second;
        const QString before = previous.at(group);
        if (before == proxy) {
            continue;
        }
        if (!steps.isCurrent()) {
            co_return false;  // selection superseded
        }
        if (!dispatched) {
            dispatched = true;
            notifyDispatched(steps.onDispatched);
        }
        const QString refusal = (co_await steps.change(group, proxy)).trimmed();
        if (!refusal.isEmpty()) {
            co_return false;  // selection rejected
        }
        changed.push_back({group, before});
        const std::optional<QString> read = co_await readSafely(steps.read, group);
        if (read != proxy || !steps.isCurrent()) {
            co_return false;  // selection unconfirmed, or superseded while it was read
        }
    }
    for (const auto& entry : targets) {
        const QString& group = entry.first;
        const QString& proxy = entry.second;
        const std::optional<QString> read = co_await readSafely(steps.read, group);
        if (read != proxy) {
            co_return false;  // selection changed before commit
        }
    }
    co_return steps.isCurrent();
}

}  // namespace

QString proxyGroupCommitName(ProxyGroupCommit outcome) {
    const std::string_view name = enumName(outcome);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QCoro::Task<ProxyGroupCommit> commitProxyGroups(ProxyGroupCommitSteps steps, SelectedMap targets) {
    if (targets.empty() || !steps.isCurrent()) {
        co_return ProxyGroupCommit::rejected;
    }
    for (const auto& entry : targets) {
        if (!steps.isEligible(entry.second)) {
            co_return ProxyGroupCommit::rejected;
        }
    }
    SelectedMap previous;
    for (const auto& entry : targets) {
        const std::optional<QString> read = co_await readSafely(steps.read, entry.first);
        if (!read) {
            co_return ProxyGroupCommit::rejected;
        }
        previous[entry.first] = *read;
    }
    const auto progress = std::make_shared<Applied>();
    try {
        progress->ok = co_await applyAll(steps, targets, previous, progress);
    } catch (...) {
        progress->ok = false;
    }
    if (progress->ok) {
        try {
            if (steps.onCommit) {
                steps.onCommit(targets);
            }
            co_return ProxyGroupCommit::committed;
        } catch (...) {
            // a commit that could not be recorded is undone like any other failure
        }
    }
    const bool restored = co_await restore(steps, progress->changed);
    co_return restored ? ProxyGroupCommit::rejected : ProxyGroupCommit::recoveryIncomplete;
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
        if (read != proxy) {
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
