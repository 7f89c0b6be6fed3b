#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/clock.h"
#include "connect/node_force.h"

class Preferences;

// Where the directive in force and the restore record outlive the process.
class NodeForceStore {
public:
    virtual ~NodeForceStore() = default;
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // Stores `text`, or removes the entry for none.
    virtual QCoro::Task<void> write(std::optional<QString> text) = 0;
};

// The store on the client's preferences, under "node_force_state_v1".
class PrefsNodeForceStore final : public NodeForceStore {
public:
    static constexpr const char* KEY = "node_force_state_v1";
    explicit PrefsNodeForceStore(Preferences& preferences) : _preferences(preferences) {}
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(std::optional<QString> text) override;

private:
    Preferences& _preferences;
};

// The one directive in force, its expiry, per-node cooldowns, execution times, first-report marks
// and the record of the user's selection to put back. The directive and the record are
// persisted; the rest lives in memory.
//
// One per process, owned by the AppContext; on the event loop.
class NodeForceState {
public:
    using Listener = std::function<void(const NodeForceTransition&)>;

    NodeForceState(Clock& clock, std::shared_ptr<NodeForceStore> store);
    ~NodeForceState();
    NodeForceState(const NodeForceState&) = delete;
    NodeForceState& operator=(const NodeForceState&) = delete;

    // The single listener, called synchronously with every transition that releases or applies.
    void setOnTransition(Listener listener) { _onTransition = std::move(listener); }

    // The data of a code-0 heartbeat reply; data without a valid "node_force" block releases.
    NodeForceTransition ingestHeartbeat(const Json& data);
    // The held directive while its time lasts.
    std::optional<NodeForceDirective> active();
    // Takes the stored directive and record; calls no listener and marks nothing executed.
    QCoro::Task<void> load();
    // Releases a held directive whose time has run out; an empty transition otherwise.
    NodeForceTransition checkExpiry();

    WallTime markExecuted(const NodeForceDirective& directive);
    bool shouldExecuteOnIngest(const NodeForceDirective& directive, const std::optional<QString>& currentNode);
    void cool(const NodeForceDirective& directive, const QString& node);
    bool inCooldown(const QString& id, const QString& node);
    // True the first time a (directive, result, node) is reported.
    bool firstReport(const QString& id, NodeForceResult result, const QString& node);

    const std::optional<NodeForceRestore>& restore() const { return _restore; }
    // Persists only a changed record.
    void setRestore(std::optional<NodeForceRestore> record);
    const std::optional<QString>& target() const { return _target; }
    void setTarget(std::optional<QString> node) { _target = std::move(node); }
    void onSessionEnd() { _target.reset(); }

    // The held directive even when expired, and its expiry.
    const std::optional<NodeForceDirective>& directive() const { return _directive; }
    const std::optional<WallTime>& expiresAt() const { return _expiresAt; }

private:
    struct Writes;
    static QCoro::Task<void> _writeLatest(std::shared_ptr<Writes> writes);

    NodeForceTransition _apply(std::optional<NodeForceDirective> directive);
    void _pruneCooldown();
    void _scheduleExpiry();
    void _persist();
    std::optional<QString> _encode() const;

    Clock& _clock;
    std::shared_ptr<Writes> _writes;
    Listener _onTransition;
    std::optional<NodeForceDirective> _directive;
    std::optional<WallTime> _expiresAt;
    std::unique_ptr<Timer> _expiryTimer;
    std::map<QString, WallTime> _cooldowns;
    std::map<QString, WallTime> _executed;
    std::optional<QString> _target;
    std::optional<NodeForceRestore> _restore;
    QSet<QString> _reported;
};
