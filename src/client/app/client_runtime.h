#pragma once

#include <qcoro/qcorotask.h>

class AppContext;
class QQmlApplicationEngine;

// The client's entering sequence over the AppContext's single instances; it makes nothing of
// its own. Entering hands over the main window and runs, in order: the single-instance claim (a
// second start hands its link over and ends there), the log file, the global state's init,
// the controller with its view for the logger and the proxy choice, the tray, the core
// container (all three made by the AppContext), then the controller's attach. A failing
// start-up is logged and the window still shows.
class ClientRuntime {
public:
    explicit ClientRuntime(AppContext& context) : _context(context) {}
    ClientRuntime(const ClientRuntime&) = delete;
    ClientRuntime& operator=(const ClientRuntime&) = delete;

    // Starts the client on the engine's main window (its first root object); does not wait.
    void enter(QQmlApplicationEngine& engine);

private:
    QCoro::Task<void> run();
    QCoro::Task<void> attach();

    AppContext& _context;
};
