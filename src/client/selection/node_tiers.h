#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/json_value.h"
#include "common/record.h"

class Preferences;

// The node tiers of the signed-in account: which nodes are VIP lines, which locked VIP nodes
// a free user is shown as teasers, and the VIP-line switches. They arrive with the subscription
// reply and are kept per account scope.

// The opened preferences store, fetched anew for every step that reads or writes it; fails when
// the store cannot be opened.
using PreferencesSource = std::function<QCoro::Task<Preferences*>()>;
// Opens `preferences` on each call.
PreferencesSource preferencesSourceOf(Preferences& preferences);

// A locked VIP node the node page may show to a free user.
struct LockedVipNode {
    QString name;                 // as the reply gave it, untrimmed
    QString region;               // two upper-case Latin letters, or empty
    std::optional<QString> city;  // trimmed, never blank
    bool operator==(const LockedVipNode&) const = default;

    // None for a value that is not a map or has no name that is non-blank text.
    static std::optional<LockedVipNode> tryParse(const Json& value);
    // {"name", "region" when non-empty, "city" when set}
    Json toJson() const;
};

// The node-tier block of a subscription reply. Malformed data never fails: it reads as the
// empty info (no VIP names, no locked nodes, every switch off).
struct NodeTierInfo {
    OrderedSet<QString> vipNames;            // in the order of "node_tiers"
    std::vector<LockedVipNode> lockedNodes;  // none named like a VIP node, no name twice
    bool showLocked = false;
    std::optional<QString> offer;
    bool preferVip = false;  // members' automatic selection prefers VIP lines

    // VIP names compare as a set, locked nodes as a list.
    bool operator==(const NodeTierInfo& other) const;

    static NodeTierInfo parse(const Json& value);
    // {"node_tiers_v": 1, "node_tiers", "locked_nodes", "vip_lines"}; parse reads it back equal.
    Json toJson() const;

    bool isVip(const QString& node) const { return vipNames.contains(node); }
    bool isEmpty() const { return vipNames.empty() && lockedNodes.empty(); }
    // Locked rows are shown: "show_locked", some locked node, and an offer of "membership".
    bool lockedVisible() const;
};

// The process's node tiers, made once by the AppContext. `info` answers the tiers only while the
// scope source names the scope they were accepted or restored for, so another account never
// sees them. Persisted under "node_tiers.v1" as {"scope", "info"}; preference failures are
// ignored, memory stays.
//
// A generation, raised by every accept and clear, orders the asynchronous steps: a persist or a
// restore that finds a newer generation after a wait does nothing. Lives on the event loop.
class NodeTierStore final : public QObject {
    Q_OBJECT

public:
    static constexpr auto PREFERENCE_KEY = "node_tiers.v1";
    // The current account scope ("vemra:" and the user id), none while signed out.
    using ScopeSource = std::function<std::optional<QString>()>;

    explicit NodeTierStore(PreferencesSource preferences, QObject* parent = nullptr);

    // Answers none until set; an empty source answers none too.
    void setScopeSource(ScopeSource source) { _scopeSource = std::move(source); }
    std::optional<QString> currentScope() const;

    // The tiers when the current scope is theirs; otherwise the empty info.
    NodeTierInfo info() const;
    // New tiers of an account, from a subscription reply: stored, persisted, announced.
    void accept(QString scope, NodeTierInfo info);
    // The account changed: the tiers go, the preference too; announced only when a scope was held.
    void clear();
    // Takes the persisted tiers when they belong to the current scope (announced), removes them
    // when they belong to another. Starts once; every call joins that one run. Never fails.
    QCoro::Task<void> restore();

signals:
    void changed();

private:
    QCoro::Task<void> persist(quint64 generation);
    QCoro::Task<void> runRestore(SharedResult<void> done);
    QCoro::Task<void> restoreBody();

    PreferencesSource _preferences;
    ScopeSource _scopeSource;
    NodeTierInfo _info;
    std::optional<QString> _scope;
    quint64 _generation = 0;
    std::optional<SharedResult<void>> _restore;
};
