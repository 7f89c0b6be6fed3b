/*
 * Answers questions about a proxy from one of two sources, picked afresh on each call by asking
 * the session whether v2 holds authority. Under v2 the injected rule lookup answers, and a proxy
 * without a rule has no weight and is neither avoided nor excluded. Fullness and weighted mode
 * come from the legacy hint alone, so both read false under v2.
 */
#include "selection/scheduler_selection.h"

#include "selection/scheduler_hint.h"
#include "selection/scheduler_session.h"

SchedulerSelection::SchedulerSelection(SchedulerHint& hint, SchedulerSession& session, RuleLookup ruleForProxy)
    : _hint(hint), _session(session), _ruleForProxy(std::move(ruleForProxy)) {}

bool SchedulerSelection::hasHint() { return v2() || _hint.hasHint(); }

std::optional<double> SchedulerSelection::weightOf(const QString& proxy) {
    if (!v2()) {
        return _hint.weightOf(proxy);
    }
    const auto rule = _ruleForProxy(proxy);
    return rule ? std::optional(rule->weight) : std::nullopt;
}

bool SchedulerSelection::isAvoided(const QString& proxy) {
    if (!v2()) {
        return _hint.isAvoided(proxy);
    }
    const auto rule = _ruleForProxy(proxy);
    return rule && rule->softAvoid;
}

bool SchedulerSelection::isFull(const QString& proxy) { return !v2() && _hint.isFull(proxy); }

bool SchedulerSelection::isHardExcluded(const QString& proxy) {
    if (!v2()) {
        return false;
    }
    const auto rule = _ruleForProxy(proxy);
    return rule && rule->hardExclude;
}

bool SchedulerSelection::weightedMode() { return !v2() && _hint.weightedMode(); }

std::optional<QString> SchedulerSelection::firstAllowed(const QStringList& proxies) {
    for (const QString& proxy : proxies) {
        if (!isHardExcluded(proxy)) {
            return proxy;
        }
    }
    return std::nullopt;
}

int SchedulerSelection::matchCount(const QStringList& proxies) {
    int count = 0;
    for (const QString& proxy : proxies) {
        // A name counts once however many of the four hold, but a name listed twice counts twice.
        if (weightOf(proxy) || isAvoided(proxy) || isHardExcluded(proxy) || isFull(proxy)) {
            ++count;
        }
    }
    return count;
}

// The counter rises before the signal goes out, so listeners get the new value: the first call
// sends 1.
void SchedulerSelection::changed() { emit changeCountChanged(++_changeCount); }

bool SchedulerSelection::v2() const { return _session.hasV2Authority(); }
