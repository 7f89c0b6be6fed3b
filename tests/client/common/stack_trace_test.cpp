// The stack of where an exception was thrown: named for the function that threw it, whether the
// handler holds the exception itself, a base of it, or a pointer to it after a coroutine
// carried it; the runtime's own throws and foreign exceptions have none. A detached task's
// failure reaches the crash record with its stack.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/app_context.h"
#include "storage/preferences.h"
#include "common/async/detached.h"
#include "common/clock.h"
#include "common/stack_trace.h"
#include "support/harness.h"
#include "support/stored_reports.h"
#include "support/test_app.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/crash_reporter.h"
#include "telemetry/native_crash_marker_reporter.h"

namespace {

// A failure of the client's own kind, thrown a couple of calls down.
class StoreUnreadable : public std::runtime_error {
public:
    StoreUnreadable() : std::runtime_error("store unreadable") {}
};

[[gnu::noinline]] void openTheStoreOrFail() { throw StoreUnreadable(); }
[[gnu::noinline]] void startUpTheStore() { openTheStoreOrFail(); }

QCoro::Task<void> loadAfterATick(Clock& clock) {
    co_await clock.sleepFor(std::chrono::milliseconds(1));
    startUpTheStore();
}

QString traceOfCaught() {
    try {
        startUpTheStore();
    } catch (const std::exception& e) {  // a base of what was thrown
        return stackTraceOf(e);
    }
    return {};
}

TEST(StackTraceTest, AFailureCarriesTheStackOfItsThrowHoweverItIsHeld) {
    const QString caught = traceOfCaught();
    // Innermost first: the thrower, then its caller.
    const qsizetype thrower = caught.indexOf(QStringLiteral("openTheStoreOrFail"));
    ASSERT_GE(thrower, 0) << caught.toStdString();
    EXPECT_GT(caught.indexOf(QStringLiteral("startUpTheStore")), thrower) << caught.toStdString();
    EXPECT_TRUE(caught.startsWith(QStringLiteral("0# "))) << caught.toStdString();

    // Through a pointer to the exception, after a coroutine resumed by the clock carried it.
    ManualClock clock;
    std::exception_ptr carried;
    auto loading = [](Clock& c, std::exception_ptr& out) -> QCoro::Task<void> {
        try {
            co_await loadAfterATick(c);
        } catch (...) {
            out = std::current_exception();
        }
    }(clock, carried);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return carried != nullptr; }));
    const QString viaPointer = stackTraceOf(carried);
    EXPECT_TRUE(viaPointer.contains(QStringLiteral("openTheStoreOrFail"))) << viaPointer.toStdString();
    EXPECT_TRUE(viaPointer.contains(QStringLiteral("loadAfterATick"))) << viaPointer.toStdString();
}

TEST(StackTraceTest, WhatTheClientDidNotThrowHasNoStack) {
    struct Case {
        const char* name;
        std::exception_ptr error;
    };
    const auto thrownBy = [](auto raise) {
        try {
            raise();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    const Case cases[] = {
        // Raised inside the C++ runtime's own library.
        {"runtime", thrownBy([] { (void)std::stoi(std::string("not a number")); })},
        {"not a std::exception", thrownBy([] { throw 42; })},
        {"none", std::exception_ptr()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stackTraceOf(c.error), QString::fromLatin1(NO_STACK_TRACE)) << c.name;
    }
}

TEST(StackTraceTest, ADetachedTasksFailureIsRecordedWithItsStack) {
    TestApp app;
    ASSERT_FALSE(app.context().preferences().open());
    NativeCrashMarkerReporter markers(app.crashMarkerServices());
    CrashReporter crashes(app.crashReporterServices(markers));
    crashes.installHandlers();
    detached(loadAfterATick(app.clock()));
    app.clock().advance(std::chrono::milliseconds(1));
    const QString logged = QStringLiteral("[crash] uncaught error in background task: store unreadable");
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(app.logLines().cbegin(), app.logLines().cend(), [&](const QString& l) { return l.contains(logged); });
    }));
    ASSERT_TRUE(waitUntil([&] { return !storedReports(app.context().preferences(), ClientReportOutbox::CRASHES_KEY).isEmpty(); }));
    const Json report = storedReports(app.context().preferences(), ClientReportOutbox::CRASHES_KEY).first();
    EXPECT_EQ(report["kind"], "fatal");
    EXPECT_EQ(report["name"], "(anonymous namespace)::StoreUnreadable");
    EXPECT_EQ(report["reason"], "store unreadable");
    EXPECT_NE(report["stack"].get<std::string>().find("openTheStoreOrFail"), std::string::npos) << report.dump();
}

}  // namespace
