#pragma once

#include <QtCore/QObject>

#include <optional>
#include <utility>

#include "shell/tray_status.h"
#include "models/system_states.h"

class Render;
class ShellActions;
class ShellState;
class Tray;
class TrayHost;
class Window;

// Decides when the tray is rebuilt and answers the tray's clicks while the signed-in client
// runs. Rebuilds (through the controller's updateTray) when the tray state changes by value
// (not at creation), and when a connect-flow, line-hint or probe-confirmation change moves the
// pair of tooltip tone and switch-shown flag (always at the first such change). A left press
// shows the window, a right press opens the menu, a chosen item runs and keeps rendering
// for 5 s.
class TrayManager : public QObject {
    Q_OBJECT

public:
    struct Services {
        Tray& tray;
        TrayHost& host;
        ShellState& state;
        TrayStatusSource& status;
        ShellActions& actions;
        Window& window;
        Render& render;
    };

    explicit TrayManager(Services services);

private:
    void onTrayStateChanged();
    void onStatusChanged();
    void onItemChosen(int identifier);

    Services _s;
    TrayState _lastState;
    std::optional<std::pair<HomeStatusTone, bool>> _lastStatus;
};
