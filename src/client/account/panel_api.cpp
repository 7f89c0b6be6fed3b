/*
 * Gives the screens account and store answers as JSON maps built from gateway replies. Store reads
 * pass through _storeRead, where an expired guest session can be renewed and the call repeated,
 * while the other store calls pass through _shop and run once; both end in shopMap. Sign-in and
 * registration store the e-mail after success, loadToken brings it back and clearToken forgets it.
 * Methods that use members after a wait take a weak reference to _alive first and check it on
 * resuming.
 */
#include "account/panel_api.h"

#include "account/account_wire.h"
#include "account/store_results.h"
#include "common/qt_text.h"
#include "l10n/app_localizations.h"
#include "storage/preferences.h"

namespace {

// The back end's "session expired" code of the store calls.
constexpr qint64 PANEL_SESSION_EXPIRED_CODE = 4003;
// The user information of a gateway account always reads as this plan.
constexpr int PANEL_PLAN_ID = 1;
// Quota line keys and the user-information keys they fill.
constexpr std::pair<const char*, const char*> PANEL_QUOTA_KEYS[] = {
    {"upload", "u"}, {"download", "d"}, {"total", "transfer_enable"}, {"expire", "expired_at"}};

// Copies the quota line's pairs into `info`: lenient on purpose (any sign, repeats, missing
// keys); a later pair wins.
void copyQuota(Json& info, const QString& line) {
    // "upload=10; download=20; total=100; expire=0" sets "u" to 10, "d" to 20 and
    // "transfer_enable" to 100, and leaves "expired_at" out.
    for (const QString& part : line.split(u';')) {
        const QStringList pieces = part.trimmed().split(u'=');
        // Exactly one "=" is needed, so an empty part after a final ";" and a part like "a=b=c"
        // are both passed over.
        if (pieces.size() != 2) {
            continue;
        }
        bool isInteger = false;
        // The flag is also false for fractions and for numbers beyond 64 bits, so those pairs are
        // skipped rather than stored as 0.
        const qint64 value = pieces[1].trimmed().toLongLong(&isInteger);
        if (!isInteger) {
            continue;
        }
        const QString key = pieces[0].trimmed();
        for (const auto& [quotaKey, infoKey] : PANEL_QUOTA_KEYS) {
            if (key != QLatin1String(quotaKey)) {
                continue;
            }
            // The line's "expire=0" means a subscription without an end, as an absent one does;
            // kept, the account page would count it as long expired.
            if (key == QLatin1String("expire") && value <= 0) {
                // Erasing, not just skipping, lets this pair override an earlier one:
                // "expire=1700000000; expire=0" ends with no end date.
                info.erase(infoKey);
            } else {
                info[infoKey] = value;
            }
        }
    }
}

}  // namespace

// ---- store session recovery ----------------------------------------------------------------------

StoreSessionRecovery::StoreSessionRecovery(std::function<bool()> isGuestSession, std::function<QCoro::Task<bool>()> renew)
    : _isGuestSession(std::move(isGuestSession)), _renew(std::move(renew)) {}

// `call` is a function rather than a task because it may have to run twice, and each run needs a
// fresh task.
QCoro::Task<GwResult> StoreSessionRecovery::read(std::function<QCoro::Task<GwResult>()> call) {
    auto first = call();
    GwResult firstReply = co_await std::move(first);
    if (firstReply.code != PANEL_SESSION_EXPIRED_CODE || !_isGuestSession()) {
        co_return firstReply;
    }
    // Reads that find a renewal in flight wait for that one, so several expired reads do not each
    // open a guest session.
    auto renewing = _pending.run([this] { return _renew(); });
    const bool renewed = co_await std::move(renewing);
    // Without a renewal the caller gets the original 4003 envelope, which shopMap turns into the
    // expired-login text.
    if (!renewed) {
        co_return firstReply;
    }
    auto second = call();
    // The second envelope is returned whatever its code, even another 4003, so a read cannot loop.
    co_return co_await std::move(second);
}

// ---- facade --------------------------------------------------------------------------------------

SSPanelApi::SSPanelApi(Services services)
    : _gateway(services.gateway),
      _preferences(services.preferences),
      _texts(services.texts),
      _subscriptionUserinfo(std::move(services.subscriptionUserinfo)),
      _recovery([gateway = &services.gateway] { return gateway->isGuestSession(); }, [this] { return _renewGuest(); }) {}

SSPanelApi::~SSPanelApi() = default;

