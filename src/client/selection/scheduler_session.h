#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/json_value.h"
#include "selection/scheduler_policy_state.h"

class Clock;
class NetworkObservation;
class SecureRandom;

// The context and sequence of one outgoing request that carries the scheduler context.
struct SchedulerRequestTicket {
    QString context;
    qint64 sequence = 0;
    bool operator==(const SchedulerRequestTicket&) const = default;
};

// The client's end of the conversation with the server scheduler. It owns the scheduler context
// (a random id that ties a reply to the network and account it was asked for), numbers the
// requests that carry it so that a reply is taken only if no later-issued one was taken, takes
// the "scheduler_assignment" block and the envelope of "scheduler_v2" all or nothing, keeps one
// SchedulerPolicyState per scope and tells whether the v2 policy is in authority. Nothing of it
// is stored: a restart begins with a fresh context and no assignment.
//
// One instance, made by the AppContext; lives on the event loop.
class SchedulerSession {
public:
    // Most scopes the cache keeps; a new one beyond is refused.
    static constexpr std::size_t MAX_CACHED_SCOPES = 128;

    // Draws the first context and binds the observation to it.
    SchedulerSession(Clock& clock, SecureRandom& random, NetworkObservation& observation);
    ~SchedulerSession();
    SchedulerSession(const SchedulerSession&) = delete;
    SchedulerSession& operator=(const SchedulerSession&) = delete;

    // What requests carry as "scheduler_context": 32 lowercase hexadecimal digits.
    const QString& context() const { return _context; }
    // A ticket for a request that carries `context`.
    SchedulerRequestTicket beginRequest(const QString& context);
    // Takes the reply's assignment, or its v2 block when it carries one; true when taken in
    // full. Refusals are silent; an assignment stays taken when its v2 block is refused.
    bool accept(const Json& data, const SchedulerRequestTicket& ticket);
    // Whether the legacy hint of the ticket's reply may be taken; takes the ticket's sequence.
    bool acceptLegacyTicket(const SchedulerRequestTicket& ticket);
    // Another user (0: signed out) empties the cache, drops the assignment and the authority and
    // starts a new network context. The first call after start always counts.
    void bindAccount(qint64 userId);
    // A new context: the observation's token goes, cached policies wait for the new context.
    void rotateNetwork();

    // True while a scope is cached or an assignment held: the facade then answers from v2 rules.
    bool hasV2Authority() const { return !_policies.empty() || _scopeKey.has_value(); }
    // The state that took the last accepted v2 block; none after a scope change or rotation.
    SchedulerPolicyState* currentPolicy() const { return _current; }
    // The same, shared: whoever holds it may still read it after the cache has let it go.
    std::shared_ptr<SchedulerPolicyState> sharedCurrentPolicy() const;

    qint64 assignmentRevision() const { return _assignmentRevision; }
    const std::optional<QString>& cohort() const { return _cohort; }
    const std::optional<std::string>& scopeKey() const { return _scopeKey; }
    qint64 requestCounter() const { return _requestCounter; }
    qint64 lastAcceptedSequence() const { return _lastAcceptedSequence; }
    qint64 lastServerTime() const { return _lastServerTime; }
    std::size_t cachedScopes() const { return _policies.size(); }
    // The cached state of a scope key; none when not cached.
    SchedulerPolicyState* policyFor(const std::string& scopeKey) const;

private:
    bool acceptBlocks(const Json& data, const SchedulerRequestTicket& ticket);
    bool acceptV2(const Json& block, const SchedulerRequestTicket& ticket);
    QString drawContext();

    Clock& _clock;
    SecureRandom& _random;
    NetworkObservation& _observation;
    QString _context;
    qint64 _requestCounter = 0;
    qint64 _lastAcceptedSequence = 0;
    qint64 _lastServerTime = 0;
    std::optional<qint64> _boundAccount;
    std::map<std::string, std::shared_ptr<SchedulerPolicyState>> _policies;
    SchedulerPolicyState* _current = nullptr;
    std::optional<std::string> _scopeKey;
    qint64 _assignmentRevision = -1;
    std::optional<QString> _cohort;
};

namespace SchedulerCapabilities {
// What the heartbeat adds to its "capabilities": the scheduler features this client speaks.
QStringList forPlatform();
}  // namespace SchedulerCapabilities
