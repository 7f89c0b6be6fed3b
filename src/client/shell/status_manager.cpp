/*
 * Queues status messages and shows them one at a time. message() appends to _queue, processQueue()
 * moves the front one to _messages and starts its timer, and removeMessage(), reached by expiry or
 * by a cancel, takes it down and calls processQueue() again. _isShowing keeps a second message
 * from starting early, and _timers holds an entry just for the message on display.
 */
#include "shell/status_manager.h"

#include <QtCore/QVariant>

#include <algorithm>

#include "common/string_extension.h"
#include "common/utils.h"

namespace {

// Every status line is also kept in the log.
const QString LOG_PREFIX = QStringLiteral("message: ");

}  // namespace

StatusManager::StatusManager(Clock& clock, Utils& utils, LogSink& log, QObject* parent)
    : QObject(parent), _clock(clock), _utils(utils), _log(log) {}

StatusManager::~StatusManager() { dispose(); }

void StatusManager::message(const QString& text, std::optional<MessageActionState> actionState) {
    if (_disposed) {
        return;
    }
    CommonMessage next;
    next.id = _utils.uuidV4();
    next.text = text;
    next.actionState = std::move(actionState);
    _queue.push_back(std::move(next));
    _log.info(LOG_PREFIX + text);
    processQueue();
}

QVariantMap StatusManager::current() const {
    if (_messages.empty()) {
        return {};
    }
    const CommonMessage& shown = _messages.back();
    return {
        {QStringLiteral("id"), shown.id},
        {QStringLiteral("text"), StringExtension::shownName(shown.text)},
        {QStringLiteral("actionText"), shown.actionState ? shown.actionState->actionText : QString()},
        {QStringLiteral("hasAction"), shown.actionState.has_value()},
    };
}

void StatusManager::processQueue() {
    if (_isShowing || _queue.empty() || _disposed) {
        return;
    }
    _isShowing = true;
    CommonMessage shown = std::move(_queue.front());
    _queue.pop_front();
    // Both are copied out before `shown` is moved into the list.
    const QString id = shown.id;
    const Micros duration = shown.duration;
    auto messages = _messages;
    messages.push_back(std::move(shown));
    // The timer is recorded before messagesChanged goes out, because a listener may cancel at once
    // and cancelMessage() finds a shown message by its timer.
    std::shared_ptr<Timer> timer = _clock.singleShot(duration, [this, id] { removeMessage(id); });
    _timers.insert(id, std::move(timer));
    setMessages(std::move(messages));
}

void StatusManager::removeMessage(const QString& id) {
    if (auto timer = _timers.take(id)) {
        timer->stop();
    }
    auto messages = _messages;
    std::erase_if(messages, [&id](const CommonMessage& shown) { return shown.id == id; });
    setMessages(std::move(messages));
    // Cleared after the signal: a message posted by a listener meanwhile only queues, and
    // processQueue() then takes it in its turn.
    _isShowing = false;
    processQueue();
}

void StatusManager::cancelMessage(const QString& id) {
    std::erase_if(_queue, [&id](const CommonMessage& queued) { return queued.id == id; });
    // An id that is neither queued nor shown changes nothing, so a repeated swipe has no effect.
    if (_timers.contains(id)) {
        removeMessage(id);
    }
}

void StatusManager::triggerAction(const QString& id) {
    // Filled before the cancel, which removes the message that holds the action.
    std::optional<MessageActionState> actionState;
    for (const auto& shown : _messages) {
        if (shown.id == id) {
            actionState = shown.actionState;
        }
    }
    cancelMessage(id);
    if (actionState && actionState->action) {
        actionState->action();
    }
}

void StatusManager::dispose() {
    if (_disposed) {
        return;
    }
    // Set first, so message() and processQueue() do nothing from here on; the displayed list stays
    // as it is.
    _disposed = true;
    for (const auto& timer : std::as_const(_timers)) {
        timer->stop();
    }
    _timers.clear();
    _queue.clear();
}

void StatusManager::setMessages(std::vector<CommonMessage> messages) {
    _messages = std::move(messages);
    emit messagesChanged();
}

void StatusNotifier::showNotifier(const QString& text, std::optional<MessageActionState> actionState) {
    if (text.isEmpty() || _manager.isNull()) {
        return;
    }
    _manager->message(text, std::move(actionState));
}
