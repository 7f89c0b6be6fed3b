#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "pages/account_recovery/recovery_strings.h"
#include "widgets/countdown.h"
#include "widgets/page_view_model.h"

class Clock;
class DialogService;
class GatewayClient;

// The account-recovery screen: an e-mailed 6-digit code cancels a pending deletion, no password
// needed. Its texts are RecoveryStrings in the language of the screen's locale.
class AccountRecoveryViewModel : public PageViewModel {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(int countdown READ countdown NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(QString sendText READ sendText NOTIFY changed)
    Q_PROPERTY(QString feedback READ feedback NOTIFY changed)
    Q_PROPERTY(bool feedbackError READ feedbackError NOTIFY changed)
    Q_PROPERTY(QString finalStatus READ finalStatus NOTIFY changed)
    Q_PROPERTY(QString deadlineHeading READ deadlineHeading CONSTANT)
    Q_PROPERTY(QString deadlineLabel READ deadlineLabel CONSTANT)
    Q_PROPERTY(QString deadlineText READ deadlineText CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString intro READ intro CONSTANT)
    Q_PROPERTY(QString emailLabel READ emailLabel CONSTANT)
    Q_PROPERTY(QString codeLabel READ codeLabel CONSTANT)
    Q_PROPERTY(QString restoreText READ restoreText CONSTANT)
    Q_PROPERTY(QString backText READ backText CONSTANT)

public:
    // Given "send-code" or "restore", the e-mail and the code: {"success", "code", "data"};
    // raises on a transport failure.
    using Recover = std::function<QCoro::Task<Json>(QString action, QString email, QString code)>;
    static Recover gatewayRecover(GatewayClient& gateway);

    static constexpr int RESEND_SECONDS = 60;

    struct Setup {
        Recover recover;
        Clock& clock;
        // The screen's locale ("zh_Hant_TW"): the texts' language and the deadline's form.
        QString locale;
        QString email;
        std::optional<qint64> purgeAt;  // Unix seconds
        QByteArray timeZone;            // empty: the system's
    };
    explicit AccountRecoveryViewModel(Setup setup, QObject* parent = nullptr);

    QString email() const { return _email; }
    void setEmail(const QString& email);
    QString code() const { return _code; }
    // Takes digits only, at most six; anything else leaves the field as it was.
    void setCode(const QString& code);
    bool busy() const { return _busy; }
    int countdown() const { return _countdown.remaining(); }
    bool canSend() const { return !_busy && !_countdown.running(); }
    // "Send code", or "Resend code (42)" during the countdown.
    QString sendText() const;
    QString feedback() const { return _feedbackKey ? _strings.get(_feedbackKey) : QString(); }
    bool feedbackError() const { return _feedbackError; }
    // The "restored" or "active" text once the account is usable again; empty before.
    QString finalStatus() const { return _statusKey ? _strings.get(_statusKey) : QString(); }
    // With a purge time: "expired" or "pending", the "deadline" label and the local date and
    // time; all empty without one.
    QString deadlineHeading() const { return _deadlineHeading; }
    QString deadlineLabel() const { return _deadlineText.isEmpty() ? QString() : _strings.get("deadline"); }
    QString deadlineText() const { return _deadlineText; }
    QString title() const { return _strings.get("title"); }
    QString intro() const { return _strings.get("intro"); }
    QString emailLabel() const { return _strings.get("email"); }
    QString codeLabel() const { return _strings.get("code"); }
    QString restoreText() const { return _strings.get("restore"); }
    QString backText() const { return _strings.get("back"); }

    // "send-code" or "restore"; nothing while busy.
    Q_INVOKABLE void submit(const QString& action);
    // "Back to sign in" after a recovery: closes with true.
    Q_INVOKABLE void finish();
    QCoro::Task<void> doSubmit(QString action, QString email, QString code);

signals:
    void changed();

protected:
    void onRouteEnded() override;

private:
    void setFeedback(const char* key, bool error);

    Recover _recover;
    RecoveryStrings _strings;
    Countdown _countdown;
    QString _email;
    QString _code;
    bool _busy = false;
    const char* _feedbackKey = nullptr;
    bool _feedbackError = false;
    const char* _statusKey = nullptr;
    QString _deadlineHeading;
    QString _deadlineText;
};

// Pushes the screen as "/account/recover" over the gateway's recovery call; answers true when the
// user left after a recovery, none otherwise.
QCoro::Task<std::optional<bool>> openAccountRecovery(DialogService& dialogs, GatewayClient& gateway, Clock& clock,
                                                     QString locale, QString email, std::optional<qint64> purgeAt = std::nullopt);
