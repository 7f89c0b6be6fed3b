#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "common/async/single_flight.h"
#include "common/json_value.h"
#include "gateway/gateway_client.h"

class AppLocalizations;
class Preferences;

// A preference the facade had to write or remove could not be.
class PanelStoreError : public std::runtime_error {
public:
    explicit PanelStoreError(const QString& key)
        : std::runtime_error("preference not written: " + key.toStdString()) {}
};

// One renewal of an expired guest session shared by the store reads that meet the expiry
// together: a read answered 4003 in a guest session joins the renewal in flight, or starts one,
// and runs once more when it succeeded. Each read is retried at most once. On the event loop.
class StoreSessionRecovery {
public:
    // `isGuestSession` tells whether the session is a guest's; `renew` enters a new guest
    // session and answers whether it did (its failure reaches the reads that wait for it).
    StoreSessionRecovery(std::function<bool()> isGuestSession, std::function<QCoro::Task<bool>()> renew);

    // Runs `call`; on 4003 in a guest session, renews and runs it again. Answers the second
    // envelope after a renewal, else the first.
    QCoro::Task<GwResult> read(std::function<QCoro::Task<GwResult>()> call);

private:
    std::function<bool()> _isGuestSession;
    std::function<QCoro::Task<bool>()> _renew;
    SingleFlight<bool> _pending;
};

// The account and store facade of the screens, in the shape of an older panel client: every
// answer is a string-keyed map ("success", "message", "code", "data"), while every call goes to
// the back end through the gateway client. Its own parts: turning envelopes into those maps,
// one guest renewal shared by failing store reads, and the legacy user-information map.
//
// The AppContext makes the one instance beside the gateway client; tests make their own. It
// sends nothing itself. Failures of the signed call (transport, deadline, verification) reach
// the callers of the store operations, login, register and sendEmailVerify; a non-zero code
// never raises. On the event loop; it must outlive the calls it starts.
class SSPanelApi {
public:
    // Legacy preferences: the remembered e-mail (read and written), two that are only removed.
    static constexpr auto EMAIL_KEY = "sspanel_email";
    static constexpr auto COOKIE_KEY = "sspanel_cookie";
    static constexpr auto SUB_TOKEN_KEY = "sspanel_sub_token";
    // The token marker of screens that only ask whether there is one.
    static constexpr auto SESSION_TOKEN = "gw-session";
    // Shop-map texts, in every language.
    static constexpr auto SESSION_EXPIRED = "登录信息已过期，请退出后重新登录再试";
    static constexpr auto OPERATION_FAILED = "操作失败";

    struct Services {
        GatewayClient& gateway;
        Preferences& preferences;
        AppLocalizations& texts;
        // The quota line of the cached-or-fetched subscription ("upload=…; download=…;
        // total=…; expire=…"), none when the reply had none; raises when the fetch fails.
        // Empty: the user information carries no quota.
        std::function<QCoro::Task<std::optional<QString>>()> subscriptionUserinfo;
    };

    explicit SSPanelApi(Services services);
    ~SSPanelApi();
    SSPanelApi(const SSPanelApi&) = delete;
    SSPanelApi& operator=(const SSPanelApi&) = delete;

    // The gateway's sign-in map unchanged; on success the e-mail is remembered first.
    QCoro::Task<GwAuthResult> login(QString email, QString password, bool forceReplace = false,
                                    std::optional<QString> target = std::nullopt);
    // As login; no invite code is sent as the empty text.
    QCoro::Task<GwAuthResult> registerAccount(QString email, QString emailCode, std::optional<QString> inviteCode,
                                              QString password);
    // {"status": "success" or "fail", "message"}.
    QCoro::Task<Json> sendEmailVerify(QString email);
    // {"data": the user information} ("email", "plan_id" 1, "balance", "wallet_currency", and
    // from the quota line "u", "d", "transfer_enable", "expired_at"), or {"data": null} without
    // a complete session. Never raises: a failed part is left out, and a quota line that could not
    // be read adds "quota_failed": true beside "data", so no screen reads the absent quota as a
    // plan without limits.
    QCoro::Task<Json> getUserInfo();

    // Shop maps. The four reads renew an expired guest session once.
    QCoro::Task<Json> getPlans();
    QCoro::Task<Json> getWallet();
    QCoro::Task<Json> getOrders();
    QCoro::Task<Json> getPaymentMethods();
    QCoro::Task<Json> createOrder(Json order);
    QCoro::Task<Json> checkCoupon(QString code, qint64 planId);
    QCoro::Task<Json> checkout(QString tradeNo, qint64 methodId);
    QCoro::Task<Json> checkOrder(QString tradeNo);
    QCoro::Task<Json> cancelOrder(QString tradeNo);

    // SESSION_TOKEN with a complete session, else none.
    std::optional<QString> token() const;
    bool isLoggedIn() const;
    // Reads the remembered e-mail, then waits for the gateway's start.
    QCoro::Task<void> loadToken();
    // Forgets the remembered e-mail, removes the legacy preferences and signs out. The sign-out
    // runs even when a preference could not be removed; that failure is raised after it.
    QCoro::Task<void> clearToken();

    // The remembered e-mail of the last sign-in or registration.
    const std::optional<QString>& rememberedEmail() const { return _email; }

    // The shop map of an envelope: {"data"} for code 0, the expired-login text for 4003, else
    // {"success": false, "code", "message" or OPERATION_FAILED}.
    static Json shopMap(const GwResult& envelope);

private:
    QCoro::Task<Json> _storeRead(std::function<QCoro::Task<GwResult>()> call);
    QCoro::Task<Json> _shop(QCoro::Task<GwResult> call);
    void _remember(const QString& email);
    QCoro::Task<bool> _renewGuest();

    GatewayClient& _gateway;
    Preferences& _preferences;
    AppLocalizations& _texts;
    std::function<QCoro::Task<std::optional<QString>>()> _subscriptionUserinfo;
    std::optional<QString> _email;
    // getUserInfo renews a guest without an e-mail once per process.
    bool _guestRenewalTried = false;
    StoreSessionRecovery _recovery;
    // Tells a resumed call the facade is gone.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
