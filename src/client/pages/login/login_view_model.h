#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class AppLocalizations;
class SSPanelApi;

// The sign-in screen's view model: the brand and its texts, a sign-in with e-mail and password
// through the panel facade, and the success callback the screen was given, called once the
// user has signed in. The refusal's message is shown as plain text.
class LoginViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString brand READ brand CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString emailLabel READ emailLabel CONSTANT)
    Q_PROPERTY(QString passwordLabel READ passwordLabel CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    LoginViewModel(SSPanelApi& panel, const AppLocalizations& texts, std::function<void()> onSuccess,
                   QObject* parent = nullptr);

    QString brand() const;
    QString title() const;
    QString emailLabel() const;
    QString passwordLabel() const;
    bool busy() const { return _busy; }
    QString error() const { return _error; }

    // Signs in unless a sign-in runs; blank fields are refused without a request.
    Q_INVOKABLE void signIn(const QString& email, const QString& password);
    QCoro::Task<void> doSignIn(QString email, QString password);

signals:
    void changed();

private:
    SSPanelApi& _panel;
    const AppLocalizations& _texts;
    std::function<void()> _onSuccess;
    bool _busy = false;
    QString _error;
};
