#pragma once

#include <QtCore/QBindable>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtCore/QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/account_verdict.h"
#include "common/async/serial_chain.h"
#include "common/clock.h"
#include "common/json_value.h"
#include "gateway/gateway_signer.h"

class Preferences;

// The gateway's record of one answered subscribe request, as the guard reads it.
struct AccountGuardReceipt {
    qint64 uid = 0;                   // the user id at the time of the receipt
    qint64 code = 0;                  // the reply's result code; 0 on success
    std::optional<QString> userinfo;  // the reply's quota text on success
    qint64 atMs = 0;                  // Unix ms on the server-corrected clock
    std::optional<QString> reason;    // for code 4004: the server's reason
    bool operator==(const AccountGuardReceipt&) const = default;
};

// Who is signed in: the user id and the per-user signing secret. The secret compares as the same
// key object, so a new sign-in of the same user is another identity.
struct AccountSessionIdentity {
    qint64 uid = 0;
    GwKey secret;
    bool operator==(const AccountSessionIdentity&) const = default;
};

// Everything the guard knows of the world and does to it. Readers answer live; the runtime
// implements it over the gateway, its membership cache, the controller and the report outbox.
class AccountGuardEnv {
public:
    virtual ~AccountGuardEnv() = default;
    // "vemra:" and the decimal user id with a complete gateway session; else none.
    virtual std::optional<QString> scope() = 0;
    // A complete gateway session.
    virtual bool enabled() = 0;
    virtual qint64 uid() = 0;
    virtual std::optional<AccountGuardReceipt> lastReceipt() = 0;
    // Grows by one with every receipt the gateway records.
    virtual qint64 receiptSeq() = 0;
    virtual AccountSessionIdentity sessionIdentity() = 0;
    // One subscription fetch; its failures reach the caller.
    virtual QCoro::Task<void> fetchSubscription(bool force) = 0;
    virtual bool tunnelRunning() = 0;
    // Stops the tunnel and answers whether it is stopped now; a failure of the stop is raised.
    virtual QCoro::Task<bool> stopTunnel() = 0;
    // Files one report of flow "account"; returns at once and never fails.
    virtual void report(const QString& event, Json fields) = 0;
    // Refreshes the membership cache unless it is recent; never fails.
    virtual QCoro::Task<void> ensureMembership() = 0;
    virtual AccountTier tier() = 0;
    virtual std::optional<QString> membershipReason() = 0;
    // When a free account's quota comes back (Unix seconds), while that is still ahead.
    virtual std::optional<qint64> freeRecoveryAtSec() = 0;
};

// Decides whether a VPN start of the signed-in account may go ahead, stops a running tunnel when
// the back end has really stopped serving the account, and asks the screens for the
// unusable-account prompt. Evidence comes from the gateway's subscribe receipts; a suspicion is
// confirmed with one or two fresh fetches before anything is done. A confirmed verdict is
// latched for one hour per account scope. A remote switch with a staged rollout turns it on.
//
// Until install() it has no environment and allows everything. It has no timers: latch expiry,
// settling and throttles are comparisons with the clock's wall time, made when read.
// Confirmations never overlap; failures of fetches, membership calls, preferences and reports
// never reach callers, only a failure of the tunnel stop itself. One per process, made by the
// AppContext; on the event loop.
class AccountUsabilityGuard : public QObject {
    Q_OBJECT

public:
    // The period key of the last prompt counted as shown.
    static constexpr auto PROMPT_SHOWN_KEY = "account_unusable_prompt_shown_v1";
    // The last remote switch: "1" or "0", ":" and the guard rollout.
    static constexpr auto SWITCH_KEY = "account_unusable_guard_switch_v1";

    AccountUsabilityGuard(Clock& clock, Preferences& preferences, QObject* parent = nullptr);
    ~AccountUsabilityGuard() override;

    // Takes the environment and the install-id source, and loads the stored switch once.
    void install(std::unique_ptr<AccountGuardEnv> environment, std::function<QString()> installId);
    AccountGuardEnv* environment() const { return _env.get(); }

