/*
 * Runs the registration page: sending the e-mail code, then either registering an account or
 * binding the current guest session to an address. Public actions check the input and start
 * detached coroutines on trimmed copies of the fields. After a wait, each coroutine tests a
 * guarded pointer before touching the model, since the page may have closed meanwhile. The back
 * end is reached only through the functions in the services, which bindBackEnd() can fill from the
 * gateway and the panel. A success closes the page first and then calls the login continuation.
 */
#include "pages/register/register_view_model.h"

#include <QtCore/QPointer>

#include <array>

#include "account/email_checks.h"
#include "account/panel_api.h"
#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/log_sink.h"
#include "gateway/failure_message.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "l10n/app_localizations.h"
#include "l10n/copy_table.h"

namespace {

const QUrl REGISTER_PAGE{QStringLiteral("qrc:/Vemra/Pages/Register/RegisterView.qml")};
constexpr auto REGISTER_ROUTE = "/register";
// The sign-in screens' message bars.
constexpr std::chrono::milliseconds REGISTER_MESSAGE_FOR{3000};

using copy_table::CopyRow;
// English, Simplified Chinese, (no Traditional), Japanese, Russian, (no Persian).
const std::array REGISTER_TEXTS{
    CopyRow{"passwordTooShort",
            {"Password must be at least 8 characters", "密码至少需要 8 位", "", "パスワードは8文字以上必要です",
             "Пароль должен содержать не менее 8 символов", ""}},
    CopyRow{"alreadyRegistered",
            {"This email is already registered. Sign in with it, or use another address.",
             "该邮箱已被注册。请直接用它登录, 或换一个邮箱。", "",
             "このメールは登録済みです。そのままログインするか、別のアドレスをご利用ください。",
             "Эта почта уже зарегистрирована. Войдите с ней или используйте другой адрес.", ""}},
};

// Empty for a reply that is no object and for a missing or non-string message. Callers take empty
// as the sign to show their own text.
QString messageOf(const Json& reply) {
    const Json message = reply.is_object() ? reply.value("message", Json()) : Json();
    return message.is_string() ? QString::fromStdString(message.get<std::string>()) : QString();
}

// A coroutine copies its parameters into its frame, whereas a lambda's captures live in the lambda
// object. These helpers therefore take pointers and values, and stay valid even if the service
// function that started them is replaced.
QCoro::Task<bool> isGuestOf(GatewayClient* gateway) { co_return gateway->isGuestSession(); }

QCoro::Task<Json> sendEmailVerifyOf(SSPanelApi* panel, QString email) { co_return co_await panel->sendEmailVerify(std::move(email)); }

QCoro::Task<RegisterViewModel::Outcome> registerOf(SSPanelApi* panel, QString email, QString code, std::optional<QString> invite,
                                                   QString password) {
    const GwAuthResult result = co_await panel->registerAccount(std::move(email), std::move(code), std::move(invite), std::move(password));
    co_return RegisterViewModel::Outcome{.success = result.success, .code = result.code, .message = result.message, .guestVip = result.guestVip};
}

QCoro::Task<RegisterViewModel::Outcome> guestBindOf(GatewayClient* gateway, QString email, QString code, QString password) {
    const Json reply = co_await gateway->accountApi().guestBind(std::move(email), std::move(code), std::move(password));
    // Only an integer code is kept, so a missing or textual one cannot match the
    // already-registered case. Success likewise needs the JSON boolean true; the string "true"
    // does not count.
    const Json refusal = reply.is_object() ? reply.value("code", Json()) : Json();
    co_return RegisterViewModel::Outcome{
        .success = reply.is_object() && reply.value("success", Json(false)) == Json(true),
        .code = refusal.is_number_integer() ? std::optional<qint64>(refusal.get<qint64>()) : std::nullopt,
        .message = messageOf(reply),
        .guestVip = std::nullopt,
    };
}

}  // namespace

