#pragma once

#include <QtCore/QObject>

#include <functional>

#include <qcoro/qcorotask.h>

#include "controller/start_gate.h"
#include "models/delay.h"
#include "pages/dashboard/dashboard_elements.h"

class AppLifecycleSource;
class AppLocalizations;
class ClientReportOutbox;
class Clock;
class ConnectFlow;
class Debouncer;
class GatewayClient;
class GlobalState;
class LogSink;
class NodeTierStore;
class Preferences;
class ProviderContainer;
class UrlLauncher;
enum class PageLabel;

// What the dashboard's notices read and call: the toast's switch and undo, the banners' flags
// and ignore counts, the check-in's gateway calls, reports and reward connect.
struct DashboardNoticeServices {
    ProviderContainer& cells;
    const AppLocalizations& texts;
    GlobalState& global;
    ConnectFlow& flow;
    Clock& clock;
    Preferences& preferences;
    GatewayClient& gateway;
    ClientReportOutbox& outbox;
    AppLifecycleSource& lifecycle;
    UrlLauncher& launcher;
    Debouncer& debouncer;
    LogSink& log;
    std::function<void()> captureConnectClick;
    std::function<QCoro::Task<StartOutcome>()> start;
    std::function<void(bool)> setTakeoverMode;
    std::function<void(PageLabel)> toPage;
    NodeSelectionOpener openNodeSelection;
    // The current-node card's VIP pill and latency test (the core's delay request).
    NodeTierStore& tiers;
    std::function<QCoro::Task<Delay>(QString testUrl, QString node)> getDelay;
    // Makes the current-node card's refresh flow, owned by `parent`.
    std::function<QObject*(QObject* parent)> makeRefresher;
    // A short message over the page.
    std::function<void(const QString&)> notify;
};

// Makes the models of the dashboard's toast, hint banners, current-node card with the set-up and
// loading cards it gives way to, and the daily check-in card for one page: each belongs to the item it is made for and goes with it.
// One per root state, on the event loop.
class DashboardNotices : public QObject {
    Q_OBJECT

public:
    explicit DashboardNotices(DashboardNoticeServices services, QObject* parent = nullptr);

    Q_INVOKABLE QObject* smartSwitchToast(QObject* owner);
    Q_INVOKABLE QObject* dataStuckBanner(QObject* owner);
    Q_INVOKABLE QObject* enhancedBanner(QObject* owner);
    // `phase`: 0 active, 1 slow, 2 ready.
    Q_INVOKABLE QObject* provisioningCard(QObject* owner, int phase);
    Q_INVOKABLE QObject* dailyCheckinCard(QObject* owner);
    // Slot 1: the current node, or the set-up, loading, failure or no-nodes card in its place.
    Q_INVOKABLE QObject* currentNode(QObject* owner);

    const DashboardNoticeServices& services() const { return _s; }

private:
    DashboardNoticeServices _s;
};
