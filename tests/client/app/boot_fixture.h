#pragma once

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/app_context.h"
#include "app/application.h"
#include "app/process_entry.h"
#include "common/async/shared_result.h"
#include "common/clock.h"
#include "common/json_value.h"
#include "gateway/gateway_client.h"
#include "storage/preferences.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "telemetry/analytics.h"
#include "telemetry/crash_reporter.h"
#include "telemetry/native_crash_marker_reporter.h"

// The process entry and the root application over the test application: the test back end in
// this process (its gateway answering "/config" with the guest-mode switch per test), the real
// preferences, logs and database in the temporary home, the manual clock, and recorded screens.
// The controller's attach, the heartbeat and the guest warm-up are recorded seams unless a test
// asks for the real attach.
namespace boot_test {

inline constexpr auto GATEWAY_HOST = "gw.vemra.test";

// A subscription of ss nodes with these names, in one selector group.
QByteArray subscriptionYaml(const QStringList& nodes);

// The screens as the entry hands them over.
class RecordingScreens final : public EntryScreens {
public:
    QQuickWindow* load(ErrorHandler errors) override {
        ++loads;
        toolkitErrors = std::move(errors);
        return nullptr;
    }
    void showApplication(ApplicationState& state) override { shown = &state; }
    void showInitError(const QString& text, const QString& stack) override {
        ++initErrors;
        error = text;
        errorStack = stack;
    }

    int loads = 0;
    ErrorHandler toolkitErrors;
    ApplicationState* shown = nullptr;
    int initErrors = 0;
    QString error;
    QString errorStack;
};

// Analytics whose init can fail.
class BootAnalytics final : public Analytics {
public:
    using Analytics::Analytics;
    QCoro::Task<void> init(QString appVersion, LogFunction log) override {
        if (initFails) {
            throw std::runtime_error("analytics store unavailable");
        }
        co_await Analytics::init(std::move(appVersion), std::move(log));
    }
    QCoro::Task<void> trackFirstOpen() override {
        if (firstOpenFails) {
            throw std::runtime_error("first open refused");
        }
        co_await Analytics::trackFirstOpen();
    }
    bool initFails = false;
    bool firstOpenFails = false;
};

// A crash-marker pass that takes as long as the test says, on the manual clock.
class SlowMarkers final : public NativeCrashMarkerReporter {
public:
    SlowMarkers(NativeCrashMarkerReporter::Services services, Clock& clock)
        : NativeCrashMarkerReporter(std::move(services)), _clock(clock) {}
    QCoro::Task<void> reportPending(Micros budget, int maxMarkers, std::optional<Micros> hardDeadline) override {
        ++passes;
        lastBudget = budget;
        lastMax = maxMarkers;
        lastDeadline = hardDeadline;
        if (passTakes.count() > 0) {
            co_await _clock.sleepFor(passTakes);
        }
        ++passesDone;
    }
    Micros passTakes{0};
    int passes = 0;
    int passesDone = 0;
    Micros lastBudget{0};
    int lastMax = 0;
    std::optional<Micros> lastDeadline;

private:
    Clock& _clock;
};

QCoro::Task<void> awaitShared(SharedResult<void> held);

// What a test puts in place of parts of the client the root application uses; an empty one
// leaves the client's own.
struct BootSeams {
    // The controller's attach, the next frame and the exit at the end of the tear-down.
    std::function<QCoro::Task<void>()> attach;
    std::function<QCoro::Task<void>()> afterFrame;
    std::function<QCoro::Task<void>()> handleExit;
    // One heartbeat, the TUN suggestion check after a timed beat, a fresh guest's warm-up, the
    // live-support warm-up, the membership the VIP lines read and the operating system's version.
    std::function<QCoro::Task<void>()> sendHeartbeat;
    std::function<QCoro::Task<void>()> checkEnhancedHint;
    std::function<QCoro::Task<void>()> warmUpGuestNodes;
    std::function<QCoro::Task<bool>()> warmUpCrispCache;
    std::function<MembershipStatus()> membershipStatus;
    std::function<QString()> osVersion;
};

class BootTest : public ::testing::Test {
protected:
    explicit BootTest(QStringList arguments = {QStringLiteral("VemraClient")})
        : BootTest(TestApp::Backend::started, std::move(arguments)) {}
    // `backend` is started or startedWithProbeTargets.
    BootTest(TestApp::Backend backend, QStringList arguments)
        : app(arguments, backend), arguments(std::move(arguments)) {
        dialogs.navigator = true;
        pointGatewayAtBackend();
    }

    test_backend::SigningGateway& backendGateway() { return app.backend()->gateway(); }
    ManualClock& clock() { return app.clock(); }

    // The back end's "/config" with the guest-mode switch.
    void guestMode(bool on) {
        backendGateway().setAnswer("/config",
                                   {QByteArray::fromStdString(Json{{"code", 0}, {"msg", "ok"}, {"data", {{"guest_mode", on}}}}.dump())});
    }
    // The seams the root application is given; the attach completes at once unless held.
    BootSeams seams();
    // The process entry over this application with `seams`, showing on `shownOn`.
    std::unique_ptr<ProcessEntry> makeEntry(BootSeams seams, EntryScreens& shownOn, DialogService& navigator);
    std::unique_ptr<ProcessEntry> makeEntry(BootSeams seams) { return makeEntry(std::move(seams), screens, dialogs); }
    // The back end's "/subscribe" reads requests from now on and never answers them.
    void holdSubscribe();
    // Runs the entry to its end (the root shown, or the failure screen).
    void runEntry();
    // Runs the entry and lets the boot step run, frame by frame, until it has ended.
    void boot();
    ApplicationState& state() { return *entry->application(); }
    bool logged(const QString& line) const { return app.logLines().contains(line); }
    bool loggedStartingWith(const QString& prefix) const;
    qsizetype indexOfLine(const QString& prefix) const;
    int countOf(const QString& line) const { return int(app.logLines().count(line)); }
    int callsTo(const QByteArray& apiPath);
    // A stored session as a previous sign-in left it (a guest one when `guest`).
    void storeSession(bool guest);
    // Moves the manual clock in steps while the event loop runs, until `predicate` holds or
    // `span` has passed.
    bool advanceUntil(Micros span, const std::function<bool()>& predicate, Micros step = std::chrono::milliseconds(500));

    TestApp app;
    QStringList arguments;
    RecordingScreens screens;
    FakeDialogService dialogs;
    BootAnalytics analytics{app.analyticsServices()};
    SlowMarkers markers{app.crashMarkerServices(), app.clock()};
    CrashReporter crashes{app.crashReporterServices(markers)};
    std::unique_ptr<ProcessEntry> entry;

    // Lets what the boot started run out its limits on the manual clock, so no task is left
    // suspended when the application goes.
    void TearDown() override;

    // The attach: none held completes at once; a held one waits for `attachGate`.
    bool holdAttach = false;
    bool realAttach = false;
    SharedResult<void> attachGate;
    int attaches = 0;
    int heartbeats = 0;
    // How long each recorded beat takes on the manual clock, and when each began.
    Micros heartbeatTakes{0};
    std::vector<MonoTime> beatTimes;
    int warmUps = 0;
    int exits = 0;
    bool coreStoppedAtExit = false;

private:
    void pointGatewayAtBackend();
    QCoro::Task<void> recordedBeat();
};

}  // namespace boot_test
