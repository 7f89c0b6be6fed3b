/*
 * Drives a form with two requests: one for an e-mailed code, one that sends the code with a new
 * password. submit checks the fields and starts doSubmit, which awaits one of the two injected
 * operations and turns the reply into a message, a countdown or the done state. A single changed
 * signal serves all the properties. After a reset signInWithEmail asks for the page to close with
 * the e-mail, which openPasswordReset returns to its caller.
 */
#include "pages/password_reset/password_reset_view_model.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

#include "account/email_checks.h"
#include "common/async/detached.h"
#include "gateway/gateway_client.h"
#include "l10n/app_localizations.h"

namespace {

const QUrl PASSWORD_RESET_PAGE{QStringLiteral("qrc:/Vemra/Pages/PasswordReset/PasswordResetView.qml")};
constexpr auto PASSWORD_RESET_ROUTE = "/password/reset";

// The e-mail is a parameter and so lives in the coroutine's frame across the await; the gateway is
// only pointed to and must outlive the call.
QCoro::Task<Json> requestCodeOf(GatewayClient* gateway, QString email) {
    co_return co_await gateway->accountApi().requestPasswordCode(std::move(email));
}

QCoro::Task<Json> resetOf(GatewayClient* gateway, QString email, QString code, QString password) {
    co_return co_await gateway->accountApi().resetPassword(std::move(email), std::move(code), std::move(password));
}

}  // namespace

// Text must parse as a whole: "429" gives "limited", while "42x" gives none. A fraction such as
// 429.0, null or an object is neither an integer nor a string and gives none as well.
std::optional<QString> passwordResetFailureKey(const Json& code) {
    std::optional<qint64> number;
    if (code.is_number_integer()) {
        number = code.get<qint64>();
    } else if (code.is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(code.get<std::string>()).toLongLong(&ok);
        if (ok) {
            number = parsed;
        }
    }
    if (!number) {
        return std::nullopt;
    }
    if (*number == 3 || *number == -1 || (*number >= 500 && *number <= 599)) {
        return QStringLiteral("unavailable");
    }
    if (*number == 429 || *number == 4005) {
        return QStringLiteral("limited");
    }
    return std::nullopt;
}

PasswordResetViewModel::Operations PasswordResetViewModel::gatewayOperations(GatewayClient& gateway) {
    return Operations{
        .requestCode = [&gateway](QString email) { return requestCodeOf(&gateway, std::move(email)); },
        .reset = [&gateway](QString email, QString code, QString password) {
            return resetOf(&gateway, std::move(email), std::move(code), std::move(password));
        },
    };
}

// The countdown's callback emits changed, so countdown, canSend and sendText are read again when
// it reports. The texts are held by reference and must outlive the model.
PasswordResetViewModel::PasswordResetViewModel(Operations operations, const AppLocalizations& texts, Clock& clock,
                                               QString initialEmail, QObject* parent)
    : PageViewModel(parent),
      _operations(std::move(operations)),
      _texts(texts),
      _countdown(clock, [this] { emit changed(); }),
      _email(std::move(initialEmail)) {}

void PasswordResetViewModel::setEmail(const QString& email) {
    if (_email != email) {
        _email = email;
        emit changed();
    }
}

void PasswordResetViewModel::setCode(const QString& code) {
    // The lower bound of zero lets the user empty the field.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{0,6}$"));
    if (code != _code && digits.match(code).hasMatch()) {
        _code = code;
    }
    // A refused text is put back in the field by the notification.
    emit changed();
}

void PasswordResetViewModel::setPassword(const QString& password) {
    if (_password != password) {
        _password = password;
        emit changed();
    }
}

void PasswordResetViewModel::setConfirmation(const QString& confirmation) {
    if (_confirmation != confirmation) {
        _confirmation = confirmation;
        emit changed();
    }
}

void PasswordResetViewModel::setHidePassword(bool hide) {
    if (_hidePassword != hide) {
        _hidePassword = hide;
        emit changed();
    }
}

QString PasswordResetViewModel::sendText() const {
    return _countdown.running() ? _texts.passwordResetResendIn(_countdown.remaining()) : _texts.passwordResetSendCode();
}

void PasswordResetViewModel::show(const QString& text, bool error) {
    _message = text;
    _error = error;
    emit changed();
}

