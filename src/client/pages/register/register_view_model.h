#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "gateway/guest_vip_transfer.h"
#include "widgets/countdown.h"
#include "widgets/page_view_model.h"

class AppLocalizations;
class Clock;
class DialogService;
class GatewayClient;
class LogSink;
class SSPanelApi;

// The registration page: a new account from an e-mail, its code and a password (invite code
// optional), or, while the client holds a guest session, the binding of that guest account to
// the e-mail and password. Either way a success ends in the login-success callback. Messages
// show as 3 s message bars.
class RegisterViewModel : public PageViewModel {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY changed)
    Q_PROPERTY(QString invite READ invite WRITE setInvite NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(bool hidePassword READ hidePassword WRITE setHidePassword NOTIFY changed)
    Q_PROPERTY(int countdown READ countdown NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(QString sendText READ sendText NOTIFY changed)
    Q_PROPERTY(bool bindGuest READ bindGuest NOTIFY changed)
    Q_PROPERTY(QString recoveryEntryText READ recoveryEntryText CONSTANT)

public:
    // What a registration or a binding answered.
    struct Outcome {
        bool success = false;
        std::optional<qint64> code;
        QString message;
        std::optional<GuestVipAuthOutcome> guestVip;
    };
    struct Services {
        const AppLocalizations& texts;
        Clock& clock;
        DialogService& dialogs;
        LogSink& log;
        // Whether the client holds a guest session.
        std::function<QCoro::Task<bool>()> isGuestSession;
        // {"status": "success" or another, "message"}.
        std::function<QCoro::Task<Json>(QString email)> sendEmailVerify;
        std::function<QCoro::Task<Outcome>(QString email, QString code, std::optional<QString> invite, QString password)> registerAccount;
        std::function<QCoro::Task<Outcome>(QString email, QString code, QString password)> guestBind;
        // The guest-membership step after a success, given the outcome, whether the page is
        // still shown and the page's message function.
        std::function<QCoro::Task<void>(std::optional<GuestVipAuthOutcome>, std::function<bool()>, std::function<void(QString)>)>
            resolveGuestVip;
        // The account-recovery entry's text, and what it opens: the recovery page with the
        // e-mail, true after a recovery.
        QString recoveryEntryText;
        std::function<QCoro::Task<std::optional<bool>>(QString email)> openRecovery;
        // The shell's login-success handler.
        std::function<void()> onLoginSuccess;
    };
    // The calls of the gateway client and the panel facade.
    static void bindBackEnd(Services& services, GatewayClient& gateway, SSPanelApi& panel);

    static constexpr int RESEND_SECONDS = 60;
    static constexpr int MIN_BIND_PASSWORD = 8;  // UTF-16 units
    static constexpr int ALREADY_REGISTERED = 4007;

    explicit RegisterViewModel(Services services, QObject* parent = nullptr);

    QString email() const { return _email; }
    void setEmail(const QString& value);
    QString code() const { return _code; }
    void setCode(const QString& value);
    QString password() const { return _password; }
    void setPassword(const QString& value);
    QString confirmation() const { return _confirmation; }
    void setConfirmation(const QString& value);
    QString invite() const { return _invite; }
    void setInvite(const QString& value);
    bool busy() const { return _busy; }
    bool sending() const { return _sending; }
    bool hidePassword() const { return _hidePassword; }
    void setHidePassword(bool hide);
    int countdown() const { return _countdown.remaining(); }
    bool canSend() const { return !_sending && !_countdown.running(); }
    // "Send code", or the seconds left ("59s").
    QString sendText() const;
    bool bindGuest() const { return _bindGuest; }
    QString recoveryEntryText() const { return _s.recoveryEntryText; }

    // Asks once whether the client holds a guest session; the page starts it.
    Q_INVOKABLE void start();
    Q_INVOKABLE void sendCode();
    // Registers or binds; returns at once while one runs, whatever asked (button or Enter).
    Q_INVOKABLE void submit();
    // The account-recovery entry, with the e-mail field's text.
    Q_INVOKABLE void openRecovery();
    // Closes the page (the back button).
    Q_INVOKABLE void back();

    QCoro::Task<void> resolveBindGuest();
    QCoro::Task<void> doSendCode(QString email);
    QCoro::Task<void> doSubmit(QString email, QString password, QString confirmation, QString code, QString invite);
    QCoro::Task<void> doOpenRecovery(QString email);

signals:
    void changed();

protected:
    void onRouteEnded() override;

private:
    void showMessage(const QString& text);

    Services _s;
    Countdown _countdown;
    QString _email;
    QString _code;
    QString _password;
    QString _confirmation;
    QString _invite;
    bool _busy = false;
    bool _running = false;  // a registration or binding runs, from its first check to its end
    bool _sending = false;
    bool _hidePassword = true;
    bool _bindGuest = false;
};

// Pushes the page over `services`; ends when it closes.
QCoro::Task<void> openRegister(RegisterViewModel::Services services);

// The inline texts of the page, by the message locale's prefix ("zh", "ja", "ru", else English).
namespace register_copy {
QString passwordTooShort(const QString& locale);
QString alreadyRegistered(const QString& locale);
}  // namespace register_copy
