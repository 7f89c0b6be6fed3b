#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/account_usability_guard.h"
#include "common/async/single_flight.h"
#include "common/clock.h"
#include "common/json_value.h"

class ClientReportOutbox;
class GatewayClient;

// The "/entitlements" answer the membership cache is filled from.
struct AccountMembershipAnswer {
    Json membership;    // the "membership" map
    Json freeRecovery;  // the "free_recovery" value, any shape
};

// What the runtime reads of the gateway's subscription fetch and entitlements call, bound in the
// composition root. Each member may be empty: then it behaves as unavailable().
struct AccountGuardGatewayLink {
    // One subscription fetch with that force flag; failures are raised.
    std::function<QCoro::Task<void>(bool force)> fetchSubscription;
    // The entitlements call: the membership map and the free-recovery value, or none.
    std::function<QCoro::Task<std::optional<AccountMembershipAnswer>>()> membershipWithRecovery;
    // The last subscribe receipt and the count of receipts recorded so far.
    std::function<std::optional<AccountGuardReceipt>()> lastReceipt;
    std::function<qint64()> receiptCount;
    // Adds a receipt listener and answers its id; removes it by that id.
    std::function<int(std::function<void(const AccountGuardReceipt&)>)> addReceiptListener;
    std::function<void(int)> removeReceiptListener;

    // A gateway without those calls: a fetch fails with "not available", no membership answer,
    // no receipts.
    static AccountGuardGatewayLink unavailable();
};

// The controller as the runtime reaches it (it sits above account/).
struct AccountGuardControllerLink {
    // The controller's started state.
    std::function<bool()> isStart;
    // The proxy switch off, not initiated by the user; completes when the stop has finished.
    std::function<QCoro::Task<void>()> stopNotByUser;
};

// The account's plan class of a membership map: "state" "member" or "free", else unknown.
AccountTier accountTierOfMembership(const Json& membership);

// The last membership answer of one user.
struct MembershipCache {
    AccountTier tier = AccountTier::unknown;
    std::optional<QString> reason;
    std::optional<qint64> freeRecoveryAt;  // Unix seconds
    qint64 uid = 0;
    qint64 fetchedAt = 0;  // Unix ms
    SingleFlight<void> inFlight;

    void reset();
};

// The guard's environment in the running client: session, receipts and fetches from the
// gateway, the tunnel from the controller, reports into the outbox, and a membership cache of
// its own. Everything is read live; only the membership is cached.
class RuntimeAccountGuardEnv final : public AccountGuardEnv {
public:
    struct Services {
        GatewayClient& gateway;
        AccountGuardGatewayLink link;
        AccountGuardControllerLink controller;
        ClientReportOutbox& outbox;
        Clock& clock;
    };

    explicit RuntimeAccountGuardEnv(Services services);
    ~RuntimeAccountGuardEnv() override;

    std::optional<QString> scope() override;
    bool enabled() override;
    qint64 uid() override;
    std::optional<AccountGuardReceipt> lastReceipt() override;
    qint64 receiptSeq() override;
    AccountSessionIdentity sessionIdentity() override;
    QCoro::Task<void> fetchSubscription(bool force) override;
    bool tunnelRunning() override;
    QCoro::Task<bool> stopTunnel() override;
    void report(const QString& event, Json fields) override;
    // Fetches unless the cache holds this user's answer from less than 300 s ago; one fetch at
    // a time. An answer that arrives after the user changed is dropped.
    QCoro::Task<void> ensureMembership() override;
    AccountTier tier() override;
    std::optional<QString> membershipReason() override;
    std::optional<qint64> freeRecoveryAtSec() override;

    const MembershipCache& cache() const { return _cache; }

private:
    bool _membershipCurrent();
    QCoro::Task<void> _fetchMembership(qint64 uid);
    static QCoro::Task<void> _record(ClientReportOutbox& outbox, QString event, Json fields,
                                     std::shared_ptr<bool> alive);

    Services _s;
    MembershipCache _cache;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The listeners the runtime put into the gateway, to take out again.
struct AccountGuardRuntimeHooks {
    GatewayClient* gateway = nullptr;
    AccountGuardGatewayLink link;
    std::optional<int> receiptListener;
    QMetaObject::Connection configListener;
};

// Installs a new runtime environment into the guard, with the gateway's install id as its
// install-id source, and adds the guard's receipt and configuration listeners.
AccountGuardRuntimeHooks installAccountUsabilityRuntime(AccountUsabilityGuard& guard,
                                                        RuntimeAccountGuardEnv::Services services);
// Removes the two listeners; the environment stays installed in the guard.
void uninstallAccountUsabilityRuntime(AccountGuardRuntimeHooks& hooks);
