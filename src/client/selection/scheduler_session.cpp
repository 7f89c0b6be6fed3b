/*
 * Decides which scheduler replies count and keeps the state they set. A request gets a ticket from
 * beginRequest; its reply passes accept, which checks context and sequence, then the assignment,
 * then the v2 block, which is handed to the policy state of its scope. The assignment fixes the
 * scope that later v2 blocks must name. Changing the network or account draws a new context, so
 * tickets still under way no longer match and their replies are refused.
 */
#include "selection/scheduler_session.h"

#include <stdexcept>

#include "common/clock.h"
#include "common/secure_random.h"
#include "selection/network_observation.h"
#include "selection/scheduler_wire.h"

using namespace scheduler_wire;

namespace {

// 128 bits: a context cannot be guessed from outside.
constexpr int CONTEXT_BYTES = 16;
// Highest revision the server sends: what a double still holds exactly.
constexpr qint64 MAX_ASSIGNMENT_REVISION = 9'007'199'254'740'991;

// The scope of a block: exactly the five keys holding text, for this platform and brand.
SchedulerScope readBlockScope(const Json& block) {
    const auto scope = SchedulerPolicyState::readScope(member(block, "scope"));
    require(scope.has_value() && (*scope)[2] == "windows" && (*scope)[3] == "vemra");
    return *scope;
}

bool isNone(const Json& data, const char* key) { return !has(data, key); }

}  // namespace

// _random is declared before _context, so it is already bound when drawContext uses it here; the
// field order in the class must stay that way.
SchedulerSession::SchedulerSession(Clock& clock, SecureRandom& random, NetworkObservation& observation)
    : _clock(clock), _random(random), _observation(observation), _context(drawContext()) {
    _observation.bind(_context);
}

SchedulerSession::~SchedulerSession() = default;

// The first ticket is number 1, and neither a rotation nor an account change resets the counter,
// so sequences keep rising across contexts.
SchedulerRequestTicket SchedulerSession::beginRequest(const QString& context) { return {context, ++_requestCounter}; }

bool SchedulerSession::accept(const Json& data, const SchedulerRequestTicket& ticket) {
    // An equal sequence passes, so one reply can deliver both its blocks and its legacy hint under
    // the same ticket. After 7 was taken, 6 is refused and 7 still goes through.
    if (ticket.context != _context || ticket.sequence < _lastAcceptedSequence || !data.is_object()) {
        return false;
    }
    try {
        return acceptBlocks(data, ticket);
    } catch (const std::exception&) {
        return false;
    }
}

bool SchedulerSession::acceptBlocks(const Json& data, const SchedulerRequestTicket& ticket) {
    if (isNone(data, "scheduler_assignment")) {
        // Once assigned, a reply without an assignment speaks for no scope we hold.
        return !_scopeKey && acceptV2(member(data, "scheduler_v2"), ticket);
    }
    const Json& assignment = member(data, "scheduler_assignment");
    require(assignment.is_object());
    const qint64 revision = integer(member(assignment, "revision"));
    // The stored revision starts at -1, so a first assignment may carry 0. An equal revision is
    // accepted again, a lower one is not.
    require(revision >= 0 && revision <= MAX_ASSIGNMENT_REVISION && revision >= _assignmentRevision);
    require(integer(member(assignment, "v")) == 1);
    require(QString::fromStdString(text(member(assignment, "context"))) == ticket.context);
    const qint64 serverTime = integer(member(assignment, "server_time"));
    // Server time may repeat but not run backwards, and must lie near our clock: with ours at
    // 1000, values from 880 to 1120 pass.
    require(serverTime >= _lastServerTime && distance(serverTime, wallSeconds(_clock)) <= MAX_CLOCK_SKEW_S);
    const SchedulerScope scope = readBlockScope(assignment);
    SchedulerPolicyState::requireValidScope(scope);
    const QString cohort = QString::fromStdString(scope[4]);
    // A revision stands for one cohort: repeating it with a different cohort refuses the block,
    // while a higher revision may change the cohort.
    require(revision != _assignmentRevision || cohort == _cohort);

    std::string key = SchedulerPolicyState::scopeKey(scope);
    // All checks on the assignment stand above, so a refusal there leaves the session unchanged.
    // An unset key differs from any text, so the first assignment also drops a current policy that
    // came from an earlier v2 block. The dropped state stays cached and a later block for its
    // scope reuses it.
    if (key != _scopeKey) {
        if (_current) {
            _current->invalidate();
        }
        _current = nullptr;
    }
    _scopeKey = std::move(key);
    _assignmentRevision = revision;
    _cohort = cohort;
    _lastAcceptedSequence = ticket.sequence;
    _lastServerTime = serverTime;
    if (isNone(data, "scheduler_v2")) {
        return true;
    }
    // The v2 block is measured against what was just stored: it must name the assignment's scope
    // and carry a server time no earlier than the assignment's.
    return acceptV2(member(data, "scheduler_v2"), ticket);
}