// A success map has only "data" and no "success" key, so callers cannot test for "success" being
// true. A failure with code 17 and no message gives "success" false, "code" 17 and
// OPERATION_FAILED.
Json SSPanelApi::shopMap(const GwResult& envelope) {
    if (envelope.code == 0) {
        return Json{{"data", envelope.data}};
    }
    if (envelope.code == PANEL_SESSION_EXPIRED_CODE) {
        return Json{{"success", false}, {"message", SESSION_EXPIRED}};
    }
    const QString message = envelope.message.isEmpty() ? utf8Text(OPERATION_FAILED) : envelope.message;
    return Json{{"success", false}, {"code", envelope.code}, {"message", message.toStdString()}};
}

// The member is set before the write, so rememberedEmail is right for this run even when storing
// fails and this throws. By then the gateway has already accepted the sign-in.
void SSPanelApi::_remember(const QString& email) {
    _email = email;
    if (!_preferences.setString(utf8Text(EMAIL_KEY), email)) {
        throw PanelStoreError(utf8Text(EMAIL_KEY));
    }
}

QCoro::Task<GwAuthResult> SSPanelApi::login(QString email, QString password, bool forceReplace,
                                            std::optional<QString> target) {
    // Taken before the first wait and held weakly, so the call can notice the facade's end without
    // prolonging the life of the marker.
    const std::weak_ptr<int> alive = _alive;
    auto signingIn = _gateway.accountApi().login(email, std::move(password), forceReplace, target.value_or(QString()));
    GwAuthResult result = co_await std::move(signingIn);
    // Must come before _remember, which touches members that no longer exist if the facade went
    // away during the wait.
    throwIfCancelled(alive);
    if (result.success) {
        _remember(email);
    }
    co_return result;
}

QCoro::Task<GwAuthResult> SSPanelApi::registerAccount(QString email, QString emailCode,
                                                      std::optional<QString> inviteCode, QString password) {
    const std::weak_ptr<int> alive = _alive;
    auto registering =
        _gateway.accountApi().registerAccount(email, std::move(emailCode), inviteCode.value_or(QString()), std::move(password));
    GwAuthResult result = co_await std::move(registering);
    throwIfCancelled(alive);
    if (result.success) {
        _remember(email);
    }
    co_return result;
}

QCoro::Task<Json> SSPanelApi::sendEmailVerify(QString email) {
    auto sending = _gateway.accountApi().sendEmailVerify(std::move(email));
    const Json reply = co_await std::move(sending);
    const Json& message = account_wire::at(reply, "message");
    // Only the JSON value true counts as success; 1 or the text "true" gives "fail". A null
    // message becomes an empty text, so "message" is always a string.
    co_return Json{{"status", account_wire::at(reply, "success") == Json(true) ? "success" : "fail"},
                   {"message", message.is_null() ? std::string() : record::jsonText(message).toStdString()}};
}

QCoro::Task<Json> SSPanelApi::getUserInfo() {
    const std::weak_ptr<int> alive = _alive;
    if (!_gateway.hasSession()) {
        co_return Json{{"data", nullptr}};
    }
    QString email = _gateway.email();
    if (email.isEmpty() && !_guestRenewalTried && _gateway.isGuestSession()) {
        // Set before the wait, so a second call arriving meanwhile does not start another renewal,
        // and a failed one is not tried again.
        _guestRenewalTried = true;
        try {
            auto renewing = _gateway.guest();
            co_await std::move(renewing);
        } catch (...) {
            // The information is shown with what there is.
        }
        // Placed after the catch so that it runs whether the renewal succeeded or threw, and
        // before _gateway is used again.
        throwIfCancelled(alive);
        email = _gateway.email();
    }
    // The gateway's e-mail wins, then the remembered one, then null. "balance" starts as null and
    // stays so unless the wallet below supplies one.
    Json info{{"email", !email.isEmpty() ? Json(email.toStdString()) : _email ? Json(_email->toStdString()) : Json()},
              {"plan_id", PANEL_PLAN_ID},
              {"balance", nullptr}};

    bool quotaFailed = false;
    if (_subscriptionUserinfo) {
        try {
            auto fetching = _subscriptionUserinfo();
            const std::optional<QString> quota = co_await std::move(fetching);
            if (quota) {
                copyQuota(info, *quota);
            }
        } catch (...) {
            // Only an exception sets this. A fetch that answers with no line leaves the quota keys
            // out without marking a failure.
            quotaFailed = true;
        }
        throwIfCancelled(alive);
    }

    try {
        auto reading = getWallet();
        const Json wallet = co_await std::move(reading);
        throwIfCancelled(alive);
        const Json data = requireShopResult(wallet, _texts.walletUnavailable());
        // Balance and currency are written together, so a currency never appears without a
        // balance.
        if (const std::optional<qint64> balance = account_wire::integerAt(data, "balance_cents")) {
            info["balance"] = *balance;
            info["wallet_currency"] = account_wire::at(data, "currency");
        }
    } catch (...) {
        // No balance is shown.
    }
    // The check inside the try is swallowed by its catch, so it is repeated here, where it can end
    // the call.
    throwIfCancelled(alive);
    Json result{{"data", std::move(info)}};
    if (quotaFailed) {
        result["quota_failed"] = true;
    }
    co_return result;
}

