#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/async/single_flight.h"
#include "common/json_value.h"
#include "gateway/account_api.h"
#include "gateway/antiblock_transport.h"
#include "gateway/endpoint_pool.h"
#include "gateway/engagement_api.h"
#include "gateway/gateway_caller.h"
#include "gateway/gateway_events.h"
#include "gateway/gateway_neighbours.h"
#include "gateway/gateway_scheduler.h"
#include "gateway/gateway_session.h"
#include "gateway/gateway_signer.h"
#include "gateway/gateway_subscription.h"
#include "gateway/guest_vip_transfer.h"
#include "gateway/operation_results.h"
#include "gateway/payment_region.h"
#include "gateway/recovery_channel.h"
#include "gateway/region_access.h"
#include "gateway/region_pass.h"
#include "gateway/region_signals.h"
#include "gateway/store_api.h"
#include "gateway/usage_api.h"

class Clock;
class ConnectivityMonitor;
class GwLog;
class MachineIdentity;
class Preferences;
class Random;
class RegionNetworkChannel;
class RegionSignals;
class SecureRandom;
class SecureStore;
class TolvaneHttpOverrides;
struct Deployment;

class GatewayClient;
class GatewayHealing;
// Start-up: waits for init, then, in the background, refreshes the endpoints (on failure the
// rescue import, and on its success a second refresh) and, while the preferred Cloudflare
// addresses are stale, measures them again. Failures of the background work reach nobody.
QCoro::Task<void> initGatewayIfEnabled(GatewayClient& gateway);

