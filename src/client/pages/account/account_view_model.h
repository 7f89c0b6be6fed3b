#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "pages/account/account_deletion_flow.h"
#include "providers/cell.h"

class AppLocalizations;
class Clock;
class DialogService;
class GatewayClient;
class GlobalState;
class LogSink;
class ProviderContainer;
class SSPanelApi;

// What the account screens work with, made once by the composition root.
struct AccountServices {
    ProviderContainer& cells;
    AppLocalizations& texts;
    SSPanelApi& panel;
    GatewayClient& gateway;
    GlobalState& global;
    DialogService& dialogs;
    Clock& clock;
    LogSink& log;
    // The one deletion gate of the process.
    AccountDeletionGate& deletionGate;
    // Switches the home frame to the store page.
    std::function<void()> toStore;
};

// The traffic-reset section under the account page's usage block: from 90 % of the allowance it
// asks whether a reset may be requested, and shows the request button or the last request's
// state. Lives with its page (its QML parent); a reply after that changes nothing.
class TrafficResetSectionModel : public QObject {
    Q_OBJECT
    // "hidden", "button", "pending", "approved" or "rejected".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    // The rejected box's detail; empty: the title alone.
    Q_PROPERTY(QString rejectDetail READ rejectDetail NOTIFY changed)

public:
    TrafficResetSectionModel(const AccountServices& services, QObject* parent);

    QString view() const;
    bool submitting() const { return _submitting; }
    QString rejectDetail() const;
    const std::optional<Json>& status() const { return _status; }
    bool loadingStatus() const { return _loading; }

    // The page's ratio after a refresh; asks for the status when it became eligible and none is
    // held or asked for.
    void setRatio(double ratio);
    bool _eligible() const;
    void _loadStatus();
    // The button: a confirmation, then the request.
    Q_INVOKABLE void submit();

signals:
    void changed();

private:
    QCoro::Task<void> loadStatus();
    QCoro::Task<void> _submit();

    const AccountServices& _s;
    double _ratio = 0;
    std::optional<Json> _status;
    bool _loading = false;
    bool _submitting = false;
};

// The account page: the signed-in or guest account's plan, expiry, days left and traffic, and
// the quick actions. The user information lives in the shared cell; the page refreshes it on
// creation and on request. Lives with its page (its QML parent): every change after a wait
// first checks that it still does.
class AccountViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool guest READ guest NOTIFY changed)
    // Only the centred progress indicator: loading without a user-info map.
    Q_PROPERTY(bool spinnerOnly READ spinnerOnly NOTIFY changed)
    // The account's data could not be loaded (its quota line included): the failure and a retry
    // instead of the cards, which would claim a plan without limits.
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString planText READ planText NOTIFY changed)
    Q_PROPERTY(QString expiresText READ expiresText NOTIFY changed)
    Q_PROPERTY(QString daysText READ daysText NOTIFY changed)
    // The days left in the error colour: expired, unknown or 7 days or fewer.
    Q_PROPERTY(bool daysWarning READ daysWarning NOTIFY changed)
    Q_PROPERTY(QString usageHeader READ usageHeader NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(double ratio READ ratio NOTIFY changed)
    Q_PROPERTY(bool high READ high NOTIFY changed)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY changed)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)
    Q_PROPERTY(QString signInLabel READ signInLabel NOTIFY changed)
    Q_PROPERTY(QObject* resetSection READ resetSection CONSTANT)

public:
    AccountViewModel(const AccountServices& services, QObject* parent);
    ~AccountViewModel() override;

    bool loading() const { return _loading; }
    bool guest() const { return _guest; }
    bool spinnerOnly() const;
    bool loadFailed() const;
    QString email() const;
    QString planText() const;
    QString expiresText() const;
    QString daysText() const;
    bool daysWarning() const;
    QString usageHeader() const;
    QString badgeText() const;
    double ratio() const;
    bool high() const;
    QString uploadText() const;
    QString downloadText() const;
    QString signInLabel() const;
    QObject* resetSection() { return &_reset; }
    const std::optional<QString>& planName() const { return _planName; }

    // The app bar's refresh; nothing while loading.
    Q_INVOKABLE void refresh();
    // The "Refresh" row: a refresh even while one runs, and its status message.
    Q_INVOKABLE void refreshRow();
    Q_INVOKABLE void logout();
    Q_INVOKABLE void loginOrRegister();
    Q_INVOKABLE void deleteAccount();
    Q_INVOKABLE void toStore();

    QCoro::Task<void> _refreshUserInfo();
    // The tear-down of the session over the two cells read now; it outlives the page.
    std::function<QCoro::Task<void>()> _sessionTearDown();

signals:
    void changed();

private:
    std::optional<Json> userInfo() const;
    qint64 nowSecs() const;
    // Runs a step started by a button, logging what it raises: nothing of it reaches the user.
    void runCaught(QCoro::Task<void> step, QString what);
    QCoro::Task<void> _logout();
    QCoro::Task<void> _loginOrRegister();
    QCoro::Task<void> _deleteAccount();

    const AccountServices& _s;
    bool _loading = false;
    bool _guest = false;
    bool _failed = false;  // the last load ended in a failure
    std::optional<QString> _planName;
    TrafficResetSectionModel _reset;
    Subscription _userInfoWatch;
};

// The traffic detail page: the gateway's usage figures with a loading, an error and an empty
// state. Lives with its page.
class TrafficDetailModel : public QObject {
    Q_OBJECT
    // "loading", "error", "empty" or "figures".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString header READ header NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(double ratio READ ratio NOTIFY changed)
    Q_PROPERTY(bool high READ high NOTIFY changed)
    Q_PROPERTY(bool unlimited READ unlimited NOTIFY changed)
    Q_PROPERTY(QString usedText READ usedText NOTIFY changed)
    Q_PROPERTY(QString remainingText READ remainingText NOTIFY changed)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY changed)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)
    Q_PROPERTY(QString expiresText READ expiresText NOTIFY changed)
    Q_PROPERTY(QString updatedText READ updatedText NOTIFY changed)

public:
    TrafficDetailModel(const AccountServices& services, QObject* parent);

    QString state() const;
    bool loading() const { return _loading; }
    QString header() const;
    QString badgeText() const;
    double ratio() const;
    bool high() const;
    bool unlimited() const;
    QString usedText() const;
    QString remainingText() const;
    QString uploadText() const;
    QString downloadText() const;
    QString expiresText() const;
    QString updatedText() const;

    // Reloads the figures; loads may overlap, the last to finish decides.
    Q_INVOKABLE void load();

signals:
    void changed();

private:
    QCoro::Task<void> _load();

    const AccountServices& _s;
    bool _loading = true;
    bool _error = false;
    std::optional<Json> _usage;
};

// Makes the account screens' models for their pages, over the services of the composition root.
class AccountScreens : public QObject {
    Q_OBJECT

public:
    explicit AccountScreens(AccountServices services, QObject* parent = nullptr);
    ~AccountScreens() override;

    // A page's model, owned by `page` (its QML item).
    Q_INVOKABLE QObject* accountPage(QObject* page);
    Q_INVOKABLE QObject* trafficDetail(QObject* page);

private:
    AccountServices _s;
};