// The renewal that _recovery runs. Only the success flag is passed on; an exception from the
// gateway goes to the waiting reads.
QCoro::Task<bool> SSPanelApi::_renewGuest() {
    auto renewing = _gateway.guest();
    const GwAuthResult renewed = co_await std::move(renewing);
    co_return renewed.success;
}

QCoro::Task<Json> SSPanelApi::_storeRead(std::function<QCoro::Task<GwResult>()> call) {
    auto reading = _recovery.read(std::move(call));
    const GwResult reply = co_await std::move(reading);
    co_return shopMap(reply);
}

// Takes a task already made, which cannot be run again. A 4003 here therefore goes straight to
// shopMap, and creating, paying or cancelling an order is never repeated by this class.
QCoro::Task<Json> SSPanelApi::_shop(QCoro::Task<GwResult> call) {
    const GwResult reply = co_await std::move(call);
    co_return shopMap(reply);
}

// Like the three reads after it, this passes a function that asks the gateway for a new call each
// time, which the retry depends on.
QCoro::Task<Json> SSPanelApi::getPlans() {
    return _storeRead([gateway = &_gateway] { return gateway->storeApi().shopPlans(); });
}

QCoro::Task<Json> SSPanelApi::getWallet() {
    return _storeRead([gateway = &_gateway] { return gateway->storeApi().shopWallet(); });
}

QCoro::Task<Json> SSPanelApi::getOrders() {
    return _storeRead([gateway = &_gateway] { return gateway->storeApi().shopOrders(); });
}

QCoro::Task<Json> SSPanelApi::getPaymentMethods() {
    return _storeRead([gateway = &_gateway] { return gateway->storeApi().shopPayments(); });
}

QCoro::Task<Json> SSPanelApi::createOrder(Json order) { return _shop(_gateway.storeApi().shopCreateOrder(std::move(order))); }

QCoro::Task<Json> SSPanelApi::checkCoupon(QString code, qint64 planId) {
    return _shop(_gateway.storeApi().shopCheckCoupon(std::move(code), planId));
}

QCoro::Task<Json> SSPanelApi::checkout(QString tradeNo, qint64 methodId) {
    return _shop(_gateway.storeApi().shopCheckout(std::move(tradeNo), methodId));
}

QCoro::Task<Json> SSPanelApi::checkOrder(QString tradeNo) { return _shop(_gateway.storeApi().shopCheckOrder(std::move(tradeNo))); }

QCoro::Task<Json> SSPanelApi::cancelOrder(QString tradeNo) { return _shop(_gateway.storeApi().shopCancelOrder(std::move(tradeNo))); }

// The gateway is asked on every call and nothing is cached here, so this and isLoggedIn cannot
// disagree about the same session state.
std::optional<QString> SSPanelApi::token() const {
    return _gateway.hasSession() ? std::optional(utf8Text(SESSION_TOKEN)) : std::nullopt;
}

bool SSPanelApi::isLoggedIn() const { return _gateway.hasSession(); }

QCoro::Task<void> SSPanelApi::loadToken() {
    // Read before the wait, so rememberedEmail can already answer while the gateway is starting.
    _email = _preferences.getString(utf8Text(EMAIL_KEY));
    auto starting = initGatewayIfEnabled(_gateway);
    co_await std::move(starting);
}

QCoro::Task<void> SSPanelApi::clearToken() {
    const std::weak_ptr<int> alive = _alive;
    _email.reset();
    std::optional<QString> unremoved;
    for (const char* key : {COOKIE_KEY, EMAIL_KEY, SUB_TOKEN_KEY}) {
        // The removal stands left of the "&&", so every key is tried even after one has failed.
        // Only the first failure is kept: if the cookie and the subscription token both fail, the
        // error names the cookie key.
        if (!_preferences.remove(utf8Text(key)) && !unremoved) {
            unremoved = utf8Text(key);
        }
    }
    auto signingOut = _gateway.logout();
    co_await std::move(signingOut);
    throwIfCancelled(alive);
    if (unremoved) {
        throw PanelStoreError(*unremoved);
    }
}
