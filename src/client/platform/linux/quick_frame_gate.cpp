#include "platform/linux/quick_frame_gate.h"

#include <QtCore/QEvent>
#include <QtQuick/QQuickWindow>

QuickFrameGate::QuickFrameGate(QObject* parent) : QObject(parent) {}

void QuickFrameGate::attach(QQuickWindow* window) {
    if (_window) {
        _window->removeEventFilter(this);
    }
    _window = window;
    if (_window) {
        _window->installEventFilter(this);
    }
}

void QuickFrameGate::hold() {
    if (!_held) {
        _held = true;
        _swallowed = 0;
    }
}

void QuickFrameGate::release() {
    if (!_held) {
        return;
    }
    _held = false;
    if (_window) {
        _window->update();
        _window->requestUpdate();
    }
}

bool QuickFrameGate::eventFilter(QObject* watched, QEvent* event) {
    if (_held && watched == _window && event->type() == QEvent::UpdateRequest) {
        ++_swallowed;
        return true;
    }
    return QObject::eventFilter(watched, event);
}
