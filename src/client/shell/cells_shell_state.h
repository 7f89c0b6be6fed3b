#pragma once

#include <vector>

#include "providers/cell.h"
#include "shell/shell_state.h"

class GlobalState;
class ProviderContainer;

// The ShellState over the state cells: the settings, hot keys and tray state as the cells hold
// them, each change signalled once the cell holds the new value. The cells it reads stay alive
// while it exists.
class CellsShellState final : public ShellState {
    Q_OBJECT

public:
    CellsShellState(ProviderContainer& cells, const GlobalState& global, QObject* parent = nullptr);

    bool isAutoStart() const override;
    AppSettingProps appSetting() const override;
    WindowProps windowSetting() const override;
    void updateWindowSetting(const std::function<WindowProps(const WindowProps&)>& update) override;
    std::vector<HotKeyAction> hotKeyActions() const override;
    TrayState trayState() const override;

private:
    ProviderContainer& _cells;
    const GlobalState& _global;
    std::vector<Subscription> _watches;
};
