#include "qt_support.h"

#include <QtCore/QCoreApplication>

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

}  // namespace fuzz
