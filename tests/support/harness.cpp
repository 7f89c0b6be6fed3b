/*
 * Alternates between testing a condition and handling Qt events on the calling thread.
 */
#include "support/harness.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds deadline) {
    QDeadlineTimer until(deadline);
    // A short wake-up timer bounds each blocking wait for events.
    QTimer tick;
    tick.start(5);
    while (!predicate()) {
        if (until.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // While no event loop is running, processEvents leaves deleteLater objects alive, so their
        // deletion is forced here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
