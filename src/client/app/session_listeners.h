#pragma once

#include <vector>

#include "providers/cell.h"

class Analytics;
class AppController;
class Clock;
class Heartbeat;
class HeartbeatLoop;
class LocaleScope;
class ProviderContainer;
class RecoveryReports;

// What the root state hears of the global state while it lives: a connection coming up ends a
// pending automatic-connect intent and reaches the reports and the heartbeat loop, proxied
// traffic marks the day as used, turning automatic connect off blocks this epoch's automatic
// starts, and the frame's locale follows the language setting. The cells the boot writes are
// kept alive while it runs. Made by the AppContext with the root's session runtime; on the event
// loop.
class SessionListeners {
public:
    struct Services {
        ProviderContainer& cells;
        Clock& clock;
        Analytics& analytics;
        AppController& controller;
        Heartbeat& heartbeat;
        HeartbeatLoop& loop;
        RecoveryReports& reports;
        LocaleScope& localeScope;
    };

    explicit SessionListeners(Services services) : _s(services) {}

    // Starts listening; the locale is settled at once. Once.
    void install();
    // Stops listening.
    void release() { _listeners.clear(); }

private:
    Services _s;
    std::vector<Subscription> _listeners;
};
