/*
 * Holds the state of the recovery screen and turns the replies of the injected recovery call into
 * texts. `submit` checks the fields and starts `doSubmit`, which awaits the call and leaves a
 * feedback key or, after a recovery, a status key; the getters look these keys up when read.
 * `_busy` keeps a second request from starting, and a code sent successfully starts the resend
 * countdown. `openAccountRecovery` builds the model over the gateway, pushes the page and reduces
 * its answer to true or none.
 */
#include "pages/account_recovery/account_recovery_view_model.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

#include "account/account_recovery_reply.h"
#include "account/email_checks.h"
#include "common/async/detached.h"
#include "common/clock.h"
#include "gateway/gateway_client.h"
#include "l10n/date_format.h"

namespace {

const QUrl ACCOUNT_RECOVERY_PAGE{QStringLiteral("qrc:/Vemra/Pages/AccountRecovery/AccountRecoveryView.qml")};
constexpr auto ACCOUNT_RECOVERY_ROUTE = "/account/recover";
constexpr auto SEND_CODE = "send-code";
// The back end's refusals that have texts of their own.
constexpr qint64 RECOVERY_RATE_LIMITED = 4005;
constexpr qint64 RECOVERY_CODE_INVALID = 4008;

// A free coroutine and not a coroutine lambda: its parameters live in its own frame, so the
// strings stay valid across the await even when the function object that called it is gone.
QCoro::Task<Json> recoverOf(GatewayClient* gateway, QString action, QString email, QString code) {
    co_return co_await gateway->accountApi().recoverAccount(std::move(action), std::move(email), std::move(code));
}

// `setCode` lets shorter codes stand while they are typed, so the full length is asked for here,
// on submit.
bool sixDigits(const QString& code) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{6}$"));
    return pattern.match(code).hasMatch();
}

}  // namespace

// The function returned keeps a reference to the gateway, which must outlive it and every call
// under way.
AccountRecoveryViewModel::Recover AccountRecoveryViewModel::gatewayRecover(GatewayClient& gateway) {
    return [&gateway](QString action, QString email, QString code) {
        return recoverOf(&gateway, std::move(action), std::move(email), std::move(code));
    };
}

// The countdown's callback emits `changed`, so that `countdown`, `canSend` and `sendText` are read
// again as it runs.
AccountRecoveryViewModel::AccountRecoveryViewModel(Setup setup, QObject* parent)
    : PageViewModel(parent),
      _recover(std::move(setup.recover)),
      _strings(RecoveryStrings::of(setup.locale)),
      _countdown(setup.clock, [this] { emit changed(); }),
      _email(std::move(setup.email)) {
    if (setup.purgeAt) {
        const QDateTime purge = QDateTime::fromSecsSinceEpoch(*setup.purgeAt);
        // The purge time is in seconds and the clock in milliseconds. A purge time equal to now is
        // already "expired": 1000 s against 1000000 ms.
        _deadlineHeading = *setup.purgeAt * 1000 <= setup.clock.nowMs() ? _strings.get("expired") : _strings.get("pending");
        _deadlineText = date_format::format(setup.locale, purge, date_format::DateShape::dateTime, setup.timeZone)
                            .value_or(purge.toString(Qt::ISODate));
    }
}

void AccountRecoveryViewModel::setEmail(const QString& email) {
    if (_email != email) {
        _email = email;
        emit changed();
    }
}

void AccountRecoveryViewModel::setCode(const QString& code) {
    // Zero digits match too, so that the field can be cleared.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{0,6}$"));
    if (code != _code && digits.match(code).hasMatch()) {
        _code = code;
    }
    // A refused text is put back in the field by the notification.
    emit changed();
}

QString AccountRecoveryViewModel::sendText() const {
    if (!_countdown.running()) {
        return _strings.get("send");
    }
    return _strings.get("resend") + QStringLiteral(" (") + QString::number(_countdown.remaining()) + u')';
}

// Only the pointer is kept, so `key` must be a string literal or null; null clears the text.
void AccountRecoveryViewModel::setFeedback(const char* key, bool error) {
    _feedbackKey = key;
    _feedbackError = error;
    emit changed();
}

