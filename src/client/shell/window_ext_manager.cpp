/*
 * Translates method names arriving on the channel into listener calls. Listeners are held as plain
 * pointers that the manager does not own, so each must remove itself before it is destroyed.
 * Delivery runs over a copy of the list and checks each entry against the current one.
 */
#include "shell/window_ext_manager.h"

#include <algorithm>

#include "platform/window_ext_channel.h"

namespace {

constexpr auto SHOULD_TERMINATE = "shouldTerminate";
constexpr auto TASKBAR_CREATED = "taskbarCreated";

}  // namespace

WindowExtManager::WindowExtManager(WindowExtChannel& channel) {
    connect(&channel, &WindowExtChannel::methodCalled, this, &WindowExtManager::handle);
}

void WindowExtManager::addListener(WindowExtListener* listener) {
    if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) {
        _listeners.push_back(listener);
    }
}

void WindowExtManager::removeListener(WindowExtListener* listener) { std::erase(_listeners, listener); }

void WindowExtManager::handle(const QString& method) {
    const auto listeners = _listeners;  // a listener may remove itself
    for (auto* listener : listeners) {
        // Skips a listener that an earlier one removed during this same call, as its pointer may
        // no longer be valid.
        if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) {
            continue;
        }
        if (method == QLatin1String(SHOULD_TERMINATE)) {
            listener->onShouldTerminate();
        } else if (method == QLatin1String(TASKBAR_CREATED)) {
            listener->onTaskbarCreated();
        }
    }
}
