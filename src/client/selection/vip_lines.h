#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "account/membership_state.h"
#include "common/clock.h"
#include "selection/node_tiers.h"

// What the VIP tiers mean for the node page, for automatic selection and for a free user's pin.

// The VIP section of the node page.
struct VipLinesView {
    OrderedSet<QString> vipNames;               // VIP lines the page lists, in the tiers' order
    std::vector<LockedVipNode> lockedRows;      // teasers of nodes the page does not list
    bool operator==(const VipLinesView& other) const {
        return std::ranges::equal(vipNames, other.vipNames) && lockedRows == other.lockedRows;
    }

    bool hasVipSection() const { return !vipNames.empty() || !lockedRows.empty(); }
    bool isVip(const QString& node) const { return vipNames.contains(node); }
};

// The VIP rows among `listed`, and the locked rows a free user is offered (only when the tiers
// make them visible).
VipLinesView resolveVipLines(const QStringList& listed, const NodeTierInfo& info, MembershipStatus status);

// A free user's automatic selection leaves VIP lines out.
bool vipExcludedFromAutomation(const NodeTierInfo& info, MembershipStatus status, const QString& node);

// Whether the VIP lines' introduction may be shown for an account: once per account ever,
// remembered under "vip_lines_intro_seen.v1:" and the scope. Made once by the AppContext.
class VipIntroGate {
public:
    static constexpr auto PREFERENCE_PREFIX = "vip_lines_intro_seen.v1:";

    explicit VipIntroGate(PreferencesSource preferences) : _preferences(std::move(preferences)) {}

    // True only the first time for `scope`: false when already claimed in this run (the
    // preferences untouched), when stored as seen, when the seen mark cannot be written, or on
    // any failure.
    QCoro::Task<bool> claim(QString scope);

private:
    PreferencesSource _preferences;
    std::set<QString> _claimed;
};

// Keeps a free user off pinned VIP lines and asks for a fresh subscription when membership and
// the subscription's tiers disagree. Built and attached by the shell; every change of the
// membership or of the tiers evaluates again. A refresh runs at most once per scope and status
// within 600 s of the injected clock, never two at once. Lives on the event loop.
class VipLinesCoordinator final : public QObject {
    Q_OBJECT

public:
    struct Sources {
        MembershipState& membership;                             // its change signal evaluates
        std::function<MembershipStatus()> status;                // the membership status now
        NodeTierStore& tiers;
        std::function<QString()> lockedNode;                     // the user's pin; empty when none
        std::function<void(QString node)> unpin;                 // clears a free user's VIP pin
        std::function<QCoro::Task<void>()> refresh;              // fetches the subscription again
        std::function<std::optional<QString>()> scope;           // the account scope, none signed out
    };

    VipLinesCoordinator(Clock& clock, Sources sources, QObject* parent = nullptr);

    // Listens to the membership and the tiers; once only.
    void attach();
    void evaluate();

private:
    QCoro::Task<void> runRefresh();

    Clock& _clock;
    Sources _sources;
    std::optional<QString> _lastKey;
    std::optional<MonoTime> _lastTime;
    bool _inFlight = false;
    bool _attached = false;
};
