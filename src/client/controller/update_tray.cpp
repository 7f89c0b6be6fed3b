/*
 * Reads the tray state once and completes when the tray's own update does.
 */
#include "controller/update_tray.h"

#include "controller/shell_services.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"

QCoro::Task<void> updateTray(TrayService& tray, ProviderContainer& state) { co_await tray.update(state.read(trayStateProvider)); }
