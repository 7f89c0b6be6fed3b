/*
 * Supplies the account guard with the live state of the client, namely the gateway session,
 * subscription receipts and the tunnel, and passes its reports to the outbox.
 * installAccountUsabilityRuntime gives the guard a new environment and returns the hooks that
 * uninstallAccountUsabilityRuntime needs to take the listeners out again. ensureMembership fills
 * the one cache through _fetchMembership; the tier, reason and recovery getters just read it, so
 * they are of use after that call. Coroutines that need the environment or outbox after a wait
 * hold a copy of the _alive flag and test it first.
 */
#include "account/account_guard_runtime.h"

#include <stdexcept>

#include "common/async/detached.h"
#include "gateway/gateway_client.h"
#include "telemetry/client_report_outbox.h"

namespace {

constexpr qint64 MEMBERSHIP_FRESH_MS = 300'000;  // a membership answer younger than this is reused
constexpr auto REPORT_FLOW = "account";

QCoro::Task<void> unavailableFetch(bool /*force*/) {
    throw std::runtime_error("subscription fetch not available");
    // This line is not reached, but it makes the function a coroutine, so the exception is kept in
    // the task and raised where the caller awaits it.
    co_return;
}

QCoro::Task<std::optional<AccountMembershipAnswer>> noMembership() { co_return std::nullopt; }

}  // namespace

// Adding a listener here keeps nothing and answers -1, and removal ignores the id it is given.
AccountGuardGatewayLink AccountGuardGatewayLink::unavailable() {
    return AccountGuardGatewayLink{
        .fetchSubscription = unavailableFetch,
        .membershipWithRecovery = noMembership,
        .lastReceipt = [] { return std::optional<AccountGuardReceipt>(); },
        .receiptCount = [] { return qint64{0}; },
        .addReceiptListener = [](const std::function<void(const AccountGuardReceipt&)>&) { return -1; },
        .removeReceiptListener = [](int) {},
    };
}

// The match is exact, so "Member" gives unknown, as do a missing state, a state that is not a
// string and a membership that is not an object.
AccountTier accountTierOfMembership(const Json& membership) {
    if (!membership.is_object()) {
        return AccountTier::unknown;
    }
    const auto state = membership.find("state");
    if (state == membership.end() || !state->is_string()) {
        return AccountTier::unknown;
    }
    const auto& text = state->get_ref<const std::string&>();
    if (text == "member") {
        return AccountTier::member;
    }
    if (text == "free") {
        return AccountTier::free;
    }
    return AccountTier::unknown;
}

// The running flight is left alone because _fetchMembership calls this from inside it. With uid 0
// the next ensureMembership for a signed-in user fetches again.
void MembershipCache::reset() {
    tier = AccountTier::unknown;
    reason.reset();
    freeRecoveryAt.reset();
    uid = 0;
    fetchedAt = 0;
}

// After this the four link calls used by this class can be made without a test for empty. The
// listener members stay as given, since the install function tests them itself, and the
// controller's members are tested at each use.
RuntimeAccountGuardEnv::RuntimeAccountGuardEnv(Services services) : _s(std::move(services)) {
    const AccountGuardGatewayLink fallback = AccountGuardGatewayLink::unavailable();
    AccountGuardGatewayLink& link = _s.link;
    if (!link.fetchSubscription) {
        link.fetchSubscription = fallback.fetchSubscription;
    }
    if (!link.membershipWithRecovery) {
        link.membershipWithRecovery = fallback.membershipWithRecovery;
    }
    if (!link.lastReceipt) {
        link.lastReceipt = fallback.lastReceipt;
    }
    if (!link.receiptCount) {
        link.receiptCount = fallback.receiptCount;
    }
}

// The flag is shared, so it outlives this object and a coroutine that resumes later can still read
// it.
RuntimeAccountGuardEnv::~RuntimeAccountGuardEnv() { *_alive = false; }

// The uid is part of the scope, so two accounts do not share one.
std::optional<QString> RuntimeAccountGuardEnv::scope() {
    if (!enabled()) {
        return std::nullopt;
    }
    return QStringLiteral("vemra:") + QString::number(_s.gateway.uid());
}

