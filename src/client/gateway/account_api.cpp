/*
 * Turns account operations into gateway requests: a coroutine builds a JSON body, sends it through
 * the caller and turns the reply into a result for the screens, with reply code 0 read as success.
 * Sign-in and registration hand their reply to the session, which also supplies the uid, e-mail
 * and device name used here. Binding, deleting and transferring need a session and answer without
 * a request when there is none. Coroutines that use the object after the gateway has answered
 * first take a weak pointer to _alive and check it on resuming, because the object may be gone by
 * then.
 */
#include "gateway/account_api.h"

#include <algorithm>

#include "common/qt_text.h"
#include "common/record.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "gateway/gw_log.h"

namespace {

// What sign-in and registration tell the back end about this client.
constexpr auto ACCT_PLATFORM = "windows";
// The client confirms guest-VIP transfers itself (the back end asks otherwise).
constexpr int ACCT_VIP_TRANSFER_CONFIRM = 1;
// Calls that change the account are not raced.
constexpr int ACCT_SINGLE_PAIR = 1;
// The recovery action that only asks for a code.
constexpr auto ACCT_SEND_CODE = "send-code";
// Map texts the screens show as they are.
constexpr auto ACCT_LOGIN_REQUIRED = "login required";
// Used only when the back end refuses without a message; its own text takes precedence.
constexpr auto ACCT_BIND_FAILED = "bind failed";
constexpr auto ACCT_CODE_SENT = "验证码已发送";
constexpr auto ACCT_CODE_NOT_SENT = "验证码发送失败";
// Status reported for an accepted deletion whose reply names no status.
constexpr auto ACCT_DELETION_PENDING = "pending";
// What a sign-in and a registration answer their caller.
constexpr auto ACCT_LOGIN_FAILED = "登录失败";
constexpr auto ACCT_LOGIN_SUCCEEDED = "登录成功";
constexpr auto ACCT_REGISTER_FAILED = "注册失败";
constexpr auto ACCT_REGISTER_SUCCEEDED = "注册成功";
// Deletion codes: a guest cannot delete; these, the server-failure range and every code below 0
// mean "try again later". The back end's own refusals (4xxx) lie above that range.
constexpr qint64 ACCT_GUEST_NOT_ALLOWED = 4010;
constexpr qint64 ACCT_TEMPORARY_CODES[] = {3, 429};
// Both ends are inclusive: 500 and 599 count as server failures, 600 does not.
constexpr qint64 ACCT_SERVER_FAILURE_FIRST = 500;
constexpr qint64 ACCT_SERVER_FAILURE_LAST = 599;

// The reply's message, or `fallback` when it is empty.
QString messageOr(const GwResult& reply, const char* fallback) {
    // Only a truly empty message is replaced; one made of blanks is kept.
    return reply.message.isEmpty() ? utf8Text(fallback) : reply.message;
}

// True for codes such as -1, 3, 429 and 503; false for 600 or 4003, which deleteAccount then
// reports as a refusal.
bool temporaryDeletionCode(qint64 code) {
    const bool serverFailure = code >= ACCT_SERVER_FAILURE_FIRST && code <= ACCT_SERVER_FAILURE_LAST;
    return code < 0 || serverFailure || std::ranges::find(ACCT_TEMPORARY_CODES, code) != std::end(ACCT_TEMPORARY_CODES);
}

// A value's text form read as a whole number; none when it is none or does not read.
std::optional<qint64> integerOfText(const Json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    bool ok = false;
    // Going through text needs no case per JSON type. The text "90" gives 90, while "1.5", "soon"
    // or a number beyond 64 bits clears ok and gives none.
    const qint64 read = record::jsonText(value).trimmed().toLongLong(&ok);
    return ok ? std::optional(read) : std::nullopt;
}

}  // namespace

