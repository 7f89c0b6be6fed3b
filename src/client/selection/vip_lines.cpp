/*
 * Matches the subscription's node tiers against the account's membership status. The two free
 * functions work from their arguments alone, while the gate and the coordinator remember what they
 * have already done. Each signal connected in attach leads to evaluate, which first clears a free
 * user's VIP pin and then decides whether a refresh is due. That refresh runs detached, and the
 * in-flight flag links its end back to later evaluations.
 */
#include "selection/vip_lines.h"

#include <QtCore/QPointer>

#include <chrono>

#include "common/async/detached.h"
#include "common/enum_names.h"
#include "storage/preferences.h"

namespace {

using namespace std::chrono_literals;

// How long a refresh for one scope and status holds off the next one.
constexpr Micros VIP_REFRESH_WINDOW = 600s;

}  // namespace

VipLinesView resolveVipLines(const QStringList& listed, const NodeTierInfo& info, MembershipStatus status) {
    VipLinesView view;
    if (info.isEmpty()) {
        return view;
    }
    for (const QString& name : info.vipNames) {
        if (listed.contains(name)) {
            view.vipNames.insert(name);
        }
    }
    // Any status other than member gets the teasers, not just free. A locked node the page already
    // lists is skipped, so it cannot appear twice.
    if (info.lockedVisible() && status != MembershipStatus::member) {
        for (const LockedVipNode& node : info.lockedNodes) {
            if (!listed.contains(node.name)) {
                view.lockedRows.push_back(node);
            }
        }
    }
    return view;
}

bool vipExcludedFromAutomation(const NodeTierInfo& info, MembershipStatus status, const QString& node) {
    // Tests for free rather than for not being a member, so any other status leaves VIP lines
    // selectable.
    return status == MembershipStatus::free && info.isVip(node);
}

// VipIntroGate

QCoro::Task<bool> VipIntroGate::claim(QString scope) {
    // Claimed before the first suspension, so two overlapping calls for one scope cannot both win.
    // The entry stays after a failure, which rules out a second try by this gate.
    if (!_claimed.insert(scope).second) {
        co_return false;
    }
    try {
        Preferences* preferences = co_await _preferences();
        const QString key = QString::fromLatin1(PREFERENCE_PREFIX) + scope;
        if (preferences->getBool(key).value_or(false)) {
            co_return false;
        }
        co_return preferences->setBool(key, true);
    } catch (...) {
        co_return false;  // an intro that cannot be remembered is not shown
    }
}

// VipLinesCoordinator

VipLinesCoordinator::VipLinesCoordinator(Clock& clock, Sources sources, QObject* parent)
    : QObject(parent), _clock(clock), _sources(std::move(sources)) {}

void VipLinesCoordinator::attach() {
    if (_attached) {
        return;
    }
    _attached = true;
    connect(&_sources.membership, &MembershipState::changed, this, &VipLinesCoordinator::evaluate);
    connect(&_sources.tiers, &NodeTierStore::changed, this, &VipLinesCoordinator::evaluate);
}

void VipLinesCoordinator::evaluate() {
    const std::optional<QString> scope = _sources.scope();
    if (!scope) {
        return;
    }
    const MembershipStatus status = _sources.status();
    const NodeTierInfo info = _sources.tiers.info();
    const bool free = status == MembershipStatus::free;
    if (const QString locked = _sources.lockedNode(); free && !locked.isEmpty() && info.isVip(locked)) {
        _sources.unpin(locked);
    }
    // Member tiers for a free user, or a free user's subscription for a member.
    const bool disagree = (free && !info.vipNames.empty()) ||
                          (status == MembershipStatus::member && info.vipNames.empty() && !info.lockedNodes.empty());
    if (!disagree || _inFlight) {
        return;
    }
    const QString key = *scope + u':' + enumNameText(status);
    const MonoTime now = _clock.monotonic();
    if (key == _lastKey && _lastTime && now - *_lastTime < VIP_REFRESH_WINDOW) {
        return;
    }
    // Recorded before the refresh starts, so a failed one uses up the window too. The flag must
    // also be up first, because a change signalled during the refresh enters evaluate again.
    _lastKey = key;
    _lastTime = now;
    _inFlight = true;
    detached(runRefresh());
}

QCoro::Task<void> VipLinesCoordinator::runRefresh() {
    // The coordinator may be destroyed while the refresh is suspended, so the flag is written only
    // if the guarded pointer still holds.
    QPointer<VipLinesCoordinator> self(this);
    try {
        co_await _sources.refresh();
    } catch (...) {
        // a failed refresh is tried again on a later change, after the window
    }
    if (self) {
        _inFlight = false;
    }
}
