#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/enum_names.h"
#include "models/group_views.h"

// Transactional commits of group selections to the core: change, confirm by reading back, and
// roll back what was changed when anything goes wrong. Each takes the core as callables, so it
// runs against the real core or recording steps alike.

enum class ProxyGroupCommit {
    committed,           // every target reads back and the on-commit callback ran
    rejected,            // nothing changed, or every changed group was restored
    recoveryIncomplete,  // a changed group could not be restored
};

template <>
struct EnumInfo<ProxyGroupCommit> {
    static constexpr std::string_view typeName = "ProxyGroupCommit";
    static constexpr EnumEntry<ProxyGroupCommit> entries[] = {
        {ProxyGroupCommit::committed, "committed"},
        {ProxyGroupCommit::rejected, "rejected"},
        {ProxyGroupCommit::recoveryIncomplete, "recoveryIncomplete"},
    };
};

// The identifier of an outcome ("recoveryIncomplete"), as the log lines name it.
QString proxyGroupCommitName(ProxyGroupCommit outcome);

struct ProxyGroupCommitSteps {
    // Whether the proxy may be selected now.
    std::function<bool(const QString& proxy)> isEligible;
    // The selection guard: false once the work is stale.
    std::function<bool()> isCurrent;
    // Called once, just before the first change is sent; its failures are ignored. May be empty.
    std::function<void()> onDispatched;
    // Called with a copy of the targets once all are confirmed. May be empty.
    std::function<void(SelectedMap targets)> onCommit;
    // The group's current member as the core reports it now; none when it cannot be read.
    std::function<QCoro::Task<std::optional<QString>>(QString group)> read;
    // The core's refusal text; empty when it took the change.
    std::function<QCoro::Task<QString>(QString group, QString proxy)> change;
};

// The group transaction. "Still eligible" is: the guard holds and every target is eligible.
// Rejected at once (nothing sent) for an empty map, a switch no longer eligible, or a group whose
// member reads as none or empty. Then, in map order, changes each group whose member differs
// and reads every group back, and reads them all once more; eligibility is asked before each
// group and after each read. A refusal, a wrong read-back, a lost eligibility or a failing step
// rolls back the changed groups newest first: a group is read first, left alone when someone
// else moved it or its old node is no longer eligible, and changed back only when it shows the
// target. Rejected when every changed group reads back restored; recoveryIncomplete otherwise,
// and at once when the guard fails during the rollback. Never throws.
QCoro::Task<ProxyGroupCommit> commitProxyGroups(ProxyGroupCommitSteps steps, SelectedMap targets);

struct ProxySelectionSteps {
    std::function<bool(const QString& proxy)> isEligible;
    std::function<void()> onDispatched;  // may be empty; failures ignored
    std::function<void()> onCommit;      // may be empty
    // The group's member now, and the change of the group to a proxy (refusal text or empty).
    std::function<QCoro::Task<std::optional<QString>>()> read;
    std::function<QCoro::Task<QString>(QString proxy)> change;
};

// The single-group commit: false when the proxy is not eligible (nothing sent), when the core
// refuses, when the proxy stopped being eligible after the change or its read-back, when it does
// not read back, or on any failure; true after the on-commit callback ran. Nothing is rolled back.
QCoro::Task<bool> commitProxySelection(ProxySelectionSteps steps, QString proxy);

// After a committed switch: nothing when `keep`; else `close` when `closeFlag`, else `reset`.
void finalizeProxySwitchConnections(const std::function<void()>& close, bool closeFlag, bool keep,
                                    const std::function<void()>& reset);
