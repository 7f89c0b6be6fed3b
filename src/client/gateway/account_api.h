#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/single_flight.h"
#include "common/json_value.h"
#include "gateway/gateway_caller.h"
#include "gateway/guest_vip_transfer.h"
#include "gateway/operation_results.h"

class GatewayClient;
class GwLog;

// What a sign-in, a registration or a guest entry answers its caller.
struct GwAuthResult {
    bool success = false;
    std::optional<qint64> code;  // the back end's refusal, or -1001 when the session was not stored
    QString message;
    Json data;                   // the refusal's reply data
    std::optional<qint64> uid;   // on success
    std::optional<bool> fresh;   // on success: a new account was made
    std::optional<GuestVipAuthOutcome> guestVip;

    bool operator==(const GwAuthResult&) const = default;
};

// The account's signed calls: sign-in, registration, guest binding, password and account
// recovery, account deletion, e-mail codes and the guest-VIP transfer. The session they enter,
// bind or leave is the gateway client's. Operations answering the envelope's outcome raise what
// the signed call raises; the ones answering maps never raise for a non-zero code.
class AccountApi {
public:
    // Forgets the remembered sign-in when it is this e-mail's; empty: nothing is remembered here.
    using ForgetRememberedLogin = std::function<QCoro::Task<bool>(QString email)>;

    AccountApi(GatewayCaller& caller, GatewayClient& session, const GwLog& log, ForgetRememberedLogin forgetRememberedLogin);

    // "/login" (auth, app key, one pair): the sign-in map; "force_replace" and a non-empty
    // "target" are sent only with forceReplace.
    QCoro::Task<GwAuthResult> login(QString email, QString password, bool forceReplace = false, QString target = {});
    // "/register" (control, app key, one pair): the sign-in map with the registration texts.
    QCoro::Task<GwAuthResult> registerAccount(QString email, QString emailCode, QString inviteCode, QString password);
    // "/guest/bind": makes the guest session an account with this e-mail; uid and keys stay,
    // accountChanged is not told. {"success", "message", "uid"} or {"success": false,
    // "code", "message"}; {"success": false, "message": "login required"} without a session.
    QCoro::Task<Json> guestBind(QString email, QString emailCode, QString password);
    // "/password/forgot" and "/password/reset": {"success", "code", "message", "data"}.
    QCoro::Task<Json> requestPasswordCode(QString email);
    QCoro::Task<Json> resetPassword(QString email, QString emailCode, QString password);
    // "/account/recovery-code" for the action "send-code", else "/account/restore" with the
    // trimmed code: {"success", "code", "data"}.
    QCoro::Task<Json> recoverAccount(QString action, QString email, QString emailCode);
    // "/account/delete": one deletion at a time (a second call joins the one in flight). A
    // transport failure is the failure network; forgets the remembered login of the session's
    // e-mail on success.
    QCoro::Task<AccountDeletionResult> deleteAccount();
    // "/send-email-code": {"success", "sent", "message"} or {"success": false, "sent": false,
    // "code", "message"}.
    QCoro::Task<Json> sendEmailVerify(QString email);
    // "/guest/vip/transfer": the classified reply; a success drops the subscription cache and
    // tells accountChanged. Never raises for a transport failure (retryable).
    QCoro::Task<GuestVipTransferReply> transferGuestVip(QString transferToken);

private:
    QCoro::Task<Json> _passwordRequest(QString path, Json body);
    QCoro::Task<AccountDeletionResult> _deleteAccount();

    GatewayCaller& _caller;
    GatewayClient& _session;
    const GwLog& _log;
    ForgetRememberedLogin _forgetRememberedLogin;
    // The account deletion in flight.
    SingleFlight<AccountDeletionResult> _deletionFlight;
    // Tells a resumed call the client is gone.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
