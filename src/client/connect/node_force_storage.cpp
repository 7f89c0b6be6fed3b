/*
 * Holds one forced directive, releases it when a heartbeat drops or replaces it or its time runs
 * out, and stores it for the next start. Heartbeats and the expiry timer both lead to _apply,
 * which swaps the directive, clears what belonged to the released one, rearms the timer, queues a
 * write and only then calls the listener. load fills only what memory does not hold yet, so a
 * directive taken from a heartbeat during the read is kept.
 */
#include "connect/node_force_storage.h"

#include <limits>

#include "common/async/detached.h"
#include "storage/preferences.h"

namespace {

// The null character separates the parts, so id "a" with node "bc" and id "ab" with node "c" give
// different keys.
QString forceNodeKey(const QString& id, const QString& node) { return id + QChar(0) + node; }

}  // namespace

QCoro::Task<std::optional<QString>> PrefsNodeForceStore::read() { co_return _preferences.getString(QString::fromLatin1(KEY)); }

QCoro::Task<void> PrefsNodeForceStore::write(std::optional<QString> text) {
    if (text) {
        _preferences.setString(QString::fromLatin1(KEY), *text);
    } else {
        _preferences.remove(QString::fromLatin1(KEY));
    }
    co_return;
}

// Writes run one at a time in call order; a value not yet started is replaced by a newer one, so
// the store always ends on the latest state.
struct NodeForceState::Writes {
    std::shared_ptr<NodeForceStore> store;
    SerialChain chain;
    // The outer optional says whether a write is waiting; the inner one is its value, where none
    // means removing the entry. A queued removal needs both levels.
    std::optional<std::optional<QString>> pending;
};

QCoro::Task<void> NodeForceState::_writeLatest(std::shared_ptr<Writes> writes) {
    // Taken out and cleared before the write suspends, so a change during the write finds nothing
    // waiting and queues a write of its own.
    std::optional<QString> text = std::move(*writes->pending);
    writes->pending.reset();
    try {
        co_await writes->store->write(std::move(text));
    } catch (const std::exception&) {
        // the state in memory goes on; the next change writes again
    }
}

NodeForceState::NodeForceState(Clock& clock, std::shared_ptr<NodeForceStore> store)
    : _clock(clock), _writes(std::make_shared<Writes>()) {
    _writes->store = std::move(store);
}

NodeForceState::~NodeForceState() = default;

NodeForceTransition NodeForceState::ingestHeartbeat(const Json& data) { return _apply(NodeForceDirective::fromHeartbeat(data)); }

std::optional<NodeForceDirective> NodeForceState::active() {
    // The moment of expiry already counts as expired: with an expiry at 100 s, 99 s is active and
    // 100 s is not.
    if (_directive && _expiresAt && _clock.now() < *_expiresAt) {
        return _directive;
    }
    return std::nullopt;
}

NodeForceTransition NodeForceState::_apply(std::optional<NodeForceDirective> directive) {
    // Copied before anything changes: the target is cleared further down, and a new expiry would
    // make an expired directive look active again.
    std::optional<NodeForceDirective> previous = _directive;
    std::optional<NodeForceDirective> wasActive = active();
    std::optional<QString> previousTarget = _target;

    NodeForceTransition transition;
    if (!directive) {
        _directive.reset();
        _expiresAt.reset();
        transition.released = previous;
        transition.target = previous ? previousTarget : std::nullopt;
    } else {
        // The same id is a refresh only while the old directive still runs; it then extends the
        // time and keeps the target, execution time and report marks. After expiry the same id
        // counts as a release and a new directive.
        bool refresh = wasActive && wasActive->id() == directive->id();
        _expiresAt = _clock.now() + std::chrono::seconds(directive->ttlSeconds());
        _directive = directive;
        if (previous && !refresh) {
            transition.released = previous;
            transition.target = previousTarget;
        }
        transition.current = directive;
        transition.isNew = !refresh;
    }
    if (transition.released) {
        // The separator in the prefix keeps the release of id "a" from erasing the marks of "ab".
        // Cooldowns are not cleared here and run out by themselves.
        const QString prefix = transition.released->id() + QChar(0);
        _target.reset();
        for (auto it = _reported.begin(); it != _reported.end();) {
            it = it->startsWith(prefix) ? _reported.erase(it) : std::next(it);
        }
        _executed.erase(transition.released->id());
    }
    _pruneCooldown();
    _scheduleExpiry();
    _persist();
    // Comes last so that a listener reading this object sees the state after the change.
    if ((transition.released || transition.current) && _onTransition) {
        _onTransition(transition);
    }
    return transition;
}

NodeForceTransition NodeForceState::checkExpiry() {
    if (_directive && !active()) {
        return _apply(std::nullopt);
    }
    return {};
}

