#include "pages/login/login_view_model.h"

#include <QtCore/QPointer>

#include "account/panel_api.h"
#include "common/async/detached.h"
#include "l10n/app_localizations.h"

LoginViewModel::LoginViewModel(SSPanelApi& panel, const AppLocalizations& texts, std::function<void()> onSuccess,
                               QObject* parent)
    : QObject(parent), _panel(panel), _texts(texts), _onSuccess(std::move(onSuccess)) {}

QString LoginViewModel::brand() const { return _texts.appBrand(); }
QString LoginViewModel::title() const { return _texts.loginButton(); }
QString LoginViewModel::emailLabel() const { return _texts.emailLabel(); }
QString LoginViewModel::passwordLabel() const { return _texts.password(); }

void LoginViewModel::signIn(const QString& email, const QString& password) {
    if (_busy || email.trimmed().isEmpty() || password.isEmpty()) {
        return;
    }
    detached(doSignIn(email.trimmed(), password));
}

QCoro::Task<void> LoginViewModel::doSignIn(QString email, QString password) {
    QPointer<LoginViewModel> self(this);
    _busy = true;
    _error.clear();
    emit changed();
    bool success = false;
    QString message;
    try {
        auto signing = _panel.login(email, password);
        const GwAuthResult result = co_await std::move(signing);
        success = result.success;
        message = result.message;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return;
    }
    _busy = false;
    _error = success ? QString() : message;
    emit changed();
    if (success && _onSuccess) {
        _onSuccess();
    }
}