bool SchedulerSession::acceptV2(const Json& block, const SchedulerRequestTicket& ticket) {
    require(block.is_object());
    const qint64 serverTime = integer(member(block, "server_time"));
    require(serverTime >= _lastServerTime);
    require(QString::fromStdString(text(member(block, "context"))) == ticket.context);
    SchedulerScope scope = readBlockScope(block);
    const std::string key = SchedulerPolicyState::scopeKey(scope);
    require(!_scopeKey || key == *_scopeKey);

    auto cached = _policies.find(key);
    // A new state stays out of the cache until it has ingested its block. Caching it earlier would
    // let a refused block turn on v2 authority, which a non-empty cache is enough to grant.
    std::shared_ptr<SchedulerPolicyState> fresh;
    if (cached == _policies.end()) {
        // With 128 scopes cached a further one is refused, while blocks for the cached ones are
        // still taken.
        require(_policies.size() < MAX_CACHED_SCOPES);
        fresh = std::make_shared<SchedulerPolicyState>(_clock, std::move(scope));
    }
    SchedulerPolicyState& state = fresh ? *fresh : *cached->second;
    if (!state.ingest(block)) {
        return false;
    }
    if (fresh) {
        // Moving the shared pointer into the map does not move the state it owns, so the reference
        // `state` stays valid for _current below.
        _policies.emplace(key, std::move(fresh));
    }
    _current = &state;
    _lastAcceptedSequence = ticket.sequence;
    _lastServerTime = serverTime;
    return true;
}

bool SchedulerSession::acceptLegacyTicket(const SchedulerRequestTicket& ticket) {
    if (ticket.context != _context || ticket.sequence < _lastAcceptedSequence) {
        return false;
    }
    _lastAcceptedSequence = ticket.sequence;
    return true;
}

void SchedulerSession::bindAccount(qint64 userId) {
    if (_boundAccount == userId) {
        return;
    }
    _boundAccount = userId;
    // _current is a plain pointer into the cache, so it is cleared before the states it may point
    // to are released.
    _current = nullptr;
    _policies.clear();
    _scopeKey.reset();
    _cohort.reset();
    // Back to -1, so the next account's assignment may start at any valid revision.
    _assignmentRevision = -1;
    rotateNetwork();
}

void SchedulerSession::rotateNetwork() {
    _context = drawContext();
    _observation.bind(_context);
    // The server time floor belongs to the old context and goes with it. Scope key, revision and
    // cohort stay, so an assignment held before the rotation still binds the blocks that follow.
    _lastServerTime = 0;
    for (auto& [key, state] : _policies) {
        state->invalidate();
    }
    _current = nullptr;
}

SchedulerPolicyState* SchedulerSession::policyFor(const std::string& scopeKey) const {
    const auto it = _policies.find(scopeKey);
    return it == _policies.end() ? nullptr : it->second.get();
}

QString SchedulerSession::drawContext() {
    const QByteArray bytes = _random.bytes(CONTEXT_BYTES);
    // A short draw throws before _context is assigned. A full one of 16 bytes gives 32 digits.
    if (bytes.size() != CONTEXT_BYTES) {
        throw std::runtime_error("the secure random source gave too few bytes");
    }
    return QString::fromLatin1(bytes.toHex());
}

namespace SchedulerCapabilities {

QStringList forPlatform() {
    return {QStringLiteral("scheduler-v1"), QStringLiteral("network-observation-v1"), QStringLiteral("scheduler-v2"),
            QStringLiteral("scheduler-cohort-v1"), QStringLiteral("scheduler-routes-v1")};
}

}  // namespace SchedulerCapabilities

std::shared_ptr<SchedulerPolicyState> SchedulerSession::sharedCurrentPolicy() const {
    for (const auto& [key, state] : _policies) {
        // _current carries no ownership, so the owning pointer is looked up in the cache. A null
        // _current matches no entry and gives null.
        if (state.get() == _current) {
            return state;
        }
    }
    return nullptr;
}