// forgetRememberedLogin may be empty; the deletion tests it before calling.
AccountApi::AccountApi(GatewayCaller& caller, GatewayClient& session, const GwLog& log,
                       ForgetRememberedLogin forgetRememberedLogin)
    : _caller(caller), _session(session), _log(log), _forgetRememberedLogin(std::move(forgetRememberedLogin)) {}

QCoro::Task<GwAuthResult> AccountApi::login(QString email, QString password, bool forceReplace, QString target) {
    // Taken before the first suspension and kept in the coroutine frame, so it can still be asked
    // after the object has been destroyed.
    const std::weak_ptr<int> alive = _alive;
    Json body{{"email", stdText(email)},
              {"passwd", stdText(password)},
              {"platform", ACCT_PLATFORM},
              {"device_name", stdText(_session.deviceName())},
              {"vip_transfer_confirm", ACCT_VIP_TRANSFER_CONFIRM}};
    // A target counts only together with a forced replacement; without forceReplace it is dropped
    // and never sent.
    if (forceReplace) {
        body["force_replace"] = true;
        if (!target.isEmpty()) {
            body["target"] = stdText(target);
        }
    }
    auto calling = _caller.call(QStringLiteral("/login"), false, std::move(body), QStringLiteral("auth"), ACCT_SINGLE_PAIR);
    GwResult reply = co_await std::move(calling);
    // Must come before _session is used again: the wait may have outlived this object.
    throwIfCancelled(alive);
    // The reply is handed over unchecked, refusals included, so the session gets a text for either
    // outcome.
    auto persisting = _session.persistAuthSuccess(std::move(reply), utf8Text(ACCT_LOGIN_FAILED), utf8Text(ACCT_LOGIN_SUCCEEDED));
    co_return co_await std::move(persisting);
}

QCoro::Task<GwAuthResult> AccountApi::registerAccount(QString email, QString emailCode, QString inviteCode,
                                                         QString password) {
    const std::weak_ptr<int> alive = _alive;
    const Json body{{"email", stdText(email)},
                    {"passwd", stdText(password)},
                    {"email_code", stdText(emailCode)},
                    {"invite_code", stdText(inviteCode)},
                    {"platform", ACCT_PLATFORM},
                    {"device_name", stdText(_session.deviceName())},
                    {"vip_transfer_confirm", ACCT_VIP_TRANSFER_CONFIRM}};
    // Goes out under "control", where sign-in uses "auth"; from the reply on, both follow the same
    // path.
    auto calling = _caller.call(QStringLiteral("/register"), false, body, QStringLiteral("control"), ACCT_SINGLE_PAIR);
    GwResult reply = co_await std::move(calling);
    throwIfCancelled(alive);
    auto persisting = _session.persistAuthSuccess(std::move(reply), utf8Text(ACCT_REGISTER_FAILED), utf8Text(ACCT_REGISTER_SUCCEEDED));
    co_return co_await std::move(persisting);
}

QCoro::Task<Json> AccountApi::guestBind(QString email, QString emailCode, QString password) {
    const std::weak_ptr<int> alive = _alive;
    // Answered locally, so this map has no "code", unlike a refusal by the back end.
    if (!_caller.hasSession()) {
        co_return Json{{"success", false}, {"message", ACCT_LOGIN_REQUIRED}};
    }
    const Json body{{"email", stdText(email)}, {"passwd", stdText(password)}, {"email_code", stdText(emailCode)}};
    auto calling = _caller.call(QStringLiteral("/guest/bind"), true, body, QStringLiteral("control"), ACCT_SINGLE_PAIR);
    const GwResult reply = co_await std::move(calling);
    throwIfCancelled(alive);
    if (reply.code != 0) {
        co_return Json{{"success", false}, {"code", reply.code}, {"message", stdText(messageOr(reply, ACCT_BIND_FAILED))}};
    }
    // The same account, now with an e-mail: uid and keys stay, so nobody is told of a change.
    const bool stored = _session.bindGuestEmail(email);
    // The back end has already bound the e-mail, so a failure to store it here is logged and the
    // caller still gets success.
    if (!stored) {
        _log(QStringLiteral("guest bind: the bound account was not stored"));
    }
    co_return Json{{"success", true}, {"message", "ok"}, {"uid", _session.uid()}};
}

