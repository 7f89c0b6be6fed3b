#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "controller/shell_services.h"
#include "shell/tray_status.h"
#include "models/group.h"
#include "models/system_states.h"
#include "platform/tray_host.h"

class ShellActions;
class TrayTexts;
class Window;

// The tray icon, tooltip and context menu, built from one TrayState. One per process.
class Tray : public TrayService {
public:
    // What a menu item does when chosen.
    using Action = std::function<void()>;

    struct MenuItem {
        TrayMenuEntry entry;
        Action action;
        std::vector<MenuItem> items;
    };

    Tray(TrayHost& host, TrayTexts& texts, TrayStatusSource& status, ShellActions& actions, Window& window);

    // Sets the icon and the tooltip, then the whole context menu (identifiers made anew).
    QCoro::Task<void> update(TrayState state) override;
    // Removes the icon.
    QCoro::Task<void> destroy() override;

    // The icon of a stopped, running, and running-with-TUN client.
    static QString getTryIcon(bool isStart, bool tunEnable);
    // The main group: the first Selector group not named "GLOBAL", else the first group; none
    // without groups.
    static const Group* primaryGroup(const std::vector<Group>& groups);
    // The name shown for a member: "autoSelect" for a URLTest member, else its name.
    static QString nodeLabel(const Proxy& member, const TrayTexts& texts);
    // The member shown as selected in a group: the stored choice, else the core's current
    // member, else the empty text.
    static QString selectedName(const Group& group, const OrderedMap<QString, QString>& selectedMap);
    // The tooltip: "Vemra VPN — " and the state. Stopped: "disconnected". Running, by `tone`:
    // failed "connPhaseFailed", warning "connPhaseDegraded", verifying "connSwitchingNode" while
    // a node switch shows else "connecting"; any other tone "connected", followed by " · " and
    // the selected member's label when the main group has a selection (a name that is no member
    // shows as it is).
    static QString statusTooltip(const TrayState& state, HomeStatusTone tone, bool switchShown, const TrayTexts& texts);

    // The tone of the tooltip for a running flag: the home status tone of a client whose core
    // counts as connected, with the current line hint and connect-flow phase.
    HomeStatusTone tooltipTone(bool isStart, bool probeConfirm) const;

    // The menu of `state`, in order: Show; Connect or Disconnect; separator; the node submenu
    // (left out without node items); Rule and Global, checked by mode; separator; Standard and
    // Enhanced mode, checked by TUN; separator; Auto launch; separator; Exit.
    std::vector<MenuItem> buildMenu(const TrayState& state);

    // Runs the action of the last menu's item `identifier`; false when it has none.
    bool runMenuItem(int identifier);

private:
    std::optional<MenuItem> buildNodeMenu(const TrayState& state);
    MenuItem item(TrayMenuEntry::Kind kind, const QString& label, bool checked, Action action);
    void remember(const std::vector<MenuItem>& items);

    TrayHost& _host;
    TrayTexts& _texts;
    TrayStatusSource& _status;
    ShellActions& _actions;
    QPointer<Window> _window;
    int _nextIdentifier = 0;
    std::map<int, Action> _menuActions;
};
