#pragma once

#include <QtCore/QPointer>

#include "platform/window_ext_channel.h"

class QSocketNotifier;

// "shouldTerminate" when the process receives SIGTERM (the session ends, the service manager
// or the user stops the client) and when the session manager asks the application to save its
// state at log-out. "taskbarCreated" never comes on Linux. At most one per process: it owns
// the SIGTERM handler, and gives the previous handler back when destroyed.
class SignalWindowExtChannel final : public WindowExtChannel {
    Q_OBJECT

public:
    explicit SignalWindowExtChannel(QObject* parent = nullptr);
    ~SignalWindowExtChannel() override;

private:
    void readSignal();

    QSocketNotifier* _notifier = nullptr;
    bool _installed = false;
};