QCoro::Task<Json> AccountApi::requestPasswordCode(QString email) {
    auto requesting = _passwordRequest(QStringLiteral("/password/forgot"), Json{{"email", stdText(email.trimmed())}});
    co_return co_await std::move(requesting);
}

QCoro::Task<Json> AccountApi::resetPassword(QString email, QString emailCode, QString password) {
    // E-mail and code lose surrounding blanks from typing or pasting; the password is sent exactly
    // as entered, since blanks may belong to it.
    const Json body{{"email", stdText(email.trimmed())}, {"email_code", stdText(emailCode.trimmed())},
                    {"passwd", stdText(password)}};
    auto requesting = _passwordRequest(QStringLiteral("/password/reset"), body);
    co_return co_await std::move(requesting);
}

// Shared by both password steps. The message is passed on without a fallback and may be empty.
// Nothing of the object is used after the wait, so no _alive check is needed.
QCoro::Task<Json> AccountApi::_passwordRequest(QString path, Json body) {
    auto calling = _caller.call(std::move(path), false, std::move(body), QStringLiteral("control"), ACCT_SINGLE_PAIR);
    const GwResult reply = co_await std::move(calling);
    co_return Json{{"success", reply.code == 0}, {"code", reply.code}, {"message", stdText(reply.message)}, {"data", reply.data}};
}

QCoro::Task<Json> AccountApi::recoverAccount(QString action, QString email, QString emailCode) {
    // Any action other than "send-code" is treated as the restore itself, which also carries the
    // code from the e-mail.
    const bool sendCode = action == utf8Text(ACCT_SEND_CODE);
    Json body{{"email", stdText(email.trimmed())}};
    if (!sendCode) {
        body["email_code"] = stdText(emailCode.trimmed());
    }
    const QString path = sendCode ? QStringLiteral("/account/recovery-code") : QStringLiteral("/account/restore");
    auto calling = _caller.call(path, false, std::move(body), QStringLiteral("control"));
    const GwResult reply = co_await std::move(calling);
    // The reply's message is left out here; callers have only the code and data to go by.
    co_return Json{{"success", reply.code == 0}, {"code", reply.code}, {"data", reply.data}};
}

QCoro::Task<AccountDeletionResult> AccountApi::deleteAccount() {
    // The lambda delays the work: _deleteAccount starts when the flight calls it, not when this
    // line is reached.
    auto deleting = _deletionFlight.run([this] { return _deleteAccount(); });
    co_return co_await std::move(deleting);
}