bool RuntimeAccountGuardEnv::enabled() { return _s.gateway.hasSession(); }

qint64 RuntimeAccountGuardEnv::uid() { return _s.gateway.uid(); }

std::optional<AccountGuardReceipt> RuntimeAccountGuardEnv::lastReceipt() { return _s.link.lastReceipt(); }

qint64 RuntimeAccountGuardEnv::receiptSeq() { return _s.link.receiptCount(); }

AccountSessionIdentity RuntimeAccountGuardEnv::sessionIdentity() {
    return AccountSessionIdentity{_s.gateway.uid(), _s.gateway.hmacSecret()};
}

// Nothing is caught here, so a failed fetch reaches the awaiting caller.
QCoro::Task<void> RuntimeAccountGuardEnv::fetchSubscription(bool force) {
    auto fetching = _s.link.fetchSubscription(force);
    co_await std::move(fetching);
}

// A controller link without isStart counts as not running.
bool RuntimeAccountGuardEnv::tunnelRunning() { return _s.controller.isStart && _s.controller.isStart(); }

QCoro::Task<bool> RuntimeAccountGuardEnv::stopTunnel() {
    // Copied before the wait, since the environment may be destroyed while the stop is under way.
    auto alive = _alive;
    if (_s.controller.stopNotByUser) {
        auto stopping = _s.controller.stopNotByUser();
        co_await std::move(stopping);
    }
    // The flag must be tested first, because tunnelRunning reads members. With no stop call bound,
    // the answer is simply whether the tunnel is already down.
    co_return *alive && !tunnelRunning();
}

// Returns without waiting for the record to be stored.
void RuntimeAccountGuardEnv::report(const QString& event, Json fields) {
    detached(_record(_s.outbox, event, std::move(fields), _alive));
}

// Static, with the flag passed by value, so the coroutine does not depend on the environment still
// existing when it resumes.
QCoro::Task<void> RuntimeAccountGuardEnv::_record(ClientReportOutbox& outbox, QString event, Json fields,
                                                   std::shared_ptr<bool> alive) {
    try {
        // Only so that the entry meets the loaded sampling state.
        co_await outbox.recoverySamplePercent();
        // If the environment went away during the wait, the report is dropped and the outbox is
        // not touched again.
        if (!*alive) {
            co_return;
        }
        co_await outbox.record(std::move(fields), QString::fromLatin1(REPORT_FLOW), outbox.newFlowId(), ReportOutcome::ok,
                               event);
    } catch (...) {
        // A report never fails the guard.
    }
}

// Compared on each read, so after an account switch the old user's answer is hidden at once, even
// before a new fetch.
bool RuntimeAccountGuardEnv::_membershipCurrent() { return _cache.uid == _s.gateway.uid(); }

AccountTier RuntimeAccountGuardEnv::tier() { return _membershipCurrent() ? _cache.tier : AccountTier::unknown; }

std::optional<QString> RuntimeAccountGuardEnv::membershipReason() {
    return _membershipCurrent() ? _cache.reason : std::nullopt;
}

std::optional<qint64> RuntimeAccountGuardEnv::freeRecoveryAtSec() {
    if (!_membershipCurrent() || _cache.tier != AccountTier::free || !_cache.freeRecoveryAt) {
        return std::nullopt;
    }
    // The clock is cut to whole seconds and a time just reached counts as past: with recovery at
    // 1000, a clock of 999,999 ms still returns it and 1,000,000 ms gives none.
    if (_s.clock.nowMs() / 1000 >= *_cache.freeRecoveryAt) {
        return std::nullopt;
    }
    return _cache.freeRecoveryAt;
}

QCoro::Task<void> RuntimeAccountGuardEnv::ensureMembership() {
    const qint64 uid = _s.gateway.uid();
    // Without a valid uid there is nobody to ask for. An answer aged 299,999 ms is reused, one
    // aged 300,000 ms is fetched again.
    if (uid <= 0 || (_cache.uid == uid && _s.clock.nowMs() - _cache.fetchedAt < MEMBERSHIP_FRESH_MS)) {
        co_return;
    }
    try {
        auto joining = _cache.inFlight.run([this, uid] { return _fetchMembership(uid); });
        co_await std::move(joining);
    } catch (...) {
        // The cache stays as it was.
    }
}

