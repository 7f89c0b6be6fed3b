#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "common/log_sink.h"
#include "shell/status_sink.h"
#include "models/view_state.h"

class Utils;

// The status messages over the client's window: posted messages queue first in, first out and
// are shown one at a time for their duration (3 s), each dismissible by a swipe. QML draws the
// last shown message (`current`) and reports swipes and action presses back; the queue and the
// timers live here, on the injected Clock.
//
// Contract: message() logs "message: " + text and shows it at once when nothing is shown, else
// when the messages before it have gone. cancelMessage() drops a queued message unseen, or ends
// the shown one at once and shows the next. triggerAction() cancels the message, then runs its
// action. After dispose() (or destruction) no timer fires and queued messages are dropped.
class StatusManager : public QObject, public StatusSink {
    Q_OBJECT
    // The shown message as {id, text, actionText, hasAction}; empty when none is shown.
    Q_PROPERTY(QVariantMap current READ current NOTIFY messagesChanged)

public:
    StatusManager(Clock& clock, Utils& utils, LogSink& log, QObject* parent = nullptr);
    ~StatusManager() override;

    void message(const QString& text) override { message(text, std::nullopt); }
    void message(const QString& text, std::optional<MessageActionState> actionState);

    // The displayed messages; every change assigns a new list.
    const std::vector<CommonMessage>& messages() const { return _messages; }
    std::size_t queued() const { return _queue.size(); }
    bool isShowing() const { return _isShowing; }
    QVariantMap current() const;

    // A swipe of the card: the message leaves the queue or the display.
    Q_INVOKABLE void cancelMessage(const QString& id);
    // The card's action button: cancels the message, then runs its action.
    Q_INVOKABLE void triggerAction(const QString& id);

    void dispose();

signals:
    void messagesChanged();

private:
    void processQueue();
    void removeMessage(const QString& id);
    void setMessages(std::vector<CommonMessage> messages);

    Clock& _clock;
    Utils& _utils;
    LogSink& _log;
    std::vector<CommonMessage> _messages;
    std::deque<CommonMessage> _queue;
    QHash<QString, std::shared_ptr<Timer>> _timers;
    bool _isShowing = false;
    bool _disposed = false;
};

// The process-wide way to show a status message: the status manager of the root view once the
// application is ready. Before that, after it is gone, or for the empty text, nothing is shown.
class StatusNotifier {
public:
    void attach(StatusManager* manager) { _manager = manager; }
    void showNotifier(const QString& text, std::optional<MessageActionState> actionState = std::nullopt);

private:
    QPointer<StatusManager> _manager;
};
