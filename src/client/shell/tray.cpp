/*
 * Builds the tray icon, tooltip and context menu from a state snapshot and runs the action behind
 * a clicked item. update() builds a tree of items that pair a drawable entry with an action, files
 * the actions in _menuActions by identifier and gives the entries to the host; runMenuItem() later
 * looks the identifier up there. The rules for choosing the group and naming its node are static
 * helpers shared by the tooltip and the node menu.
 */
#include "shell/tray.h"

#include "common/async/detached.h"
#include "config/constants.h"
#include "controller/shell_actions.h"
#include "shell/tray_texts.h"
#include "shell/window.h"
#include "common/enum_names.h"
#include "common/string_extension.h"

namespace {

// The product's name leads every tooltip.
const QString BRAND = QStringLiteral("Vemra VPN");
// Between the brand and the state: a blank, an em dash, a blank.
const QString BRAND_SEPARATOR = QStringLiteral(" \u2014 ");
// Between the state and the node: a blank, a middle dot, a blank.
const QString NODE_SEPARATOR = QStringLiteral(" \u00B7 ");

const QString ICON_STOPPED = QStringLiteral("assets/images/icon/status_1.ico");
const QString ICON_RUNNING = QStringLiteral("assets/images/icon/status_2.ico");
// The TUN icon is named by a prefix and the platform's icon suffix.
const QString ICON_TUN_PREFIX = QStringLiteral("assets/images/icon/status_3.");
const QString ICON_SUFFIX = QStringLiteral("ico");

// The modes the menu offers, in order; direct has no item.
constexpr Mode MENU_MODES[] = {Mode::rule, Mode::global};

// The mode's name doubles as its text key. The length is passed, so the name need not end in a
// zero.
QString modeKey(Mode mode) {
    const auto name = enumName(mode);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

// The first Selector other than the global group wins; without one the first group of any type
// does, and only an empty list gives null. From the global Selector, a URLTest group and another
// Selector, the third is taken. The result points into `groups` and is valid only while that
// vector is unchanged.
const Group* Tray::primaryGroup(const std::vector<Group>& groups) {
    for (const auto& group : groups) {
        if (group.type == GroupType::Selector && group.name != QLatin1String(GLOBAL_GROUP)) {
            return &group;
        }
    }
    return groups.empty() ? nullptr : &groups.front();
}

QString Tray::nodeLabel(const Proxy& member, const TrayTexts& texts) {
    return member.type == QLatin1String("URLTest") ? texts.text(QStringLiteral("autoSelect")) : StringExtension::shownName(member.name);
}

// An entry in the map beats the group's own `now`, even when the entry is empty; an empty result
// means no selection is known.
QString Tray::selectedName(const Group& group, const OrderedMap<QString, QString>& selectedMap) {
    if (const auto it = selectedMap.find(group.name); it != selectedMap.end()) {
        return it->second;
    }
    return group.now.value_or(QString());
}

// The first rule that applies decides: a stopped core reads as disconnected whatever the tone,
// then come the failed, warning and verifying tones, and the remaining tones count as connected.
// Only the connected text can carry a node.
QString Tray::statusTooltip(const TrayState& state, HomeStatusTone tone, bool switchShown, const TrayTexts& texts) {
    const QString lead = BRAND + BRAND_SEPARATOR;
    if (!state.isStart) {
        return lead + texts.text(QStringLiteral("disconnected"));
    }
    switch (tone) {
    case HomeStatusTone::failed:
        return lead + texts.text(QStringLiteral("connPhaseFailed"));
    case HomeStatusTone::warning:
        return lead + texts.text(QStringLiteral("connPhaseDegraded"));
    case HomeStatusTone::verifying:
        return lead + texts.text(switchShown ? QStringLiteral("connSwitchingNode") : QStringLiteral("connecting"));
    default:
        break;
    }
    const QString connected = lead + texts.text(QStringLiteral("connected"));
    const Group* group = primaryGroup(state.groups);
    if (!group) {
        return connected;
    }
    const QString selected = selectedName(*group, state.selectedMap);
    if (selected.isEmpty()) {
        return connected;
    }
    // A selection that is not among the members keeps its raw name.
    QString label = selected;
    for (const auto& member : group->all) {
        if (member.name == selected) {
            label = nodeLabel(member, texts);
            break;
        }
    }
    return label.isEmpty() ? connected : connected + NODE_SEPARATOR + label;
}

QString Tray::getTryIcon(bool isStart, bool tunEnable) {
    if (!isStart) {
        return ICON_STOPPED;
    }
    return tunEnable ? ICON_TUN_PREFIX + ICON_SUFFIX : ICON_RUNNING;
}

Tray::Tray(TrayHost& host, TrayTexts& texts, TrayStatusSource& status, ShellActions& actions, Window& window)
    : _host(host), _texts(texts), _status(status), _actions(actions), _window(&window) {}

HomeStatusTone Tray::tooltipTone(bool isStart, bool probeConfirm) const {
    // The tray shows only a connected core's status.
    return homeStatusTone(true, _status.lineHint(), probeConfirm, _status.connectFlowPhase(), isStart);
}

QCoro::Task<void> Tray::update(TrayState state) {
    const bool probeConfirm = _status.probeConfirmActive();
    const HomeStatusTone tone = tooltipTone(state.isStart, probeConfirm);
    const QString tooltip = statusTooltip(state, tone, probeConfirm && _status.switchingNode(), _texts);
    _host.setIcon(getTryIcon(state.isStart, state.tunEnable));
    _host.setToolTip(tooltip);
    const auto menu = buildMenu(state);
    std::vector<TrayMenuEntry> entries;
    for (const auto& menuItem : menu) {
        entries.push_back(menuItem.entry);
    }
    // The actions are replaced before the host gets the new entries, so a click on the new menu
    // finds its action.
    _menuActions.clear();
    remember(menu);
    _host.setContextMenu(entries);
    // The tray title (showTrayTitle) has no place beside a Linux tray icon.
    co_return;
}

QCoro::Task<void> Tray::destroy() {
    _host.destroy();
    co_return;
}

Tray::MenuItem Tray::item(TrayMenuEntry::Kind kind, const QString& label, bool checked, Action action) {
    MenuItem menuItem;
    menuItem.entry.kind = kind;
    // Identifiers keep counting up across rebuilds, so a late click on an old menu finds no action
    // instead of another item's.
    menuItem.entry.identifier = ++_nextIdentifier;
    menuItem.entry.label = label;
    menuItem.entry.checked = checked;
    menuItem.entry.disabled = kind == TrayMenuEntry::Kind::separator;
    menuItem.action = std::move(action);
    return menuItem;
}

// The check marks are computed from the state. In direct mode neither mode item is checked, while
// tunEnable marks exactly one of the standard and enhanced items.
std::vector<Tray::MenuItem> Tray::buildMenu(const TrayState& state) {
    using Kind = TrayMenuEntry::Kind;
    std::vector<MenuItem> menu;
    const auto separator = [this] { return item(Kind::separator, {}, false, nullptr); };
    // A weak copy for the action, which does nothing once the window is gone. The other actions
    // capture this and need the tray alive.
    QPointer<Window> window = _window;
    menu.push_back(item(Kind::normal, _texts.text(QStringLiteral("show")), false, [window] {
        if (window) {
            detached(window->show());
        }
    }));
    menu.push_back(item(Kind::normal, _texts.text(state.isStart ? QStringLiteral("disconnect") : QStringLiteral("connect")),
                        false, [this] { _actions.updateStart(); }));
    menu.push_back(separator());
    if (auto nodes = buildNodeMenu(state)) {
        menu.push_back(std::move(*nodes));
    }
    for (const Mode mode : MENU_MODES) {
        menu.push_back(item(Kind::checkbox, _texts.text(modeKey(mode)), state.mode == mode, [this, mode] { _actions.changeMode(mode); }));
    }
    menu.push_back(separator());
    menu.push_back(item(Kind::checkbox, _texts.text(QStringLiteral("standardMode")), !state.tunEnable,
                        [this] { _actions.setTakeoverMode(false); }));
    menu.push_back(item(Kind::checkbox, _texts.text(QStringLiteral("enhancedMode")), state.tunEnable,
                        [this] { _actions.setTakeoverMode(true); }));
    menu.push_back(separator());
    menu.push_back(item(Kind::checkbox, _texts.text(QStringLiteral("autoLaunch")), state.autoLaunch, [this] { _actions.updateAutoLaunch(); }));
    menu.push_back(separator());
    menu.push_back(item(Kind::normal, _texts.text(QStringLiteral("exit")), false, [this] { detached(_actions.handleExit(false)); }));
    return menu;
}

// Gives none when there is no group or no member passes the filter, and the menu then leaves the
// submenu out.
std::optional<Tray::MenuItem> Tray::buildNodeMenu(const TrayState& state) {
    const Group* group = primaryGroup(state.groups);
    if (!group) {
        return std::nullopt;
    }
    const QString selected = selectedName(*group, state.selectedMap);
    const auto logicalNames = logicalNodeGroupNames(state.groups);
    MenuItem submenu = item(TrayMenuEntry::Kind::submenu, _texts.text(QStringLiteral("selectNode")), false, nullptr);
    for (const auto& member : group->all) {
        if (!isUserSelectableProxy(member, logicalNames)) {
            continue;
        }
        // Copied for the action, because `state` may be gone by the time the item is clicked.
        const QString groupName = group->name;
        const QString nodeName = member.name;
        MenuItem node = item(TrayMenuEntry::Kind::checkbox, nodeLabel(member, _texts), member.name == selected,
                             [this, groupName, nodeName] { _actions.changeProxyUnifiedDebounce(groupName, nodeName); });
        // The entry goes into the tree the host draws, the whole node into the tree remember()
        // walks. The entry must be copied before the node is moved.
        submenu.entry.items.push_back(node.entry);
        submenu.items.push_back(std::move(node));
    }
    if (submenu.items.empty()) {
        return std::nullopt;
    }
    return submenu;
}

// Walks submenus too. Separators and the submenu item itself carry no action and are not recorded,
// so runMenuItem() answers false for them.
void Tray::remember(const std::vector<MenuItem>& items) {
    for (const auto& menuItem : items) {
        if (menuItem.action) {
            _menuActions[menuItem.entry.identifier] = menuItem.action;
        }
        remember(menuItem.items);
    }
}

bool Tray::runMenuItem(int identifier) {
    const auto it = _menuActions.find(identifier);
    if (it == _menuActions.end()) {
        return false;
    }
    const Action action = it->second;  // the action may rebuild the menu
    action();
    return true;
}