QCoro::Task<void> RuntimeAccountGuardEnv::_fetchMembership(qint64 uid) {
    auto alive = _alive;
    std::optional<AccountMembershipAnswer> answer;
    try {
        auto fetching = _s.link.membershipWithRecovery();
        answer = co_await std::move(fetching);
    } catch (...) {
        // The cache and its old time stay untouched, so a failed call does not count as fresh.
        co_return;
    }
    // The flag comes first because reading the gateway goes through a member. The uid is compared
    // with the one the fetch was started for.
    if (!*alive || _s.gateway.uid() != uid) {
        co_return;  // not stored under the wrong account
    }
    if (!answer) {
        // This user's previous answer stays, with its old time, so the next call asks again.
        if (_cache.uid != uid) {
            // What is left belongs to another user, and clearing it keeps it from being reused
            // should that user return.
            _cache.reset();
        }
        co_return;
    }
    // Read after the wait, so the age counts from the arrival of the answer, and the recovery time
    // is worked out from the same moment.
    const qint64 now = _s.clock.nowMs();
    const AccountTier tier = accountTierOfMembership(answer->membership);
    std::optional<QString> reason;
    if (answer->membership.is_object()) {
        const auto found = answer->membership.find("reason");
        if (found != answer->membership.end() && found->is_string()) {
            reason = QString::fromStdString(found->get<std::string>());
        }
    }
    // No wait lies between these writes, so another coroutine on this thread cannot see a
    // half-filled cache.
    _cache.uid = uid;
    _cache.tier = tier;
    _cache.reason = std::move(reason);
    // A recovery time is kept for the free tier alone; the clock is passed in seconds to match the
    // cached unit.
    _cache.freeRecoveryAt =
        tier == AccountTier::free ? freeRecoveryResetAt(answer->freeRecovery, now / 1000) : std::nullopt;
    _cache.fetchedAt = now;
}

AccountGuardRuntimeHooks installAccountUsabilityRuntime(AccountUsabilityGuard& guard,
                                                        RuntimeAccountGuardEnv::Services services) {
    // The link is copied before services is moved away and before the constructor fills in
    // fallbacks, so a missing call is still empty in the hooks.
    AccountGuardRuntimeHooks hooks{.gateway = &services.gateway, .link = services.link};
    // This refers to the gateway itself and not to the services struct, so it stays usable in the
    // install-id callback after the move.
    GatewayClient& gateway = services.gateway;
    guard.install(std::make_unique<RuntimeAccountGuardEnv>(std::move(services)),
                  [&gateway] { return gateway.installId(); });
    if (hooks.link.addReceiptListener) {
        // The listener may be called after the guard is gone; the QPointer is then null and the
        // receipt is ignored. The id is kept because removal needs it.
        hooks.receiptListener = hooks.link.addReceiptListener(
            [guard = QPointer<AccountUsabilityGuard>(&guard)](const AccountGuardReceipt& receipt) {
                if (guard) {
                    guard->observeReceipt(receipt);
                }
            });
    }
    // With the guard as context object, Qt drops this connection by itself when the guard is
    // destroyed.
    hooks.configListener = QObject::connect(&gateway.events(), &GatewayEvents::configFetched, &guard,
                                            [guard = QPointer<AccountUsabilityGuard>(&guard)](const Json& data) {
                                                if (guard) {
                                                    guard->onConfig(data);
                                                }
                                            });
    return hooks;
}

void uninstallAccountUsabilityRuntime(AccountGuardRuntimeHooks& hooks) {
    // Hooks that were never filled by an install have no gateway, and there is nothing to remove.
    if (!hooks.gateway) {
        return;
    }
    if (hooks.receiptListener && hooks.link.removeReceiptListener) {
        hooks.link.removeReceiptListener(*hooks.receiptListener);
    }
    QObject::disconnect(hooks.configListener);
    // The gateway pointer stays set, so clearing these two is what makes a second call remove
    // nothing.
    hooks.receiptListener.reset();
    hooks.configListener = {};
}
