#include "qt_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <ctime>

namespace fuzz {

void ensureApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    qputenv("TZ", "UTC");
    tzset();
    // The application lives as long as the process (never destroyed: the pool's threads may
    // still hold events at exit); its arguments must outlive it.
    static int argc = 1;
    static char name[] = "vemra_fuzz";
    static char* argv[] = {name, nullptr};
    static const auto* application = new QCoreApplication(argc, argv);
    static_cast<void>(application);
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    QDeadlineTimer until(deadline);
    // Bounds each blocking wait for events, so the deadline is seen.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (until.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace fuzz
