#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/ops_popup.h"
#include "common/json_value.h"
#include "pages/ops_popup/ops_popup_rules.h"

class AppLifecycleSource;
class Clock;
class GatewayAdsFeed;
class ImageCache;
class LogSink;
class OpsPopupCardModel;
class QQuickItem;
class QQuickWindow;
class RouteStack;
class Timer;

// What a popup's button or image does, besides closing.
struct OpsPopupActions {
    // Hands the address to the default browser; false when nothing took it.
    std::function<bool(QString)> openExternal;
    // Switches the home shell to the store page.
    std::function<QCoro::Task<void>()> openStore;
    // The purchase of one plan (openOpsPopupPlan); the callable says whether the host is still
    // shown.
    std::function<QCoro::Task<void>(qint64, std::function<bool()>)> openPlan;
    // The manual update check.
    std::function<QCoro::Task<void>()> checkForUpdates;
    // A transient status message.
    std::function<void(QString)> notify;
};

// What the standard plan action needs.
struct OpsPopupPlanServices {
    Clock& clock;
    LogSink& log;
    // The panel's plan list map (SSPanelApi::getPlans).
    std::function<QCoro::Task<Json>()> getPlans;
    // Opens the purchase of a plan and ends when it is closed.
    std::function<QCoro::Task<void>(Json)> showPlanPurchase;
    // Switches the home shell to the store page.
    std::function<void()> openStore;
    // Whether the screen that asked is still there.
    std::function<bool()> stillShown;
};

// The plan whose "id" reads as `planId`, looked up within 8 s: its purchase, awaited; the store
// page when it is not there, when the lookup fails or times out (logged), or when the screen
// has gone meanwhile.
QCoro::Task<void> openOpsPopupPlan(OpsPopupPlanServices services, qint64 planId);

// The local day ("2025-03-04") on which a closable popup was last displayed: one per process,
// kept in memory only, shared by every host of the run.
struct OpsPopupClosableDay {
    QString day;
};

// The host of the server-driven popups. Every 500 ms it checks the block reasons; when none
// holds it walks the feed's due popups, preloads the chosen one's image and presents it as a
// modal card on the root navigator under "/ops_popup". It records a popup once the card says it
// is visible, closes a popup the server withdraws, and follows the popup's link when the card
// acts. A list on which nothing was due is not walked again until the feed takes in a reply or
// tells a change. Made once when the shell builds its layers, with the tick timer running; the
// QML host attaches the window and the root navigator and says whether it is shown. On the
// event loop.
class OpsPopupHostModel : public QObject {
    Q_OBJECT
    // Whether a popup is presented; its card while it is.
    Q_PROPERTY(bool presented READ presented NOTIFY presentedChanged)
    Q_PROPERTY(QObject* card READ cardObject NOTIFY presentedChanged)
    // Whether the presented popup closes by its barrier and the back action.
    Q_PROPERTY(bool closable READ closable NOTIFY presentedChanged)

public:
    static constexpr std::chrono::milliseconds TICK{500};
    static constexpr auto ROUTE_NAME = "/ops_popup";

    struct Services {
        Clock& clock;
        LogSink& log;
        GatewayAdsFeed& feed;
        // The frequency gate: whether a popup is due, and its record once displayed.
        std::function<bool(const OpsPopup&)> due;
        std::function<void(const OpsPopup&)> record;
        ImageCache& images;
        AppLifecycleSource& lifecycle;
        OpsPopupClosableDay& closableDay;
        // The gateway holds a signed-in session.
        std::function<bool()> signedIn;
        // The silent start-up update check runs.
        std::function<bool()> updateCheckRunning;
        // The connect flow's phase is checking.
        std::function<bool()> connecting;
        // Purchases are available in the user's region.
        std::function<bool()> purchaseAvailable;
        // "Unable to open the link. Please try again." in the current language.
        std::function<QString()> openFailedText;
        OpsPopupActions actions;
    };

    explicit OpsPopupHostModel(Services services, QObject* parent = nullptr);
    ~OpsPopupHostModel() override;

    // The root navigator's routes; null: none.
    Q_INVOKABLE void attachNavigator(QObject* routes);
    // The host's item is on screen: pointer-downs anywhere in its window count as interaction,
    // and the window's engine serves the preloaded images.
    Q_INVOKABLE void attachItem(QQuickItem* item);
    Q_INVOKABLE void setShown(bool shown);
    bool shown() const { return _shown; }
    // The barrier or the back action: closes a closable popup.
    Q_INVOKABLE void closeRequested();

    // A pointer-down anywhere in the window.
    void pointerDown() { _ticks = 0; }
    void attachWindow(QQuickWindow* window);

    bool presented() const { return _routeId >= 0; }
    bool closable() const { return _presentedPopup && _presentedPopup->closable; }
    OpsPopupCardModel* card() const { return _card; }
    QObject* cardObject() const;
    int ticks() const { return _ticks; }
    bool attempting() const { return _attempting; }
    const QSet<QString>& skipSet() const { return _skip; }
    // The block reason of a tick now; empty when none holds.
    QString blockedReason() const;

signals:
    void presentedChanged();

private:
    struct Chosen {
        OpsPopup popup;
        QString imageId;  // empty: no image
        double ratio = 0;
    };

    void _tick();
    QCoro::Task<void> _attempt();
    QCoro::Task<void> _walk();
    void _present(const Chosen& chosen);
    void _dismiss(int routeId);
    void _markDisplayed(const QString& key);
    QCoro::Task<void> _follow(OpsPopup popup, OpsPopupLink link, int routeId);
    void _feedChanged();
    void _routesChanged();
    void _clearPresented();
    bool _closableUsedToday() const;
    bool _feedHolds(const QString& key) const;
    void _log(const QString& text) const;

    Services _s;
    std::unique_ptr<Timer> _timer;
    int _ticks = 0;
    bool _shown = false;
    bool _attempting = false;
    int _routeId = -1;
    std::optional<OpsPopup> _presentedPopup;
    bool _displayed = false;
    QSet<QString> _skip;
    // The feed's reply count on which the last attempt found nothing.
    std::optional<quint64> _exhausted;
    QString _lastReason;
    std::optional<AppLifecycleState> _lifecycle;
    QPointer<RouteStack> _routes;
    QPointer<QQuickWindow> _window;
    std::unique_ptr<QObject> _filter;
    OpsPopupCardModel* _card = nullptr;
};
