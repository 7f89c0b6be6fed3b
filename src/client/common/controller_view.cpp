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

SwitchingControllerView::SwitchingControllerView(QObject* parent) : ControllerView(parent) { use(nullptr); }

void SwitchingControllerView::use(ControllerView* view) {
    // The old relay goes first; otherwise a replaced view would still trigger changed() here.
    disconnect(_relay);
    _current = view ? view : &_standIn;
    _relay = connect(_current, &ControllerView::changed, this, &ControllerView::changed);
    emit changed();
}