void AccountRecoveryViewModel::submit(const QString& action) {
    if (_busy || !shown()) {
        return;
    }
    const QString email = _email.trimmed();
    const QString code = _code.trimmed();
    // The e-mail is checked before the code, so with both wrong only "emailInvalid" shows.
    if (!email_checks::plainShape(email)) {
        setFeedback("emailInvalid", true);
        return;
    }
    // Any action other than "send-code" is handled as a restore.
    const bool sending = action == QLatin1String(SEND_CODE);
    if (!sending && !sixDigits(code)) {
        setFeedback("codeInvalid", true);
        return;
    }
    detached(doSubmit(sending ? QString::fromLatin1(SEND_CODE) : QStringLiteral("restore"), email, sending ? QString() : code));
}

QCoro::Task<void> AccountRecoveryViewModel::doSubmit(QString action, QString email, QString code) {
    QPointer<AccountRecoveryViewModel> self(this);
    _busy = true;
    _feedbackKey = nullptr;
    emit changed();
    std::optional<Json> reply;
    try {
        // The action is passed as a copy because it is compared again after the reply.
        reply = co_await _recover(action, email, code);
    } catch (const std::exception&) {
        reply.reset();
    }
    // The model may be gone after the await, so `self` is tested before any member is touched.
    if (!self || !shown()) {
        co_return;
    }
    _busy = false;
    const Json* data = reply && reply->is_object() && reply->contains("data") ? &reply->at("data") : nullptr;
    if (!reply) {
        setFeedback("failure", true);
    } else if (!reply->is_object() || reply->value("success", Json(false)) != Json(true)) {
        const Json code = reply->is_object() ? reply->value("code", Json()) : Json();
        // A code that is not an integer becomes 0 and reads "failure": 4005 gives "rate", while
        // the text "4005" gives "failure".
        const qint64 number = code.is_number_integer() ? code.get<qint64>() : 0;
        setFeedback(number == RECOVERY_RATE_LIMITED ? "rate" : number == RECOVERY_CODE_INVALID ? "invalid" : "failure", true);
    } else if (action == QLatin1String(SEND_CODE)) {
        _countdown.start(RESEND_SECONDS);
        setFeedback("sent", false);
    } else {
        const std::optional<QString> status = recovery_reply::status(data ? *data : Json());
        if (status == u"restored" || status == u"active") {
            // The code and the status key are set before `setFeedback`, whose `changed` announces
            // them as well.
            _code.clear();
            _statusKey = status == u"restored" ? "restored" : "active";
            setFeedback(nullptr, false);
        } else {
            // A reply without a readable status equals none of the names and ends as "failure".
            setFeedback(status == u"unavailable" ? "unavailable" : "failure", true);
        }
    }
}

void AccountRecoveryViewModel::finish() {
    // The status key is set only by a successful restore, so before one this does nothing.
    if (_statusKey && shown()) {
        emit closeRequested(true);
    }
}

void AccountRecoveryViewModel::onRouteEnded() { _countdown.stop(); }

QCoro::Task<std::optional<bool>> openAccountRecovery(DialogService& dialogs, GatewayClient& gateway, Clock& clock,
                                                     QString locale, QString email, std::optional<qint64> purgeAt) {
    auto model = std::make_unique<AccountRecoveryViewModel>(AccountRecoveryViewModel::Setup{
        .recover = AccountRecoveryViewModel::gatewayRecover(gateway),
        .clock = clock,
        .locale = std::move(locale),
        .email = std::move(email),
        .purgeAt = purgeAt,
        .timeZone = {},
    });
    const std::optional<QVariant> answer = co_await pushPageModel(
        dialogs, PageRequest{.content = ACCOUNT_RECOVERY_PAGE, .name = QString::fromLatin1(ACCOUNT_RECOVERY_ROUTE)}, std::move(model));
    // Leaving the page in another way gives none, never false.
    if (answer && answer->typeId() == QMetaType::Bool && answer->toBool()) {
        co_return true;
    }
    co_return std::nullopt;
}
