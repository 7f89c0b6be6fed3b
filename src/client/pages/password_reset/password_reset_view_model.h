#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "widgets/countdown.h"
#include "widgets/page_view_model.h"

class AppLocalizations;
class Clock;
class DialogService;
class GatewayClient;

// The failure class of a password reply's "code" (any JSON value, its text form read as a whole
// number): "unavailable" for 3, -1 and 500 to 599, "limited" for 429 and 4005, else none.
std::optional<QString> passwordResetFailureKey(const Json& code);

// The password-reset page: an e-mailed code and a new password reset the account's password.
// It never signs in; after a reset it offers to hand the e-mail back to the sign-in screen.
class PasswordResetViewModel : public PageViewModel {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool done READ done NOTIFY changed)
    Q_PROPERTY(bool hidePassword READ hidePassword WRITE setHidePassword NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool error READ error NOTIFY changed)
    Q_PROPERTY(int countdown READ countdown NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(QString sendText READ sendText NOTIFY changed)

public:
    // The back end's two calls; both answer {"success", "code", "message", "data"} and raise on
    // a transport failure.
    struct Operations {
        std::function<QCoro::Task<Json>(QString email)> requestCode;
        std::function<QCoro::Task<Json>(QString email, QString code, QString password)> reset;
    };
    // The gateway client's "/password/forgot" and "/password/reset".
    static Operations gatewayOperations(GatewayClient& gateway);

    static constexpr int RESEND_SECONDS = 60;
    static constexpr int CODE_DIGITS = 6;
    static constexpr int MIN_PASSWORD = 8;  // code points

    PasswordResetViewModel(Operations operations, const AppLocalizations& texts, Clock& clock, QString initialEmail,
                           QObject* parent = nullptr);

    QString email() const { return _email; }
    void setEmail(const QString& email);
    QString code() const { return _code; }
    // Takes digits only, at most six; anything else leaves the field as it was.
    void setCode(const QString& code);
    QString password() const { return _password; }
    void setPassword(const QString& password);
    QString confirmation() const { return _confirmation; }
    void setConfirmation(const QString& confirmation);
    bool busy() const { return _busy; }
    bool done() const { return _done; }
    bool hidePassword() const { return _hidePassword; }
    void setHidePassword(bool hide);
    QString message() const { return _message; }
    bool error() const { return _error; }
    int countdown() const { return _countdown.remaining(); }
    bool canSend() const { return !_busy && !_countdown.running(); }
    // "Send code", or the seconds left ("42s").
    QString sendText() const;

    // A code request (`codeRequest`) or a reset; does nothing while busy, once done, or for a
    // code request during the countdown.
    Q_INVOKABLE void submit(bool codeRequest);
    // The main button once done: closes the page with the trimmed e-mail.
    Q_INVOKABLE void signInWithEmail();
    QCoro::Task<void> doSubmit(bool codeRequest, QString email, QString code, QString password);

signals:
    void changed();

protected:
    void onRouteEnded() override;

private:
    void show(const QString& text, bool error = true);
    QString failureText(const Json& reply) const;

    Operations _operations;
    const AppLocalizations& _texts;
    Countdown _countdown;
    QString _email;
    QString _code;
    QString _password;
    QString _confirmation;
    bool _busy = false;
    bool _done = false;
    bool _hidePassword = true;
    QString _message;
    bool _error = false;
};

// Pushes the page as "/password/reset" over the gateway's calls, the e-mail prefilled; answers the
// e-mail the page handed back after a reset, none when the user left otherwise.
QCoro::Task<std::optional<QString>> openPasswordReset(DialogService& dialogs, GatewayClient& gateway,
                                                      const AppLocalizations& texts, Clock& clock, QString email);
