#include "controller/update_tray.h"

#include "shell/tray.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"

QCoro::Task<void> updateTray(Tray& tray, ProviderContainer& state) { co_await tray.update(state.read(trayStateProvider)); }
