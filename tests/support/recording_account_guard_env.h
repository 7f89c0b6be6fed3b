#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "account/account_usability_guard.h"
#include "common/async/shared_result.h"
#include "common/clock.h"
#include "gateway/gateway_client.h"
#include "support/harness.h"
#include "support/test_backend/routes/signing_gateway.h"

// The account guard's world as a table test scripts it: a signed-in user (42 unless told), the
// gateway's last receipt and its counter, a queue of what each subscription fetch brings, the
// tunnel, the membership answer; and a record of every fetch, stop, membership refresh and
// report the guard asked for.
class RecordingAccountGuardEnv final : public AccountGuardEnv {
public:
    // What one subscription fetch does.
    struct Fetch {
        std::optional<AccountGuardReceipt> receipt;  // recorded as the gateway's next receipt; none: nothing new
        bool fail = false;                           // raises after recording nothing
        std::function<void()> during;                // runs while the fetch is under way
    };

    explicit RecordingAccountGuardEnv(Clock& clock) : _clock(clock) {}

    // ---- the script -----------------------------------------------------------------------------
    qint64 user = 42;
    bool complete = true;  // a complete gateway session
    bool scoped = true;    // the session gives an account scope
    GwKey secret = std::make_shared<const QByteArray>("secret-42");
    std::optional<AccountGuardReceipt> receipt;
    qint64 seq = 0;
    bool running = false;
    bool stopFails = false;
    AccountTier tierValue = AccountTier::free;
    std::optional<QString> reason;
    std::optional<qint64> freeRecovery;
    std::deque<Fetch> fetches;
    // While set and not completed, every fetch waits for it before it records anything.
    std::optional<SharedResult<void>> hold;

    // ---- what the guard did -----------------------------------------------------------------------
    std::vector<bool> forces;
    int stops = 0;
    int membershipCalls = 0;
    QList<std::pair<QString, Json>> reports;

    // A new sign-in: another user, or the same one with a new secret.
    void signInAs(qint64 uid) {
        user = uid;
        secret = std::make_shared<const QByteArray>("secret-" + QByteArray::number(uid));
    }
    // A receipt of the signed-in user at the clock's time.
    AccountGuardReceipt receiptOf(qint64 code, std::optional<QString> userinfo = std::nullopt,
                                  std::optional<QString> why = std::nullopt) {
        return AccountGuardReceipt{user, code, std::move(userinfo), _clock.nowMs(), std::move(why)};
    }
    // Records it as the gateway's last receipt.
    void record(const AccountGuardReceipt& next) {
        receipt = next;
        ++seq;
    }
    // A code-0 receipt whose quota is `used` of `total` bytes.
    AccountGuardReceipt quota(qint64 used, qint64 total) {
        return receiptOf(0, QStringLiteral("upload=0; download=%1; total=%2; expire=0").arg(used).arg(total));
    }
    QStringList reportNames() const {
        QStringList names;
        for (const auto& [name, fields] : reports) {
            names << name;
        }
        return names;
    }

    // ---- AccountGuardEnv --------------------------------------------------------------------------
    std::optional<QString> scope() override {
        return complete && scoped ? std::optional(QStringLiteral("vemra:") + QString::number(user)) : std::nullopt;
    }
    bool enabled() override { return complete; }
    qint64 uid() override { return user; }
    std::optional<AccountGuardReceipt> lastReceipt() override { return receipt; }
    qint64 receiptSeq() override { return seq; }
    AccountSessionIdentity sessionIdentity() override { return {user, secret}; }
    QCoro::Task<void> fetchSubscription(bool force) override {
        forces.push_back(force);
        Fetch step = fetches.empty() ? Fetch{} : std::move(fetches.front());
        if (!fetches.empty()) {
            fetches.pop_front();
        }
        if (hold) {
            SharedResult<void> gate = *hold;
            co_await gate.ready();
        }
        if (step.during) {
            step.during();
        }
        if (step.fail) {
            throw std::runtime_error("fetch failed");
        }
        if (step.receipt) {
            record(*step.receipt);
        }
    }
    bool tunnelRunning() override { return running; }
    QCoro::Task<bool> stopTunnel() override {
        ++stops;
        if (stopFails) {
            throw std::runtime_error("stop failed");
        }
        running = false;
        co_return true;
    }
    void report(const QString& event, Json fields) override { reports.push_back({event, std::move(fields)}); }
    QCoro::Task<void> ensureMembership() override {
        ++membershipCalls;
        co_return;
    }
    AccountTier tier() override { return tierValue; }
    std::optional<QString> membershipReason() override { return reason; }
    std::optional<qint64> freeRecoveryAtSec() override { return freeRecovery; }

private:
    Clock& _clock;
};

inline int& signInCounter() {
    static int counter = 0;
    return counter;
}

// Signs the gateway client in as `uid` with fresh per-user keys, telling the test back end's
// signing gateway the secret when one is given; false when the session was not stored.
inline bool signInGateway(GatewayClient& gateway, qint64 uid, test_backend::SigningGateway* backend = nullptr) {
    const QByteArray aes(32, char('a' + uid % 26));
    const QByteArray hmac = "hmac-" + QByteArray::number(uid) + "-" + QByteArray::number(signInCounter()++);
    if (backend) {
        backend->setUserSecret(uid, hmac);
    }
    const auto result = runTask(gateway.persistAuthSuccess(
        GwResult{0, QString(),
                 Json{{"uid", uid}, {"aes_key", aes.toBase64().toStdString()}, {"hmac_secret", hmac.toBase64().toStdString()}}},
        QStringLiteral("failed"), QStringLiteral("signed in")));
    return result && result->success && gateway.uid() == uid && gateway.hasSession();
}