    // Before every start; `automatic` for every trigger but a manual one.
    QCoro::Task<AccountStartDecision> beforeStart(bool automatic);
    // While connections keep failing; true when this call stopped the tunnel.
    QCoro::Task<bool> onConnectionFailing(bool nodesExhausted);
    // The listener on the gateway's subscribe receipts: judges at once, queues any fetch.
    void observeReceipt(const AccountGuardReceipt& receipt);
    // The listener on the gateway's configuration replies.
    void onConfig(const Json& reply);
    // After a paid purchase or a granted check-in: clears the latch and settles for 180 s.
    void onEntitlementChanged();
    void promptShown(const AccountPromptRequest& request, const QList<AccountPromptAction>& actions);
    void promptHandled(const AccountPromptRequest& request, AccountPromptAction action);
    // "acct_near_quota_shown" or "acct_near_quota_click".
    void reportNearQuota(const QString& event, const NearQuotaNotice& notice);

    // The valid latched state, or none.
    std::optional<AccountUnusableState> state();
    // state(), but only while the tunnel is not running.
    std::optional<AccountUnusableState> idleState();
    AccountTier tier();
    // The quota of the gateway's last receipt when enabled, of code 0 and of the current user.
    std::optional<UserinfoQuota> lastQuota();
    bool checkinOffered();
    bool switchedOn();
    const AccountPromptConfig& config() const { return _config; }

    // The prompt the screens should show; the prompt host binds to it.
    std::optional<AccountPromptRequest> promptRequest() const { return _promptRequest.value(); }
    QBindable<std::optional<AccountPromptRequest>> bindablePromptRequest() { return &_promptRequest; }

signals:
    // The latch, the configuration, the tier or the last receipt changed.
    void changed();

private:
    bool _enabled();
    bool _settling();
    void _latch(const AccountVerdict& verdict);
    void _clear();
    void _requestPrompt(const AccountUnusableState& state, AccountPromptTrigger trigger);
    void _report(const QString& event, const AccountUnusableState& state, Json extra = Json::object());
    std::optional<AccountVerdict> _receiptSignal();
    QCoro::Task<std::optional<SubscribeReceipt>> _fetch(bool force);
    QCoro::Task<AccountConfirmResult> _confirm(std::optional<AccountVerdict> firstSignal, bool forceFirst = false);
    QCoro::Task<AccountConfirmResult> _single(std::optional<AccountVerdict> firstSignal, bool forceFirst = false);
    QCoro::Task<void> _ensureMembershipFor(SubscribeReceipt receipt);
    QCoro::Task<void> _refreshMembership();
    QCoro::Task<void> _refreshMembershipAndNotify(QPointer<AccountUsabilityGuard> self);
    QCoro::Task<void> _confirmObserved(SubscribeReceipt receipt);
    QCoro::Task<bool> _stopConfirmed(AccountVerdict verdict, QString trigger);
    void _loadSwitch();
    void _rememberSwitch(const AccountPromptConfig& config);
    void _applyConfig(const AccountPromptConfig& config);
    QString _installIdNow();

    static constexpr qint64 LONG_AGO = std::numeric_limits<qint64>::min() / 2;

    Clock& _clock;
    Preferences& _preferences;
    std::unique_ptr<AccountGuardEnv> _env;
    std::function<QString()> _installId = [] { return QString(); };
    AccountPromptConfig _config;
    std::optional<AccountUnusableState> _latched;
    qint64 _latchExpiry = 0;
    qint64 _settleUntil = 0;
    qint64 _lastFailureCheck = LONG_AGO;
    qint64 _lastObservedStart = LONG_AGO;
    SerialChain _confirmations;
    std::optional<QString> _lastPeriodKey;
    bool _periodKeyLoaded = false;
    QProperty<std::optional<AccountPromptRequest>> _promptRequest;
    qint64 _promptSequence = 0;
    bool _configReceived = false;
    bool _switchLoaded = false;
    bool _serverCheckin = false;
};

// The period key of a prompt: scope, "|", the kind's wire name, "|d" and the whole UTC days of
// its latch time, so that an observed or auto-stop prompt shows at most once per account, kind
// and day.
QString accountPromptPeriodKey(const AccountUnusableState& state);