namespace register_copy {

QString passwordTooShort(const QString& locale) {
    return copy_table::lookup(REGISTER_TEXTS, "passwordTooShort", copy_table::prefixLanguage(locale));
}

QString alreadyRegistered(const QString& locale) {
    return copy_table::lookup(REGISTER_TEXTS, "alreadyRegistered", copy_table::prefixLanguage(locale));
}

}  // namespace register_copy

void RegisterViewModel::bindBackEnd(Services& services, GatewayClient& gateway, SSPanelApi& panel) {
    // The functions hold references to the gateway and the panel, so both must outlive every copy
    // of these services and every request started through them.
    services.isGuestSession = [&gateway] { return isGuestOf(&gateway); };
    services.sendEmailVerify = [&panel](QString email) { return sendEmailVerifyOf(&panel, std::move(email)); };
    services.registerAccount = [&panel](QString email, QString code, std::optional<QString> invite, QString password) {
        return registerOf(&panel, std::move(email), std::move(code), std::move(invite), std::move(password));
    };
    services.guestBind = [&gateway](QString email, QString code, QString password) {
        return guestBindOf(&gateway, std::move(email), std::move(code), std::move(password));
    };
}

// The countdown's callback emits changed(), which is what makes the page read the send button's
// text again as the seconds run down.
RegisterViewModel::RegisterViewModel(Services services, QObject* parent)
    : PageViewModel(parent), _s(std::move(services)), _countdown(_s.clock, [this] { emit changed(); }) {}

// Generates one setter for each text field. A signal goes out only when the value differs, so a
// bound field that writes back the same text causes no further updates.
#define VEMRA_REGISTER_SETTER(name, field)       \
    void RegisterViewModel::name(const QString& value) { \
        if (field != value) {                    \
            field = value;                       \
            emit changed();                      \
        }                                        \
    }
VEMRA_REGISTER_SETTER(setEmail, _email)
VEMRA_REGISTER_SETTER(setCode, _code)
VEMRA_REGISTER_SETTER(setPassword, _password)
VEMRA_REGISTER_SETTER(setConfirmation, _confirmation)
VEMRA_REGISTER_SETTER(setInvite, _invite)
#undef VEMRA_REGISTER_SETTER

void RegisterViewModel::setHidePassword(bool hide) {
    if (_hidePassword != hide) {
        _hidePassword = hide;
        emit changed();
    }
}

QString RegisterViewModel::sendText() const {
    // With 42 seconds left the button reads "42s"; once the countdown stops, it shows its normal
    // label again.
    return _countdown.running() ? QString::number(_countdown.remaining()) + u's' : _s.texts.sendCode();
}

void RegisterViewModel::showMessage(const QString& text) {
    // Requests may finish after the page has gone; their messages are then dropped instead of
    // appearing over another page.
    if (shown()) {
        _s.dialogs.showToast(ToastRequest{.text = text, .duration = REGISTER_MESSAGE_FOR});
    }
}

void RegisterViewModel::start() { detached(resolveBindGuest()); }

QCoro::Task<void> RegisterViewModel::resolveBindGuest() {
    QPointer<RegisterViewModel> self(this);
    try {
        const bool guest = co_await _s.isGuestSession();
        // This can only switch the flag on, so a late answer never undoes what doSubmit() has
        // found out in the meantime.
        if (self && shown() && guest && !_bindGuest) {
            _bindGuest = true;
            emit changed();
        }
    } catch (const std::exception&) {
        if (self) {
            // A failure is only logged, since doSubmit() asks the same question again when the
            // flag is not set.
            _s.log.info(QStringLiteral("resolve guest session for register failed type=") + gwFailureTypeName(std::current_exception()));
        }
    }
}

void RegisterViewModel::sendCode() {
    if (!canSend() || !shown()) {
        return;
    }
    // The request uses the trimmed address, while the field keeps what the user typed.
    const QString email = _email.trimmed();
    if (email.isEmpty()) {
        showMessage(_s.texts.enterEmail());
        return;
    }
    if (!email_checks::registrationShape(email)) {
        showMessage(_s.texts.enterEmailAddress());
        return;
    }
    detached(doSendCode(email));
}

