#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

// Turns the event loop until `done` holds.
template <typename Predicate>
void spin(Predicate done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
}
