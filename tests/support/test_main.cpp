#include <QtWidgets/QApplication>

#include <ctime>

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
    QApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
