/*
 * Adapts the state cells to the ShellState interface. The getters read straight from the
 * container, so a caller sees the current value without waiting for a signal, and the watches
 * forward changes of three cells as signals. The auto-start flag comes from GlobalState and has no
 * signal here.
 */
#include "shell/cells_shell_state.h"

#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"

CellsShellState::CellsShellState(ProviderContainer& cells, const GlobalState& global, QObject* parent)
    : ShellState(parent), _cells(cells), _global(global) {
    _watches.push_back(_cells.watch(appSettingProvider, [this] { emit appSettingChanged(); }));
    _watches.push_back(_cells.watch(hotKeyActionsProvider, [this] { emit hotKeyActionsChanged(); }));
    _watches.push_back(_cells.watch(trayStateProvider, [this] { emit trayStateChanged(); }));
    // Changes of the window setting are not signalled; the empty watch is there to keep the cell
    // alive between reads and updates.
    _watches.push_back(_cells.watch(windowSettingProvider, [] {}));
}

bool CellsShellState::isAutoStart() const { return _global.isAutoStart; }

AppSettingProps CellsShellState::appSetting() const { return _cells.read(appSettingProvider); }

WindowProps CellsShellState::windowSetting() const { return _cells.read(windowSettingProvider); }

void CellsShellState::updateWindowSetting(const std::function<WindowProps(const WindowProps&)>& update) {
    // The function gets the current value and its result replaces the whole, so fields it does not
    // mean to change must be carried over.
    _cells.notifier(windowSettingProvider).setValue(update(_cells.read(windowSettingProvider)));
}

std::vector<HotKeyAction> CellsShellState::hotKeyActions() const { return _cells.read(hotKeyActionsProvider); }

TrayState CellsShellState::trayState() const { return _cells.read(trayStateProvider); }