QCoro::Task<void> RegisterViewModel::doSendCode(QString email) {
    QPointer<RegisterViewModel> self(this);
    // Set before the first wait and announced at once, so the page can reflect the running
    // request.
    _sending = true;
    emit changed();
    try {
        const Json reply = co_await _s.sendEmailVerify(email);
        if (!self) {
            co_return;
        }
        // A reply that is no object, or has no status, becomes JSON null and so takes the failure
        // branch.
        const Json status = reply.is_object() ? reply.value("status", Json()) : Json();
        if (status == "success") {
            showMessage(_s.texts.codeSent());
            // The countdown starts only on success and only on a page still shown. onRouteEnded()
            // stops it, and starting it afterwards would leave it running for a closed page.
            if (shown()) {
                _countdown.start(RESEND_SECONDS);
            }
        } else {
            // The server's own explanation comes first; the general text is used when there is
            // none.
            const QString message = messageOf(reply);
            showMessage(message.isEmpty() ? _s.texts.sendFailed() : message);
        }
    } catch (const std::exception& e) {
        if (!self) {
            co_return;
        }
        // The log gets the raw exception text, the user a text made for the screen.
        _s.log.warning(QStringLiteral("sendFailed: ") + QString::fromUtf8(e.what()));
        showMessage(_s.texts.sendFailed() + QStringLiteral(": ") + screenFailureText(std::current_exception(), _s.texts));
    }
    if (shown()) {
        _sending = false;
        emit changed();
    }
}

void RegisterViewModel::submit() {
    // Tests _running rather than _busy, because _running is already set while the guest check is
    // under way.
    if (_running || !shown()) {
        return;
    }
    const QString email = _email.trimmed();
    const QString password = _password.trimmed();
    if (email.isEmpty() || password.isEmpty()) {
        showMessage(_s.texts.enterEmailPassword());
        return;
    }
    if (!email_checks::registrationShape(email)) {
        showMessage(_s.texts.enterEmailAddress());
        return;
    }
    // The values are passed as copies, so edits made to the fields during the request do not
    // change what is sent.
    detached(doSubmit(email, password, _confirmation.trimmed(), _code.trimmed(), _invite.trimmed()));
}

