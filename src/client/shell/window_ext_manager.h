#pragma once

#include <QtCore/QObject>

#include <vector>

class WindowExtChannel;

// Listens on the "window_ext" channel. Both methods do nothing unless overridden.
class WindowExtListener {
public:
    virtual ~WindowExtListener() = default;
    // "shouldTerminate": the desktop asks the client to end.
    virtual void onShouldTerminate() {}
    // "taskbarCreated": the desktop's taskbar was (re)created.
    virtual void onTaskbarCreated() {}
};

// The client's end of the "window_ext" channel: hands each incoming call to every listener in
// the order they were added. Other method names are ignored; the client never sends. One per
// process, on the event loop.
class WindowExtManager : public QObject {
    Q_OBJECT

public:
    explicit WindowExtManager(WindowExtChannel& channel);

    void addListener(WindowExtListener* listener);
    void removeListener(WindowExtListener* listener);

private:
    void handle(const QString& method);

    std::vector<WindowExtListener*> _listeners;
};
