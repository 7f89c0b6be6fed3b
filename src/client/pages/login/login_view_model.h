#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "gateway/gateway_client.h"

class AppLocalizations;
class DialogService;
class LogSink;
class Preferences;
class ProviderContainer;
class SecureStore;

// The sign-in screen's state while it is shown: the two fields, the busy, hide-password and
// remember flags, the remembered credentials (the password only ever in the secure store), the
// sign-in with its refusals, one automatic connection repair and retry, the device-limit dialog
// and its replacing sign-in, the guest trial, the language sheet and the links to the pages
// around it. Every success ends in the shell's login-success callback.
//
// One per shell. The screen's QML opens it when it appears and closes it when it goes; each
// opening starts from the initial state, and a step that waited first checks that the screen it
// began on is still shown (a gone screen gets no message, dialog or callback).
class LoginViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hidePassword READ hidePassword WRITE setHidePassword NOTIFY changed)
    Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY changed)
    Q_PROPERTY(QString freeTrialText READ freeTrialText NOTIFY textsChanged)
    Q_PROPERTY(QString recoveryEntryText READ recoveryEntryText NOTIFY textsChanged)

public:
    struct Services {
        const AppLocalizations& texts;
        // The application settings' cell, whose locale the language sheet sets.
        ProviderContainer& cells;
        DialogService& dialogs;
        Preferences& preferences;
        SecureStore& secureStore;
        LogSink& log;
        // Sends one analytics event without properties.
        std::function<void(QString)> track;
        // The panel facade's sign-in (`forceReplace` and `target` for a replacing one) and the
        // gateway's guest trial.
        std::function<QCoro::Task<GwAuthResult>(QString email, QString password, bool forceReplace, std::optional<QString> target)> login;
        std::function<QCoro::Task<GwAuthResult>()> guest;
        // The connection repair under its progress dialog (its result), and the connection-trouble
        // dialog with the server-unreachable texts, its reconnect's retry and its diagnostics
        // action; both given the screen that asks.
        std::function<QCoro::Task<bool>(QPointer<QObject> screen)> reconnect;
        std::function<QCoro::Task<void>(QPointer<QObject> screen, std::function<QCoro::Task<void>()> retry,
                                        std::function<void()> diagnostics)>
            showTrouble;
        // The guest-membership step after a sign-in, given the outcome, whether the screen is
        // still shown and the screen's message function.
        std::function<QCoro::Task<void>(std::optional<GuestVipAuthOutcome>, std::function<bool()>, std::function<void(QString)>)>
            resolveGuestVip;
        // The pages around the screen; each ends when its page has closed, except the last two,
        // which push theirs and return.
        std::function<QCoro::Task<std::optional<QString>>(QString email)> openPasswordReset;
        std::function<QCoro::Task<std::optional<bool>>(QString email, std::optional<qint64> purgeAt)> openAccountRecovery;
        std::function<QCoro::Task<void>(std::function<void()> onLoginSuccess)> openRegister;
        std::function<void()> openSystemDiagnostics;
        std::function<void()> openRescue;
        // The account-recovery entry's text in the current language.
        std::function<QString()> recoveryEntryText;
        // The shell's login-success handler.
        std::function<void()> onLoginSuccess;
    };

    // The message bars of the sign-in screens.
    static constexpr std::chrono::milliseconds MESSAGE_FOR{3000};
    static const QUrl DEVICE_LIMIT_DIALOG;
    static const QUrl LANGUAGE_SHEET;

    explicit LoginViewModel(Services services, QObject* parent = nullptr);
    ~LoginViewModel() override;

    QString email() const { return _email; }
    void setEmail(const QString& value);
    QString password() const { return _password; }
    void setPassword(const QString& value);
    bool busy() const { return _busy; }
    bool hidePassword() const { return _hidePassword; }
    void setHidePassword(bool hide);
    bool remember() const { return _remember; }
    void setRemember(bool remember);
    QString freeTrialText() const;
    QString recoveryEntryText() const;
    // Whether a screen is shown over this state.
    bool shown() const { return _screen != nullptr; }

    // The screen appeared: the initial state, then the remembered credentials loaded.
    Q_INVOKABLE void open();
    // The screen went: what runs for it ends silently and the fields are released.
    Q_INVOKABLE void close();

    // The sign-in button or Enter in a field; returns at once while busy, whatever asked.
    Q_INVOKABLE void login();
    Q_INVOKABLE void continueAsGuest();
    Q_INVOKABLE void forgotPassword();
    Q_INVOKABLE void goToRegister();
    // The account-recovery entry, with the e-mail field's text.
    Q_INVOKABLE void openRecovery();
    Q_INVOKABLE void openRescue();
    Q_INVOKABLE void openDiagnostics();
    Q_INVOKABLE void showLanguagePicker();

    QCoro::Task<void> _loadSavedCredentials();
    QCoro::Task<void> _login(bool isRetry = false);
    QCoro::Task<void> _continueAsGuest();
    QCoro::Task<void> _saveCredentials(QString email, QString password);
    QCoro::Task<void> _saveCredentialsQuietly(QString email, QString password);
    QCoro::Task<void> _resolveGuestVip(std::optional<GuestVipAuthOutcome> outcome);
    QCoro::Task<void> _showDeviceLimitDialog(QString email, QString password, Json data);
    QCoro::Task<void> _transferAndLogin(QString email, QString password, QString installId);
    QCoro::Task<void> _showLanguagePicker();
    QCoro::Task<void> _forgotPassword(QString email);

    // The language sheet's rows: follow the system (none), then "en", "fa", "ja", "ru", "zh_CN",
    // "zh_TW", each {"name", "checked"}; the checked row is the stored setting's.
    QVariantList languageRows() const;
    // The device-limit dialog's properties for a refusal's data.
    QVariantMap deviceLimitProperties(const Json& data) const;

signals:
    void changed();
    void textsChanged();

private:
    void setBusy(bool busy);
    void showMessage(const QString& text);
    // The refusal texts of a reply's code; empty for another code.
    QString refusalText(const GwAuthResult& reply) const;
    QString loginFailedText(const std::exception_ptr& failure) const;
    QString locale() const;
    // The screen this step began on, still shown.
    bool still(const QPointer<QObject>& screen) const { return screen && screen == _screen.get(); }

    Services _s;
    std::unique_ptr<QObject> _screen;  // one per shown screen; gone when it closes
    QString _email;
    QString _password;
    bool _busy = false;
    bool _hidePassword = true;
    bool _remember = false;
    bool _replacing = false;  // a replacing sign-in runs: the sign-in's end leaves busy on
};