void NodeForceState::_scheduleExpiry() {
    _expiryTimer.reset();
    if (!_expiresAt) {
        return;
    }
    Micros delay = std::max(Micros{0}, *_expiresAt - _clock.now());
    _expiryTimer = _clock.singleShot(delay, [this] { checkExpiry(); });
}

void NodeForceState::_pruneCooldown() {
    WallTime now = _clock.now();
    std::erase_if(_cooldowns, [now](const auto& entry) { return entry.second <= now; });
}

WallTime NodeForceState::markExecuted(const NodeForceDirective& directive) {
    WallTime now = _clock.now();
    _executed[directive.id()] = now;
    return now;
}

bool NodeForceState::shouldExecuteOnIngest(const NodeForceDirective& directive, const std::optional<QString>& currentNode) {
    auto it = _executed.find(directive.id());
    if (it == _executed.end()) {
        return true;
    }
    // Once executed, a directive is not repeated while the current node is the target. Otherwise
    // the retry time decides: executed at 100 s with 30 s to retry, it may run again from 130 s.
    if (_target && currentNode == _target) {
        return false;
    }
    return _clock.now() >= it->second + std::chrono::seconds(directive.retrySeconds());
}

void NodeForceState::cool(const NodeForceDirective& directive, const QString& node) {
    _cooldowns[forceNodeKey(directive.id(), node)] = _clock.now() + std::chrono::seconds(directive.retrySeconds());
}

bool NodeForceState::inCooldown(const QString& id, const QString& node) {
    auto it = _cooldowns.find(forceNodeKey(id, node));
    return it != _cooldowns.end() && _clock.now() < it->second;
}

bool NodeForceState::firstReport(const QString& id, NodeForceResult result, const QString& node) {
    QString key = forceNodeKey(id, node) + QChar(0) + wireNameText(result);
    if (_reported.contains(key)) {
        return false;
    }
    _reported.insert(key);
    return true;
}

void NodeForceState::setRestore(std::optional<NodeForceRestore> record) {
    if (record == _restore) {
        return;
    }
    _restore = std::move(record);
    _persist();
}

std::optional<QString> NodeForceState::_encode() const {
    bool withDirective = _directive && _expiresAt;
    if (!withDirective && !_restore) {
        return std::nullopt;
    }
    Json stored = Json::object();
    if (withDirective) {
        stored["directive"] = _directive->toJson();
        stored["exp"] = qint64(std::chrono::duration_cast<Millis>(_expiresAt->time_since_epoch()).count());
    }
    if (_restore) {
        stored["restore"] = _restore->toJson();
    }
    return QString::fromStdString(stored.dump());
}

void NodeForceState::_persist() {
    // If a write is still waiting, only its value is replaced. The task captures the shared Writes
    // instead of this, so a queued write does not depend on the object's lifetime.
    bool queued = _writes->pending.has_value();
    _writes->pending = _encode();
    if (!queued) {
        detached(_writes->chain.run([writes = _writes] { return _writeLatest(writes); }));
    }
}

QCoro::Task<void> NodeForceState::load() {
    std::optional<QString> text;
    try {
        text = co_await _writes->store->read();
    } catch (const std::exception&) {
        co_return;
    }
    if (!text || text->isEmpty()) {
        co_return;
    }
    Json stored = Json::parse(text->toStdString(), nullptr, false);
    if (!stored.is_object()) {
        co_return;
    }
    if (!_restore) {
        auto it = stored.find("restore");
        _restore = it == stored.end() ? std::nullopt : NodeForceRestore::fromJson(*it);
    }
    auto directiveAt = stored.find("directive");
    auto expAt = stored.find("exp");
    if (_directive || directiveAt == stored.end() || expAt == stored.end() || !expAt->is_number_integer()) {
        co_return;
    }
    std::optional<NodeForceDirective> directive = NodeForceDirective::tryParse(*directiveAt);
    if (!directive) {
        co_return;
    }
    // An integer past qint64 is no time of ours.
    if (expAt->is_number_unsigned() && expAt->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
        co_return;
    }
    qint64 expMs = expAt->get<qint64>();
    WallTime now = _clock.now();
    qint64 nowMs = std::chrono::duration_cast<Millis>(now.time_since_epoch()).count();
    // The expiry must lie after now and at most one full ttl ahead: with a ttl of 60 s and now at
    // 1,000,000 ms, 1,000,001 to 1,060,000 pass. This keeps a wall clock that was set back from
    // stretching the directive.
    if (expMs <= nowMs || expMs > nowMs + directive->ttlSeconds() * 1000) {
        co_return;
    }
    _directive = std::move(directive);
    _expiresAt = WallTime{Millis{expMs}};
    _scheduleExpiry();
}
