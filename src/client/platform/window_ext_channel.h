#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

// The desktop's requests to the client about its window and its life, as method names:
// "shouldTerminate" (the session ends or the system asks the client to stop) and
// "taskbarCreated" (the desktop's taskbar was restarted). The client never sends on it.
class WindowExtChannel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // Emitted on the event loop for each incoming call.
    void methodCalled(const QString& method);
};
