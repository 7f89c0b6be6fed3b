#include "common/controller_view.h"

void StandInControllerView::appendLogs(const QList<Log>& entries) {
    for (const Log& entry : entries) {
        _logs.add(entry);
    }
}

void StandInControllerView::setAttached(bool attached) {
    if (attached != _attached) {
        _attached = attached;
        emit changed();
    }
}

void StandInControllerView::setStarted(bool started) {
    if (started != _started) {
        _started = started;
        emit changed();
    }
}

void StandInControllerView::setMixedPort(int port) {
    if (port != _mixedPort) {
        _mixedPort = port;
        emit changed();
    }
}
