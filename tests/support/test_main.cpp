#include <QtWidgets/QApplication>

#include <ctime>

#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Every test runs inside one Qt application, headless unless the environment says otherwise.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Local time is UTC in tests, so texts of local date-times are fixed.
    qputenv("TZ", "UTC");
    tzset();
    // Mesa unloads its driver before LeakSanitizer looks, leaving the driver's one-time
    // allocations without a module to suppress them by; kept loaded, they match its suppression.
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    }
    QApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
