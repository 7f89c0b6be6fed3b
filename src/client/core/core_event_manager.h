#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <deque>
#include <vector>

#include "core/core_event_sink.h"
#include "common/log_sink.h"
#include "models/delay.h"
#include "models/log.h"
#include "models/tracker_info.h"

class Clock;

// A receiver of the core's events. Each operation starts its work and returns; work that
// waits runs on without the manager waiting for it.
class CoreEventListener {
public:
    virtual ~CoreEventListener() = default;
    virtual void onLog(const Log& entry) = 0;
    virtual void onDelay(const Delay& delay) = 0;
    virtual void onRequest(const TrackerInfo& connection) = 0;
    // The provider's name.
    virtual void onLoaded(const QString& providerName) = 0;
    virtual void onCrash(const QString& message) = 0;
};

// Fans each event of the core link out to the registered listeners, in registration order.
//
// sendEvent only queues: the events are dispatched later on the event loop, one after the
// other in the order sent, each to the listeners registered when its dispatch begins (a
// listener removed meanwhile is skipped, so it may be destroyed right after removal). An event
// with no listener is dropped. A payload that does not decode for its type fails that event
// for the listener being served (logged at warning); the other listeners and later events go
// on. Lives for the process, on the event loop.
class CoreEventManager final : public CoreEventSink {
public:
    CoreEventManager(Clock& clock, LogSink& log);
    ~CoreEventManager() override;
    CoreEventManager(const CoreEventManager&) = delete;
    CoreEventManager& operator=(const CoreEventManager&) = delete;

    void sendEvent(const CoreEvent& event) override;

    // Adding a listener twice registers it once.
    void addListener(CoreEventListener* listener);
    void removeListener(CoreEventListener* listener);

private:
    void dispatchQueued();
    void deliver(const CoreEvent& event, CoreEventListener& listener);

    Clock& _clock;
    LogSink& _log;
    QObject _context;  // pending dispatches die with the manager
    std::deque<CoreEvent> _queue;
    std::vector<CoreEventListener*> _listeners;
    bool _scheduled = false;
};
