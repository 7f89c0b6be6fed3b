/*
 * Answers the running state and the mixed port straight from the state cells, so no copy here can
 * go stale, and turns their changes into one changed() signal without values, after which
 * receivers read again.
 */
#include "controller/cells_controller_view.h"

#include "controller/logs_controller_ext.h"
#include "providers/config_cells.h"
#include "providers/state/core_state_cells.h"

CellsControllerView::CellsControllerView(ProviderContainer& cells, LogsControllerExt& logs, QObject* parent)
    : ControllerView(parent), _cells(cells), _logs(logs) {
    _patch = _cells.listen(patchClashConfigProvider, [this](const ClashConfig& previous, const ClashConfig& next) {
        // The cell holds the whole core patch, so a change of another field, such as the mode,
        // stays silent.
        if (previous.mixedPort != next.mixedPort) {
            emit changed();
        }
    });
    // Watched for as long as the view lives, so reads below are of a live cell.
    _start = _cells.watch(isStartProvider, [this] { emit changed(); });
}

bool CellsControllerView::isStart() const { return _cells.read(isStartProvider); }

int CellsControllerView::mixedPort() const { return static_cast<int>(_cells.read(patchClashConfigProvider).mixedPort); }

void CellsControllerView::addLog(const Log& entry) { _logs.addLog(entry); }

void CellsControllerView::appendLogs(const QList<Log>& entries) {
    for (const Log& entry : entries) {
        _logs.addLog(entry);
    }
}

void CellsControllerView::setAttached(bool attached) {
    // Setting the same value again emits nothing.
    if (_attached != attached) {
        _attached = attached;
        emit changed();
    }
}
