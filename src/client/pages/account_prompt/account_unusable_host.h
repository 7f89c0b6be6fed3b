#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/account_prompt_handlers.h"
#include "account/account_verdict.h"
#include "common/clock.h"

class AccountUsabilityGuard;
class AppLocalizations;
class DialogService;
class GatewayAdsFeed;
class LogSink;
class Window;

// The invisible layer that turns the account guard's prompt requests into the unusable-account
// card at the right moment and carries out the choice. It polls the guard every 500 ms once
// placed; its QML host tells it whether a route lies above home, draws the card while `cardOpen`
// (as the route "/account_unusable_prompt") and reports how it closed. On the event loop.
class AccountUnusableHost : public QObject {
    Q_OBJECT
    // Set by the QML host: the root navigator can go back (a page, dialog or sheet over home).
    Q_PROPERTY(bool canPop READ canPop WRITE setCanPop NOTIFY canPopChanged)
    Q_PROPERTY(bool cardOpen READ cardOpen NOTIFY cardChanged)
    // {icon, title, body, recoveryLine?, cycleResetAt?, buttons: [{action, label, style, key}]}.
    Q_PROPERTY(QVariantMap card READ card NOTIFY cardChanged)

public:
    static constexpr auto ROUTE_NAME = "/account_unusable_prompt";
    static constexpr Micros TICK = std::chrono::milliseconds{500};
    // A check-in offer slower than this shows the card without check-in.
    static constexpr Micros PROBE_LIMIT = std::chrono::seconds{2};

    struct Services {
        AccountUsabilityGuard& guard;
        GatewayAdsFeed& feed;
        const AppLocalizations& texts;
        Clock& clock;
        LogSink& log;
        // Whether the root navigator is there to show the card.
        DialogService& dialogs;
        // Brought forward for a refused start.
        Window& window;
        AccountPromptHandlers handlers;
        std::function<bool()> purchaseAvailable;
    };

    explicit AccountUnusableHost(Services services, QObject* parent = nullptr);
    ~AccountUnusableHost() override;

    bool canPop() const { return _canPop; }
    void setCanPop(bool canPop);
    bool cardOpen() const { return _open.has_value(); }
    QVariantMap card() const { return _card; }

    // The host is on screen: the ticks start. Removed: they stop, and what is under way stops
    // at its next step.
    Q_INVOKABLE void place();
    Q_INVOKABLE void remove();
    // The card's route closed with the chosen action's wire name; empty counts as dismiss.
    Q_INVOKABLE void close(const QString& action);

    void _tick();

signals:
    void canPopChanged();
    void cardChanged();

private:
    QCoro::Task<void> _probeCheckin(qint64 id);
    void _present(const AccountPromptRequest& request, const std::optional<DailyCheckinStatus>& offer);
    QCoro::Task<void> _carryOut(AccountPromptAction action);
    QCoro::Task<void> _claimCheckin();
    void _log(const QString& text);
    void _failed(const QString& what, std::exception_ptr error);
    qint64 _nowSeconds();

    Services _s;
    std::unique_ptr<Timer> _timer;
    bool _placed = false;
    bool _canPop = false;
    qint64 _lastRequestId = 0;
    std::optional<AccountPromptRequest> _open;
    QVariantMap _card;
    std::optional<QString> _lastBlockReason;
    qint64 _probingId = 0;
    qint64 _probedId = 0;
    std::optional<DailyCheckinStatus> _probedOffer;
};
