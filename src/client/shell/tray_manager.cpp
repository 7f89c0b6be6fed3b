/*
 * Connects tray clicks and state signals to window, menu and rebuild calls. Both change handlers
 * compare a fresh value with the stored one and start a detached rebuild only on a difference. The
 * two stored values are independent, so one change that moves both can start two rebuilds.
 */
#include "shell/tray_manager.h"

#include "common/async/detached.h"
#include "shell/render.h"
#include "controller/shell_actions.h"
#include "shell/tray.h"
#include "shell/window.h"
#include "shell/shell_state.h"
#include "platform/tray_host.h"

TrayManager::TrayManager(Services services) : _s(services), _lastState(_s.state.trayState()) {
    connect(&_s.host, &TrayHost::buttonPressed, this, [this](TrayHost::Button button) {
        if (button == TrayHost::Button::left) {
            detached(_s.window.show());
        } else {
            _s.host.popUpContextMenu();
        }
    });
    connect(&_s.host, &TrayHost::menuItemChosen, this, &TrayManager::onItemChosen);
    connect(&_s.status, &TrayStatusSource::connectFlowChanged, this, &TrayManager::onStatusChanged);
    connect(&_s.status, &TrayStatusSource::lineHintChanged, this, &TrayManager::onStatusChanged);
    connect(&_s.status, &TrayStatusSource::probeConfirmChanged, this, &TrayManager::onStatusChanged);
    connect(&_s.state, &ShellState::trayStateChanged, this, &TrayManager::onTrayStateChanged);
}

void TrayManager::onTrayStateChanged() {
    TrayState next = _s.state.trayState();
    if (next == _lastState) {
        return;
    }
    _lastState = std::move(next);
    detached(_s.actions.updateTray());
}

void TrayManager::onStatusChanged() {
    const bool probeConfirm = _s.status.probeConfirmActive();
    // The switch flag counts only under probe confirmation; without it, a starting or ending node
    // switch leaves the pair unchanged.
    const std::pair pair{_s.tray.tooltipTone(_s.state.trayState().isStart, probeConfirm), probeConfirm && _s.status.switchingNode()};
    // An empty optional equals no pair, so the first status signal gets past this check.
    if (_lastStatus == pair) {
        return;
    }
    _lastStatus = pair;
    detached(_s.actions.updateTray());
}

void TrayManager::onItemChosen(int identifier) {
    if (_s.tray.runMenuItem(identifier)) {
        _s.render.active();
    }
}