QCoro::Task<void> RegisterViewModel::doSubmit(QString email, QString password, QString confirmation, QString code, QString invite) {
    QPointer<RegisterViewModel> self(this);
    // Two flags cover different spans: _running blocks another submit from the first step on,
    // while _busy, the one announced to the page, is raised only once the local checks have
    // passed.
    _running = true;
    bool succeeded = false;
    try {
        bool bind = _bindGuest;
        // The question asked at start() may be unanswered or may have failed, so a flag not yet
        // set is checked again. The answer decides which request is sent, and a failure here ends
        // the submit as an error.
        if (!bind) {
            bind = co_await _s.isGuestSession();
            if (!self) {
                co_return;
            }
            if (shown() && bind != _bindGuest) {
                _bindGuest = bind;
                emit changed();
            }
        }
        const QString locale = _s.texts.locale();
        QString refusal;
        // The first matching rule gives the message: a bind without a code and with differing
        // passwords asks for the code. The code and length rules apply to binding only; the
        // password comparison applies to both.
        if (bind && code.isEmpty()) {
            refusal = _s.texts.enterCode();
        } else if (bind && password.size() < MIN_BIND_PASSWORD) {
            refusal = register_copy::passwordTooShort(locale);
        } else if (password != confirmation) {
            refusal = _s.texts.passwordMismatch();
        }
        if (!refusal.isEmpty()) {
            showMessage(refusal);
            // Must be released before returning, or later submits would be ignored. _busy needs no
            // reset because it has not been raised yet.
            _running = false;
            co_return;
        }
        _busy = true;
        emit changed();
        // The invite code goes only to a plain registration, and a blank one is sent as no value
        // instead of an empty string.
        const Outcome outcome = bind ? co_await _s.guestBind(email, code, password)
                                     : co_await _s.registerAccount(email, code, invite.isEmpty() ? std::nullopt : std::optional(invite),
                                                                   password);
        if (!self) {
            co_return;
        }
        if (outcome.success) {
            // Recorded before the prompt below, so the login continues whatever becomes of that
            // prompt.
            succeeded = true;
            if (shown() && _s.resolveGuestVip) {
                // A handler of its own: without it, a failed prompt would reach the outer one and
                // be shown as a failed registration although the account exists.
                try {
                    // The callbacks capture the guarded pointer instead of `this`, so they do
                    // nothing harmful when called after the model has gone.
                    co_await _s.resolveGuestVip(outcome.guestVip, [self] { return self && self->shown(); },
                                                [self](QString text) {
                                                    if (self) {
                                                        self->showMessage(text);
                                                    }
                                                });
                } catch (const std::exception&) {
                    if (self) {
                        _s.log.info(QStringLiteral("guest vip transfer prompt failed type=") + gwFailureTypeName(std::current_exception()));
                    }
                }
                // The prompt was another wait, so the model is tested again even if it threw.
                if (!self) {
                    co_return;
                }
            }
        } else if (outcome.code == ALREADY_REGISTERED) {
            showMessage(register_copy::alreadyRegistered(locale));
        } else {
            showMessage(outcome.message.isEmpty() ? _s.texts.registerFailed() : outcome.message);
        }
    } catch (const std::exception& e) {
        if (!self) {
            co_return;
        }
        _s.log.warning(QStringLiteral("registerFailed: ") + QString::fromUtf8(e.what()));
        showMessage(_s.texts.registerFailed() + QStringLiteral(": ") + screenFailureText(std::current_exception(), _s.texts));
    }
    if (succeeded) {
        // The page goes first; the shell then enters the client.
        const std::function<void()> onLoginSuccess = _s.onLoginSuccess;
        // Closing may destroy the model together with its services, which is why the continuation
        // was copied into a local first. It runs even if the page was already closed.
        if (shown()) {
            emit closeRequested(QVariant());
        }
        if (onLoginSuccess) {
            onLoginSuccess();
        }
        // Both the close and the continuation can end the model's life, so the flags below are
        // touched only after this test.
        if (!self) {
            co_return;
        }
    }
    _running = false;
    // The exit for failures, refusals by the server and a success the model outlives. The signal
    // is sent only if _busy was raised and the page is still there to show it.
    if (shown() && _busy) {
        _busy = false;
        emit changed();
    }
}

void RegisterViewModel::openRecovery() {
    // The address is handed over as typed, so the recovery page can start with it.
    if (shown() && _s.openRecovery) {
        detached(doOpenRecovery(_email));
    }
}

QCoro::Task<void> RegisterViewModel::doOpenRecovery(QString email) {
    QPointer<RegisterViewModel> self(this);
    const std::optional<bool> restored = co_await _s.openRecovery(std::move(email));
    // Only an explicit true closes this page. A false or absent answer leaves the user here with
    // the fields unchanged.
    if (self && shown() && restored == true) {
        emit closeRequested(QVariant());
    }
}

void RegisterViewModel::back() {
    if (shown()) {
        emit closeRequested(QVariant());
    }
}

// Ends the ticking with the route, so the countdown's callback stops notifying a page that is no
// longer there.
void RegisterViewModel::onRouteEnded() { _countdown.stop(); }

QCoro::Task<void> openRegister(RegisterViewModel::Services services) {
    // Taken before the services are moved into the model, because the dialog service is still
    // needed afterwards to push the page.
    DialogService& dialogs = services.dialogs;
    auto model = std::make_unique<RegisterViewModel>(std::move(services));
    co_await pushPageModel(dialogs, PageRequest{.content = REGISTER_PAGE, .name = QString::fromLatin1(REGISTER_ROUTE)}, std::move(model));
}
