#pragma once

#include <QtCore/QObject>

#include <functional>

#include <qcoro/qcorotask.h>

#include "controller/start_gate.h"
#include "enum/core_enums.h"

class AccountUsabilityGuard;
class AppLocalizations;
class ConnectFlow;
class Debouncer;
class GlobalState;
class LogSink;
class ProbeConfirm;
class ProviderContainer;

// Opens the node selection page; bound by the composition root, idle while no such page exists.
using NodeSelectionOpener = std::function<void()>;

// What the dashboard's connection elements read and call: the state cells, the connect flow with
// the line hint and probe confirmation, the account guard, the shared debouncer and the
// application controller's start, stop and routing operations.
struct DashboardElementServices {
    ProviderContainer& cells;
    const AppLocalizations& texts;
    GlobalState& global;
    ConnectFlow& flow;
    const ProbeConfirm& probeConfirm;
    AccountUsabilityGuard& account;
    Debouncer& debouncer;
    LogSink& log;
    // Opens a user-initiated connect attempt when none can be under way.
    std::function<void()> captureConnectClick;
    // The manual start and the user's stop.
    std::function<QCoro::Task<StartOutcome>()> start;
    std::function<QCoro::Task<void>()> stop;
    std::function<void(Mode)> changeMode;
    std::function<void(bool)> setTakeoverMode;
    NodeSelectionOpener openNodeSelection;
};

// Makes the models of the dashboard's power button, status line, routing controls and traffic
// bar for one page: each belongs to the page item it is made for and goes with it. One per root
// state, on the event loop.
class DashboardElements : public QObject {
    Q_OBJECT

public:
    explicit DashboardElements(DashboardElementServices services, QObject* parent = nullptr);

    Q_INVOKABLE QObject* powerButton(QObject* page);
    Q_INVOKABLE QObject* connectionStatus(QObject* page);
    Q_INVOKABLE QObject* routingControls(QObject* page);
    Q_INVOKABLE QObject* trafficBar(QObject* page);

    const DashboardElementServices& services() const { return _s; }

private:
    DashboardElementServices _s;
};
