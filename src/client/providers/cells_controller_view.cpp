/*
 * Port reads and log lines go straight to the state cells, while the attached and started flags
 * live here; one changed() signal covers port and flags, without saying which moved.
 */
#include "providers/cells_controller_view.h"

#include "providers/app_cells.h"
#include "providers/config_cells.h"

CellsControllerView::CellsControllerView(ProviderContainer& cells, QObject* parent) : ControllerView(parent), _cells(cells) {
    // The callback captures this, so the registration is held in _patch, which cancels it when the
    // view is destroyed.
    _patch = _cells.listen(patchClashConfigProvider, [this](const ClashConfig& previous, const ClashConfig& next) {
        if (previous.mixedPort != next.mixedPort) {
            emit changed();
        }
    });
}

int CellsControllerView::mixedPort() const { return static_cast<int>(_cells.read(patchClashConfigProvider).mixedPort); }

void CellsControllerView::addLog(const Log& entry) { _cells.notifier(logsProvider).appendInPlace(entry); }

void CellsControllerView::appendLogs(const QList<Log>& entries) {
    Logs& logs = _cells.notifier(logsProvider);
    for (const Log& entry : entries) {
        logs.appendInPlace(entry);
    }
}

void CellsControllerView::setAttached(bool attached) {
    if (_attached != attached) {
        // Stored before the signal, so a directly connected slot calling isAttach() reads the new
        // value.
        _attached = attached;
        emit changed();
    }
}

void CellsControllerView::setStarted(bool started) {
    if (_started != started) {
        _started = started;
        emit changed();
    }
}