// The client's one road to the operator's back end: every operation is a signed call, a JSON
// body posted to an API path on an endpoint type and raced over its endpoints and addresses.
// The operation groups are small APIs over its signed call (accountApi, storeApi, usageApi,
// engagementApi); the client keeps what they share.
// It owns the transport, the endpoint pool, the region pass vault, the session (GatewaySession:
// user id, per-user keys, e-mail, guest flag), the installation id, the clock offset learned from
// verified replies, the generations and network epoch that cut off late results, the
// configuration cache, the region decision and the payment region; it tells the parts above it
// through its GatewayEvents.
//
// The application key comes from the deployment. One per client, made by the AppContext, on the
// event loop; it outlives every call it starts.
class GatewayClient final : public GatewayCaller {
public:
    // Stored session (see GatewaySession).
    static constexpr auto UID_KEY = GatewaySession::UID_KEY;
    static constexpr auto AES_KEY = GatewaySession::AES_KEY;
    static constexpr auto HMAC_KEY = GatewaySession::HMAC_KEY;
    static constexpr auto EMAIL_KEY = GatewaySession::EMAIL_KEY;
    static constexpr auto GUEST_KEY = GatewaySession::GUEST_KEY;
    static constexpr auto INSTALL_ID_KEY = "gw_install_id";
    static constexpr auto ENDPOINTS_REFRESHED_AT_KEY = "gw_endpoints_refreshed_at";
    static constexpr auto GUEST_MODE_KEY = "gw_guest_mode";
    // A cached configuration reply is served this long.
    static constexpr qint64 CONFIG_CACHE_MS = 20'000;
    // A fetched subscription is served again without asking this long.
    static constexpr qint64 SUBSCRIPTION_CACHE_MS = 20'000;
    // Limits of the configuration request's network type and region signals.
    static constexpr Millis NETWORK_TYPE_LIMIT{1'000};
    static constexpr Millis REGION_SIGNALS_LIMIT{150};
    // A recovery batch holds at most this many events.
    static constexpr qsizetype RECOVERY_BATCH_MAX = 100;

    struct Services {
        Clock& clock;
        Random& random;
        SecureRandom& secureRandom;
        Preferences& preferences;
        SecureStore& secureStore;
        // Must outlive the client: the pool reads its built-in list from it.
        const Deployment& deployment;
        const TolvaneHttpOverrides& http;
        MachineIdentity& machine;
        // What the region signals are read from.
        ConnectivityMonitor& connectivity;
        RegionSignals& regionSignals;
        RegionNetworkChannel& regionNetwork;
        // The server scheduler's session; must outlive the client.
        GatewayScheduler& scheduler;
        // The gateway's log lines; must outlive the client.
        const GwLog& log;
    };

    explicit GatewayClient(Services services, GatewayNeighbours neighbours = {});
    ~GatewayClient();
    GatewayClient(const GatewayClient&) = delete;
    GatewayClient& operator=(const GatewayClient&) = delete;

    // What the client tells the parts above it; see GatewayEvents.
    GatewayEvents& events() { return _events; }

    // ---- state --------------------------------------------------------------------------------
    qint64 uid() const { return _session.uid(); }
    const GwKey& aesKey() const { return _session.aesKey(); }
    const GwKey& hmacSecret() const { return _session.hmacSecret(); }
    const QString& email() const { return _session.email(); }
    // Empty until init has run.
    const QString& installId() const { return _installId; }
    // Server time minus local time, learned from verified replies.
    qint64 clockOffsetMs() const { return _clockOffsetMs; }
    qint64 sessionGeneration() const { return _sessionGeneration; }
    qint64 regionGeneration() const { return _regionGeneration; }
    // The last endpoint refresh (Unix milliseconds), as init read it.
    qint64 endpointsRefreshedAt() const { return _endpointsRefreshedAt; }
    // A user id of at least 1 and both per-user keys.
    bool hasSession() const override { return _session.complete(); }
    // The stored guest flag; false when missing.
    bool isGuestSession() const { return _session.isGuest(); }

    AntiblockTransport& transport() { return _transport; }
    EndpointPool& pool() { return _pool; }
    RegionPassVault& passVault() { return _passVault; }
    RegionSignalCollector& regionSignals() { return _regionSignals; }
    RegionAccessStore& regionAccess() { return _regionAccess; }
    PaymentRegion& paymentRegion() { return _paymentRegion; }
    // Endpoint refresh, rescue import, fallback and repair.
    GatewayHealing& healing() { return *_healing; }
    // The operation groups.
    AccountApi& accountApi() { return _accountApi; }
    StoreApi& storeApi() { return _storeApi; }
    UsageApi& usageApi() { return _usageApi; }
    EngagementApi& engagementApi() { return _engagementApi; }

    // ---- start ----------------------------------------------------------------------------------
    // Ends the AWG sessions, raises the session generation, loads the pool, reads the stored
    // session (moving keys an earlier version left in the preferences to the secure store),
    // derives and stores an installation id when there is none, and loads the pass vault
    // (its failure ignored).
    QCoro::Task<void> init();

    // ---- the signed call -------------------------------------------------------------------------
    // See GatewayCaller::call.
    QCoro::Task<GwResult> call(QString path, bool authenticated, Json body, QString type,
                               std::optional<int> fanout = std::nullopt, GwContext budgetContext = {}) override;

    // ---- session --------------------------------------------------------------------------------
    // Turns a sign-in reply into the session: refused, malformed (": 响应异常", nothing changed),
    // unstored (-1001 ": 本地存储不可用", session cleared) or stored. Throws RecordError when "uid"
    // is neither missing nor a number.
    QCoro::Task<GwAuthResult> persistAuthSuccess(GwResult envelope, QString failureText, QString successText,
                                                 bool isGuest = false);
    // The guest session, now an account with this e-mail: uid and keys stay, so nobody is told;
    // the subscription cache is dropped. False when the binding was not stored.
    bool bindGuestEmail(QString email);
    // The host name, or "windows" when it is empty, "localhost" (any case) or unreadable.
    QString deviceName();
    // Posts "/guest" (auth, fan-out 1) and enters the guest session it answers.
    QCoro::Task<GwAuthResult> guest();
    // Ends the session: memory first (accountChanged told), then the stored keys; the installation
    // id stays.
    QCoro::Task<void> logout();

    // Tells accountChanged; a slot's failure is not the caller's.
    void notifyAccountChanged();

    // A check that stays true while the same account stays signed in: the same user id (above 0),
    // the identical signing-secret object, a subscription key present.
    std::function<bool()> captureSubscriptionRefreshSession() const;

    // ---- subscription (gateway/subscription_fetch.cpp) ----------------------------------------
    // The signed-in user's subscription from "/subscribe" (type "sub", fan-out 1), unsealed with
    // the subscription key. Served from the cache while it is younger than SUBSCRIPTION_CACHE_MS
    // unless forced or a minimum revision is asked, and then also by a fetch for the same session
    // already under way, which it waits for; a pending region authorization is waited out
    // (at most five waits of at most 15 s); a transport failure asks the endpoint self-heal for
    // one retry and then falls back to the cache of any age (not with a minimum revision).
    // Fails with GatewayError "not logged in" without a session, with
    // GatewayRegionSubscriptionUnavailable for region refusals and when the account, pass or
    // region changed meanwhile ("region_request_cancelled"), GatewaySubscriptionUnavailable for
    // 4004, the unsealing's failures, or GatewayError with the server's message. `funnel`, when
    // given, is told of each step.
    QCoro::Task<GatewaySubscription> fetchSubscription(bool force = false, qint64 minimumRevision = 0,
                                                       std::shared_ptr<SubscriptionFunnelSteps> funnel = {});
    // Drops the cached subscription (also its fallback use when the gateway fails).
    void invalidateSubscriptionCache();
    bool hasSubscriptionCache() const { return _subscriptionCache.has_value(); }
    // In memory only; a logout clears the last receipt, never the count.
    const std::optional<GatewaySubscribeReceipt>& lastSubscribeReceipt() const { return _lastSubscribeReceipt; }
    qint64 subscribeReceiptCount() const { return _subscribeReceiptCount; }

    // ---- configuration, heartbeat and reports -------------------------------------------------
    // The "/config" reply: the cached one while it is younger than CONFIG_CACHE_MS and its region
    // decision still fresh, else the fetch in flight, else a new fetch. Raises what the signed
    // call raises; a non-zero code is returned, neither cached nor told.
    QCoro::Task<GwResult> fetchConfig();
    // The network fetch behind it: cached (with the network observation and the payment region
    // fed) only while the region context is unchanged; a reply with code 0 is told as
    // configFetched either way. Its request belongs to the budget of `context`.
    QCoro::Task<GwResult> fetchConfigNetwork(GwContext context = {});
    // The back end's guest-mode switch, stored under GUEST_MODE_KEY; the stored one (false when
    // none) on any failure or another shape. Never fails.
    QCoro::Task<bool> fetchGuestMode();
    // Binds the scheduler to the account, refreshes its runtime and answers its context.
    QString schedulerContext();
    // Posts the payload to "/heartbeat" and hands a code-0 reply to the scheduler; asks for the
    // endpoint refresh after every answer. A transport failure is raised and hands nothing on.
    QCoro::Task<GwResult> heartbeat(Json payload);
    // "/version" for this build, with "locale" when not empty.
    QCoro::Task<GwResult> checkVersion(QString locale = {});
    // Client-report uploads, signed as the session when there is one.
    QCoro::Task<GwResult> reportClientEvents(QList<Json> events);
    QCoro::Task<GwResult> reportClientCrash(Json payload);
    // A channel for recovery reports bound to the account and installation now; none unless
    // permitted() answers true and there is a session and an installation id.
    std::shared_ptr<GatewayRecoveryChannel> bindRecoveryReports(std::function<bool()> permitted);
    // {"signature_uid", "signature_version": 1, "signature"} for a retention event; none without
    // a signed-in user or an installation id.
    std::optional<Json> signRetentionEvent(const QString& activityDate, const QString& eventId,
                                           const QString& eventType) const;
    // The id of the endpoint that answered the last "control" call; none before one did.
    std::optional<qint64> lastEndpointId() const;

    // ---- region ---------------------------------------------------------------------------------
    // The region decision for the current network epoch, asked of the back end at most twice,
    // else the stored one, else the fallback ("unknown"). Never fails.
    QCoro::Task<RegionAccessDecision> checkRegionAccess();
    // Rotates the scheduler's network, refreshes its runtime and invalidates the region context.
    void rotateRegionNetworkEpoch();
    // Resets the payment region, draws a new network epoch, raises the region generation and
    // drops the configuration cache.
    void invalidateRegionContext();
    // Redeems an access code for a region pass: {422, "invalid_access_code"} for a trimmed code
    // outside 12..128 UTF-8 bytes and {429, "redemption_in_progress"} while one runs, both
    // unsent; the back end's refusal as it came; {0, "ok", {"expires_at": n}} once the pass is
    // stored. Fails with GatewayError "invalid region access response" or "region access
    // identity changed" (nothing left in force), or the call's and the vault's failures.
    QCoro::Task<GwResult> redeemRegionAccess(QString code);

private:
    friend QCoro::Task<void> initGatewayIfEnabled(GatewayClient& gateway);

    // One exchange with its one retry on 4006 (clock skew).
    QCoro::Task<GwResult> _attempt(Endpoint endpoint, QString address, QString path, GwKey key, qint64 uid,
                                   QString bodyText, std::optional<QString> fixedInstallId = std::nullopt,
                                   std::function<bool()> isCurrent = {}, GwContext context = {});
    // One exchange: signs, sends, checks the reply (HTML: decoy_response; signature: bad_signature,
    // both layer verify; JSON that is no object: bad_envelope, layer http; no JSON: bad_format)
    // and reads the envelope. A verified reply moves the clock offset.
    QCoro::Task<GwResult> _attemptOnce(Endpoint endpoint, QString address, QString path, GwKey key, qint64 uid,
                                       QString bodyText, std::optional<QString> fixedInstallId = std::nullopt,
                                       std::function<bool()> isCurrent = {}, GwContext context = {});
    void _invalidateAwgSessions();
    // The wait loop of one fetch; `ensureCurrent` raises when the fetch no longer belongs to the
    // account and region it began with.
    QCoro::Task<GwResult> _requestRegionSubscription(Json body, std::function<void()> ensureCurrent);
    void _recordSubscribeReceipt(qint64 code, std::optional<QString> userinfo, std::optional<QString> reason = {});
    // The configuration reply's data for the fallback: the fresh cached reply, else a fetch of
    // its own under `context` (never one joined with other callers, whose request the budget
    // could not close); a refused reply raises.
    QCoro::Task<Json> _fallbackConfigData(GwContext context);
    // The first 32 digits of SHA-256("vemra-install:" + machine GUID), else a random id.
    QCoro::Task<QString> _deriveInstallId();
    QString _genInstallId();
    QCoro::Task<std::optional<QString>> _readMachineGuid();

    struct SubscriptionCache {
        GatewaySubscription result;
        qint64 storedAtMs = 0;
        qint64 uid = 0;  // the account it was fetched for; no other account is served it
    };
    // A fetch on its way to the back end, ended (queued) however it ends; `ensureCurrent` is its
    // own still-current check.
    struct SubscriptionFetchInFlight {
        qint64 uid = 0;
        std::function<void()> ensureCurrent;
        SharedResult<void> ended;
    };

    // The still-current check of one subscription fetch, captured at its start: raises
    // GatewayRequestCancelled once the client is gone and "region_request_cancelled" once the
    // session, the pass vault's generation or the region generation moved.
    std::function<void()> _captureSubscriptionFetch() const;
    // The fetch once the session is known; the cache served, the request made and its answer read.
    QCoro::Task<GatewaySubscription> _fetchSubscription(bool force, qint64 minimumRevision,
                                                        std::shared_ptr<SubscriptionFunnelSteps> funnel);
    // The cached subscription of `uid` while younger than SUBSCRIPTION_CACHE_MS.
    std::optional<GatewaySubscription> _freshSubscriptionCache(qint64 uid) const;

    QCoro::Task<GwResult> _regionRefused(GwResult result, qint64 regionGeneration, qint64 sessionUid, QString epoch,
                                         QString installId, qint64 uid, std::optional<QString> sentPass);
    QCoro::Task<GwResult> _redeem(QString code);
    // The network type of the connectivity kinds, "unknown" when they fail or take too long.
    QCoro::Task<QString> _observeNetworkType();
    QCoro::Task<std::optional<GwResult>> _sendRecovery(QList<Json> events, std::function<bool()> isCurrent, qint64 uid,
                                                       QString installId, GwKey secret);
    void _notifyConfigFetched(const Json& data);
    // The cached configuration reply while it is fresh (see fetchConfig).
    std::optional<GwResult> freshConfig() const;
    // The account a redemption is for: the session's user id, or 0 without a full session.
    qint64 _redeemUid() const { return hasSession() ? _session.uid() : 0; }
    void _clearSession();

    Clock& _clock;
    SecureRandom& _secureRandom;
    Preferences& _preferences;
    MachineIdentity& _machine;
    ConnectivityMonitor& _connectivity;
    GatewayScheduler& _scheduler;
    const GwLog& _log;
    GatewayNeighbours _neighbours;
    AppSecret _appSecret;

    GatewaySession _session;
    QString _installId;
    qint64 _clockOffsetMs = 0;
    qint64 _sessionGeneration = 0;
    qint64 _regionGeneration = 0;
    qint64 _endpointsRefreshedAt = 0;
    bool _redeeming = false;

    GatewayEvents _events;
    AntiblockTransport _transport;
    EndpointPool _pool;
    RegionPassVault _passVault;
    RegionSignalCollector _regionSignals;
    RegionAccessStore _regionAccess;
    PaymentRegion _paymentRegion;
    std::unique_ptr<GatewayHealing> _healing;
    // The configuration cache: the last reply with code 0, when it was stored, the fetch in flight.
    std::optional<GwResult> _configCache;
    qint64 _configCachedAtMs = 0;
    SingleFlight<GwResult> _configFlight;
    std::optional<SubscriptionCache> _subscriptionCache;
    std::shared_ptr<SubscriptionFetchInFlight> _subscriptionFetch;
    std::optional<GatewaySubscribeReceipt> _lastSubscribeReceipt;
    qint64 _subscribeReceiptCount = 0;
    AccountApi _accountApi;
    StoreApi _storeApi;
    UsageApi _usageApi;
    EngagementApi _engagementApi;
    // Tells a resumed call the client is gone.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