QString PasswordResetViewModel::failureText(const Json& reply) const {
    // A reply that is no object or has no code yields a null value, which has no failure class, so
    // the text falls through to the reply's message.
    const Json code = reply.is_object() && reply.contains("code") ? reply.at("code") : Json();
    const std::optional<QString> key = passwordResetFailureKey(code);
    if (key == u"limited") {
        return _texts.passwordResetLimited();
    }
    if (key == u"unavailable") {
        return _texts.passwordResetUnavailable();
    }
    const Json message = reply.is_object() && reply.contains("message") ? reply.at("message") : Json();
    // The reply's own message is used only when the code has no known class; a missing, non-text
    // or blank one gives way to the general failure text.
    const QString text = message.is_string() ? QString::fromStdString(message.get<std::string>()).trimmed() : QString();
    return text.isEmpty() ? _texts.passwordResetFailed() : text;
}

void PasswordResetViewModel::submit(bool codeRequest) {
    if (_busy || _done || !shown() || (codeRequest && _countdown.running())) {
        return;
    }
    const QString email = _email.trimmed();
    const QString password = _password.trimmed();
    const QString code = _code.trimmed();
    // The e-mail is needed by both requests; the code and password checks below apply to a reset
    // alone.
    if (!email_checks::plainShape(email)) {
        show(_texts.passwordResetEmailInvalid());
        return;
    }
    if (!codeRequest) {
        if (code.isEmpty()) {
            show(_texts.passwordResetCodeRequired());
            return;
        }
        // Counting UTF-32 units makes an emoji beyond the basic plane one character: four of them
        // have a QString size of 8 but count as 4 here and are refused.
        if (password.toUcs4().size() < MIN_PASSWORD) {
            show(_texts.passwordResetRule());
            return;
        }
        if (password != _confirmation.trimmed()) {
            show(_texts.passwordResetMismatch());
            return;
        }
    }
    // A QCoro task runs at once up to its first suspension, so _busy is already set when submit
    // returns and a second press is turned away by the check at the top.
    detached(doSubmit(codeRequest, email, code, password));
}

QCoro::Task<void> PasswordResetViewModel::doSubmit(bool codeRequest, QString email, QString code, QString password) {
    // The model can be deleted while the request runs; the guard tells, as the frame's own this
    // pointer cannot.
    QPointer<PasswordResetViewModel> self(this);
    _busy = true;
    _message.clear();
    _error = false;
    emit changed();
    std::optional<Json> reply;
    // An exception leaves reply empty. That keeps a transport failure, shown as a network message,
    // apart from a refusal, which has a reply to explain it.
    try {
        reply = codeRequest ? co_await _operations.requestCode(email) : co_await _operations.reset(email, code, password);
    } catch (const std::exception&) {
        reply.reset();
    }
    // self comes first, because shown() is a member and must not be called on a deleted model.
    if (!self || !shown()) {
        co_return;
    }
    _busy = false;
    if (!reply) {
        show(_texts.passwordResetNetwork());
        co_return;
    }
    // Only the JSON value true counts as success; a missing field, the text "true" or the number 1
    // is a failure.
    const bool success = reply->is_object() && reply->value("success", Json(false)) == Json(true);
    if (!success) {
        show(failureText(*reply));
    } else if (codeRequest) {
        // The wait starts only after an accepted request, so a refused one can be repeated at
        // once.
        _countdown.start(RESEND_SECONDS);
        show(_texts.passwordResetCodeSent(), false);
    } else {
        _countdown.stop(true);
        // The passwords and the code are dropped after use, but the e-mail stays because
        // signInWithEmail hands it back.
        _password.clear();
        _confirmation.clear();
        _code.clear();
        _done = true;
        show(_texts.passwordResetDone(), false);
    }
}

void PasswordResetViewModel::signInWithEmail() {
    if (_done && shown()) {
        emit closeRequested(_email.trimmed());
    }
}

void PasswordResetViewModel::onRouteEnded() { _countdown.stop(); }

QCoro::Task<std::optional<QString>> openPasswordReset(DialogService& dialogs, GatewayClient& gateway,
                                                      const AppLocalizations& texts, Clock& clock, QString email) {
    auto model = std::make_unique<PasswordResetViewModel>(PasswordResetViewModel::gatewayOperations(gateway), texts, clock,
                                                          std::move(email));
    // The model is moved into the call, so the e-mail has to come back as the page's answer and
    // not be read from the model.
    const std::optional<QVariant> answer = co_await pushPageModel(
        dialogs, PageRequest{.content = PASSWORD_RESET_PAGE, .name = QString::fromLatin1(PASSWORD_RESET_ROUTE)}, std::move(model));
    if (!answer || answer->typeId() != QMetaType::QString) {
        co_return std::nullopt;
    }
    co_return answer->toString();
}