QCoro::Task<AccountDeletionResult> AccountApi::_deleteAccount() {
    const std::weak_ptr<int> alive = _alive;
    if (!_caller.hasSession()) {
        co_return AccountDeletionResult::failed(AccountDeletionFailure::notLoggedIn);
    }
    // The account being deleted is the one signed in now.
    const QString email = _session.email();
    auto calling = callOrNoneOnTransport(_caller, _log, QStringLiteral("/account/delete"), Json{{"confirm", "delete"}},
                                          ACCT_SINGLE_PAIR, QStringLiteral("account delete transport failed type="), true);
    const std::optional<GwResult> sent = co_await std::move(calling);
    // No reply means the transport failed, which is kept apart from a refusal. This branch uses no
    // member, so it may precede the _alive check.
    if (!sent) {
        co_return AccountDeletionResult::failed(AccountDeletionFailure::network);
    }
    const GwResult& reply = *sent;
    throwIfCancelled(alive);
    // Sorts the refusal by code: 4010 is a guest, 503 is temporary, 4003 is a plain refusal. Only
    // the last carries the back end's message to the caller.
    if (reply.code != 0) {
        _log(QStringLiteral("account delete failed code=") + QString::number(reply.code));
        if (reply.code == ACCT_GUEST_NOT_ALLOWED) {
            co_return AccountDeletionResult::failed(AccountDeletionFailure::guestNotAllowed);
        }
        if (temporaryDeletionCode(reply.code)) {
            co_return AccountDeletionResult::failed(AccountDeletionFailure::temporary);
        }
        co_return AccountDeletionResult::failed(AccountDeletionFailure::refused, reply.message.trimmed());
    }
    // Looking up a key with value() throws on anything but an object, so other data is replaced by
    // an empty one and the defaults below apply.
    const Json data = reply.data.is_object() ? reply.data : Json::object();
    const Json status = data.value("status", Json());
    // A missing, null or empty status all end as "pending".
    QString statusText = status.is_null() ? QString() : record::jsonText(status);
    if (statusText.isEmpty()) {
        statusText = utf8Text(ACCT_DELETION_PENDING);
    }
    const AccountDeletionResult deleted{.status = statusText, .purgeAt = integerOfText(data.value("purge_at", Json()))};
    // The back end has accepted the deletion by now, so failing to forget the login is only logged
    // and the result built above is still returned.
    if (!email.isEmpty() && _forgetRememberedLogin) {
        try {
            auto forgetting = _forgetRememberedLogin(email);
            co_await std::move(forgetting);
        } catch (...) {
            _log(QStringLiteral("remembered login forget failed type=") + gwFailureTypeName(std::current_exception()));
        }
    }
    co_return deleted;
}

QCoro::Task<Json> AccountApi::sendEmailVerify(QString email) {
    auto calling =
        _caller.call(QStringLiteral("/send-email-code"), false, Json{{"email", stdText(email)}}, QStringLiteral("control"), ACCT_SINGLE_PAIR);
    const GwResult reply = co_await std::move(calling);
    if (reply.code != 0) {
        co_return Json{{"success", false},
                       {"sent", false},
                       {"code", reply.code},
                       {"message", stdText(messageOr(reply, ACCT_CODE_NOT_SENT))}};
    }
    // Only an explicit false counts as not sent; a missing or null "sent", or data that is no
    // object, counts as sent. "success" stays true either way, so callers must read both.
    const bool notSent = reply.data.is_object() && reply.data.value("sent", Json()) == Json(false);
    co_return Json{{"success", true}, {"sent", !notSent}, {"message", stdText(messageOr(reply, ACCT_CODE_SENT))}};
}

QCoro::Task<GuestVipTransferReply> AccountApi::transferGuestVip(QString transferToken) {
    const std::weak_ptr<int> alive = _alive;
    if (!_caller.hasSession()) {
        co_return GuestVipTransferReply{GuestVipTransferNeedsRelogin{}};
    }
    auto calling = callOrNoneOnTransport(_caller, _log, QStringLiteral("/guest/vip/transfer"),
                                          Json{{"transfer_token", stdText(transferToken)}}, ACCT_SINGLE_PAIR,
                                          QStringLiteral("guest vip transfer failed type="), true);
    const std::optional<GwResult> reply = co_await std::move(calling);
    // A transport failure is reported as retryable and leaves the cached subscription alone.
    if (!reply) {
        co_return GuestVipTransferReply{GuestVipTransferRetryable{}};
    }
    throwIfCancelled(alive);
    // The outcome is decided from code and data together; the reply's message is not consulted.
    GuestVipTransferReply classified = GuestVipTransferReply::classify(reply->code, reply->data);
    // An unconfirmed success refreshes too, since the membership may already have moved.
    if (std::holds_alternative<GuestVipTransferSucceeded>(classified.kind) ||
        std::holds_alternative<GuestVipTransferUnconfirmedSuccess>(classified.kind)) {
        // The membership moved to this account: its subscription and everyone watching it change.
        _session.invalidateSubscriptionCache();
        // Comes after the cache is dropped, so that whoever reloads on this notice does not meet
        // the old subscription.
        _session.notifyAccountChanged();
    }
    co_return classified;
}
