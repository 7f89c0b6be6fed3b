#include <QtCore/QStringList>
#include <QtWidgets/QApplication>

#include <ctime>
#include <iostream>
#include <mutex>

#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// The exit code of an executable whose every case skipped itself (the suites' SKIP_RETURN_CODE).
constexpr int SKIPPED_EXIT = 77;

namespace {

// A QML binding loop is a fault of the screen that draws it, even when the picture looks right:
// every case that makes one fails its executable.
std::mutex loopsLock;
QStringList bindingLoops;
QtMessageHandler shownLog = nullptr;

void recordBindingLoops(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.contains(QLatin1String("Binding loop detected"))) {
        const std::scoped_lock lock(loopsLock);
        bindingLoops.append(text);
    }
    shownLog(type, context, text);
}

// Names each case that made a binding loop, with the loops it made.
class BindingLoopReport : public testing::EmptyTestEventListener {
public:
    void OnTestEnd(const testing::TestInfo& info) override {
        QStringList made;
        {
            const std::scoped_lock lock(loopsLock);
            made.swap(bindingLoops);
        }
        if (!made.isEmpty()) {
            failed = true;
            std::cerr << "[  LOOPS   ] " << info.test_suite_name() << '.' << info.name() << " made QML binding loops:\n  "
                      << made.join(QStringLiteral("\n  ")).toStdString() << std::endl;
        }
    }
    bool failed = false;
};

}  // namespace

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
    shownLog = qInstallMessageHandler(recordBindingLoops);
    auto* loops = new BindingLoopReport;
    testing::UnitTest::GetInstance()->listeners().Append(loops);
    int result = RUN_ALL_TESTS();
    if (loops->failed) {
        result = 1;
    }
    // A suite whose every case skipped itself (no display, say) reports so to CTest; a failure
    // stays a failure.
    const auto& unit = *testing::UnitTest::GetInstance();
    if (result == 0 && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) {
        return SKIPPED_EXIT;
    }
    return result;
}
