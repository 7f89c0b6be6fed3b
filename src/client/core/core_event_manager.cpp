/*
 * Queues the core's events and hands them to the listeners from the event loop. sendEvent stores
 * the event and posts one dispatchQueued call; that call empties the queue and passes each event
 * to deliver, which decodes the payload by type and calls the matching listener method. The queue,
 * the listener list and _scheduled are shared without a lock, so all calls belong on the one event
 * loop.
 */
#include "core/core_event_manager.h"

#include <QtCore/QMetaObject>

#include <algorithm>
#include <exception>

#include "common/clock.h"
#include "common/enum_names.h"
#include "common/record.h"

namespace {

// A "loaded" or "crash" payload: a JSON text.
QString textPayload(const CoreEvent& event) {
    if (!event.data.value.is_string()) {
        throw RecordError("the data is not a text");
    }
    return QString::fromStdString(event.data.value.get<std::string>());
}

}  // namespace

CoreEventManager::CoreEventManager(Clock& clock, LogSink& log) : _clock(clock), _log(log) {}

CoreEventManager::~CoreEventManager() = default;

void CoreEventManager::sendEvent(const CoreEvent& event) {
    _queue.push_back(event);
    // One posted call serves a whole burst, since dispatchQueued runs until the queue is empty.
    if (!_scheduled) {
        _scheduled = true;
        QMetaObject::invokeMethod(&_context, [this] { dispatchQueued(); }, Qt::QueuedConnection);
    }
}

void CoreEventManager::addListener(CoreEventListener* listener) {
    if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) {
        _listeners.push_back(listener);
    }
}

void CoreEventManager::removeListener(CoreEventListener* listener) { std::erase(_listeners, listener); }

void CoreEventManager::dispatchQueued() {
    // Cleared before the loop, so an event sent by a listener can post a new call. If this loop
    // serves that event first, the later call finds an empty queue and does nothing.
    _scheduled = false;
    while (!_queue.empty()) {
        // Taken off the queue before a listener runs, so a nested dispatch cannot serve the same
        // event again.
        const CoreEvent event = std::move(_queue.front());
        _queue.pop_front();
        // A copy, because a listener may add or remove listeners during its call, which would
        // invalidate iterators into _listeners.
        const std::vector<CoreEventListener*> listeners = _listeners;
        for (CoreEventListener* listener : listeners) {
            // Removed while this event was being served: it may be gone already.
            if (std::find(_listeners.begin(), _listeners.end(), listener) != _listeners.end()) {
                deliver(event, *listener);
            }
        }
    }
}

void CoreEventManager::deliver(const CoreEvent& event, CoreEventListener& listener) {
    // Decoding happens per listener, so one bad payload is logged once for each of them. An
    // exception derived from std::exception that a listener itself throws ends here too.
    try {
        switch (event.type) {
        case CoreEventType::log:
            listener.onLog(Log::fromJson(event.data.value, _clock));
            break;
        case CoreEventType::delay:
            listener.onDelay(record::fromJson<Delay>(event.data.value));
            break;
        case CoreEventType::request:
            listener.onRequest(record::fromJson<TrackerInfo>(event.data.value));
            break;
        case CoreEventType::loaded:
            listener.onLoaded(textPayload(event));
            break;
        case CoreEventType::crash:
            listener.onCrash(textPayload(event));
            break;
        }
    } catch (const std::exception& failure) {
        const std::string_view type = enumName(event.type);
        _log.warning(QStringLiteral("core event ") + QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size())) +
                     QStringLiteral(" failed: ") + QString::fromUtf8(failure.what()));
    }
}
